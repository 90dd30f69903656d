// Calendar days as staff type them ("2025-03-14"): reading them against the
// calendar (2025-02-30 is no day) and writing them back. Pure functions.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tovrel {

// The day of exactly "YYYY-MM-DD" (year 1 to 9999); nullopt for anything else,
// including days the calendar does not have.
std::optional<std::chrono::sys_days> parseCalendarDay(std::string_view s);

// "YYYY-MM-DD".
std::string calendarDayText(std::chrono::sys_days d);

}  // namespace tovrel
