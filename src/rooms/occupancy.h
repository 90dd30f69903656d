// Room rows inside other modules' transactions: a booking locks the rooms it
// checks, a stay marks them occupied or dirty. Both run on the caller's connection,
// so they commit or roll back with the caller's work. Stateless.
#pragma once

#include <string>
#include <vector>

#include "db/db.h"

namespace tovrel::rooms {

// Locks the rooms (UUID texts) until the caller's transaction ends. Rows are locked
// in id order, the one order every transaction that locks several rooms uses, so two
// of them never deadlock.
void lockRooms(db::Conn& c, const std::vector<std::string>& roomIds);

// Locks the rooms in id order and sets their status (one of kRoomStatuses).
void setRoomsStatus(db::Conn& c, const std::vector<std::string>& roomIds, const std::string& status);

}  // namespace tovrel::rooms
