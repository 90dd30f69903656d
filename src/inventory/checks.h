// Input checks shared by the inventory's services: pagination, ids and values
// too large for their columns. Each throws invalid input. Pure functions.
#pragma once

#include <algorithm>
#include <exception>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/random.h"
#include "base/strings.h"
#include "db/db.h"

namespace tovrel::inventory {

// A negative limit or offset is refused; 0 takes the default, above cap the cap.
inline int pageLimit(int limit, int offset, int fallback, int cap) {
  if (limit < 0 || offset < 0) throw invalidInput("invalid pagination");
  if (limit == 0) return fallback;
  return std::min(limit, cap);
}

inline void requireId(const std::string& id, const char* field) {
  if (!isUuid(id)) throw invalidInput(std::string("invalid ") + field);
}

// A blank id is absent; any other must be a UUID.
inline void requireOptionalId(std::optional<std::string>& id, const char* field) {
  if (id && trim(*id).empty()) id.reset();
  if (id) requireId(*id, field);
}

// Runs f; a value too large for its column is the caller's input.
template <typename F>
auto inRange(const std::string& field, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::exception& e) {
    if (db::isOutOfRange(e)) throw invalidInput(field + " is out of range");
    throw;
  }
}

}  // namespace tovrel::inventory
