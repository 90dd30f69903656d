// Checks shared by the services' input validation; each throws invalid input with
// a text the client shows. Pure functions.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/random.h"
#include "base/strings.h"

namespace tovrel {

// "invalid input: <field> must be at most <max> characters" (counted in characters).
inline void checkMaxChars(std::string_view value, size_t max, std::string_view field) {
  if (utf8Length(value) > max)
    throw invalidInput(std::string(field) + " must be at most " + std::to_string(max) + " characters");
}

// "invalid input: <detail>" unless id is a UUID.
inline void requireUuid(std::string_view id, std::string_view detail = "invalid uuid") {
  if (!isUuid(id)) throw invalidInput(detail);
}

}  // namespace tovrel
