// Checks shared by the services' input validation; each throws invalid input with
// a text the client shows. Pure functions.
#pragma once

#include <cmath>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/money.h"
#include "base/random.h"
#include "base/strings.h"

namespace tovrel {

// "invalid input: <field> must be at most <max> characters" (counted in characters).
inline void checkMaxChars(std::string_view value, size_t max, std::string_view field) {
  if (utf8Length(value) > max)
    throw invalidInput(std::string(field) + " must be at most " + std::to_string(max) + " characters");
}

// "invalid input: <field> must be valid UTF-8 text": no text column holds
// anything else.
inline void checkUtf8(std::string_view value, std::string_view field) {
  if (!validUtf8(value)) throw invalidInput(std::string(field) + " must be valid UTF-8 text");
}

// "invalid input: <field> is out of range" unless v, rounded to `scale` decimals
// (halves away from zero) as the column stores it, fits a numeric(precision,
// scale) column: fewer than precision - scale digits before the point. Returns
// the rounded value.
inline bool fitsNumeric(double v, int precision, int scale) {
  return std::fabs(roundHalfAway(v, scale)) < std::pow(10.0, precision - scale);
}
inline double checkNumeric(double v, int precision, int scale, std::string_view field) {
  if (!fitsNumeric(v, precision, scale)) throw invalidInput(std::string(field) + " is out of range");
  return roundHalfAway(v, scale);
}
// Money (numeric(12,2)) and quantities (numeric(10,3)).
inline double checkMoney(double v, std::string_view field) { return checkNumeric(v, 12, 2, field); }
inline double checkQuantity(double v, std::string_view field) { return checkNumeric(v, 10, 3, field); }

// "invalid input: <detail>" unless id is a UUID.
inline void requireUuid(std::string_view id, std::string_view detail = "invalid uuid") {
  if (!isUuid(id)) throw invalidInput(detail);
}

}  // namespace tovrel
