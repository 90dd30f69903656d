/*
 * Turns front-desk requests into stored reservations and moves them through their stay. Booking
 * paths read the times with parseStay, check the room list, then let bookRooms lock, check and
 * price the rooms before rows are inserted. Writing methods do their work in one pool transaction
 * and reload the result inside it with load, so what they answer is what was stored. The hooks
 * that open a bill run inside that transaction and can undo it; voiding a bill, messages and the
 * refresh come after it, when a failure can no longer undo the stay.
 */
#include "reservations/service.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "base/calendar_day.h"
#include "base/error.h"
#include "base/log.h"
#include "base/money.h"
#include "base/random.h"
#include "base/strings.h"
#include "base/validate.h"
#include "rooms/occupancy.h"

namespace tovrel::reservations {

namespace {

// Checks the id exactly as given, without the trimming and lower-casing that ids in request bodies
// get, and runs before a connection is taken.
void requireUuid(const std::string& id) {
  if (!isUuid(id)) throw invalidInput("invalid uuid");
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
  return out;
}

// Builds the error for the caller to throw. The list must not be empty, so callers test that
// first; one number picks the singular wording, two or more the plural.
Error roomConflict(const std::vector<std::string>& numbers) {
  if (numbers.size() == 1) return conflict(fmt::format("room {} is already booked for the selected dates", numbers[0]));
  return conflict(fmt::format("rooms {} are already booked for the selected dates", joined(numbers)));
}

// Dereferences without a check, so it is meant for times of a stored reservation, which
// formatStayTime wrote. Text typed by a user goes through readStayTime instead.
TimePoint parsed(const std::string& rfc3339) { return *parseStayTime(rfc3339); }

std::vector<std::string> roomIdsOf(const Reservation& r) {
  std::vector<std::string> ids;
  for (const auto& room : r.rooms) ids.push_back(room.room_id);
  return ids;
}

}  // namespace

// Compares ids after trimming and lower-casing, so the same room typed in two letter cases counts
// as a duplicate. bookRooms repeats this normalization, because nothing is written back to the
// request here.
void validateRooms(const std::vector<RoomInput>& rooms) {
  if (rooms.empty()) throw invalidInput("at least one room is required");
  std::set<std::string> seen;
  for (const auto& r : rooms) {
    std::string id = toLower(trim(r.room_id));
    if (id.empty() || id == "00000000-0000-0000-0000-000000000000")
      throw invalidInput("room_id is required for every room");
    if (!isUuid(id)) throw invalidInput("invalid room_id");
    if (!seen.insert(id).second) throw invalidInput("the same room was selected more than once");
    // An absent rate passes and is proposed later by bookRooms. A rate of 0 also passes and is
    // kept as a deliberate price, not replaced by a proposal.
    if (r.room_rate && *r.room_rate < 0) throw invalidInput("room_rate cannot be negative");
    if (r.room_rate) checkMoney(*r.room_rate, "room_rate");
  }
}

double proposeRate(const RateCard& card, int64_t occupancy) {
  if (card.advanced && card.row_enabled) {
    // The table has prices for one to four guests, and other occupancies use the nearest: 6 guests
    // clamp to 4 and read index 3, while 0 clamps to 1 and reads index 0.
    double price = card.prices[std::clamp<int64_t>(occupancy, 1, 4) - 1];
    // A price of 0 means the table has none for this occupancy, so the base rate applies.
    if (price != 0) return price;
  }
  return card.base_rate;
}

// Needs a reservation that went through load: bookRooms fills room_id but not room_number, so its
// rooms would give only separators here.
std::string roomNumbers(const Reservation& r) {
  std::vector<std::string> numbers;
  for (const auto& room : r.rooms) numbers.push_back(room.room_number);
  return joined(numbers);
}

Service::Service(std::shared_ptr<db::Pool> pool, std::shared_ptr<const db::HotelZone> zone)
    : pool_(std::move(pool)), zone_(std::move(zone)) {}

// A template so that creating and walk-in can pass the pool before their transaction starts, while
// an edit passes the connection it already holds.
template <typename Db>
Service::Stay Service::parseStay(Db& db, const std::string& bookingType, const std::string& checkIn,
                                 const std::string& checkOut, std::optional<TimePoint> now) {
  auto type = normalizeBookingType(bookingType);
  if (!type) throw invalidInput("unsupported booking_type (use FB, HB, BB, RO)");
  auto in = readStayTime(checkIn);
  if (!in) throw invalidInput("invalid check_in format (use YYYY-MM-DD or YYYY-MM-DDTHH:MM)");
  auto out = readStayTime(checkOut);
  if (!out) throw invalidInput("invalid check_out format (use YYYY-MM-DD or YYYY-MM-DDTHH:MM)");

  // One conversion in the hotel's zone: the instants of the times typed without a
  // zone, and the hotel's clock now and at a check-in typed with one.
  std::vector<WallTime> walls;
  // Check-in is added before check-out, and instantOf below relies on that order to hand the
  // converted times back.
  for (const StayTime* t : {&*in, &*out})
    if (auto* w = std::get_if<WallTime>(t)) walls.push_back(*w);
  // Null when the check-in was typed without a zone; its wall-clock time is then already at hand
  // and needs no conversion for the day check.
  const TimePoint* inInstant = std::get_if<TimePoint>(&*in);
  std::vector<TimePoint> instants;
  // Fixes the positions read below: the current time is at index 0 and a check-in typed with a
  // zone at index 1.
  if (now) {
    instants.push_back(*now);
    if (inInstant) instants.push_back(*inInstant);
  }
  // Results line up with the inputs: instants answer the entries of walls, and walls answer the
  // entries of instants.
  const db::HotelZone::Converted z = zone_->convert(db, walls, instants);
  size_t placed = 0;
  // Takes the next converted instant on each call for a time typed without a zone, so it must be
  // called once per time, check-in first. With check-in "2024-03-05T14:00" and check-out
  // "2024-03-07T10:00Z", only the check-in uses a converted entry, index 0.
  auto instantOf = [&](const StayTime& t) {
    auto* i = std::get_if<TimePoint>(&t);
    return i ? *i : z.instants.at(placed++);
  };
  // The braces matter: they guarantee left-to-right evaluation, which parentheses would not, and
  // so the check-in takes its converted instant before the check-out does.
  Stay stay{*type, instantOf(*in), instantOf(*out)};
  // Compared as instants, so times typed in different zones are ordered correctly. Equal times are
  // refused too.
  if (stay.checkOut <= stay.checkIn) throw invalidInput("check_out must be after check_in");
  // Whole hotel days are compared, not times of day. At 15:00 on 5 March a check-in typed
  // "2024-03-05", that day's midnight, still counts as today, while "2024-03-04T23:00" is before
  // it.
  if (now) {
    const WallTime inWall = inInstant ? z.walls.at(1) : std::get<WallTime>(*in);
    stay.startsBeforeToday =
        std::chrono::floor<std::chrono::days>(inWall) < std::chrono::floor<std::chrono::days>(z.walls.at(0));
  }
  return stay;
}

// Used for messages once the reservation is committed, so a failed conversion is logged and costs
// only the message instead of failing the request.
std::optional<std::pair<WallTime, WallTime>> Service::hotelTimes(const Reservation& r) {
  try {
    auto z = zone_->convert(*pool_, {}, {parsed(r.check_in), parsed(r.check_out)});
    return std::pair{z.walls.at(0), z.walls.at(1)};
  } catch (const std::exception& e) {
    log::printf("warning: no messages for reservation {}: {}", r.id, e.what());
    return std::nullopt;
  }
}

// Must run inside the caller's transaction, so that the room locks last until the new rows are
// written. Pass the edited reservation's id as exclude, or its own current rooms would count as
// taken. The returned rooms carry neither ids nor room numbers; the total comes back through the
// reference.
std::vector<ReservationRoom> Service::bookRooms(db::Conn& c, const std::vector<RoomInput>& inputs, const Stay& stay,
                                                const std::optional<std::string>& exclude, double& total) {
  std::vector<std::string> ids;
  // Keeps the order of inputs: ids, inputs, rates and rooms are all matched by index further down.
  for (const auto& r : inputs) ids.push_back(toLower(trim(r.room_id)));
  // The lock comes before the availability check. The other way round, two simultaneous bookings
  // could both find the room free and both take it.
  rooms::lockRooms(c, ids);
  auto taken = repo_.conflictingRooms(c, ids, formatStayTime(stay.checkIn), formatStayTime(stay.checkOut), exclude);
  if (!taken.empty()) throw roomConflict(taken);

  // Part of a day counts as a night: 5 March 14:00 to 7 March 10:00 is 44 hours, so 2 nights, and
  // a stay of 3 hours is 1.
  const int64_t nights = std::max<int64_t>(stayNights(stay.checkIn, stay.checkOut), 1);
  std::map<std::string, RateCard> cards;
  // Rate cards are read only when at least one room came without a rate.
  bool needCards = std::any_of(inputs.begin(), inputs.end(), [](const RoomInput& r) { return !r.room_rate; });
  if (needCards) cards = repo_.rateCards(c, ids, stay.bookingType);
  std::vector<ReservationRoom> rooms;
  std::vector<double> rates;
  for (size_t i = 0; i < inputs.size(); ++i) {
    ReservationRoom r;
    r.room_id = ids[i];
    // Counts are corrected rather than refused: 0 adults become 1 and -1 children become 0. The
    // corrected number of adults also picks the proposed rate; children do not affect it.
    r.adults = inputs[i].adults <= 0 ? 1 : inputs[i].adults;
    r.children = inputs[i].children < 0 ? 0 : inputs[i].children;
    // Stays 0 when the room has no rate of its own and no card is found for it.
    double rate = inputs[i].room_rate ? *inputs[i].room_rate : 0;
    if (!inputs[i].room_rate)
      if (auto card = cards.find(r.room_id); card != cards.end()) rate = proposeRate(card->second, r.adults);
    rates.push_back(rate);
    rooms.push_back(r);
  }
  PricedRooms priced = repo_.priceRooms(c, rates, nights);
  for (size_t i = 0; i < rooms.size(); ++i) {
    // validateRooms has checked only the rates typed in the request. This check also covers those
    // proposed from a rate card.
    if (std::fabs(priced.rates[i]) > kMaxMoney) throw invalidInput("room_rate is out of range");
    rooms[i].room_rate = priced.rates[i];
    rooms[i].total_amount = priced.totals[i];
  }
  total = priced.total;
  return rooms;
}

// Reads on the caller's connection, so inside a transaction it sees that transaction's own
// uncommitted writes. The row is wrapped in a vector because loadRelations fills guests and rooms
// for a list.
Reservation Service::load(db::Conn& c, const std::string& id) {
  auto r = repo_.reservation(c, id);
  if (!r) throw marker(ErrorKind::NotFound);
  std::vector<Reservation> one{*r};
  repo_.loadRelations(c, one);
  return one[0];
}

Reservation Service::GetReservation(const std::string& id) {
  requireUuid(id);
  auto lease = pool_->acquire();
  return load(*lease, id);
}

std::optional<Reservation> Service::ReservationRow(const std::string& id) {
  requireUuid(id);
  auto lease = pool_->acquire();
  return repo_.reservation(*lease, id);
}

// The input is checked before the transaction opens, so a request refused for its form never locks
// a room. Each new reservation starts as PENDING, even when its check-in time is earlier today.
Reservation Service::CreateReservation(const CreateReservationInput& in) {
  if (in.created_by == 0) throw invalidInput("created_by is required");
  Stay stay = parseStay(*pool_, in.booking_type, in.check_in, in.check_out, now());
  if (stay.startsBeforeToday) throw invalidInput("check_in cannot be in the past");
  validateRooms(in.rooms);
  std::string guestId = toLower(trim(in.guest_id));
  if (!isUuid(guestId)) throw invalidInput("guest_id or room_id is invalid");

  Reservation created;
  try {
    created = pool_->transaction([&](db::Tx& tx) {
      Reservation r;
      // Also fills r.total_amount, which has to be set before the reservation row is inserted.
      r.rooms = bookRooms(tx.conn(), in.rooms, stay, std::nullopt, r.total_amount);
      r.guest_id = guestId;
      r.booking_type = stay.bookingType;
      r.status = "PENDING";
      r.check_in = formatStayTime(stay.checkIn);
      r.check_out = formatStayTime(stay.checkOut);
      r.notes = trim(in.notes);
      r.created_by = in.created_by;
      std::string id = repo_.insertReservation(tx.conn(), r);
      repo_.insertRooms(tx.conn(), id, r.rooms);
      return load(tx.conn(), id);
    });
  } catch (const std::exception& e) {
    // A well-formed id of a guest that does not exist passes the checks above and fails only at
    // the insert. It is answered as invalid input, as is a total too large for its column; other
    // errors pass through unchanged.
    if (db::isForeignKeyViolation(e)) throw invalidInput("guest_id or room_id is invalid");
    if (db::isOutOfRange(e)) throw invalidInput("total_amount is out of range");
    throw;
  }
  // Runs after the commit, so nobody is told of a booking that was rolled back. The flag adds the
  // approval request to staff, which a walk-in leaves out.
  sendReceived(created, true);
  refreshNow();
  return created;
}

// Fields absent from the request keep their stored values. The whole read, merge and write happens
// under one row lock.
Reservation Service::UpdateReservation(const std::string& id, const UpdateReservationInput& in) {
  requireUuid(id);
  if (in.guest_id && !isUuid(toLower(trim(*in.guest_id)))) throw invalidInput("invalid guest_id");
  if (in.rooms) validateRooms(*in.rooms);
  Reservation updated;
  try {
    updated = pool_->transaction([&](db::Tx& tx) {
      // The row lock orders this edit against a concurrent check-in or cancel.
      auto current = repo_.reservation(tx.conn(), id, true);
      if (!current) throw marker(ErrorKind::NotFound);
      if (current->status != "PENDING" && current->status != "CONFIRMED")
        throw invalidInput("only pending or confirmed reservations can be edited");
      Reservation r = *current;
      if (in.guest_id) r.guest_id = toLower(trim(*in.guest_id));
      // Stored times carry their zone, so unchanged ones read back as the same instants. No
      // current time is passed, which leaves out the comparison with today: a reservation whose
      // check-in day has passed can still be edited.
      Stay stay = parseStay(tx.conn(), in.booking_type ? *in.booking_type : r.booking_type,
                            in.check_in ? *in.check_in : r.check_in, in.check_out ? *in.check_out : r.check_out,
                            std::nullopt);
      r.booking_type = stay.bookingType;
      r.check_in = formatStayTime(stay.checkIn);
      r.check_out = formatStayTime(stay.checkOut);
      if (in.notes) r.notes = trim(*in.notes);

      if (in.rooms) {
        r.rooms = bookRooms(tx.conn(), *in.rooms, stay, id, r.total_amount);
        if (!repo_.updateReservation(tx.conn(), r, in.notes.has_value())) throw marker(ErrorKind::NotFound);
        // The old room rows go before the new ones come in; otherwise a room kept in the edit
        // would be listed twice.
        repo_.clearRooms(tx.conn(), id);
        repo_.insertRooms(tx.conn(), id, r.rooms);
      } else {
        // New dates on the current rooms must still be free, and the per-room
        // totals follow the new number of nights.
        std::vector<Reservation> one{r};
        // The locked read returned only the reservation's own row, so its rooms have to be fetched
        // here.
        repo_.loadRelations(tx.conn(), one);
        std::vector<std::string> roomIds;
        for (const auto& room : one[0].rooms) roomIds.push_back(room.room_id);
        if (!roomIds.empty()) {
          rooms::lockRooms(tx.conn(), roomIds);
          auto taken = repo_.conflictingRooms(tx.conn(), roomIds, r.check_in, r.check_out, id);
          if (!taken.empty()) throw roomConflict(taken);
        }
        // Repricing returns the new total, so it has to run before updateReservation writes r.
        // Going from 2 nights to 3 reprices the rooms for 3.
        r.total_amount =
            repo_.repriceRooms(tx.conn(), id, std::max<int64_t>(stayNights(stay.checkIn, stay.checkOut), 1));
        if (!repo_.updateReservation(tx.conn(), r, in.notes.has_value())) throw marker(ErrorKind::NotFound);
      }
      return load(tx.conn(), id);
    });
  } catch (const std::exception& e) {
    if (db::isForeignKeyViolation(e)) throw invalidInput("guest_id or room_id is invalid");
    if (db::isOutOfRange(e)) throw invalidInput("total_amount is out of range");
    throw;
  }
  refreshNow();
  return updated;
}

// A false result from approve is answered as not found, and nothing is changed or refreshed.
Reservation Service::ApproveReservation(const std::string& id, uint64_t userId) {
  requireUuid(id);
  if (userId == 0) throw invalidInput("approved_by is required");
  Reservation r = pool_->transaction([&](db::Tx& tx) {
    if (!repo_.approve(tx.conn(), id, userId)) throw marker(ErrorKind::NotFound);
    return load(tx.conn(), id);
  });
  refreshNow();
  return r;
}

Reservation Service::CancelReservation(const std::string& id) {
  requireUuid(id);
  // Set inside the transaction and read after it, because the status the reservation had before
  // decides whether its bill is voided.
  std::string before;
  Reservation r = pool_->transaction([&](db::Tx& tx) {
    auto current = repo_.reservation(tx.conn(), id, true);
    if (!current) throw marker(ErrorKind::NotFound);
    // A CHECKED_IN reservation passes this check, but its bill is not voided below.
    if (current->status == "CHECKED_OUT" || current->status == "CANCELLED")
      throw invalidInput("cannot cancel a completed or already cancelled reservation");
    before = current->status;
    repo_.setStatus(tx.conn(), id, "CANCELLED");
    return load(tx.conn(), id);
  });
  // Runs once the cancellation is committed. If voiding fails, the reservation stays cancelled and
  // the failure is only logged.
  if ((before == "PENDING" || before == "CONFIRMED") && voidBill) {
    try {
      voidBill(id);
    } catch (const std::exception& e) {
      log::printf("warn: could not void bill for reservation {}: {}", id, e.what());
    }
  }
  refreshNow();
  return r;
}

// Takes the filter by value, since it is normalized in place before it reaches the repository.
ReservationPage Service::ListReservations(ReservationFilter f) {
  f.status = toUpper(trim(f.status));
  f.guest_id = toLower(trim(f.guest_id));
  if (!f.guest_id.empty() && !isUuid(f.guest_id)) throw invalidInput("invalid guest_id");
  f.search = trim(f.search);
  checkMaxChars(f.search, 100, "search");
  // The pairs hold pointers to the filter's own fields, so the trimmed text is written back to f.
  // An empty day means no limit on that side.
  for (auto [day, name] : {std::pair{&f.arrival_from, "arrival_from"}, std::pair{&f.arrival_to, "arrival_to"}}) {
    *day = trim(*day);
    if (!day->empty() && !calendarDay(*day)) throw invalidInput(std::string("invalid ") + name + " (use YYYY-MM-DD)");
  }
  f.order = toLower(trim(f.order));
  if (!f.order.empty() && f.order != "arrival" && f.order != "latest") throw invalidInput("invalid order");
  // Overwrites whatever zone the caller set, so the arrival days are read in the hotel's zone.
  f.zone = zone_ ? zone_->name() : "UTC";
  // Out-of-range paging is corrected, not refused: a limit of 0 becomes 50, 500 becomes 200, and
  // an offset of -5 becomes 0.
  if (f.limit < 1) f.limit = 50;
  if (f.limit > 200) f.limit = 200;
  if (f.offset < 0) f.offset = 0;
  auto lease = pool_->acquire();
  return repo_.list(*lease, f);
}

std::vector<Reservation> Service::ListCheckedIn() {
  auto lease = pool_->acquire();
  return repo_.checkedIn(*lease);
}

Reservation Service::CheckIn(const std::string& id) {
  requireUuid(id);
  Reservation r = pool_->transaction([&](db::Tx& tx) {
    // Conditional on the old status: of two simultaneous check-ins one changes
    // the row and the other is refused, so only one opens a bill.
    if (!repo_.markCheckedIn(tx.conn(), id)) {
      // The conditional update does not say why it changed nothing, so this read tells a missing
      // reservation from one in the wrong status.
      if (!repo_.reservation(tx.conn(), id)) throw marker(ErrorKind::NotFound);
      throw invalidInput("can only check-in PENDING or CONFIRMED reservations");
    }
    // Loaded before the room update and the bill, since both need the rooms.
    Reservation checkedIn = load(tx.conn(), id);
    withContext("update rooms to occupied on check-in",
                [&] { rooms::setRoomsStatus(tx.conn(), roomIdsOf(checkedIn), "OCCUPIED"); });
    // A check-in whose bill cannot be opened does not happen.
    if (createBill) createBill(tx.conn(), checkedIn);
    return checkedIn;
  });
  // Sent only after the commit, so a check-in undone by a failed bill sends no welcome.
  sendWelcome(r);
  refreshNow();
  return r;
}

// Follows the same pattern as CheckIn: the update depends on the old status, so the second of two
// simultaneous check-outs is refused. Rooms become DIRTY rather than free for use, and no billing
// hook is called.
Reservation Service::CheckOut(const std::string& id) {
  requireUuid(id);
  Reservation r = pool_->transaction([&](db::Tx& tx) {
    if (!repo_.markCheckedOut(tx.conn(), id)) {
      if (!repo_.reservation(tx.conn(), id)) throw marker(ErrorKind::NotFound);
      throw invalidInput("can only check-out CHECKED_IN reservations");
    }
    Reservation checkedOut = load(tx.conn(), id);
    withContext("update rooms to dirty on checkout",
                [&] { rooms::setRoomsStatus(tx.conn(), roomIdsOf(checkedOut), "DIRTY"); });
    return checkedOut;
  });
  sendThanks(r);
  refreshNow();
  return r;
}

Reservation Service::WalkIn(const WalkInInput& in) {
  if (in.created_by == 0) throw invalidInput("created_by is required");
  const std::string name = trim(in.guest_name);
  const std::string phone = trim(in.guest_phone);
  // Tested after trimming, so blanks alone do not pass. The phone is required because it is the
  // key by which a returning guest is found.
  if (name.empty() || phone.empty()) throw invalidInput("guest_name and guest_phone are required");
  checkMaxChars(name, 150, "guest_name");
  checkMaxChars(trim(in.guest_nic), 30, "guest_nic");
  checkMaxChars(phone, 40, "guest_phone");
  checkMaxChars(trim(in.guest_email), 120, "guest_email");
  // The clock is read once, so the comparison with today and the choice to check in at once rest
  // on the same moment.
  const TimePoint current = now();
  Stay stay = parseStay(*pool_, in.booking_type, in.check_in, in.check_out, current);
  if (stay.startsBeforeToday) throw invalidInput("check_in cannot be in the past");
  validateRooms(in.rooms);
  // At 15:00, a check-in typed as 14:00 today, or as today's date alone, is checked in at once;
  // one typed as 18:00 becomes a PENDING reservation.
  const bool checkInNow = stay.checkIn <= current;
  // Money taken with a walk-in goes on the reservation's bill, opened in the same
  // transaction, whether the guest checks in now or later: the stay, its bill and
  // the payment commit together or not at all.
  const bool withAdvance = in.advance_payment && in.advance_payment->amount > 0 && openBillWithPayment;

  Reservation r;
  try {
    r = pool_->transaction([&](db::Tx& tx) {
      Reservation x;
      x.rooms = bookRooms(tx.conn(), in.rooms, stay, std::nullopt, x.total_amount);
      // A guest already known by this phone is used as stored; the name, NIC and e-mail typed now
      // are used only when a new guest is inserted.
      auto guest = repo_.guestIdByPhone(tx.conn(), phone);
      x.guest_id = guest ? *guest : repo_.insertGuest(tx.conn(), name, trim(in.guest_nic), phone,
                                                      toLower(trim(in.guest_email)));
      x.booking_type = stay.bookingType;
      x.status = checkInNow ? "CHECKED_IN" : "PENDING";
      x.check_in = formatStayTime(stay.checkIn);
      x.check_out = formatStayTime(stay.checkOut);
      x.notes = trim(in.notes);
      x.created_by = in.created_by;
      std::string id = repo_.insertReservation(tx.conn(), x);
      repo_.insertRooms(tx.conn(), id, x.rooms);
      if (checkInNow)
        withContext("update rooms to occupied", [&] { rooms::setRoomsStatus(tx.conn(), roomIdsOf(x), "OCCUPIED"); });
      // The hooks need this reloaded copy: x has no id or guest. Only one of them runs, because
      // openBillWithPayment opens the bill itself.
      Reservation made = load(tx.conn(), id);
      // A guest checked in at once has a bill from that moment, or is not checked in.
      if (withAdvance)
        openBillWithPayment(tx.conn(), made,
                            {.reservation_id = made.id,
                             .amount = in.advance_payment->amount,
                             .method = in.advance_payment->method,
                             .received_by = in.created_by});
      else if (checkInNow && createBill)
        createBill(tx.conn(), made);
      return made;
    });
  } catch (const Error& e) {
    // Two simultaneous walk-ins with the same new phone can both find no guest and both try to
    // insert one. The unique constraint stops the second, which is answered as a conflict.
    if (db::violates(e, kGuestPhoneUnique)) throw conflict("guest with this phone number already exists");
    if (db::violates(e, kReservedRoomExists)) throw invalidInput("room_id is invalid");
    if (db::isOutOfRange(e)) throw invalidInput("total_amount is out of range");
    throw;
  }

  if (checkInNow) {
    sendWelcome(r);
  } else {
    sendReceived(r, false);
  }
  refreshNow();
  return r;
}

void Service::refreshNow() {
  if (refresh) refresh();
}

// A missing guest does not end this early, because the staff notice can still go out with an empty
// guest name.
void Service::sendReceived(const Reservation& r, bool staff) {
  if (!notifier) return;
  const auto times = hotelTimes(r);
  if (!times) return;
  const auto [in, out] = *times;
  const std::string guestName = r.guest ? r.guest->name : "";
  const std::string rooms = roomNumbers(r);
  if (notifier->Guest && r.guest) {
    // Without an HTML builder the message still goes out, with an empty HTML part and the short
    // text.
    std::string html = notifier->ReservationReceivedEmailHTML
                           ? notifier->ReservationReceivedEmailHTML(notifier->hotelName, guestName, rooms, longDate(in),
                                                                     longDate(out), r.booking_type, r.total_amount)
                           : "";
    notifier->Guest({r.guest->email, r.guest->phone, "Reservation Received — " + notifier->hotelName, html,
                     fmt::format("Dear {}, your booking at {} is successful! Room: {}, Check-In: {}. We look forward "
                                 "to welcoming you.",
                                 guestName, notifier->hotelName, rooms, shortDate(in))});
  }
  // Does not depend on the guest's message: staff are told even when the guest hook is empty.
  if (staff && notifyStaff) {
    std::string html = notifier->NewReservationPendingApprovalEmailHTML
                           ? notifier->NewReservationPendingApprovalEmailHTML(notifier->hotelName, guestName, rooms,
                                                                               longDate(in), longDate(out),
                                                                               r.total_amount)
                           : "";
    notifyStaff({"reservations:approve", "New Reservation Pending Approval", html,
                 fmt::format("[{}] New reservation pending approval. Guest: {}, Room: {}, Check-In: {}. Please log in "
                             "to approve.",
                             notifier->hotelName, guestName, rooms, shortDate(in))});
  }
}

// The hooks and the guest are checked first, so the zone conversion runs only when there is a
// message to send.
void Service::sendWelcome(const Reservation& r) {
  if (!notifier || !notifier->Guest || !r.guest) return;
  const auto times = hotelTimes(r);
  if (!times) return;
  const std::string& hotel = notifier->hotelName;
  const std::string body = fmt::format(
      "<p>Dear <strong>{}</strong>, welcome to <strong>{}</strong>! You have successfully checked in.</p>"
      "<table><tr><td>Room</td><td>{}</td></tr><tr><td>Check-Out</td><td>{}</td></tr></table>"
      "<p>If you need anything during your stay, our front desk is here to help. Enjoy your stay!</p>",
      r.guest->name, hotel, roomNumbers(r), longDate(times->second));
  // Without the common layout the bare body is sent as it is.
  const std::string html = notifier->Layout ? notifier->Layout("Welcome! Check-In Confirmed", body) : body;
  notifier->Guest({r.guest->email, r.guest->phone, "Welcome! Check-In Confirmed — " + hotel, html,
                   fmt::format("Welcome to {}, {}! You are checked in to Room {}. Enjoy your stay!", hotel,
                               r.guest->name, roomNumbers(r))});
}

// Mentions no dates, so unlike the other messages it needs no zone conversion and cannot be
// dropped by a failed one.
void Service::sendThanks(const Reservation& r) {
  if (!notifier || !notifier->Guest || !r.guest) return;
  const std::string& hotel = notifier->hotelName;
  const std::string body = fmt::format(
      "<p>Thank you, <strong>{}</strong>, for staying at <strong>{}</strong>.</p>"
      "<p>We hope you had a wonderful experience and look forward to welcoming you again.</p><p>Safe travels!</p>",
      r.guest->name, hotel);
  const std::string html = notifier->Layout ? notifier->Layout("Thank You for Staying With Us", body) : body;
  notifier->Guest({r.guest->email, r.guest->phone, "Thank You for Staying — " + hotel, html,
                   fmt::format("Thank you for staying at {}, {}! We hope to see you again soon. Safe travels!", hotel,
                               r.guest->name)});
}

}  // namespace tovrel::reservations
