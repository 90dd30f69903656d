/*
 * Converts reservations to JSON and stay times between text and chrono values. Input text passes
 * through small positional readers that return nullopt on a bad digit, separator or calendar date,
 * so the public parsers reject malformed text without throwing. Text with a zone becomes an
 * instant in UTC, while text without one stays a wall time, and the two are kept as different
 * types. The formatting and night-counting functions work on those parsed values and share no
 * mutable state.
 */
#include "reservations/reservation_types.h"

#include <cctype>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "base/strings.h"

namespace tovrel::reservations {

using namespace std::chrono;

namespace {

// An empty optional becomes an explicit null, so the key stays in the object. Both branches build
// a json because the conditional operator needs one common type.
template <typename T>
nlohmann::json orNull(const std::optional<T>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

// Reads exactly n digits at s[pos].
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// Looks only at the first ten characters; callers must check the length or whatever follows. ok()
// rejects impossible dates such as 2023-02-30, but year 0000 passes.
std::optional<sys_days> readDate(std::string_view s) {
  int y, m, d;
  if (s.size() < 10 || !digits(s, 0, 4, y) || s[4] != '-' || !digits(s, 5, 2, m) || s[7] != '-' ||
      !digits(s, 8, 2, d))
    return std::nullopt;
  year_month_day ymd{year(y), month(static_cast<unsigned>(m)), day(static_cast<unsigned>(d))};
  if (!ymd.ok()) return std::nullopt;
  return sys_days(ymd);
}

// Also reads zone offsets, which limits those to 23:59. The size test must come before s[pos + 2]
// is read.
std::optional<minutes> readHourMinute(std::string_view s, size_t pos) {
  int h, mi;
  if (!digits(s, pos, 2, h) || s.size() <= pos + 2 || s[pos + 2] != ':' || !digits(s, pos + 3, 2, mi) || h > 23 ||
      mi > 59)
    return std::nullopt;
  return hours(h) + minutes(mi);
}

std::optional<TimePoint> readRfc3339(std::string_view s) {
  auto date = readDate(s);
  if (!date || s.size() < 20 || (s[10] != 'T' && s[10] != 't')) return std::nullopt;
  auto hm = readHourMinute(s, 11);
  int sec;
  // Second 60 is accepted for leap seconds and rolls over in the final sum: 23:59:60 becomes
  // 00:00:00 of the next day.
  if (!hm || s[16] != ':' || !digits(s, 17, 2, sec) || sec > 60) return std::nullopt;
  size_t pos = 19;
  microseconds frac{0};
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    // The first fraction digit is worth 100000 microseconds, so ".25" gives 200000 + 50000. After
    // six digits scale reaches 0, so further digits are consumed but add nothing.
    int64_t scale = 100000, us = 0;
    size_t start = pos;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
      us += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
    frac = microseconds(us);
  }
  if (pos >= s.size()) return std::nullopt;
  minutes offset{0};
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    auto off = readHourMinute(s, pos + 1);
    if (!off) return std::nullopt;
    offset = s[pos] == '+' ? *off : -*off;
    // Skips the sign and the five characters of HH:MM that readHourMinute has just verified.
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  // Local time minus offset gives UTC: 14:00+02:00 becomes 12:00Z.
  return TimePoint(*date) + *hm + seconds(sec) + frac - offset;
}

// Indexed by weekday::c_encoding(), where Sunday is 0, so the order matters.
const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

void to_json(nlohmann::json& j, const ReservationRoom& r) {
  j = {{"id", r.id},
       {"reservation_id", r.reservation_id},
       {"room_id", r.room_id},
       {"room_rate", r.room_rate},
       {"adults", r.adults},
       {"children", r.children},
       {"total_amount", r.total_amount},
       {"created_at", r.created_at},
       {"updated_at", r.updated_at},
       {"room", {{"id", r.room_id}, {"room_number", r.room_number}}}};
}

// nlohmann finds these overloads by argument-dependent lookup, so they must stay in the namespace
// of their types.
void to_json(nlohmann::json& j, const Reservation& r) {
  j = {{"id", r.id},
       {"guest_id", r.guest_id},
       {"booking_type", r.booking_type},
       {"status", r.status},
       {"check_in", r.check_in},
       {"check_out", r.check_out},
       {"total_amount", r.total_amount},
       {"notes", r.notes},
       {"created_by", r.created_by},
       {"is_approved", r.is_approved},
       {"approved_by", orNull(r.approved_by)},
       {"approved_at", orNull(r.approved_at)},
       {"checked_in_at", orNull(r.checked_in_at)},
       {"checked_out_at", orNull(r.checked_out_at)},
       {"created_at", r.created_at},
       {"updated_at", r.updated_at},
       {"guest", orNull(r.guest)},
       {"rooms", r.rooms}};
}

// Trims and ignores case, so " hb " yields "HB"; an unknown code yields nullopt.
std::optional<std::string> normalizeBookingType(std::string_view s) {
  std::string t = toUpper(trim(s));
  if (t == "FB" || t == "HB" || t == "BB" || t == "RO") return t;
  return std::nullopt;
}

std::optional<StayTime> readStayTime(std::string_view raw) {
  std::string s = trim(raw);
  // Before 1 January of year 1 no date column can hold it.
  const sys_days firstDay = year(1) / January / 1;
  // Carries the tick count over unchanged, with no zone conversion.
  auto wall = [](sys_days date) { return WallTime(TimePoint(date).time_since_epoch()); };
  // Sixteen characters means YYYY-MM-DDTHH:MM without a zone. The zoned form needs at least 20, so
  // the two can't be confused.
  if (s.size() == 16 && s[10] == 'T') {
    auto date = readDate(s);
    auto hm = readHourMinute(s, 11);
    if (date && hm && *date >= firstDay) return wall(*date) + *hm;
    return std::nullopt;
  }
  if (auto t = readRfc3339(s)) {
    // Compared after the offset is applied: 0001-01-01T00:00:00+01:00 falls in year 0 in UTC and
    // is rejected.
    if (*t < TimePoint(firstDay)) return std::nullopt;
    return *t;
  }
  // A bare date means midnight wall time. The exact length matters because readDate ignores
  // trailing text.
  if (s.size() == 10)
    if (auto date = readDate(s); date && *date >= firstDay) return wall(*date);
  return std::nullopt;
}

std::optional<TimePoint> parseStayTime(std::string_view s) { return readRfc3339(trim(s)); }

std::string formatStayTime(TimePoint t) {
  // floor rounds towards the past, so the time of day stays non-negative even before 1970.
  auto day = floor<days>(t);
  year_month_day ymd(day);
  hh_mm_ss<microseconds> tod(t - day);
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                        static_cast<int>(tod.hours().count()), static_cast<int>(tod.minutes().count()),
                        static_cast<int>(tod.seconds().count()));
  std::string out(buf, n);
  // Trailing zeros are dropped, so 250000 microseconds prints as ".25". The value is non-zero
  // here, so the trimming stops before it reaches the dot.
  if (auto us = tod.subseconds().count()) {
    std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(us));
    std::string frac(buf);
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  return out + "Z";
}

// Rounds up to whole 24-hour periods: 24 hours is 1 night, 25 hours is 2. An empty or reversed
// stay counts as 0.
int64_t stayNights(TimePoint checkIn, TimePoint checkOut) {
  const int64_t us = (checkOut - checkIn).count();
  const int64_t day = duration_cast<microseconds>(hours(24)).count();
  if (us <= 0) return 0;
  return (us + day - 1) / day;
}

// Gives, for example, "Thu, 01 Jan 1970". Months count from 1, hence the minus one when indexing
// the table.
std::string longDate(WallTime t) {
  auto day = floor<days>(t);
  year_month_day ymd(day);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04d", kWeekdays[weekday(day).c_encoding()],
                static_cast<unsigned>(ymd.day()), kMonths[static_cast<unsigned>(ymd.month()) - 1],
                static_cast<int>(ymd.year()));
  return buf;
}

std::string shortDate(WallTime t) {
  year_month_day ymd(floor<days>(t));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02u %s %04d", static_cast<unsigned>(ymd.day()),
                kMonths[static_cast<unsigned>(ymd.month()) - 1], static_cast<int>(ymd.year()));
  return buf;
}

}  // namespace tovrel::reservations
