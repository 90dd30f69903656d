// Reading JSON that comes from outside the program (request bodies). Nesting is
// bounded before a value is built: copying, printing or comparing a value is
// recursive, and a body of a hundred thousand brackets would overflow the stack.
// Pure functions.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

#include "base/error.h"

namespace tovrel {

// Far deeper than any request the program takes.
inline constexpr size_t kMaxJsonDepth = 64;

// Whether text nests arrays and objects more than maxDepth deep; brackets inside
// strings do not count. One pass, no allocation.
bool jsonNestedDeeperThan(std::string_view text, size_t maxDepth = kMaxJsonDepth);

// invalid input "JSON nested too deeply".
Error jsonTooDeep();

// The value of text, or a discarded value when text is not JSON. Throws
// jsonTooDeep() for text nested more than kMaxJsonDepth deep.
nlohmann::json parseOutsideJson(std::string_view text);

}  // namespace tovrel
