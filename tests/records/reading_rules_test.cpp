/*
 * Runs temperatures through the rules that choose a band, the two display texts and a row's look,
 * and compares them with fixed tables. The band is taken from the unrounded number, while the
 * texts are shortened to at most four characters, so the two may disagree near a limit. Celsius is
 * rounded to a tenth before it is shortened; Fahrenheit is only cut. Infinite and NaN input has to
 * come through the same functions without a crash.
 */
#include "records/reading_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "device_link/protocol.h"

namespace {

TEST(ReadingRules, TemperatureTextToBandAndDisplayTexts) {
  const struct {
    std::string text;
    Band band;
    std::string celsius;
    std::string fahrenheit;
  } cases[] = {
      // Band limits: each band owns its lower limit.
      {"35.999", Band::Low, "36.0", "96.7"},
      {"36.0", Band::Normal, "36.0", "96.8"},
      {"37.299", Band::Normal, "37.3", "99.1"},
      {"37.3", Band::Slight, "37.3", "99.1"},
      {"37.99", Band::Slight, "38.0", "100."},
      {"38.0", Band::High, "38.0", "100."},
      // Band and display disagree near the limits.
      {"35.96", Band::Low, "36.0", "96.7"},
      {"37.26", Band::Normal, "37.3", "99.0"},
      {"37.96", Band::Slight, "38.0", "100."},
      {"38.05", Band::High, "38.0", "100."},
      // Celsius rounds the exact double, ties to even.
      {"36.52", Band::Normal, "36.5", "97.7"},
      {"36.55", Band::Normal, "36.5", "97.7"},
      {"36.45", Band::Normal, "36.5", "97.6"},
      {"36.15", Band::Normal, "36.1", "97.0"},
      {"36.35", Band::Normal, "36.4", "97.4"},
      {"36.25", Band::Normal, "36.2", "97.2"},
      {"36.75", Band::Normal, "36.8", "98.1"},
      {"5", Band::Low, "5.0", "41.0"},
      {"-1.5", Band::Low, "-1.5", "29.3"},
      {"100", Band::High, "100.", "212."},
      // Fahrenheit is cut, not rounded.
      {"36", Band::Normal, "36.0", "96.8"},
      {"36.6", Band::Normal, "36.6", "97.8"},
      {"37", Band::Normal, "37.0", "98.6"},
      {"36.1", Band::Normal, "36.1", "96.9"},
      {"36.5", Band::Normal, "36.5", "97.7"},
      {"35", Band::Low, "35.0", "95.0"},
      {"37.8", Band::Slight, "37.8", "100."},
      {"38.1", Band::High, "38.1", "100."},
      {"38.3", Band::High, "38.3", "100."},
      {"40", Band::High, "40.0", "104."},
      {"-40", Band::Low, "-40.", "-40."},
  };
  // Worked case: 37.96 is below 38.0, so its band is Slight, yet one decimal rounds it to "38.0".
  // In Fahrenheit it is 100.328, and four characters leave "100.".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto t = protocol::parse_decimal(c.text);
    // The lines below dereference the parsed value, so a text that does not parse must end the
    // test here.
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(band_of(*t), c.band);
    EXPECT_EQ(celsius_display(*t), c.celsius);
    EXPECT_EQ(fahrenheit_display(*t), c.fahrenheit);
    // The second argument picks the unit: 1 gives the Celsius text and 0 the Fahrenheit one.
    EXPECT_EQ(display_text(*t, 1), c.celsius);
    EXPECT_EQ(display_text(*t, 0), c.fahrenheit);
  }
}

// With a fused multiply-add these give "91.2" and "90.9".
TEST(ReadingRules, FahrenheitRoundsTheProductAndTheSumSeparately) {
  // The two rounded steps land just under 91.2. Because the text is cut, that last-bit difference
  // shows as a whole tenth.
  EXPECT_EQ(fahrenheit_display(32.888888888888886), "91.1");
  EXPECT_EQ(fahrenheit_display(32.77777777777777), "91.0");
}

TEST(ReadingRules, EachBandLooksItsOwnWay) {
  const struct {
    Band band;
    std::string status;
    std::string colour;
    std::string foreground;
    ValueTile tile;
  } cases[] = {
      {Band::Low, "LOW", "#ff7ff4", "", ValueTile::Low},
      {Band::Normal, "NORMAL", "#58ff42", "", ValueTile::Normal},
      {Band::Slight, "SLIGHT", "#fffc00", "", ValueTile::Slight},
      {Band::High, "HIGH", "#ff0000", "white", ValueTile::High},
  };
  for (const auto& c : cases) {
    const BandLook& look = look_of(c.band);
    EXPECT_EQ(look.status, c.status);
    EXPECT_EQ(look.colour, c.colour);
    // The row's background must equal the band's colour, so the two cannot drift apart.
    EXPECT_EQ(look.row_style.background, c.colour);
    EXPECT_EQ(look.row_style.foreground, c.foreground);
    EXPECT_EQ(look.tile, c.tile);
  }
}

TEST(ReadingRules, NonFiniteValuesNeitherCrashNorPassAsReadings) {
  const double inf = std::numeric_limits<double>::infinity();
  // NaN compares false with any limit, so it gets no band, while the infinities still order as
  // above or below the limits.
  EXPECT_EQ(band_of(std::nan("")), std::nullopt);
  EXPECT_EQ(band_of(inf), Band::High);
  EXPECT_EQ(band_of(-inf), Band::Low);
  EXPECT_EQ(celsius_display(inf), "inf");
  EXPECT_EQ(fahrenheit_display(-inf), "-inf");
  // One decimal of 1e308 runs to over three hundred characters; the text must still be cut to
  // four.
  EXPECT_EQ(celsius_display(1e308).size(), 4u);
}

}  // namespace
