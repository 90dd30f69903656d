/*
 * Turns lists of wall-clock times and instants into each other with a single SQL statement, and
 * picks the zone used for it. Times travel to PostgreSQL as array literals and come back as arrays
 * of microseconds since the epoch, which keeps their order and precision. The UTC names and empty
 * input skip the database. The zone is chosen by asking the database about one candidate name
 * after another, since the statement needs a name it knows.
 */
#include "db/hotel_zone.h"

#include <cstdio>
#include <filesystem>
#include <set>

namespace tovrel::db {

using namespace std::chrono;

namespace {

// Zones that are UTC all year: their arithmetic needs no statement.
bool isUtc(const std::string& name) {
  static const std::set<std::string> names = {"UTC",       "Etc/UTC",       "UCT",  "Etc/UCT",
                                              "Universal", "Etc/Universal", "Zulu", "Etc/Zulu"};
  return names.count(name) > 0;
}

// "2024-03-05 14:00:00.000000", the text PostgreSQL reads as a timestamp.
std::string timestampText(microseconds sinceEpoch) {
  sys_time<microseconds> t(sinceEpoch);
  // floor, not a cast, keeps the time of day non-negative before 1970: -1 microsecond gives
  // 1969-12-31 and 23:59:59.999999.
  auto day = floor<days>(t);
  year_month_day ymd(day);
  hh_mm_ss<microseconds> tod(t - day);
  char buf[48];
  std::snprintf(buf, sizeof buf, "\"%04d-%02u-%02u %02d:%02d:%02d.%06lld\"", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(tod.hours().count()), static_cast<int>(tod.minutes().count()),
                static_cast<int>(tod.seconds().count()), static_cast<long long>(tod.subseconds().count()));
  return buf;
}

template <typename T>
std::string arrayOf(const std::vector<T>& times, const char* zoneSuffix) {
  std::string s = "{";
  for (size_t i = 0; i < times.size(); ++i) {
    std::string t = timestampText(times[i].time_since_epoch());
    // The suffix goes inside the closing quote, so that 08:30 with "+00" ends in
    // 08:30:00.000000+00". Without an offset PostgreSQL would read a timestamptz in the session's
    // zone.
    t.insert(t.size() - 1, zoneSuffix);
    s += (i ? "," : "") + t;
  }
  return s + "}";
}

// "{1,-2,3}" -> {1, -2, 3}
std::vector<int64_t> integers(std::string_view array) {
  std::vector<int64_t> out;
  // Drops the braces; "{}", the array of an empty list, leaves nothing and the loop is skipped.
  std::string s(array.substr(1, array.size() >= 2 ? array.size() - 2 : 0));
  size_t pos = 0;
  while (pos < s.size()) {
    size_t comma = s.find(',', pos);
    if (comma == std::string::npos) comma = s.size();
    out.push_back(std::stoll(s.substr(pos, comma - pos)));
    pos = comma + 1;
  }
  return out;
}

// Microseconds since the epoch of each result: for a timestamptz the instant, for
// a plain timestamp its wall-clock reading.
constexpr const char* kConvert =
    "SELECT ARRAY(SELECT (extract(epoch FROM w AT TIME ZONE $1) * 1000000)::bigint "
    "FROM unnest($2::timestamp[]) WITH ORDINALITY AS x(w, i) ORDER BY i)::text, "
    "ARRAY(SELECT (extract(epoch FROM t AT TIME ZONE $1) * 1000000)::bigint "
    "FROM unnest($3::timestamptz[]) WITH ORDINALITY AS y(t, i) ORDER BY i)::text";

// false sorts before true, so an exact spelling wins over one that differs in case only.
constexpr const char* kKnownZone =
    "SELECT name FROM pg_timezone_names WHERE lower(name) = lower($1) ORDER BY name <> $1 LIMIT 1";

// "Asia/Colombo" from "Asia/Colombo", ":Asia/Colombo" or "/usr/share/zoneinfo/Asia/Colombo".
std::string zoneNameOf(std::string_view s) {
  if (!s.empty() && s.front() == ':') s.remove_prefix(1);
  constexpr std::string_view folder = "zoneinfo/";
  // The last "zoneinfo/" counts, and all that follows is the name, so "Asia/Colombo" keeps its
  // slash.
  if (size_t at = s.rfind(folder); at != std::string_view::npos) s.remove_prefix(at + folder.size());
  return std::string(s);
}

// The zone the system's zone file links to, or "" when it is no link into the zone folder.
std::string linkedZone(const std::string& path) {
  std::error_code ec;
  // Reads one link only: a zone file may itself be a link to another name, and following it to the
  // end would lose the name that was chosen.
  std::filesystem::path target = std::filesystem::read_symlink(path, ec);
  if (ec) return "";
  // The first link leads elsewhere, perhaps to a second link, so the whole chain is followed.
  if (target.string().find("zoneinfo/") == std::string::npos) target = std::filesystem::canonical(path, ec);
  if (ec || target.string().find("zoneinfo/") == std::string::npos) return "";
  return zoneNameOf(target.string());
}

}  // namespace

std::string instantText(Instant t) {
  std::string s = timestampText(t.time_since_epoch());  // quoted, with a blank
  // Index 0 is the quote and 1 to 10 are the date, so 11 is the blank; the substr below then drops
  // both quotes.
  s[11] = 'T';
  return s.substr(1, s.size() - 2) + "Z";
}

// utc_ reads name_, which is declared first and so already holds the moved name.
HotelZone::HotelZone(std::string name) : name_(std::move(name)), utc_(isUtc(name_)) {}

bool HotelZone::needsStatement(const std::vector<WallTime>& walls, const std::vector<Instant>& instants) const {
  return !utc_ && !(walls.empty() && instants.empty());
}

// In UTC (and for nothing at all) a wall-clock reading and its instant are the same count.
HotelZone::Converted HotelZone::sameClock(const std::vector<WallTime>& walls, const std::vector<Instant>& instants) {
  Converted out;
  for (auto w : walls) out.instants.push_back(Instant(w.time_since_epoch()));
  for (auto t : instants) out.walls.push_back(WallTime(t.time_since_epoch()));
  return out;
}

HotelZone::Converted HotelZone::convert(Conn& c, const std::vector<WallTime>& walls,
                                        const std::vector<Instant>& instants) const {
  if (!needsStatement(walls, instants)) return sameClock(walls, instants);
  Converted out;
  auto row = c.exec(kConvert, name_, arrayOf(walls, ""), arrayOf(instants, "+00")).front();
  // Column 0 answers the walls and column 1 the instants, each in the order given.
  for (int64_t us : integers(row.text(0))) out.instants.push_back(Instant(microseconds(us)));
  for (int64_t us : integers(row.text(1))) out.walls.push_back(WallTime(microseconds(us)));
  return out;
}

HotelZone::Converted HotelZone::convert(Pool& pool, const std::vector<WallTime>& walls,
                                        const std::vector<Instant>& instants) const {
  if (!needsStatement(walls, instants)) return sameClock(walls, instants);
  auto lease = pool.acquire();
  return convert(*lease, walls, instants);
}

std::optional<std::string> knownZone(Conn& c, std::string_view name) {
  // linkedZone() answers "" when it finds no zone; that needs no statement.
  if (name.empty()) return std::nullopt;
  auto r = c.exec(kKnownZone, name);
  if (r.empty()) return std::nullopt;
  return r.front().get<std::string>(0);
}

// Tries the candidates in order and returns at the first one known. The configured name is looked
// up as written, while TZ first loses its ':' or folder. A name that is given but unknown costs
// one note, and the end of the list two: with nothing configured, no TZ and no zone file, the
// caller hears two notes and gets "UTC".
std::string resolveHotelZone(Conn& c, const ZoneSources& from, const std::function<void(const std::string&)>& note) {
  if (!from.configured.empty()) {
    if (auto z = knownZone(c, from.configured)) return *z;
    note("SCHEDULER_TZ \"" + from.configured + "\" is not a time zone the database knows");
  }
  if (!from.tz.empty()) {
    if (auto z = knownZone(c, zoneNameOf(from.tz))) return *z;
    note("TZ \"" + from.tz + "\" is not a time zone the database knows");
  }
  std::string linked = linkedZone(from.localtime);
  if (auto z = knownZone(c, linked)) return *z;
  note(linked.empty() ? "the system's zone file " + from.localtime + " names no time zone"
                      : "the system's zone \"" + linked + "\" is not a time zone the database knows");
  note("the hotel's time zone falls back to UTC");
  return "UTC";
}

}  // namespace tovrel::db
