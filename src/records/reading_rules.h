#pragma once
#include <optional>
#include <string>

#include "common/screen_changes.h"

// The four bands of a reading, each owning its lower limit.
enum class Band { Low, Normal, Slight, High };

struct BandLook {
  const char* status;  // "LOW", "NORMAL", "SLIGHT", "HIGH"
  const char* colour;  // text colour on the temperature tile
  RowStyle row_style;  // whole-row colours in the record table
  ValueTile tile;      // the band's count tile
};

// The lower limits of NORMAL, SLIGHT and HIGH, in °C.
inline constexpr double kNormalFrom = 36.0;
inline constexpr double kSlightFrom = 37.3;
inline constexpr double kHighFrom = 38.0;

// Below 36.0 LOW; from 36.0 NORMAL; from 37.3 SLIGHT; from 38.0 HIGH. Nothing for NaN.
std::optional<Band> band_of(double celsius);
const BandLook& look_of(Band band);

// Celsius: one decimal, rounded by the exact value of the double (ties to even), cut to 4.
std::string celsius_display(double celsius);
// Fahrenheit: t * 1.8 + 32 without fused multiply-add, shortest round-trip text in plain
// notation with at least one decimal, cut to 4 ("100." stays).
std::string fahrenheit_display(double celsius);
// unit_flag 1 Celsius, 0 Fahrenheit.
std::string display_text(double celsius, int unit_flag);
