// The nightly rate proposed for a booked room: the type's rate table when it is
// switched on and has a usable price for the board basis and occupancy, else the
// type's base rate. Reservations and the web client use it. Pure function.
#pragma once

#include <string_view>

#include "rooms/types.h"

namespace tovrel::rooms {

// occupancy counts guests in the room (1, 2, 3, 4 or more; below 1 counts as 1).
double proposeNightlyRate(const RoomType& type, std::string_view bookingType, int occupancy);

}  // namespace tovrel::rooms
