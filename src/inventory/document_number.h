// Numbers of the stores' documents ("PO-", "GRN-", "REQ-"): the prefix, the UTC
// time as yyyymmdd-hhmmss and six upper-case hexadecimal digits of a fresh
// random UUID. Pure apart from the clock and the random source.
#pragma once

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <string>

#include "base/random.h"
#include "base/strings.h"

namespace tovrel::inventory {

inline std::string documentNumber(const std::string& prefix) {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  return fmt::format("{}{:%Y%m%d-%H%M%S}-{}", prefix, fmt::gmtime(t), toUpper(newUuid().substr(0, 6)));
}

}  // namespace tovrel::inventory
