/*
 * Checks the zone conversion and the choice of the zone against a test database. The first test
 * converts known pairs of wall-clock time and instant in both directions. The second feeds
 * resolveHotelZone() with settings and zone files made in a temporary folder, and counts the notes
 * as well as comparing the answer. The expected offsets come from the database's own tz rules.
 */
#include "db/hotel_zone.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/random.h"
#include "support/pg_harness.h"

namespace tovrel::db {
namespace {

using namespace std::chrono;
using testing::TestDatabase;

Instant utc(sys_days day, minutes m) { return Instant(day) + m; }
// Takes over the bare count since the epoch, so the reading carries no zone.
WallTime wall(sys_days day, minutes m) { return WallTime(Instant(day).time_since_epoch()) + m; }

TEST(HotelZone, ConvertsWallClockAndInstantsInTheDatabase) {
  TestDatabase t(TestDatabase::Kind::Empty);
  const sys_days mar5 = 2024y / 3 / 5, jan1 = 2024y / 1 / 1, jul1 = 2024y / 7 / 1;
  struct Case {
    const char* zone;
    WallTime wall;
    Instant instant;  // the same moment
  } cases[] = {
      {"Asia/Colombo", wall(mar5, 14h), utc(mar5, 8h + 30min)},
      {"Asia/Colombo", wall(mar5, 1h), utc(mar5 - days(1), 19h + 30min)},  // the day before in UTC
      {"Europe/London", wall(jan1, 12h), utc(jan1, 12h)},
      {"Europe/London", wall(jul1, 12h), utc(jul1, 11h)},  // summer time
      {"UTC", wall(mar5, 14h), utc(mar5, 14h)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    HotelZone zone(c.zone);
    // The second time, 90 s later, shows that order and seconds survive. For Asia/Colombo, 5:30
    // ahead, 14:00 and 14:01:30 must give 08:30 and 08:31:30 UTC.
    auto z = zone.convert(t.pool(), {c.wall, c.wall + 90s}, {c.instant});
    ASSERT_EQ(z.instants.size(), 2u);
    EXPECT_EQ(z.instants[0], c.instant);
    EXPECT_EQ(z.instants[1], c.instant + 90s);
    ASSERT_EQ(z.walls.size(), 1u);
    EXPECT_EQ(z.walls[0], c.wall);
  }
  auto none = HotelZone("Asia/Colombo").convert(t.pool(), {}, {});
  EXPECT_TRUE(none.instants.empty() && none.walls.empty());
}

TEST(HotelZone, ResolvesTheSettingTheComputersZoneOrUtc) {
  TestDatabase t(TestDatabase::Kind::Empty);
  const auto dir = std::filesystem::temp_directory_path() / ("tovrel-zone-" + newUuid());
  std::filesystem::create_directories(dir);
  const std::string colombo = (dir / "colombo").string(), plain = (dir / "plain").string();
  // The link's text already names the zone folder, so only that text is read and the target does
  // not have to exist.
  std::filesystem::create_symlink("/usr/share/zoneinfo/Asia/Colombo", colombo);
  // A regular file has no link to read, so it costs one note for the file and one for the fall
  // back to UTC.
  std::ofstream(plain) << "TZif";
  struct Case {
    const char* name;
    ZoneSources from;
    std::string want;
    size_t notes;
  } cases[] = {
      {"setting", {"asia/kolkata", "Europe/London", colombo}, "Asia/Kolkata", 0},
      {"unknown setting, TZ", {"Mars/Olympus", "Europe/London", colombo}, "Europe/London", 1},
      {"TZ as a path", {"", ":/usr/share/zoneinfo/Asia/Tokyo", colombo}, "Asia/Tokyo", 0},
      {"zone file", {"", "", colombo}, "Asia/Colombo", 0},
      {"unknown TZ, zone file", {"", "IST-5:30", colombo}, "Asia/Colombo", 1},
      {"zone file is no link", {"", "", plain}, "UTC", 2},
      {"nothing", {"", "", (dir / "missing").string()}, "UTC", 2},
  };
  // "IST-5:30" is a POSIX rule and no zone name, so it is passed over with one note.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> notes;
    auto lease = t.pool().acquire();
    EXPECT_EQ(resolveHotelZone(*lease, c.from, [&](const std::string& n) { notes.push_back(n); }), c.want);
    EXPECT_EQ(notes.size(), c.notes);
  }
  // Removes the links themselves, not the zone files they point to.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tovrel::db
