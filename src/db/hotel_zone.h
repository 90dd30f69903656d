// The hotel's time zone, which decides every "today", every midnight and the
// meaning of a time typed without a zone, and the zone arithmetic on it. The
// arithmetic runs in PostgreSQL, whose tz database knows the offsets and
// daylight-saving rules; database sessions themselves stay in UTC.
// Immutable once made; thread-safe.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"

namespace tovrel::db {

using Instant = std::chrono::sys_time<std::chrono::microseconds>;
// A reading of the hotel's clocks on the wall, tied to no zone until converted.
using WallTime = std::chrono::local_time<std::chrono::microseconds>;

class HotelZone {
 public:
  // name: a zone PostgreSQL knows ("Asia/Colombo", "UTC"), as resolveHotelZone picks it.
  explicit HotelZone(std::string name = "UTC");
  const std::string& name() const { return name_; }

  struct Converted {
    std::vector<Instant> instants;  // of the wall-clock times given, in order
    std::vector<WallTime> walls;    // of the instants given, in order
  };
  // Turns wall-clock times of the hotel into instants and instants into the
  // hotel's wall-clock times, in one statement on c (none at all in UTC).
  Converted convert(Conn& c, const std::vector<WallTime>& walls, const std::vector<Instant>& instants) const;
  // The same on a connection borrowed from pool only when a statement is needed.
  Converted convert(Pool& pool, const std::vector<WallTime>& walls, const std::vector<Instant>& instants) const;

 private:
  bool needsStatement(const std::vector<WallTime>& walls, const std::vector<Instant>& instants) const;
  static Converted sameClock(const std::vector<WallTime>& walls, const std::vector<Instant>& instants);

  std::string name_;
  bool utc_;
};

// "2024-03-05T08:30:00.000000Z": RFC 3339, as PostgreSQL also reads it.
std::string instantText(Instant t);

// Where the computer says its zone is.
struct ZoneSources {
  std::string configured;  // SCHEDULER_TZ
  std::string tz;          // TZ: a zone name, ":name" or a path into the zone folder
  std::string localtime = "/etc/localtime";  // the system's zone file, a link into the zone folder
};

// The hotel's zone: `configured` when PostgreSQL knows it, else the computer's
// zone (TZ, else the zone the system's zone file links to), else "UTC". Answers
// PostgreSQL's spelling of the name; note() hears each choice passed over and why.
std::string resolveHotelZone(Conn& c, const ZoneSources& from, const std::function<void(const std::string&)>& note);

// PostgreSQL's spelling of a zone it knows (case aside), or nullopt.
std::optional<std::string> knownZone(Conn& c, std::string_view name);

}  // namespace tovrel::db
