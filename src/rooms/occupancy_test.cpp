/*
 * Checks against a PostgreSQL database that room locks and status changes belong to the caller's
 * transaction. The fixture gives each test one room type and three rooms that start out AVAILABLE.
 * The first test follows a status change through rollback, commit and refusal. The second runs two
 * transactions side by side and probes from other pool sessions which rows are held; those probes
 * mean something only once the second transaction is known to be waiting.
 */
#include "rooms/occupancy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "support/pg_harness.h"

namespace tovrel::rooms {
namespace {

using testing::TestDatabase;

struct Occupancy : ::testing::Test {
  TestDatabase db;
  std::vector<std::string> ids;  // rooms 101, 102, 103

  Occupancy() {
    auto type = db.pool()
                    .exec("INSERT INTO room_types (name, code, base_rate) VALUES ('Deluxe', 'DLX', 15000) "
                          "RETURNING id::text")
                    .front()
                    .get<std::string>(0);
    for (const char* number : {"101", "102", "103"})
      ids.push_back(db.pool()
                        .exec("INSERT INTO rooms (room_number, room_type_id) VALUES ($1, $2::uuid) RETURNING id::text",
                              std::string(number), type)
                        .front()
                        .get<std::string>(0));
  }
  static std::string statuses(db::Conn& c) {
    return c.exec("SELECT string_agg(status, ',' ORDER BY room_number) FROM rooms").front().get<std::string>(0);
  }
  std::string statuses() { return statuses(*db.pool().acquire()); }
  // Whether another session can lock the room right now.
  bool lockable(const std::string& id) {
    // NOWAIT makes the probe fail at once with 55P03 (lock not available) instead of blocking. It
    // runs outside any transaction, so a lock it does get is released when the statement ends.
    try {
      db.pool().exec("SELECT id FROM rooms WHERE id = $1::uuid FOR UPDATE NOWAIT", id);
      return true;
    } catch (const db::DbError& e) {
      if (e.sqlstate() == "55P03") return false;
      throw;
    }
  }
  // Polls for about 5 seconds (500 tries, 10 ms apart) until a session in this database waits on a
  // lock. It returns void because FAIL() needs a void function.
  void waitForALockWaiter() {
    for (int i = 0; i < 500; ++i) {
      if (db.pool()
              .exec("SELECT COUNT(*) FROM pg_stat_activity WHERE datname = current_database() "
                    "AND wait_event_type = 'Lock'")
              .front()
              .get<int64_t>(0) > 0)
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "no session waited for a lock";
  }
};

TEST_F(Occupancy, StatusChangeCommitsOrRollsBackWithTheCallersTransaction) {
  {
    db::Tx tx = db.pool().begin();
    setRoomsStatus(tx.conn(), {ids[2], ids[0]}, "OCCUPIED");
    EXPECT_EQ(statuses(tx.conn()), "OCCUPIED,AVAILABLE,OCCUPIED");
  }  // never committed
  EXPECT_EQ(statuses(), "AVAILABLE,AVAILABLE,AVAILABLE");

  db.pool().transaction([&](db::Tx& tx) { setRoomsStatus(tx.conn(), {ids[2], ids[0]}, "DIRTY"); });
  EXPECT_EQ(statuses(), "DIRTY,AVAILABLE,DIRTY");

  // Statuses are matched exactly, so lower case is refused and the row stays as it was.
  EXPECT_THROW(setRoomsStatus(*db.pool().acquire(), {ids[1]}, "occupied"), Error);
  EXPECT_EQ(statuses(), "DIRTY,AVAILABLE,DIRTY");
}

// Two transactions naming the same rooms in any order take them in id order, so
// neither can hold one room while waiting for another the first holds; the locks
// last until the caller's transaction ends.
TEST_F(Occupancy, RoomsAreLockedInIdOrderUntilTheCallersTransactionEnds) {
  // Room number order need not be id order, so sort before naming the lowest and highest id.
  std::sort(ids.begin(), ids.end());
  const std::string &lower = ids[0], &higher = ids[2];
  const std::vector<std::pair<const char*, std::function<void(db::Conn&, const std::vector<std::string>&)>>> steps = {
      {"lock", [](db::Conn& c, const std::vector<std::string>& r) { lockRooms(c, r); }},
      {"set status", [](db::Conn& c, const std::vector<std::string>& r) { setRoomsStatus(c, r, "OCCUPIED"); }},
  };
  for (const auto& [name, step] : steps) {
    SCOPED_TRACE(name);
    db::Tx first = db.pool().begin();
    step(first.conn(), {lower});
    EXPECT_FALSE(lockable(lower));

    std::thread second([&] {
      db::Tx tx = db.pool().begin();
      // Passed in reverse: code that locked in the given order would take higher, then wait for
      // lower, and the probe below would fail.
      step(tx.conn(), {higher, lower});
      tx.commit();
    });
    waitForALockWaiter();
    // The second waits for the lower room before it takes the higher one.
    EXPECT_TRUE(lockable(higher));
    first.commit();
    second.join();
    EXPECT_TRUE(lockable(lower));
    EXPECT_TRUE(lockable(higher));
  }
}

}  // namespace
}  // namespace tovrel::rooms
