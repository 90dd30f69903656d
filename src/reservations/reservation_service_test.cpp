/*
 * Runs the reservation service against a Postgres test database with the billing service
 * connected, and checks pricing, availability, edits, the stay, walk-ins, lists and races. The
 * fixture seeds one user, one room type, three rooms and one guest, fixes the clock and records
 * outgoing messages in vectors. Tests build input with booking or walkIn, send it through the
 * service and then compare the returned structs, the bills, raw counts or the full error text.
 * Within a test, later steps rely on rows and room states left by earlier ones, so their order
 * matters. A second fixture repeats the setup in a zone ahead of UTC to show where hotel days and
 * UTC days differ.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/bridges/stay_bridge.h"
#include "base/random.h"
#include "billing/service.h"
#include "reservations/service.h"
#include "support/pg_harness.h"

namespace tovrel::reservations {
namespace {

using testing::TestDatabase;

// 1 March 2024, 10:00 UTC (15:30 in Colombo): "now" for every test here.
TimePoint fixedNow() { return *parseStayTime("2024-03-01T10:00:00Z"); }

// The shared hotel: bookings, bills and messages of a test all pass through this object. Hooks
// capture this, so the fixture must outlive the calls made on svc and bills.
struct Stays : ::testing::Test {
  TestDatabase db;
  // Members are initialised in declaration order. The database and the zone have to stay above the
  // two services, whose initialisers use them, and billsPtr above the reference taken from it.
  std::shared_ptr<const db::HotelZone> zone;
  Service svc{db.sharedPool(), zone};
  std::shared_ptr<billing::Service> billsPtr = std::make_shared<billing::Service>(db.sharedPool(), zone);
  billing::Service& bills = *billsPtr;
  uint64_t user = 0;
  std::string roomType, guest;
  std::map<std::string, std::string> rooms;  // number -> id
  std::vector<std::string> guestMessages, staffMessages;
  int refreshes = 0, cashbookRefreshes = 0;

  explicit Stays(const std::string& hotelZone = "UTC") : zone(std::make_shared<const db::HotelZone>(hotelZone)) {
    svc.now = fixedNow;
    // Counts calls instead of refreshing anything, so a test can tell that a stored payment
    // triggered one.
    bills.refreshCashbook = [this] { ++cashbookRefreshes; };
    // Connects the service to real billing, so a check-in in these tests writes actual bills,
    // lines and payments.
    app::wireBillingBridges(svc, billsPtr);
    svc.refresh = [this] { ++refreshes; };
    // Joins subject and text with a bar, so that one string comparison covers both. Staff messages
    // also carry the permission in front.
    auto n = std::make_shared<Notifier>();
    n->hotelName = "Lagoon Hotel";
    n->Guest = [this](const notify::GuestMessage& m) { guestMessages.push_back(m.subject + " | " + m.sms); };
    svc.notifier = n;
    svc.notifyStaff = [this](const notify::StaffNotice& m) {
      staffMessages.push_back(m.permission + " | " + m.subject + " | " + m.sms);
    };
    user = one("INSERT INTO users (email, name, password_hash) VALUES ('desk@hotel.lk', 'Desk', 'x') RETURNING id")
               .get<uint64_t>(0);
    // The base rate equals the default rate in booking. The rate table is not switched on here;
    // the pricing test does that itself.
    roomType = one("INSERT INTO room_types (name, code, base_rate) VALUES ('Deluxe', 'DLX', 15000) RETURNING id::text")
                   .get<std::string>(0);
    for (const char* number : {"101", "102", "103"})
      rooms[number] = one("INSERT INTO rooms (room_number, room_type_id) VALUES ($1, $2::uuid) RETURNING id::text",
                          std::string(number), roomType)
                          .get<std::string>(0);
    guest = one("INSERT INTO guests (name, phone, email) VALUES ('Nimal Perera', '0771234567', 'nimal@mail.lk') "
                "RETURNING id::text")
                .get<std::string>(0);
  }
  // Returns the first row, so the statement must yield at least one; an INSERT needs a RETURNING
  // clause. It runs outside any service transaction, which makes seeded rows visible to the
  // service's own connections and to other threads.
  template <typename... A>
  db::Row one(const std::string& sql, const A&... a) {
    return db.pool().exec(sql, a...).front();
  }
  // Reads the table directly, so it shows the committed state rather than what the service
  // reports.
  std::string roomStatus(const std::string& number) {
    return one("SELECT status FROM rooms WHERE id = $1::uuid", rooms[number]).get<std::string>(0);
  }
  int64_t count(const std::string& sql) { return one(sql).get<int64_t>(0); }
  // The bill bridge on its own, as a stay opens it.
  void openBill(const Reservation& r) {
    // createBill works on a connection handed to it, so the helper supplies the transaction that a
    // check-in would otherwise provide.
    db.pool().transaction([&](db::Tx& tx) { svc.createBill(tx.conn(), r); });
  }

  // A valid booking for two adults per room, which tests then alter. The type is written " bb " on
  // purpose: the pricing test expects it back as "BB". Passing nullopt as the rate asks the
  // service to propose one.
  CreateReservationInput booking(std::vector<std::string> numbers, std::string in, std::string out,
                                 std::optional<double> rate = 15000) {
    CreateReservationInput b;
    b.guest_id = guest;
    b.booking_type = " bb ";
    b.check_in = std::move(in);
    b.check_out = std::move(out);
    b.created_by = user;
    for (auto& n : numbers) b.rooms.push_back({rooms[n], rate, 2, 0});
    return b;
  }
  Reservation book(std::vector<std::string> numbers, std::string in, std::string out) {
    return svc.CreateReservation(booking(std::move(numbers), std::move(in), std::move(out)));
  }
  // Writes the status straight to the table, past the service's rules and without touching rooms
  // or bills. Tests use it to reach a state quickly or to free a room's dates.
  void setStatus(const std::string& id, const std::string& status) {
    db.pool().exec("UPDATE reservations SET status = $2 WHERE id = $1::uuid", id, status);
  }
  // Name, nic, email and booking type carry stray spaces or mixed case so that WalkIns can check
  // the tidied values. The room costs 10000 a night for one adult, which the expected bill totals
  // build on.
  Reservation walkIn(const char* phone, const char* in, const char* out, std::optional<AdvancePayment> advance,
                     const std::string& room = "101") {
    WalkInInput w;
    w.guest_name = " Sunil Silva ";
    w.guest_phone = phone;
    w.guest_nic = " 901234567V ";
    w.guest_email = " Sunil@Mail.LK ";
    w.booking_type = "ro";
    w.check_in = in;
    w.check_out = out;
    w.rooms = {{rooms[room], 10000, 1, 0}};
    w.advance_payment = advance;
    w.created_by = user;
    return svc.WalkIn(w);
  }
};

// The same hotel in Colombo (UTC+5:30), where the desk types its own clock's times.
struct StaysInColombo : Stays {
  StaysInColombo() : Stays("Asia/Colombo") {}
};

// Returns an empty string when nothing is thrown, so comparing with "" asserts success. In that
// case kind keeps its old value. Exceptions that are not an Error pass through and fail the test.
std::string errorOf(const std::function<void()>& f, ErrorKind* kind = nullptr) {
  try {
    f();
  } catch (const Error& e) {
    if (kind) *kind = e.kind();
    return e.what();
  }
  return "";
}

// Needs no database: these are plain functions on text and time values.
TEST(StayTimes, FormsNightsAndDates) {
  // A time without a zone is the hotel's wall clock; one with a zone is an instant.
  auto shown = [](std::string_view text) -> std::string {
    // Turns the three outcomes into comparable text: empty for refused, a "hotel" prefix for a
    // wall-clock time, and a UTC instant otherwise.
    auto t = readStayTime(text);
    if (!t) return "";
    if (auto* w = std::get_if<WallTime>(&*t)) {
      // Reuses the wall-clock count as if it were an instant merely to print it; no zone is
      // applied, and the closing Z is cut off because it would claim UTC.
      std::string s = formatStayTime(TimePoint(w->time_since_epoch()));
      return "hotel " + s.substr(0, s.size() - 1);
    }
    return formatStayTime(std::get<TimePoint>(*t));
  };
  // Seconds are accepted with a zone but refused without one. The instant
  // 0001-01-01T00:00:00+05:30 is refused because it falls at 18:30 UTC on the day before, which
  // lies before year 1.
  struct Case {
    const char* text;
    const char* want;  // "" = refused
  } cases[] = {
      {"2024-03-05T14:00", "hotel 2024-03-05T14:00:00"},
      {" 2024-03-05 ", "hotel 2024-03-05T00:00:00"},
      {"2024-03-05T14:00:30+05:30", "2024-03-05T08:30:30Z"},
      {"2024-03-05T14:00:00.25Z", "2024-03-05T14:00:00.25Z"},
      {"2024-02-30", ""},
      {"2024-03-05 14:00", ""},
      {"2024-03-05T25:00", ""},
      {"2024-03-05T14:00:00", ""},
      {"05/03/2024", ""},
      {"0001-01-01", "hotel 0001-01-01T00:00:00"},
      {"0000-12-31", ""},  // before year 1, which no date column holds
      {"0001-01-01T00:00:00+05:30", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(c.text), c.want) << c.text;
  EXPECT_FALSE(parseStayTime("2024-03-05T14:00"));  // stored times always carry their zone

  auto at = [](const char* s) { return *parseStayTime(s); };
  // A started period of 24 hours counts as a full night: 22 hours give 1, 25 hours give 2, and
  // exactly 24 hours still give 1.
  EXPECT_EQ(stayNights(at("2024-03-05T14:00:00Z"), at("2024-03-06T12:00:00Z")), 1);
  EXPECT_EQ(stayNights(at("2024-03-05T14:00:00Z"), at("2024-03-06T15:00:00Z")), 2);
  EXPECT_EQ(stayNights(at("2024-03-05T14:00:00Z"), at("2024-03-06T14:00:00Z")), 1);
  // Half an hour before midnight, a shift by a zone ahead of UTC would show as 6 March; the
  // wall-clock day must be printed as it stands.
  const WallTime mar5 = std::get<WallTime>(*readStayTime("2024-03-05T23:30"));
  EXPECT_EQ(longDate(mar5), "Tue, 05 Mar 2024");
  EXPECT_EQ(shortDate(mar5), "05 Mar 2024");
}

// Covers rates sent by the caller and rates proposed from the room type, with the rounding and the
// guest counts stored beside them.
TEST_F(Stays, PricingNightsRoundingAndRateProposal) {
  // Without this switch the rate row below would not be the source of the proposals. Its price for
  // three is 0, which the cases treat as not set.
  db.pool().exec("UPDATE room_types SET advanced_rates_enabled = true WHERE id = $1::uuid", roomType);
  db.pool().exec("INSERT INTO room_type_rates (room_type_id, booking_type, enabled, price_1, price_2, price_3) "
                 "VALUES ($1::uuid, 'BB', true, 9000, 12000, 0)",
                 roomType);
  // 10.125 becomes 10.13 before it is multiplied, so 3 nights cost 30.39; rounding just the
  // product 30.375 would give 30.38. Zero adults are raised to 1 and -1 children to 0. Two adults
  // and a child get the price for two, so children do not count towards occupancy. The last case
  // reaches 9999999999.99, just inside the permitted total.
  struct Case {
    const char* name;
    const char* in;
    const char* out;
    std::optional<double> rate;
    int64_t adults, children;
    double wantRate, wantTotal;
    int64_t wantAdults, wantChildren;
  } cases[] = {
      {"one night", "2024-03-05T14:00", "2024-03-06T12:00", 15000, 2, 0, 15000, 15000, 2, 0},
      {"two nights", "2024-03-05T14:00", "2024-03-06T15:00", 15000, 2, 0, 15000, 30000, 2, 0},
      {"half cent", "2024-03-05", "2024-03-08", 10.125, 0, -1, 10.13, 30.39, 1, 0},
      {"proposed for two", "2024-03-05", "2024-03-06", std::nullopt, 2, 1, 12000, 12000, 2, 1},
      {"proposed for one", "2024-03-05", "2024-03-06", std::nullopt, 1, 0, 9000, 9000, 1, 0},
      {"unset price falls back to base", "2024-03-05", "2024-03-06", std::nullopt, 3, 0, 15000, 15000, 3, 0},
      {"a sent zero is kept", "2024-03-05", "2024-03-06", 0, 1, 0, 0, 0, 1, 0},
      {"half cent below its double", "2024-03-05", "2024-03-07", 2.675, 1, 0, 2.68, 5.36, 1, 0},
      {"largest total", "2024-03-05", "2024-03-08", 3333333333.33, 1, 0, 3333333333.33, 9999999999.99, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto in = booking({"101"}, c.in, c.out, c.rate);
    in.rooms[0].adults = c.adults;
    in.rooms[0].children = c.children;
    Reservation r = svc.CreateReservation(in);
    ASSERT_EQ(r.rooms.size(), 1u);
    EXPECT_DOUBLE_EQ(r.rooms[0].room_rate, c.wantRate);
    EXPECT_DOUBLE_EQ(r.rooms[0].total_amount, c.wantTotal);
    EXPECT_DOUBLE_EQ(r.total_amount, c.wantTotal);
    EXPECT_EQ(r.rooms[0].adults, c.wantAdults);
    EXPECT_EQ(r.rooms[0].children, c.wantChildren);
    EXPECT_EQ(r.rooms[0].room_number, "101");
    EXPECT_EQ(r.booking_type, "BB");
    EXPECT_EQ(r.status, "PENDING");
    // Frees room 101, because the next case asks for overlapping dates.
    setStatus(r.id, "CANCELLED");
  }
}

// Each case places a holder in room 101, forces its status and then tries to book 5 March 14:00 to
// 7 March 12:00. The last two holders end or start exactly on those bounds and must not block.
TEST_F(Stays, AvailabilityRule) {
  struct Case {
    const char* name;
    const char* holderStatus;
    const char* holderIn;
    const char* holderOut;
    std::string want;  // "" = booked
  } cases[] = {
      {"pending overlap", "PENDING", "2024-03-06", "2024-03-08", "room 101 is already booked for the selected dates"},
      {"confirmed overlap", "CONFIRMED", "2024-03-06", "2024-03-08", "room 101 is already booked for the selected dates"},
      {"checked-in overlap", "CHECKED_IN", "2024-03-04", "2024-03-06", "room 101 is already booked for the selected dates"},
      {"inside", "PENDING", "2024-03-05T15:00", "2024-03-05T16:00", "room 101 is already booked for the selected dates"},
      {"cancelled", "CANCELLED", "2024-03-06", "2024-03-08", ""},
      {"checked out", "CHECKED_OUT", "2024-03-06", "2024-03-08", ""},
      {"ends as the new one starts", "PENDING", "2024-03-03T10:00", "2024-03-05T14:00", ""},
      {"starts as the new one ends", "PENDING", "2024-03-07T12:00", "2024-03-09", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reservation holder = book({"101"}, c.holderIn, c.holderOut);
    setStatus(holder.id, c.holderStatus);
    // Starts with a different kind, so the Conflict check below cannot pass unless an error really
    // set it.
    ErrorKind kind = ErrorKind::Internal;
    // A booking that succeeds is cancelled at once; otherwise it would block the holder of the
    // next case.
    std::string err = errorOf([&] { setStatus(book({"101"}, "2024-03-05T14:00", "2024-03-07T12:00").id, "CANCELLED"); },
                              &kind);
    if (c.want.empty()) {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(err, "resource conflict: " + c.want);
      EXPECT_EQ(kind, ErrorKind::Conflict);
    }
    setStatus(holder.id, "CANCELLED");
  }
  // Several rooms name every taken one, in number order; nothing is left behind.
  book({"103"}, "2024-03-10", "2024-03-12");
  book({"101"}, "2024-03-10", "2024-03-12");
  // Counted just before the refused booking, so an equal count afterwards shows that no
  // reservation row survived. Room 102 is free and must not appear in the message, and the order
  // requested, 103 before 101, must not show either.
  int64_t before = count("SELECT COUNT(*) FROM reservations");
  EXPECT_EQ(errorOf([&] { book({"103", "102", "101"}, "2024-03-11", "2024-03-13"); }),
            "resource conflict: rooms 101, 103 are already booked for the selected dates");
  EXPECT_EQ(count("SELECT COUNT(*) FROM reservations"), before);
}

// Starts from a booking that would be accepted and changes one thing per case, so the message can
// be traced to that change.
TEST_F(Stays, ValidationTexts) {
  auto with = [&](auto change) {
    auto in = booking({"101"}, "2024-03-05", "2024-03-06");
    change(in);
    return errorOf([&] { svc.CreateReservation(in); });
  };
  using In = CreateReservationInput;
  // The ids made of zeros are well formed but belong to no row, so they test the lookup rather
  // than the format. A check-in at 23:59 on 29 February misses today by a minute.
  struct Case {
    std::string want;
    std::function<void(In&)> change;
  } cases[] = {
      {"invalid input: created_by is required", [](In& in) { in.created_by = 0; }},
      {"invalid input: unsupported booking_type (use FB, HB, BB, RO)", [](In& in) { in.booking_type = "AI"; }},
      {"invalid input: invalid check_in format (use YYYY-MM-DD or YYYY-MM-DDTHH:MM)",
       [](In& in) { in.check_in = "5 March"; }},
      {"invalid input: invalid check_out format (use YYYY-MM-DD or YYYY-MM-DDTHH:MM)",
       [](In& in) { in.check_out = ""; }},
      {"invalid input: check_out must be after check_in", [](In& in) { in.check_out = "2024-03-05"; }},
      {"invalid input: check_in cannot be in the past", [](In& in) { in.check_in = "2024-02-29T23:59"; }},
      {"invalid input: at least one room is required", [](In& in) { in.rooms.clear(); }},
      {"invalid input: room_id is required for every room", [](In& in) { in.rooms[0].room_id = ""; }},
      {"invalid input: the same room was selected more than once",
       [](In& in) { in.rooms.push_back(in.rooms[0]); }},
      {"invalid input: guest_id or room_id is invalid",
       [](In& in) { in.guest_id = "00000000-0000-4000-8000-000000000000"; }},
      {"invalid input: guest_id or room_id is invalid",
       [](In& in) { in.rooms[0].room_id = "00000000-0000-4000-8000-000000000001"; }},
      {"invalid input: room_rate is out of range", [](In& in) { in.rooms[0].room_rate = 1e10; }},
      {"invalid input: total_amount is out of range",
       [](In& in) {
         // Three nights at 3333333333.34 come to 10000000000.02. The rate itself is in range; the
         // product is what goes over, one cent per night above the largest accepted case in the
         // pricing test.
         in.check_out = "2024-03-08";
         in.rooms[0].room_rate = 3333333333.34;
       }},
  };
  for (const auto& c : cases) EXPECT_EQ(with(c.change), c.want);
  // Must stay before the accepted booking below, which adds a row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM reservations"), 0);
  // Earlier today is not the past.
  EXPECT_EQ(with([](In& in) { in.check_in = "2024-03-01T00:00"; }), "");
}

// Follows one reservation through a series of edits, so each step starts from the dates and rooms
// the previous one left.
TEST_F(Stays, EditsWithdrawApprovalAndKeepTheAvailabilityRule) {
  Reservation r = book({"101"}, "2024-03-05", "2024-03-07");
  r = svc.ApproveReservation(r.id, user);
  EXPECT_TRUE(r.is_approved);
  EXPECT_EQ(r.approved_by, user);

  // Sends nothing but notes. Even so the approval is withdrawn, while the status stays PENDING and
  // the surrounding spaces are removed.
  UpdateReservationInput notes;
  notes.notes = "  late arrival ";
  r = svc.UpdateReservation(r.id, notes);
  EXPECT_FALSE(r.is_approved);
  EXPECT_FALSE(r.approved_by.has_value());
  EXPECT_EQ(r.status, "PENDING");
  EXPECT_EQ(r.notes, "late arrival");

  // New dates without rooms: checked against other bookings of the same rooms,
  // and the per-room totals follow the new nights.
  Reservation other = book({"101"}, "2024-03-10", "2024-03-12");
  // Moving the end to 11 March runs into the other booking of room 101, which starts on the 10th.
  // The refused edit must leave the reservation as it was.
  UpdateReservationInput dates;
  dates.check_out = "2024-03-11";
  EXPECT_EQ(errorOf([&] { svc.UpdateReservation(r.id, dates); }),
            "resource conflict: room 101 is already booked for the selected dates");
  // From 5 to 9 March is 4 nights, so 4 x 15000 = 60000 for the room and for the reservation.
  dates.check_out = "2024-03-09";
  r = svc.UpdateReservation(r.id, dates);
  EXPECT_DOUBLE_EQ(r.total_amount, 60000);
  EXPECT_DOUBLE_EQ(r.rooms[0].total_amount, 60000);
  // Its own stay never blocks it; a past date is accepted when editing.
  dates.check_in = "2024-02-20";
  dates.check_out = "2024-03-06";
  EXPECT_EQ(svc.UpdateReservation(r.id, dates).check_in, "2024-02-20T00:00:00Z");

  // Room 102 is free on these dates, but one taken room is enough to refuse the whole edit.
  UpdateReservationInput move;
  move.rooms = std::vector<RoomInput>{{rooms["101"], 100, 1, 0}, {rooms["102"], 200, 1, 0}};
  move.check_in = "2024-03-11";
  move.check_out = "2024-03-13";
  EXPECT_EQ(errorOf([&] { svc.UpdateReservation(r.id, move); }),
            "resource conflict: room 101 is already booked for the selected dates");
  // With room 101 removed the edit replaces the old room by 102: 2 nights at 200 make 400.
  move.rooms->erase(move.rooms->begin());
  r = svc.UpdateReservation(r.id, move);
  ASSERT_EQ(r.rooms.size(), 1u);
  EXPECT_EQ(r.rooms[0].room_number, "102");
  EXPECT_DOUBLE_EQ(r.total_amount, 400);

  UpdateReservationInput bad;
  bad.guest_id = "nope";
  EXPECT_EQ(errorOf([&] { svc.UpdateReservation(r.id, bad); }), "invalid input: invalid guest_id");
  // The status is forced, since the edit rule looks at the status and no bill is needed here.
  setStatus(other.id, "CHECKED_IN");
  EXPECT_EQ(errorOf([&] { svc.UpdateReservation(other.id, notes); }),
            "invalid input: only pending or confirmed reservations can be edited");
  EXPECT_EQ(errorOf([&] { svc.UpdateReservation("00000000-0000-4000-8000-000000000000", notes); }), "not found");
}

// Takes one reservation through approval, check-in, payment and check-out, and checks rooms, bill
// and messages along the way. The stay lasts 45 hours, so it counts as 2 nights.
TEST_F(Stays, FullStay) {
  Reservation r = book({"101", "102"}, "2024-03-05T14:00", "2024-03-07T11:00");
  EXPECT_EQ(guestMessages.back(),
            "Reservation Received — Lagoon Hotel | Dear Nimal Perera, your booking at Lagoon Hotel is successful! "
            "Room: 101, 102, Check-In: 05 Mar 2024. We look forward to welcoming you.");
  EXPECT_EQ(staffMessages.back(),
            "reservations:approve | New Reservation Pending Approval | [Lagoon Hotel] New reservation pending "
            "approval. Guest: Nimal Perera, Room: 101, 102, Check-In: 05 Mar 2024. Please log in to approve.");
  svc.ApproveReservation(r.id, user);
  // Approval alone does not open the way to check-out; the guest has to be checked in first.
  EXPECT_EQ(errorOf([&] { svc.CheckOut(r.id); }), "invalid input: can only check-out CHECKED_IN reservations");

  // The clock stands at 1 March while the stay starts on the 5th, so checking in ahead of the
  // booked day is accepted.
  r = svc.CheckIn(r.id);
  EXPECT_EQ(r.status, "CHECKED_IN");
  EXPECT_TRUE(r.checked_in_at.has_value());
  EXPECT_EQ(roomStatus("101"), "OCCUPIED");
  EXPECT_EQ(roomStatus("102"), "OCCUPIED");
  // Room 103 is not part of the stay and shows that the change touches just the reserved rooms.
  EXPECT_EQ(roomStatus("103"), "AVAILABLE");
  EXPECT_EQ(guestMessages.back(),
            "Welcome! Check-In Confirmed — Lagoon Hotel | Welcome to Lagoon Hotel, Nimal Perera! You are checked in "
            "to Room 101, 102. Enjoy your stay!");
  EXPECT_EQ(errorOf([&] { svc.CheckIn(r.id); }), "invalid input: can only check-in PENDING or CONFIRMED reservations");

  // The bill came from the check-in. It has one line per room with the nights as quantity, so 2
  // rooms x 2 nights x 15000 = 60000.
  billing::Bill bill = bills.GetBillByReservationID(r.id);
  EXPECT_EQ(bill.bill_type, "GUEST");
  EXPECT_EQ(bill.guest_name, "Nimal Perera");
  EXPECT_EQ(bill.guest_mobile, "0771234567");
  ASSERT_EQ(bill.items->size(), 2u);
  EXPECT_EQ((*bill.items)[0].description, "Room 101 — 2 night(s) @ LKR 15000.00");
  EXPECT_DOUBLE_EQ((*bill.items)[0].quantity, 2);
  EXPECT_EQ((*bill.items)[0].reference_id, rooms["101"]);
  EXPECT_DOUBLE_EQ(bill.grand_total, 60000);
  // Pays part of the bill and leaves 35000 due, which sets up the check-out with an unpaid
  // balance.
  bill = bills.AddPayment(bill.id, "card", "", "", user, 25000);
  EXPECT_DOUBLE_EQ(bill.balance, 35000);

  // Check-out goes through although money is still owed: the bill stays OPEN, and the rooms become
  // DIRTY rather than AVAILABLE.
  r = svc.CheckOut(r.id);
  EXPECT_EQ(r.status, "CHECKED_OUT");
  EXPECT_EQ(roomStatus("101"), "DIRTY");
  EXPECT_EQ(roomStatus("102"), "DIRTY");
  EXPECT_EQ(bills.GetBill(bill.id).status, "OPEN");
  EXPECT_EQ(guestMessages.back(),
            "Thank You for Staying — Lagoon Hotel | Thank you for staying at Lagoon Hotel, Nimal Perera! We hope to "
            "see you again soon. Safe travels!");
  EXPECT_EQ(errorOf([&] { svc.CancelReservation(r.id); }),
            "invalid input: cannot cancel a completed or already cancelled reservation");

  auto checkedIn = svc.ListCheckedIn();
  EXPECT_TRUE(checkedIn.empty());
}

// Compares a bill opened ahead of check-in with cancelling before and after the guest has arrived.
TEST_F(Stays, CheckInWithAnOpenBillAddsNoLinesAndCancelVoidsIt) {
  Reservation a = book({"101"}, "2024-03-05", "2024-03-06");
  openBill(a);
  svc.CheckIn(a.id);
  // Still the single line of the bill opened above; a second would mean that check-in charged the
  // room twice.
  EXPECT_EQ(bills.GetBillByReservationID(a.id).items->size(), 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM bills"), 1);
  // A checked-in reservation may be cancelled; its bill stays open.
  EXPECT_EQ(svc.CancelReservation(a.id).status, "CANCELLED");
  EXPECT_EQ(bills.GetBillByReservationID(a.id).status, "OPEN");
  // Cancelling after check-in does not release the room either.
  EXPECT_EQ(roomStatus("101"), "OCCUPIED");

  Reservation b = book({"102"}, "2024-03-05", "2024-03-06");
  openBill(b);
  svc.CancelReservation(b.id);
  // The count of 1 belongs to the second reservation, which was still pending; the first one's
  // bill was left open.
  EXPECT_EQ(count("SELECT COUNT(*) FROM bills WHERE status = 'VOIDED'"), 1);
  // Without an open bill cancelling still succeeds.
  EXPECT_EQ(svc.CancelReservation(book({"103"}, "2024-03-05", "2024-03-06").id).status, "CANCELLED");
}

// Replaces the bill bridge by one that throws and checks that check-in and walk-in undo everything
// they had written.
TEST_F(Stays, AStayWhoseBillCannotOpenDoesNotBegin) {
  Reservation r = book({"101"}, "2024-03-05", "2024-03-06");
  // Kept so that the working bridge can be put back for the last step.
  CreateBillFn bridge = svc.createBill;
  svc.createBill = [](db::Conn&, const Reservation&) { throw Error("create bill: billing is unavailable"); };
  EXPECT_EQ(errorOf([&] { svc.CheckIn(r.id); }), "create bill: billing is unavailable");
  EXPECT_EQ(svc.GetReservation(r.id).status, "PENDING");
  EXPECT_EQ(roomStatus("101"), "AVAILABLE");

  // The check-in at 08:00 lies before the fixed clock's 10:00, so this walk-in counts as arriving
  // now and needs its bill at once.
  WalkInInput w;
  w.guest_name = "Sunil Silva";
  w.guest_phone = "0779999999";
  w.booking_type = "RO";
  w.check_in = "2024-03-01T08:00";
  w.check_out = "2024-03-02T08:00";
  w.rooms = {{rooms["102"], 10000, 1, 0}};
  w.created_by = user;
  EXPECT_NE(errorOf([&] { svc.WalkIn(w); }), "");
  // The one row is the reservation booked at the start; the walk-in's own row, its guest and the
  // room change were rolled back.
  EXPECT_EQ(count("SELECT COUNT(*) FROM reservations"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM guests WHERE phone = '0779999999'"), 0);
  EXPECT_EQ(roomStatus("102"), "AVAILABLE");

  svc.createBill = bridge;
  // The same reservation checks in normally now, so the failed attempt left nothing that stands in
  // its way.
  EXPECT_EQ(svc.CheckIn(r.id).status, "CHECKED_IN");
  EXPECT_EQ(bills.GetBillByReservationID(r.id).items->size(), 1u);
}

TEST_F(StaysInColombo, ArrivalDaysAreTheHotels) {
  // 02:00 in Colombo is still the day before in UTC.
  Reservation r = book({"101"}, "2024-03-05T02:00", "2024-03-06T11:00");
  // Using the same day for both ends tests that the range includes them.
  ReservationFilter q;
  q.arrival_from = "2024-03-05";
  q.arrival_to = "2024-03-05";
  ASSERT_EQ(svc.ListReservations(q).total, 1);
  EXPECT_EQ(svc.ListReservations(q).reservations[0].id, r.id);
  // A filter working on UTC days would find the arrival here, at 20:30 on the 4th.
  q.arrival_from = q.arrival_to = "2024-03-04";
  EXPECT_EQ(svc.ListReservations(q).total, 0);
}

// Uses three stays with staggered arrivals: a on the 5th, c on the 6th for another guest, and b on
// the 7th. The last two are checked in, so status, guest, date and order each select a different
// set.
TEST_F(Stays, ListsAndFilters) {
  Reservation a = book({"101"}, "2024-03-05", "2024-03-06");
  Reservation b = book({"102"}, "2024-03-07", "2024-03-09");
  std::string other = one("INSERT INTO guests (name, phone) VALUES ('Kamal', '0710000000') RETURNING id::text")
                          .get<std::string>(0);
  auto in = booking({"103"}, "2024-03-06", "2024-03-08");
  in.guest_id = other;
  Reservation c = svc.CreateReservation(in);
  svc.CheckIn(b.id);
  svc.CheckIn(c.id);

  // A default filter matches everything, and each result carries its guest and rooms, not just the
  // ids.
  ReservationPage all = svc.ListReservations({});
  EXPECT_EQ(all.total, 3);
  ASSERT_EQ(all.reservations.size(), 3u);
  EXPECT_EQ(all.reservations[0].id, b.id);  // latest check-in first
  EXPECT_EQ(all.reservations[0].guest->name, "Nimal Perera");
  EXPECT_EQ(all.reservations[2].rooms[0].room_number, "101");
  ReservationFilter f;
  // Spaces and lower case in the status are accepted. Adding the guest next narrows the two
  // matches to one, so the filters combine.
  f.status = " checked_in ";
  EXPECT_EQ(svc.ListReservations(f).total, 2);
  f.guest_id = other;
  EXPECT_EQ(svc.ListReservations(f).reservations.at(0).id, c.id);
  // The second page of size one holds c, between b and a. The total remains 3 because it counts
  // matches, not the rows returned.
  ReservationFilter page;
  page.limit = 1;
  page.offset = 1;
  ReservationPage p = svc.ListReservations(page);
  EXPECT_EQ(p.total, 3);
  ASSERT_EQ(p.reservations.size(), 1u);
  EXPECT_EQ(p.reservations[0].id, c.id);
  ReservationFilter bad;
  bad.guest_id = "x";
  EXPECT_EQ(errorOf([&] { svc.ListReservations(bad); }), "invalid input: invalid guest_id");

  // Search by a guest's name or phone, a room number, or a reference; arrivals
  // by hotel day, earliest first.
  auto ids = [&](ReservationFilter q) {
    std::vector<std::string> out;
    for (auto& r : svc.ListReservations(q).reservations) out.push_back(r.id);
    return out;
  };
  // Empty strings leave a filter out. The want lists are compared in order, so a case checks the
  // sorting as well as the selection: without "arrival" the later check-in comes first.
  struct Case {
    std::string search, from, to, order;
    std::vector<std::string> want;
  } cases[] = {
      {" kam", "", "", "", {c.id}},
      {"0771234", "", "", "", {b.id, a.id}},
      {"102", "", "", "", {b.id}},
      {b.id.substr(0, 8), "", "", "", {b.id}},
      {"%", "", "", "", {}},  // a wildcard typed is a character
      {"", "2024-03-06", "", "arrival", {c.id, b.id}},
      {"", "", "2024-03-06", "", {c.id, a.id}},
      {"", "2024-03-05", "2024-03-06", "arrival", {a.id, c.id}},
  };
  for (auto& k : cases) {
    ReservationFilter q;
    q.search = k.search;
    q.arrival_from = k.from;
    q.arrival_to = k.to;
    q.order = k.order;
    EXPECT_EQ(ids(q), k.want) << k.search << " " << k.from << " " << k.to;
  }
  ReservationFilter badDay;
  badDay.arrival_from = "05/03/2024";
  EXPECT_EQ(errorOf([&] { svc.ListReservations(badDay); }), "invalid input: invalid arrival_from (use YYYY-MM-DD)");

  auto checkedIn = svc.ListCheckedIn();
  ASSERT_EQ(checkedIn.size(), 2u);
  // c leaves on the 8th and b on the 9th.
  EXPECT_EQ(checkedIn[0].id, c.id);  // leaves first
  EXPECT_EQ(svc.GetReservation(a.id).rooms.size(), 1u);
}

// Walk-ins create guest, reservation, bill and advance in one go. The steps share room 101, so
// their dates have to follow one another without overlapping.
TEST_F(Stays, WalkIns) {
  // Arriving now with an advance the bill refuses: nothing at all is stored.
  EXPECT_EQ(errorOf([&] { walkIn("0779999999", "2024-03-01T08:00", "2024-03-02T08:00", AdvancePayment{5000, "crypto"}); }),
            "invalid input: unsupported payment_method");
  // Adds three counts that cannot be negative, so a sum of 0 proves each one is 0.
  EXPECT_EQ(count("SELECT COUNT(*) FROM reservations") + count("SELECT COUNT(*) FROM guests WHERE phone = '0779999999'") +
                count("SELECT COUNT(*) FROM bills"),
            0);
  EXPECT_EQ(roomStatus("101"), "AVAILABLE");

  // Arriving now: checked in at once, room occupied, bill opened with the advance on it.
  Reservation now = walkIn("0779999999", "2024-03-01T08:00", "2024-03-02T08:00", AdvancePayment{5000, "CASH"});
  // 08:00 is already past at the fixed 10:00, which makes this an arrival. One night costs 10000,
  // and the advance of 5000 leaves 5000 due.
  EXPECT_EQ(now.status, "CHECKED_IN");
  EXPECT_EQ(roomStatus("101"), "OCCUPIED");
  EXPECT_EQ(now.guest->name, "Sunil Silva");
  EXPECT_EQ(now.guest->email, "sunil@mail.lk");
  EXPECT_EQ(now.guest->nic, "901234567V");
  billing::Bill bill = bills.GetBillByReservationID(now.id);
  EXPECT_DOUBLE_EQ(bill.grand_total, 10000);
  ASSERT_EQ(bill.payments->size(), 1u);
  EXPECT_EQ((*bill.payments)[0].payment_method, "CASH");
  EXPECT_EQ((*bill.payments)[0].received_by, user);
  EXPECT_DOUBLE_EQ(bill.paid_amount, 5000);
  EXPECT_DOUBLE_EQ(bill.balance, 5000);
  EXPECT_EQ(bill.items->size(), 1u);
  // The earlier refused advance must not have triggered a refresh, so one call accounts for the
  // single stored payment.
  EXPECT_EQ(cashbookRefreshes, 1);
  // Compares just the first 26 characters; FullStay checks the complete text.
  EXPECT_EQ(guestMessages.back().substr(0, 26), "Welcome! Check-In Confirme");

  // Later today, same phone: pending, the guest is reused unchanged, and the
  // advance opens the bill with its room lines and the payment.
  Reservation later = walkIn("0779999999", "2024-03-02T09:00", "2024-03-04T09:00", AdvancePayment{5000, " cash "});
  // Arrival is at 09:00 on 2 March, after the fixed clock, so the stay waits as PENDING. Room 101
  // is free by then, since the first guest leaves at 08:00.
  EXPECT_EQ(later.status, "PENDING");
  EXPECT_EQ(later.guest_id, now.guest_id);
  bill = bills.GetBillByReservationID(later.id);
  // Two nights at 10000 make 20000, of which the advance covers 5000.
  EXPECT_DOUBLE_EQ(bill.grand_total, 20000);
  EXPECT_DOUBLE_EQ(bill.paid_amount, 5000);
  EXPECT_DOUBLE_EQ(bill.balance, 15000);
  ASSERT_EQ(bill.payments->size(), 1u);
  EXPECT_EQ((*bill.payments)[0].payment_method, "CASH");
  // Its check-in finds that bill and adds nothing.
  svc.CheckIn(later.id);
  EXPECT_EQ(bills.GetBillByReservationID(later.id).items->size(), 1u);

  // An advance the bill refuses refuses a later stay too: nothing is stored, so no
  // money is taken that the books do not show.
  EXPECT_EQ(errorOf([&] { walkIn("0778888888", "2024-03-05", "2024-03-06", AdvancePayment{5000, "crypto"}); }),
            "invalid input: unsupported payment_method");
  // The guest would have been new, so finding no row shows that the guest was undone along with
  // the reservation.
  EXPECT_EQ(count("SELECT COUNT(*) FROM guests WHERE phone = '0778888888'"), 0);
  // No advance: no bill until check-in.
  Reservation plain = walkIn("0778888888", "2024-03-10", "2024-03-11", std::nullopt);
  // The bill lookup reports a missing bill as an error, and that error is the expected result
  // here.
  EXPECT_EQ(errorOf([&] { bills.GetBillByReservationID(plain.id); }), "not found");

  // A phone longer than the bill's column still opens the bill.
  Reservation longPhone = walkIn("+94 77 123 4567 / +94 11 2345678", "2024-03-12", "2024-03-13",
                                 AdvancePayment{100, "CASH"});
  // The bill keeps the first 20 characters of the phone, cut in the middle of the second number.
  EXPECT_EQ(bills.GetBillByReservationID(longPhone.id).guest_mobile, "+94 77 123 4567 / +9");

  EXPECT_EQ(errorOf([&] { walkIn("0770000000", "2024-03-20", "2024-03-21", std::nullopt); }), "");
  // Another guest asks for the room and dates just taken. The count at the end of the test checks
  // that this refused guest was not stored.
  EXPECT_EQ(errorOf([&] { walkIn("0770000001", "2024-03-20", "2024-03-21", std::nullopt); }),
            "resource conflict: room 101 is already booked for the selected dates");
  EXPECT_EQ(errorOf([&] { walkIn("  ", "2024-03-22", "2024-03-23", std::nullopt); }),
            "invalid input: guest_name and guest_phone are required");
  EXPECT_EQ(errorOf([&] { walkIn("0770000002", "2024-02-29", "2024-03-23", std::nullopt); }),
            "invalid input: check_in cannot be in the past");
  EXPECT_EQ(count("SELECT COUNT(*) FROM guests WHERE phone = '0770000001'"), 0);
}

// A walk-in's refusals by the database are told apart by the constraint broken,
// not taken all for the room or the phone.
TEST_F(Stays, WalkInTellsDatabaseRefusalsApartByConstraint) {
  // Hides the fixture's helper of the same name, because this test has to choose the room id and
  // the staff id freely.
  auto walkIn = [&](std::string room, uint64_t by) {
    WalkInInput w;
    w.guest_name = "Nimal";
    w.guest_phone = "0771112223";
    w.booking_type = "RO";
    w.check_in = "2024-03-20";
    w.check_out = "2024-03-21";
    w.rooms = {{room, 10000, 1, 0}};
    w.created_by = by;
    svc.WalkIn(w);
  };
  // A fresh UUID names no room, so the database refuses the room row and the service reports it as
  // bad input.
  EXPECT_EQ(errorOf([&] { walkIn(newUuid(), user); }), "invalid input: room_id is invalid");
  // Uses its own try block because errorOf returns text and kind but not the constraint. The room
  // is valid this time and the user is not, so the refusal must stay an internal error instead of
  // being blamed on the room.
  try {
    walkIn(rooms["101"], 999999);  // no such member of staff
    ADD_FAILURE() << "accepted";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Internal) << e.what();
    EXPECT_EQ(e.constraint(), "fk_reservations_created_by");
  }
  // Both attempts used this phone, and neither may leave its guest behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM guests WHERE phone = '0771112223'"), 0);
}

TEST_F(StaysInColombo, TimesTypedAtTheDeskAreTheHotelsClock) {
  // 15:30 in Colombo is now: the guest at the desk is checked in, at the true instant.
  Reservation now = walkIn("0779999999", "2024-03-01T15:30", "2024-03-02T12:00", std::nullopt);
  // The check-in equals the current instant exactly and still counts as arriving now.
  EXPECT_EQ(now.status, "CHECKED_IN");
  EXPECT_EQ(now.check_in, "2024-03-01T10:00:00Z");
  // The hotel clock runs 5:30 ahead, so noon on 2 March is stored as 06:30 UTC.
  EXPECT_EQ(now.check_out, "2024-03-02T06:30:00Z");
  EXPECT_EQ(roomStatus("101"), "OCCUPIED");
  // 10:00 tomorrow is ahead: pending.
  Reservation tomorrow = walkIn("0779999998", "2024-03-02T10:00", "2024-03-03T10:00", std::nullopt, "102");
  EXPECT_EQ(tomorrow.status, "PENDING");
  EXPECT_EQ(tomorrow.check_in, "2024-03-02T04:30:00Z");
  // A time sent with its zone is taken as sent; a date alone is the hotel's midnight.
  auto in = booking({"103"}, "2024-03-04T20:00:00Z", "2024-03-06");
  Reservation zoned = svc.CreateReservation(in);
  EXPECT_EQ(zoned.check_in, "2024-03-04T20:00:00Z");
  // Midnight at the start of 6 March in Colombo is 18:30 UTC on the 5th.
  EXPECT_EQ(zoned.check_out, "2024-03-05T18:30:00Z");
  // Messages name the hotel's day: 01:00 on the 10th is still the 9th in UTC.
  book({"103"}, "2024-03-10T01:00", "2024-03-11T01:00");
  EXPECT_NE(guestMessages.back().find("Check-In: 10 Mar 2024."), std::string::npos) << guestMessages.back();

  // Past 18:30 UTC it is tomorrow in Colombo: yesterday evening is in the past,
  // though it is still today in UTC.
  svc.now = [] { return *parseStayTime("2024-03-01T20:00:00Z"); };
  // The clock now reads 01:30 on 2 March in Colombo, so 23:00 on the 1st belongs to the previous
  // hotel day.
  EXPECT_EQ(errorOf([&] { book({"101"}, "2024-03-01T23:00", "2024-03-05T10:00"); }),
            "invalid input: check_in cannot be in the past");
  // 00:30 is earlier than the current 01:30 but on the same hotel day, so it passes the date
  // check. Getting as far as the conflict with the first walk-in, who stays until noon, is what
  // proves that.
  EXPECT_EQ(errorOf([&] { book({"101"}, "2024-03-02T00:30", "2024-03-05T10:00"); }),
            "resource conflict: room 101 is already booked for the selected dates");
}

// Eight threads ask for rooms 101 and 102 over overlapping dates, half of them naming the rooms in
// the opposite order. If locks were taken in the order sent, two requests could wait for each
// other, and a deadlock error would not count as a conflict.
TEST_F(Stays, ConcurrentBookingsOfOneRoomLetExactlyOneThrough) {
  constexpr int kThreads = 8;
  std::atomic<int> ok{0}, conflicts{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      try {
        // Overlapping stays of room 101, and always room 102 too, in varying order.
        auto in = booking(t % 2 ? std::vector<std::string>{"101", "102"} : std::vector<std::string>{"102", "101"},
                          "2024-03-05T14:00", t % 3 ? "2024-03-07T12:00" : "2024-03-06T12:00");
        svc.CreateReservation(in);
        ++ok;
      } catch (const Error& e) {
        // Errors of another kind are left uncounted, so they show up below as a conflict total
        // under 7.
        if (e.kind() == ErrorKind::Conflict) ++conflicts;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 1);
  EXPECT_EQ(conflicts.load(), kThreads - 1);
  // The two rows are the winner's rooms; a refused booking that left a room behind would raise the
  // count.
  EXPECT_EQ(count("SELECT COUNT(*) FROM reservation_rooms"), 2);
}

// Starts several check-ins of one reservation together; one may succeed, and the rest must neither
// add a bill nor repeat its lines.
TEST_F(Stays, ConcurrentCheckInsMakeOneBill) {
  Reservation r = book({"101", "102"}, "2024-03-05", "2024-03-06");
  constexpr int kThreads = 6;
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      try {
        svc.CheckIn(r.id);
        ++ok;
      } catch (const Error&) {
      }
    });
  for (auto& t : threads) t.join();
  // The losers' errors are swallowed in the threads, so this count is what shows that a single
  // call went through.
  EXPECT_EQ(ok.load(), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM bills"), 1);
  // One line for each of the two rooms.
  EXPECT_EQ(count("SELECT COUNT(*) FROM bill_items"), 2);

  // Two bridges racing on a reservation without a bill still open one.
  Reservation other = book({"103"}, "2024-03-05", "2024-03-06");
  // These threads catch nothing, and an exception leaving a thread ends the process. A bridge that
  // loses the race must therefore return normally on finding the bill already there.
  std::vector<std::thread> bridges;
  for (int t = 0; t < kThreads; ++t) bridges.emplace_back([&] { openBill(other); });
  for (auto& t : bridges) t.join();
  // One bill from the check-in above and one for the second reservation, despite six attempts to
  // open it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM bills"), 2);
}

}  // namespace
}  // namespace tovrel::reservations
