// The rules of reservations and the stay: booking rooms under the availability
// rule, pricing, editing (which withdraws approval), approval, cancelling, the
// lists, check-in, check-out and the walk-in. Other subsystems are reached only
// through the hooks below, wired by the server assembly. Shared by all requests;
// holds no request state, so it is safe for concurrent use.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/db.h"
#include "db/hotel_zone.h"
#include "notify/messages.h"
#include "reservations/repository.h"
#include "reservations/reservation_types.h"

namespace tovrel::reservations {

// A payment taken with a booking, for the reservation's open bill.
struct StayPayment {
  std::string reservation_id;
  double amount = 0;
  std::string method;
  uint64_t received_by = 0;
};

// Bridges to billing. The guest bill with its room lines opens on the caller's
// connection, inside the stay's transaction, so a stay never begins without its
// bill (nothing when one is open). Voiding the open bill runs in a transaction of
// its own after the stay's commits.
using CreateBillFn = std::function<void(db::Conn&, const Reservation&)>;
using VoidBillFn = std::function<void(const std::string& reservationId)>;
// Opens the guest bill as CreateBillFn does and records the payment on it, on the
// caller's connection, so the stay, its bill and the money commit together; throws
// invalid input for a payment billing refuses.
using OpenBillWithPaymentFn = std::function<void(db::Conn&, const Reservation&, const StayPayment&)>;
// Live refresh of the pending-approval count; returns at once.
using RefreshFn = std::function<void()>;
// E-mails and texts the staff holding a permission.
using NotifyStaffFn = notify::NotifyStaffFn;

// The guest messaging service, as far as reservations use it.
struct Notifier {
  std::string hotelName;
  // Sends what it can, never throws.
  notify::NotifyGuestFn Guest;
  // (hotel, guest, rooms, check-in, check-out, booking type, total)
  std::function<std::string(const std::string&, const std::string&, const std::string&, const std::string&,
                            const std::string&, const std::string&, double)>
      ReservationReceivedEmailHTML;
  // (hotel, guest, rooms, check-in, check-out, total)
  std::function<std::string(const std::string&, const std::string&, const std::string&, const std::string&,
                            const std::string&, double)>
      NewReservationPendingApprovalEmailHTML;
  // The common e-mail layout (heading, inner HTML).
  std::function<std::string(const std::string&, const std::string&)> Layout;
};

class Service {
 public:
  // zone: the hotel's, which places times typed without a zone and decides "today".
  explicit Service(std::shared_ptr<db::Pool> pool,
                   std::shared_ptr<const db::HotelZone> zone = std::make_shared<const db::HotelZone>());

  // Hooks wired by the assembly; any may be empty, and then its step is skipped.
  CreateBillFn createBill;
  VoidBillFn voidBill;
  OpenBillWithPaymentFn openBillWithPayment;
  RefreshFn refresh;
  NotifyStaffFn notifyStaff;
  std::shared_ptr<Notifier> notifier;
  // The clock; tests move it.
  std::function<TimePoint()> now = [] {
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  };

  Reservation CreateReservation(const CreateReservationInput& in);
  Reservation UpdateReservation(const std::string& id, const UpdateReservationInput& in);
  Reservation ApproveReservation(const std::string& id, uint64_t userId);
  Reservation CancelReservation(const std::string& id);
  Reservation GetReservation(const std::string& id);
  // The reservation's own row, without its guest and rooms (one statement);
  // none when there is no such reservation.
  std::optional<Reservation> ReservationRow(const std::string& id);
  ReservationPage ListReservations(ReservationFilter f);
  std::vector<Reservation> ListCheckedIn();

  Reservation CheckIn(const std::string& id);
  Reservation CheckOut(const std::string& id);
  Reservation WalkIn(const WalkInInput& in);

 private:
  struct Stay {
    std::string bookingType;
    TimePoint checkIn, checkOut;
    bool startsBeforeToday = false;  // the check-in's day in the hotel is before today's (when asked)
  };
  // Reads and checks the stay's board and times; with `now`, also judges the
  // check-in's day against today's. db: a connection or the pool, for the zone arithmetic.
  template <typename Db>
  Stay parseStay(Db& db, const std::string& bookingType, const std::string& checkIn, const std::string& checkOut,
                 std::optional<TimePoint> now);
  // The hotel's wall-clock times of a stored reservation's check-in and check-out,
  // for its messages; nullopt (and a warning) when they cannot be had.
  std::optional<std::pair<WallTime, WallTime>> hotelTimes(const Reservation& r);
  // Locks the rooms, applies the availability rule and prices them.
  std::vector<ReservationRoom> bookRooms(db::Conn& c, const std::vector<RoomInput>& rooms, const Stay& stay,
                                         const std::optional<std::string>& exclude, double& total);
  Reservation load(db::Conn& c, const std::string& id);
  void sendReceived(const Reservation& r, bool staff);
  void sendWelcome(const Reservation& r);
  void sendThanks(const Reservation& r);
  void refreshNow();

  std::shared_ptr<db::Pool> pool_;
  std::shared_ptr<const db::HotelZone> zone_;
  Repository repo_;
};

// Checks the room list of a request: at least one, each with an ID, none twice.
void validateRooms(const std::vector<RoomInput>& rooms);
// The rate a room type proposes for a board basis and occupancy: the enabled
// rate-table price when the type uses its table and that price is set, else the base rate.
double proposeRate(const RateCard& card, int64_t occupancy);
// Room numbers of a reservation in stored order, joined by ", ".
std::string roomNumbers(const Reservation& r);

}  // namespace tovrel::reservations
