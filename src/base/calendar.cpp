/*
 * Converts between ten-character date text and a day count, passing through year_month_day so that
 * the chrono library decides which days exist.
 */
#include "base/calendar.h"

#include <cstdio>

namespace tovrel {

using namespace std::chrono;

std::optional<sys_days> parseCalendarDay(std::string_view s) {
  // Checked first, so that the fixed offsets below stay within the text.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  int parts[3] = {0, 0, 0};
  const size_t starts[3] = {0, 5, 8}, lengths[3] = {4, 2, 2};
  for (int p = 0; p < 3; ++p)
    for (size_t i = starts[p]; i < starts[p] + lengths[p]; ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      parts[p] = parts[p] * 10 + (s[i] - '0');
    }
  if (parts[0] == 0) return std::nullopt;  // no date column holds year 0
  year_month_day ymd{year(parts[0]), month(static_cast<unsigned>(parts[1])), day(static_cast<unsigned>(parts[2]))};
  // Digits alone do not make a day: 2023-02-29 gets this far and is rejected here.
  if (!ymd.ok()) return std::nullopt;
  return sys_days(ymd);
}

std::string calendarDayText(sys_days d) {
  year_month_day ymd(d);
  // Room for a sign, a five-digit year and the terminator.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return buf;
}

}  // namespace tovrel
