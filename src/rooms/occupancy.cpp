/*
 * Locks rooms and sets their status in bulk on the caller's connection, so that both can be part
 * of a larger transaction.
 */
#include "rooms/occupancy.h"

#include "base/error.h"
#include "rooms/types.h"

namespace tovrel::rooms {

namespace {

// Locking in id order keeps two transactions with overlapping rooms from deadlocking; the locks
// last until the transaction ends.
constexpr db::Unprepared kLockRooms{"SELECT id FROM rooms WHERE id = ANY($1::uuid[]) ORDER BY id FOR UPDATE"};

constexpr db::Unprepared kSetStatus{
    "WITH locked AS (SELECT id FROM rooms WHERE id = ANY($1::uuid[]) ORDER BY id FOR UPDATE) "
    "UPDATE rooms SET status = $2, updated_at = NOW() WHERE id IN (SELECT id FROM locked)"};

}  // namespace

void lockRooms(db::Conn& c, const std::vector<std::string>& roomIds) {
  withContext("lock rooms", [&] { c.exec(kLockRooms, db::uuidArray(roomIds)); });
}

void setRoomsStatus(db::Conn& c, const std::vector<std::string>& roomIds, const std::string& status) {
  // Refused before any row is locked or changed.
  if (!isRoomStatus(status)) throw Error("unknown room status " + status);
  c.exec(kSetStatus, db::uuidArray(roomIds), status);
}

}  // namespace tovrel::rooms
