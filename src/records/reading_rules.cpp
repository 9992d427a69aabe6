#include "records/reading_rules.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <utility>

namespace {

// Room for any double in fixed notation: 309 integral digits, sign, point and fraction.
constexpr std::size_t kFixedRoom = 1100;
constexpr std::size_t kDisplayWidth = 4;

std::string cut_to_display(std::string text) {
  if (text.size() > kDisplayWidth) text.resize(kDisplayWidth);
  return text;
}

template <typename... Precision>
std::string fixed_text(double value, Precision... precision) {
  std::array<char, kFixedRoom> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                    std::chars_format::fixed, precision...);
  return std::string(buffer.data(), result.ptr);
}

}  // namespace

std::optional<Band> band_of(double celsius) {
  if (std::isnan(celsius)) return std::nullopt;
  if (celsius < kNormalFrom) return Band::Low;
  if (celsius < kSlightFrom) return Band::Normal;
  if (celsius < kHighFrom) return Band::Slight;
  return Band::High;
}

const BandLook& look_of(Band band) {
  static const std::array<BandLook, 4> looks{{
      {"LOW", "#ff7ff4", {"#ff7ff4", ""}, ValueTile::Low},
      {"NORMAL", "#58ff42", {"#58ff42", ""}, ValueTile::Normal},
      {"SLIGHT", "#fffc00", {"#fffc00", ""}, ValueTile::Slight},
      {"HIGH", "#ff0000", {"#ff0000", "white"}, ValueTile::High},
  }};
  return looks[static_cast<std::size_t>(band)];
}

// to_chars with a precision rounds the exact binary value, ties to even.
std::string celsius_display(double celsius) { return cut_to_display(fixed_text(celsius, 1)); }

std::string fahrenheit_display(double celsius) {
  // The product is stored before the sum so that no fused multiply-add can merge the two
  // roundings, whatever the target and the contraction setting.
  volatile double product = celsius * 1.8;
  const double fahrenheit = product + 32.0;
  std::string text = fixed_text(fahrenheit);
  if (std::isfinite(fahrenheit) && text.find('.') == std::string::npos) text += ".0";
  return cut_to_display(std::move(text));
}

std::string display_text(double celsius, int unit_flag) {
  return unit_flag == 0 ? fahrenheit_display(celsius) : celsius_display(celsius);
}
