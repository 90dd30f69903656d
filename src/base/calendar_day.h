// Calendar dates as query parameters carry them ("2024-03-05"). Pure functions.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace tovrel {

// A calendar date YYYY-MM-DD; nullopt for anything else (including 2024-02-30
// and year 0, which no date column holds).
std::optional<std::chrono::local_days> calendarDay(std::string_view s);

}  // namespace tovrel
