/*
 * Runs the room service against a PostgreSQL test database and compares returned records, error
 * texts and kinds, and sometimes the tables themselves. RoomsTest holds the database and a service
 * on its pool; makeType and makeRoom supply the rows a scenario starts from, and failure turns a
 * thrown Error into a comparable value. A room needs a type, so scenarios create the type first.
 * The last test calls the rate proposal directly and needs no database.
 */
#include "rooms/service.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "rooms/rates.h"
#include "support/pg_harness.h"

namespace tovrel::rooms {
namespace {

using testing::TestDatabase;

struct RoomsTest : ::testing::Test {
  // Declared before svc, which takes the pool on construction; members are destroyed in reverse
  // order, so the service goes first.
  TestDatabase db;
  Service svc{db.sharedPool()};

  // The code is passed on as given, which lets a test send " Dlx " and watch the service normalise
  // it.
  RoomType makeType(const std::string& code, std::vector<RateInput> rates = {}) {
    CreateRoomTypeInput in;
    in.name = "Type " + code;
    in.code = code;
    in.base_rate = 10000;
    in.rates = std::move(rates);
    return svc.CreateRoomType(in);
  }
  Room makeRoom(const std::string& number, const std::string& typeId, const std::string& status = "") {
    CreateRoomInput in;
    in.room_number = number;
    in.room_type_id = typeId;
    in.status = status;
    return svc.CreateRoom(in);
  }
};

// Runs f and returns the error text and kind it throws ("" when it throws none).
template <typename F>
std::pair<std::string, ErrorKind> failure(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    return {e.what(), e.kind()};
  }
  // Internal goes with the empty text, so a check on the kind alone, such as one for Conflict,
  // still fails when f throws nothing.
  return {"", ErrorKind::Internal};
}

// Uniqueness counts active rooms only: 101A conflicts while the first room is active, is free once
// that room is deleted, and the new room gets an id of its own.
TEST_F(RoomsTest, RoomNumbersAreNormalisedAndUniqueAmongActiveRooms) {
  auto type = makeType("dlx");
  EXPECT_EQ(type.code, "DLX");
  auto room = makeRoom("  101a ", type.id);
  EXPECT_EQ(room.room_number, "101A");
  EXPECT_EQ(room.status, "AVAILABLE");
  EXPECT_TRUE(room.is_active);
  EXPECT_EQ(failure([&] { makeRoom("101A", type.id); }),
            std::make_pair(std::string("resource conflict"), ErrorKind::Conflict));

  svc.DeleteRoom(room.id);
  // Deleting only clears is_active, so the row can still be read; its updated_at shows whether the
  // second delete wrote anything.
  std::string deletedAt = svc.GetRoom(room.id).updated_at;
  svc.DeleteRoom(room.id);  // again: succeeds, changes nothing
  EXPECT_EQ(svc.GetRoom(room.id).updated_at, deletedAt);
  EXPECT_FALSE(svc.GetRoom(room.id).is_active);
  auto again = makeRoom("101a", type.id);
  EXPECT_NE(again.id, room.id);

  // Renaming onto a taken number conflicts too.
  auto other = makeRoom("102", type.id);
  EXPECT_EQ(failure([&] { svc.UpdateRoom(other.id, {.room_number = "101A"}); }).second, ErrorKind::Conflict);
  // Type codes follow the same rule.
  EXPECT_EQ(failure([&] { makeType(" Dlx "); }).second, ErrorKind::Conflict);
}

TEST_F(RoomsTest, InputIsCheckedBeforeAnythingIsStored) {
  auto type = makeType("STD");
  // A well-formed UUID that no row has, so it passes the syntax check. A bad patch sent with this
  // id still answers "invalid input", which shows that the patch is checked before the row is
  // looked up.
  const std::string unknownType = "00000000-0000-4000-8000-000000000000";
  // An unknown board is quoted as sent, " ai ", but a duplicate as normalised, "BB". The type
  // patch with an empty rate list counts as having a field, so it gets as far as "not found".
  struct Case {
    const char* what;
    std::function<void()> call;
    std::string text;
  } cases[] = {
      {"type without code", [&] { svc.CreateRoomType({.name = "X", .code = "  "}); },
       "invalid input: name and code are required"},
      {"negative base rate", [&] { svc.CreateRoomType({.name = "X", .code = "X", .base_rate = -1}); },
       "invalid input: base_rate cannot be negative"},
      {"unknown board", [&] { makeType("X", {{.booking_type = " ai "}}); }, "invalid input: invalid booking_type \" ai \""},
      {"board twice", [&] { makeType("X", {{.booking_type = "bb"}, {.booking_type = "BB"}}); },
       "invalid input: duplicate booking_type \"BB\""},
      {"negative price", [&] { makeType("X", {{.booking_type = "RO", .price_3 = -0.01}}); },
       "invalid input: rate prices cannot be negative"},
      {"long code", [&] { makeType(std::string(41, 'C')); }, "invalid input: code must be at most 40 characters"},
      {"empty patch", [&] { svc.UpdateRoomType(type.id, {}); }, "invalid input: at least one field is required"},
      {"blank name patch", [&] { svc.UpdateRoomType(type.id, {.name = " "}); }, "invalid input: name is required"},
      {"bad type id", [&] { svc.UpdateRoomType("42", {.name = "x"}); }, "invalid input: invalid uuid"},
      {"room without number", [&] { makeRoom(" ", type.id); }, "invalid input: room_number is required"},
      {"long room number", [&] { makeRoom(std::string(21, '1'), type.id); },
       "invalid input: room_number must be at most 20 characters"},
      {"negative floor", [&] { svc.CreateRoom({.room_number = "1", .room_type_id = type.id, .floor = -1}); },
       "invalid input: floor cannot be negative"},
      {"unknown status", [&] { makeRoom("1", type.id, "vacant"); }, "invalid input: unsupported room status"},
      {"unknown room type", [&] { makeRoom("1", unknownType); }, "invalid input: room_type_id does not exist"},
      {"room type not a uuid", [&] { makeRoom("1", "abc"); }, "invalid input: room_type_id must be a UUID"},
      {"empty room patch", [&] { svc.UpdateRoom(unknownType, {}); }, "invalid input: at least one field is required"},
      {"status patch", [&] { svc.UpdateRoomStatus(unknownType, {.status = "SLEEPING"}); },
       "invalid input: unsupported room status"},
      {"cleaned_at not a time", [&] { svc.UpdateRoomStatus(unknownType, {.status = "DIRTY", .cleaned_at = "yesterday"}); },
       "invalid input: invalid cleaned_at"},
      {"unknown room", [&] { svc.UpdateRoomStatus(unknownType, {.status = "DIRTY"}); }, "not found"},
      {"unknown room delete", [&] { svc.DeleteRoom(unknownType); }, "not found"},
      {"unknown type patch", [&] { svc.UpdateRoomType(unknownType, {.rates = std::vector<RateInput>{}}); }, "not found"},
  };
  for (auto& k : cases) EXPECT_EQ(failure(k.call).first, k.text) << k.what;
  // Counted in the tables, so a row stored before the error was thrown would show: no room, and
  // just the type STD.
  EXPECT_EQ(db.pool().exec("SELECT count(*) FROM rooms").front().get<int64_t>(0), 0);
  EXPECT_EQ(db.pool().exec("SELECT count(*) FROM room_types").front().get<int64_t>(0), 1);
}

TEST_F(RoomsTest, RatesAreReplacedTogetherWithTheType) {
  // The boards go in as hb, ro and come out as RO, HB, the order of kBookingTypes.
  auto type = makeType("FAM", {{.booking_type = "hb", .enabled = true, .price_1 = 100, .price_2 = 150},
                               {.booking_type = " ro", .price_1 = 50}});
  ASSERT_EQ(type.rates.size(), 2u);
  EXPECT_EQ(type.rates[0].booking_type, "RO");  // board order
  EXPECT_EQ(type.rates[1].booking_type, "HB");
  EXPECT_EQ(type.rates[1].price_2, 150);

  // A refused code change leaves the old rates: rates and columns change together.
  makeType("TAKEN");
  // Only the code conflicts; the FB rate alone would be accepted. Were the rates written in a
  // separate transaction, the type could be left with that one row instead of its two.
  EXPECT_EQ(failure([&] {
              svc.UpdateRoomType(type.id, {.code = "taken", .rates = std::vector<RateInput>{{.booking_type = "FB"}}});
            }).second,
            ErrorKind::Conflict);
  EXPECT_EQ(svc.GetRoomType(type.id).rates.size(), 2u);

  // A given list replaces the stored rows instead of merging with them: RO and HB go, FB alone
  // remains. The absent code stays FAM.
  auto updated = svc.UpdateRoomType(type.id, {.description = "  sea view ", .rates = std::vector<RateInput>{
                                                                               {.booking_type = "FB", .price_4_plus = 9}}});
  EXPECT_EQ(updated.description, "sea view");
  EXPECT_EQ(updated.code, "FAM");
  ASSERT_EQ(updated.rates.size(), 1u);
  EXPECT_EQ(updated.rates[0].price_4_plus, 9);

  // An empty list differs from an absent one: it removes the rows, while absent rates leave them
  // alone.
  auto cleared = svc.UpdateRoomType(type.id, {.rates = std::vector<RateInput>{}});
  EXPECT_TRUE(cleared.rates.empty());
  EXPECT_EQ(cleared.description, "sea view");
}

TEST_F(RoomsTest, DeletingATypeChecksThatNoActiveRoomUsesIt) {
  auto type = makeType("SUI");
  auto room = makeRoom("201", type.id);
  EXPECT_EQ(failure([&] { svc.DeleteRoomType(type.id); }).second, ErrorKind::Conflict);
  svc.DeleteRoom(room.id);
  svc.DeleteRoomType(type.id);
  EXPECT_EQ(failure([&] { svc.DeleteRoomType(type.id); }).first, "not found");  // already inactive
  // The deleted type leaves the active list but stays in the full one. Its code is free again, so
  // SUI can be made a second time below.
  EXPECT_TRUE(svc.ListRoomTypes(false).empty());
  ASSERT_EQ(svc.ListRoomTypes(true).size(), 1u);
  // A room may still be created on an inactive type; deactivating through PATCH skips the in-use check.
  auto type2 = makeType("SUI");
  makeRoom("202", type2.id);
  EXPECT_FALSE(svc.UpdateRoomType(type2.id, {.is_active = false}).is_active);
  EXPECT_NO_THROW(makeRoom("203", type.id));
}

TEST_F(RoomsTest, StatusChangesStampCleaningAndRewriteNotes) {
  auto type = makeType("STD");
  auto room = makeRoom("301", type.id, " dirty ");
  EXPECT_EQ(room.status, "DIRTY");
  EXPECT_FALSE(room.last_cleaned_at);

  // Moving to CLEANING records no cleaning time; the later move to AVAILABLE does.
  auto cleaning = svc.UpdateRoomStatus(room.id, {.status = "cleaning", .notes = " mop "});
  EXPECT_EQ(cleaning.notes, "mop");
  EXPECT_FALSE(cleaning.last_cleaned_at);

  auto available = svc.UpdateRoomStatus(room.id, {.status = "AVAILABLE"});
  ASSERT_TRUE(available.last_cleaned_at);
  EXPECT_EQ(available.notes, "");  // absent notes clear them
  // The database works out the age itself, so the check needs no clock or time parsing on the
  // test's side.
  auto dbNow = db.pool().exec("SELECT now() - last_cleaned_at < interval '1 minute' FROM rooms WHERE id = $1", room.id);
  EXPECT_TRUE(dbNow.front().get<bool>(0));

  auto dirty = svc.UpdateRoomStatus(room.id, {.status = "DIRTY"});
  EXPECT_EQ(dirty.last_cleaned_at, available.last_cleaned_at);

  // A given time is used instead of the current one and comes back in UTC: 14:00 at +05:30 is
  // 08:30Z.
  auto given = svc.UpdateRoomStatus(room.id, {.status = "AVAILABLE", .cleaned_at = "2024-03-10T14:00:00+05:30"});
  EXPECT_EQ(given.last_cleaned_at, "2024-03-10T08:30:00Z");
  // Has the shape of a date-time but month 13, day 45 and hour 99; it must give the same error as
  // plain text.
  EXPECT_EQ(failure([&] { svc.UpdateRoomStatus(room.id, {.status = "DIRTY", .cleaned_at = "2024-13-45T99:00:00Z"}); })
                .first,
            "invalid input: invalid cleaned_at");
}

TEST_F(RoomsTest, ListingPagesAndFilters) {
  auto a = makeType("A"), b = makeType("B");
  // One statement makes 230 rooms: even numbers get type A and odd ones type B, the floor is g %
  // 3, and multiples of five are DIRTY. Padding to four digits makes text order match numeric
  // order.
  db.pool().exec(
      "INSERT INTO rooms (room_number, room_type_id, floor, status) "
      "SELECT lpad(g::text, 4, '0'), CASE WHEN g % 2 = 0 THEN $1::uuid ELSE $2::uuid END, g % 3, "
      "CASE WHEN g % 5 = 0 THEN 'DIRTY' ELSE 'AVAILABLE' END FROM generate_series(1, 230) g",
      a.id, b.id);
  // Leaves 229 active rooms starting at 0002, so offset 225 has four left: 0227 to 0230.
  db.pool().exec("UPDATE rooms SET is_active = FALSE WHERE room_number = '0001'");
  // An absent or unreadable limit gives 50, and 1000 is cut to 200. The last row wants odd numbers
  // with g % 3 = 1 and g % 5 = 0: 25, 55 and so on up to 205, seven rooms.
  struct Case {
    ListRoomsQuery q;
    size_t count;
    std::string first;
  } cases[] = {
      {{}, 50, "0002"},
      {{.limit = "1000"}, 200, "0002"},
      {{.limit = "abc"}, 50, "0002"},
      {{.include_inactive = true, .limit = "3"}, 3, "0001"},
      {{.limit = "10", .offset = "225"}, 4, "0227"},
      {{.limit = "200", .room_type_id = a.id}, 115, "0002"},
      {{.limit = "200", .floor = "0"}, 76, "0003"},
      {{.limit = "200", .status = " dirty"}, 46, "0005"},
      {{.limit = "200", .room_type_id = b.id, .floor = "1", .status = "DIRTY"}, 7, "0025"},
  };
  for (auto& k : cases) {
    auto rooms = svc.ListRooms(k.q);
    EXPECT_EQ(rooms.size(), k.count) << k.q.limit << "/" << k.q.offset << "/" << k.q.floor << "/" << k.q.status;
    if (!rooms.empty()) { EXPECT_EQ(rooms[0].room_number, k.first); }
  }
  // A limit of "abc" falls back to the default above, but a negative one is refused. The floor has
  // no such fallback, so "1st" is an error.
  struct Bad {
    ListRoomsQuery q;
    const char* text;
  } bad[] = {
      {{.limit = "-1"}, "invalid input: invalid pagination"},
      {{.offset = "-5"}, "invalid input: invalid pagination"},
      {{.room_type_id = "abc"}, "invalid input: invalid room_type_id"},
      {{.floor = "-1"}, "invalid input: invalid floor"},
      {{.floor = "1st"}, "invalid input: invalid floor"},
      {{.status = "SLEEPING"}, "invalid input: unsupported status"},
  };
  for (auto& k : bad) EXPECT_EQ(failure([&] { svc.ListRooms(k.q); }).first, k.text);
}

// Occupancies 4 and 9 share price_4_plus, and 0 is priced like one person, 110. The board is
// normalised before the lookup, so "bb " finds the BB row.
TEST(RateProposal, TakesTheTablePriceForBoardAndOccupancyElseTheBaseRate) {
  RoomType t;
  t.base_rate = 100;
  t.advanced_rates_enabled = true;
  t.rates = {{.booking_type = "BB", .enabled = true, .price_1 = 110, .price_2 = 120, .price_3 = 0, .price_4_plus = 140},
             {.booking_type = "HB", .enabled = false, .price_1 = 500}};
  struct Case {
    const char* board;
    int occupancy;
    double rate;
  } cases[] = {
      {"BB", 1, 110}, {"bb ", 2, 120}, {"BB", 3, 100},  // a zero price falls back
      {"BB", 4, 140}, {"BB", 9, 140},  {"BB", 0, 110},
      {"HB", 1, 100},                                    // row switched off
      {"FB", 2, 100},                                    // no row
  };
  for (auto& k : cases) EXPECT_EQ(proposeNightlyRate(t, k.board, k.occupancy), k.rate) << k.board << k.occupancy;
  // The type's switch overrides its rows: BB for two gave 120 above and now gives the base rate of
  // 100.
  t.advanced_rates_enabled = false;
  EXPECT_EQ(proposeNightlyRate(t, "BB", 2), 100);
}

}  // namespace
}  // namespace tovrel::rooms
