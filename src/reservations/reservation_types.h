// Records of reservations and the stay (reservation, its rooms, the guest it
// carries, request bodies) with their JSON form, the vocabularies, and the
// date-time forms the front desk types. Plain values and pure functions.
#pragma once

#include "reservations/guest_types.h"

#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tovrel::reservations {

using TimePoint = std::chrono::sys_time<std::chrono::microseconds>;
// A reading of the hotel's clocks, not yet placed in its zone.
using WallTime = std::chrono::local_time<std::chrono::microseconds>;

// The guest as a reservation shows it (photo members as stored).
// A reservation shows its guest as the guest record itself.
using ReservationGuest = Guest;

struct ReservationRoom {
  std::string id;
  std::string reservation_id;
  std::string room_id;
  std::string room_number;
  double room_rate = 0;
  int64_t adults = 1;
  int64_t children = 0;
  double total_amount = 0;
  std::string created_at;
  std::string updated_at;
};

struct Reservation {
  std::string id;
  std::string guest_id;
  std::string booking_type;
  std::string status;
  std::string check_in;  // RFC 3339
  std::string check_out;
  double total_amount = 0;
  std::string notes;
  uint64_t created_by = 0;
  bool is_approved = false;
  std::optional<uint64_t> approved_by;
  std::optional<std::string> approved_at;
  std::optional<std::string> checked_in_at;
  std::optional<std::string> checked_out_at;
  std::string created_at;
  std::string updated_at;
  std::optional<ReservationGuest> guest;
  std::vector<ReservationRoom> rooms;
};

// One requested room. An absent rate is proposed from the room type.
struct RoomInput {
  std::string room_id;
  std::optional<double> room_rate;
  int64_t adults = 1;
  int64_t children = 0;
};

struct CreateReservationInput {
  std::string guest_id;
  std::string booking_type;
  std::string check_in;
  std::string check_out;
  std::string notes;
  std::vector<RoomInput> rooms;
  uint64_t created_by = 0;
};

struct UpdateReservationInput {
  std::optional<std::string> guest_id;
  std::optional<std::string> booking_type;
  std::optional<std::string> check_in;
  std::optional<std::string> check_out;
  std::optional<std::string> notes;
  std::optional<std::vector<RoomInput>> rooms;
};

struct AdvancePayment {
  double amount = 0;
  std::string method;
};

struct WalkInInput {
  std::string guest_name;
  std::string guest_nic;
  std::string guest_phone;
  std::string guest_email;
  std::string booking_type;
  std::string check_in;
  std::string check_out;
  std::string notes;
  std::vector<RoomInput> rooms;
  std::optional<AdvancePayment> advance_payment;
  uint64_t created_by = 0;
};

struct ReservationFilter {
  std::string status;
  std::string guest_id;
  // A guest's name or phone (contained), a room number or the start of a
  // reservation's ID.
  std::string search;
  // Check-in on or after / on or before these hotel days (YYYY-MM-DD).
  std::string arrival_from, arrival_to;
  // "arrival": earliest check-in first; otherwise the latest first.
  std::string order;
  int limit = 50;
  int offset = 0;
  std::string zone = "UTC";  // the hotel's zone, set by the service
};

struct ReservationPage {
  std::vector<Reservation> reservations;
  int64_t total = 0;
};

void to_json(nlohmann::json& j, const ReservationRoom& r);
void to_json(nlohmann::json& j, const Reservation& r);

// "FB", "HB", "BB", "RO" after trimming and upper-casing; nullopt otherwise.
std::optional<std::string> normalizeBookingType(std::string_view s);

// A check-in or check-out as typed: "2024-03-05T14:00" or "2024-03-05" (its
// midnight) is the hotel's wall-clock time; an RFC 3339 time with a zone or "Z"
// is that instant.
using StayTime = std::variant<TimePoint, WallTime>;
std::optional<StayTime> readStayTime(std::string_view s);
// An RFC 3339 time with its zone, as stored and answered; nullopt for anything else.
std::optional<TimePoint> parseStayTime(std::string_view s);
// RFC 3339 in UTC, for the database and the answers.
std::string formatStayTime(TimePoint t);
// The stay's nights: hours divided by 24, rounded up (25 hours is 2 nights).
int64_t stayNights(TimePoint checkIn, TimePoint checkOut);
// "Tue, 05 Mar 2024" and "05 Mar 2024" for messages, of the hotel's calendar day.
std::string longDate(WallTime t);
std::string shortDate(WallTime t);

}  // namespace tovrel::reservations
