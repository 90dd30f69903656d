/*
 * Reads a ten-character date into a local day, checking shape, then digits, then the calendar.
 */
#include "base/calendar_day.h"

#include <cctype>

namespace tovrel {

std::optional<std::chrono::local_days> calendarDay(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  // The cast matters: isdigit is undefined for negative values, which bytes above 127 can be where
  // char is signed.
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
  auto num = [&](size_t from, size_t len) {
    unsigned v = 0;
    for (size_t i = from; i < from + len; ++i) v = v * 10 + static_cast<unsigned>(s[i] - '0');
    return v;
  };
  const unsigned y = num(0, 4), m = num(5, 2), d = num(8, 2);
  if (y == 0) return std::nullopt;
  std::chrono::year_month_day ymd(std::chrono::year(static_cast<int>(y)), std::chrono::month(m), std::chrono::day(d));
  if (!ymd.ok()) return std::nullopt;
  // A local day names no time zone.
  return std::chrono::local_days(ymd);
}

}  // namespace tovrel
