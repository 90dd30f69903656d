// The reservation tables (reservations, reservation_rooms) and what the booking
// and stay transactions read or add beside them: the room-type rates they price
// from and the guest a walk-in registers. Every function runs on the connection it
// is given. Stateless.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "reservations/reservation_types.h"

namespace tovrel::reservations {

// Constraints a walk-in tells apart: a guest's phone taken meanwhile, a room
// that does not exist.
inline constexpr std::string_view kGuestPhoneUnique = "idx_guests_phone";
inline constexpr std::string_view kReservedRoomExists = "fk_reservation_rooms_room_id";

// What the room type proposes as a room's nightly rate for one board basis.
struct RateCard {
  double base_rate = 0;
  bool advanced = false;  // the type uses its rate table
  bool row_enabled = false;  // an enabled row exists for the booking type
  double prices[4] = {0, 0, 0, 0};  // occupancy 1, 2, 3, 4 or more
};

// The rooms of a stay priced in numeric: each nightly rate rounded to cents, each
// room's nights x rate rounded to cents, and the sum of those.
struct PricedRooms {
  std::vector<double> rates, totals;
  double total = 0;
};

class Repository {
 public:
  // Room numbers of the given rooms held by a PENDING, CONFIRMED or CHECKED_IN
  // reservation overlapping [checkIn, checkOut), ordered by number.
  std::vector<std::string> conflictingRooms(db::Conn& c, const std::vector<std::string>& roomIds,
                                            const std::string& checkIn, const std::string& checkOut,
                                            const std::optional<std::string>& exclude);
  std::map<std::string, RateCard> rateCards(db::Conn& c, const std::vector<std::string>& roomIds,
                                            const std::string& bookingType);
  PricedRooms priceRooms(db::Conn& c, const std::vector<double>& rates, int64_t nights);

  std::string insertReservation(db::Conn& c, const Reservation& r);
  void insertRooms(db::Conn& c, const std::string& reservationId, const std::vector<ReservationRoom>& rooms);
  void clearRooms(db::Conn& c, const std::string& reservationId);
  // Sets every room's total to round(rate x nights) and returns the sum.
  double repriceRooms(db::Conn& c, const std::string& reservationId, int64_t nights);

  std::optional<Reservation> reservation(db::Conn& c, const std::string& id, bool forUpdate = false);
  // Fills guest and rooms of each reservation.
  void loadRelations(db::Conn& c, std::vector<Reservation>& rs);
  ReservationPage list(db::Conn& c, const ReservationFilter& f);
  std::vector<Reservation> checkedIn(db::Conn& c);

  // Writes the editable members and withdraws approval.
  bool updateReservation(db::Conn& c, const Reservation& r, bool writeNotes);
  bool approve(db::Conn& c, const std::string& id, uint64_t userId);
  void setStatus(db::Conn& c, const std::string& id, const std::string& status);
  // Status changes of the stay that only happen from the expected old status.
  bool markCheckedIn(db::Conn& c, const std::string& id);
  bool markCheckedOut(db::Conn& c, const std::string& id);

  std::optional<std::string> guestIdByPhone(db::Conn& c, const std::string& phone);
  std::string insertGuest(db::Conn& c, const std::string& name, const std::string& nic, const std::string& phone,
                          const std::string& email);
};

}  // namespace tovrel::reservations
