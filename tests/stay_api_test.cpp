// Reservations, the stay and billing over HTTP against the assembled server and a
// real database, including parallel requests that race for one room or one bill.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "config/settings.h"
#include "support/http_client.h"
#include "security/token_manager.h"
#include "support/pg_harness.h"
#include "support/running_server.h"

namespace tovrel {
namespace {

using nlohmann::json;

// Today's date in UTC, and a day far enough ahead to be free of "the past".
std::string dayFromToday(int days) {
  // system_clock counts from the UTC epoch, so flooring to days gives midnight UTC whatever the
  // machine's zone. Negative values give past days.
  auto d = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()) + std::chrono::days(days);
  std::chrono::year_month_day ymd(d);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return buf;
}

// Fixture with its own database, a server on it, one user, three rooms of one type and one guest.
// These rows are inserted with SQL, so the tests depend only on the routes they exercise. The
// server is declared after db and so is destroyed before it.
struct StayApi : ::testing::Test {
  testing::TestDatabase db;
  std::unique_ptr<testing::RunningServer> server;
  // Signs with the same secret the constructor hands the server as JWT_SECRET, so its tokens are
  // accepted without a login.
  security::TokenManager tokens{"stay-test-secret", std::chrono::hours(1)};
  uint64_t user = 0;
  std::string desk, viewer;  // bearer tokens
  // Room id by room number, for "101" to "103".
  std::map<std::string, std::string> rooms;
  std::string guest;

  // hotelZone: the hotel's time zone setting; UTC unless a test says otherwise.
  explicit StayApi(const std::string& hotelZone = "UTC") {
    // The settings have to be in place before the RunningServer below is built, because it starts
    // with them.
    config::setInProcess("SCHEDULER_TZ", hotelZone);
    config::setInProcess("DATABASE_URL", db.url());
    config::setInProcess("JWT_SECRET", "stay-test-secret");
    config::setInProcess("JWT_ACCESS_TOKEN_TTL", "");
    app::Options opts;
    // Far above what any test here sends, so the rate limit cannot turn away the parallel clients.
    opts.RateLimit = 1000000;
    server = std::make_unique<testing::RunningServer>(opts);
    // The password hash is a dummy: nobody logs in, since the tokens are signed right here for
    // this user's id.
    user = one("INSERT INTO users (email, name, password_hash) VALUES ('desk@hotel.lk', 'Desk', 'x') RETURNING id")
               .get<uint64_t>(0);
    // Both tokens belong to the same user and differ only in permissions, so a 403 for viewer is
    // due to the missing right. desk holds no view permission, yet the tests read bills with it.
    desk = tokens.Generate(user, "desk@hotel.lk", false,
                           {"reservations:manage", "reservations:approve", "billing:manage"});
    viewer = tokens.Generate(user, "desk@hotel.lk", false, {"reservations:view", "billing:view"});
    std::string type = one("INSERT INTO room_types (name, code, base_rate) VALUES ('Deluxe', 'DLX', 15000) "
                           "RETURNING id::text")
                           .get<std::string>(0);
    for (const char* n : {"101", "102", "103"})
      rooms[n] = one("INSERT INTO rooms (room_number, room_type_id) VALUES ($1, $2::uuid) RETURNING id::text",
                     std::string(n), type)
                     .get<std::string>(0);
    guest = one("INSERT INTO guests (name, phone) VALUES ('Nimal Perera', '0771234567') RETURNING id::text")
                .get<std::string>(0);
  }
  template <typename... A>
  db::Row one(const std::string& sql, const A&... a) {
    // front() needs a row, so the statement has to return one: a RETURNING clause, a COUNT, or a
    // SELECT that is sure to match.
    return db.pool().exec(sql, a...).front();
  }
  struct Answer {
    int status;
    json body;
    // Reads through a const body, where indexing a missing key is undefined in nlohmann::json, so
    // call it on replies that carry "data".
    json data() const { return body["data"]; }
    // A null or empty "errors" gives "", otherwise the first text. Later entries are ignored.
    std::string error() const { return body["errors"].empty() ? "" : body["errors"][0].get<std::string>(); }
  };
  // A null body sends none at all, while an empty object would still go out as "{}". An empty
  // token means desk.
  Answer call(const std::string& method, const std::string& path, const json& body = nullptr,
              const std::string& token = "") {
    return send(method, path, body.is_null() ? "" : body.dump(), token);
  }
  // The same with the body as written ("" for none).
  Answer send(const std::string& method, const std::string& path, const std::string& body,
              const std::string& token = "") {
    http::Headers h;
    h.add("Authorization", "Bearer " + (token.empty() ? desk : token));
    if (!body.empty()) h.add("Content-Type", "application/json");
    auto res = http::fetch("127.0.0.1", server->p, method, "/api/v1" + path, h, body);
    // parse throws on a reply that is not JSON, so here such a reply fails the test instead of
    // passing as an empty Answer.
    return {res.status, json::parse(res.body)};
  }
  // One entry for each number at 15000 a night. A number given twice yields two entries, which the
  // duplicate-room case relies on. Use only the fixture's numbers: rooms[n] would add an empty id
  // for an unknown one.
  json booking(std::vector<std::string> numbers, const std::string& in, const std::string& out) {
    json rs = json::array();
    for (auto& n : numbers) rs.push_back({{"room_id", rooms[n]}, {"room_rate", 15000}, {"adults", 2}});
    return {{"guest_id", guest}, {"booking_type", "BB"}, {"check_in", in}, {"check_out", out}, {"rooms", rs}};
  }
  // Read from the table and not through the API, so it shows what was really stored.
  std::string roomStatus(const std::string& n) {
    return one("SELECT status FROM rooms WHERE id = $1::uuid", rooms[n]).get<std::string>(0);
  }
  json walkInBody(const std::string& in, const std::string& out) {
    // The outermost braces after "rooms" make an array with one object in it; without them the
    // value would be the object itself. Tests change single fields of the result to build their
    // variants.
    return {{"guest_name", "Sunil Silva"},
            {"guest_phone", "0779999999"},
            {"booking_type", "RO"},
            {"check_in", in},
            {"check_out", out},
            {"rooms", {{{"room_id", rooms["101"]}, {"room_rate", 8000}}}}};
  }
  // Posts a walk-in of room 101 that checks the guest in at once; answers its bill.
  Answer walkInNow(const json& body) {
    // The checks are EXPECTs because gtest's ASSERTs return without a value and so do not compile
    // in a function that returns an Answer. The body has to be for room 101, whose status is
    // checked below.
    Answer now = call("POST", "/reservations/walk-in", body);
    EXPECT_EQ(now.status, 201) << now.body;
    EXPECT_EQ(now.data()["status"], "CHECKED_IN");
    EXPECT_EQ(roomStatus("101"), "OCCUPIED");
    return call("GET", "/billing/bills/by-reservation/" + now.data().value("id", ""));
  }
};

// The hotel in Colombo (UTC+5:30); the desk types the times of its own clocks.
struct StayApiInColombo : StayApi {
  // The zone goes through the base constructor because the server is already running by the time
  // this body is entered.
  StayApiInColombo() : StayApi("Asia/Colombo") {}
  // The hotel's clock `days` from today, as "YYYY-MM-DDTHH:MM"; at `hhmm`, or now.
  std::string deskTime(int days, const std::string& hhmm = "") {
    // The full text has 16 characters. With hhmm given, the first 11 ("YYYY-MM-DDT") are kept and
    // hhmm is appended. The date has to come from Colombo's clock: at 20:00 UTC it is already
    // 01:30 of the next day there, so dayFromToday would name the wrong day.
    return one("SELECT to_char(now() AT TIME ZONE 'Asia/Colombo' + make_interval(days => $1), "
               "'YYYY-MM-DD\"T\"HH24:MI')",
               days)
        .get<std::string>(0)
        .substr(0, hhmm.empty() ? 16 : 11) +
        hhmm;
  }
};

TEST_F(StayApi, FullStayOverHttp) {
  // The stay lies three days ahead, and the check-in below is accepted all the same: the booked
  // arrival need not have come.
  const std::string in = dayFromToday(3) + "T14:00", out = dayFromToday(5) + "T11:00";
  Answer created = call("POST", "/reservations", booking({"101"}, in, out));
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string id = created.data()["id"];
  EXPECT_EQ(created.data()["status"], "PENDING");
  EXPECT_EQ(created.data()["guest"]["name"], "Nimal Perera");
  EXPECT_EQ(created.data()["rooms"][0]["room"]["room_number"], "101");
  // Nights are counted by date, not by hours. From 14:00 to 11:00 two days later is only 45 hours,
  // but it makes two nights: 2 × 15000 = 30000.
  EXPECT_EQ(created.data()["total_amount"], 30000);

  Answer approved = call("POST", "/reservations/" + id + "/approve");
  EXPECT_EQ(approved.data()["is_approved"], true);
  EXPECT_EQ(approved.data()["approved_by"], user);

  Answer checkedIn = call("POST", "/reservations/" + id + "/check-in");
  ASSERT_EQ(checkedIn.status, 200) << checkedIn.body;
  EXPECT_EQ(checkedIn.data()["status"], "CHECKED_IN");
  EXPECT_EQ(roomStatus("101"), "OCCUPIED");
  // A repeat is refused because the status is now CHECKED_IN, so a double click cannot check the
  // guest in twice.
  Answer again = call("POST", "/reservations/" + id + "/check-in");
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.error(), "invalid input: can only check-in PENDING or CONFIRMED reservations");

  // No request created this bill; it exists through the reservation. Reading it needs only the
  // view permission.
  Answer bill = call("GET", "/billing/bills/by-reservation/" + id, nullptr, viewer);
  ASSERT_EQ(bill.status, 200) << bill.body;
  EXPECT_EQ(bill.data()["items"][0]["description"], "Room 101 — 2 night(s) @ LKR 15000.00");
  // The first bill in this test's own database, so the running number starts at 1.
  EXPECT_EQ(bill.data()["bill_number"], "BILL-00001");
  const std::string billId = bill.data()["id"];
  // A part payment: 30000 - 10000 leaves 20000. The method is accepted in lower case.
  Answer paid = call("POST", "/billing/bills/" + billId + "/payments", {{"amount", 10000}, {"payment_method", "cash"}});
  EXPECT_EQ(paid.status, 201);
  EXPECT_EQ(paid.data()["balance"], 20000);
  EXPECT_EQ(paid.data()["payments"][0]["received_by_name"], "Desk");

  // Check-out goes through with 20000 still owed. It frees the room only as far as DIRTY and
  // leaves the bill OPEN, so late charges and payments can follow until it is finalized.
  Answer checkedOut = call("POST", "/reservations/" + id + "/check-out");
  EXPECT_EQ(checkedOut.data()["status"], "CHECKED_OUT");
  EXPECT_EQ(roomStatus("101"), "DIRTY");
  EXPECT_EQ(call("GET", "/billing/bills/" + billId, nullptr, viewer).data()["status"], "OPEN");

  Answer finalized = call("POST", "/billing/bills/" + billId + "/finalize");
  EXPECT_EQ(finalized.data()["status"], "FINALIZED");
  // Finalizing looks only for an open bill, so a finalized one gets the same 404 as an unknown id.
  // Adding an item to it is a 400 instead, as checked below.
  Answer twice = call("POST", "/billing/bills/" + billId + "/finalize");
  EXPECT_EQ(twice.status, 404);
  EXPECT_EQ(twice.error(), "bill not found or not open");
  Answer item = call("POST", "/billing/bills/" + billId + "/items",
                     {{"item_type", "SERVICE"}, {"description", "Laundry"}, {"unit_price", 500}});
  EXPECT_EQ(item.status, 400);
  EXPECT_EQ(item.error(), "invalid input: can only add items to OPEN bills");
}

TEST_F(StayApi, ErrorsAndGuards) {
  // In order of time these are d1, d3, d2, d4. The clash cases ask for days 11 to 13, which cut
  // across all three bookings made here: 10 to 12 in rooms 101 and 103, and 12 to 13 in room 102.
  const std::string d1 = dayFromToday(10), d2 = dayFromToday(12), d3 = dayFromToday(11), d4 = dayFromToday(13);
  ASSERT_EQ(call("POST", "/reservations", booking({"101"}, d1, d2)).status, 201);
  ASSERT_EQ(call("POST", "/reservations", booking({"103"}, d1, d2)).status, 201);
  ASSERT_EQ(call("POST", "/reservations", booking({"102"}, d2, d4)).status, 201);  // touching: free
  // The token field holds a word, not a token: "viewer" is swapped for the real one in the loop,
  // and "" means desk. In the case with three rooms the request names 103, 102, 101 but the error
  // lists them in ascending order.
  struct Case {
    std::string method, path;
    json body;
    std::string token;
    int status;
    std::string error;
  } cases[] = {
      {"POST", "/reservations", booking({"101"}, d3, d4), "", 409, "room 101 is already booked for the selected dates"},
      {"POST", "/reservations", booking({"103", "102", "101"}, d3, d4), "", 409,
       "rooms 101, 102, 103 are already booked for the selected dates"},
      {"POST", "/reservations", booking({"102", "102"}, dayFromToday(20), dayFromToday(21)), "", 400,
       "invalid input: the same room was selected more than once"},
      {"POST", "/reservations", booking({"102"}, dayFromToday(-1), dayFromToday(21)), "", 400,
       "invalid input: check_in cannot be in the past"},
      {"POST", "/reservations", booking({"102"}, dayFromToday(20), dayFromToday(20)), "", 400,
       "invalid input: check_out must be after check_in"},
      {"POST", "/reservations", booking({"102"}, dayFromToday(20), dayFromToday(21)), "viewer", 403, "forbidden"},
      {"GET", "/reservations/not-a-uuid", nullptr, "viewer", 400, "invalid input: invalid uuid"},
      {"GET", "/reservations/00000000-0000-4000-8000-000000000000", nullptr, "viewer", 404, "reservation not found"},
      {"POST", "/reservations/00000000-0000-4000-8000-000000000000/check-out", nullptr, "", 404,
       "reservation not found"},
      {"POST", "/billing/bills/00000000-0000-4000-8000-000000000000/payments",
       json{{"amount", 10}, {"payment_method", "CASH"}}, "", 404, "bill not found"},
      {"POST", "/billing/bills/x/void", nullptr, "", 500, "failed to void bill"},
      {"GET", "/billing/bills/by-reservation/00000000-0000-4000-8000-000000000000", nullptr, "viewer", 404,
       "bill not found for reservation"},
  };
  for (const auto& c : cases) {
    Answer a = call(c.method, c.path, c.body, c.token == "viewer" ? viewer : "");
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.path << " " << a.body;
    EXPECT_EQ(a.error(), c.error) << c.method << " " << c.path;
  }
  // count is the size of the page and total the number of matches. The total of 3 also proves that
  // none of the refused bookings above was stored.
  Answer list = call("GET", "/reservations?limit=2", nullptr, viewer);
  EXPECT_EQ(list.data()["count"], 2);
  EXPECT_EQ(list.data()["total"], 3);
}

TEST_F(StayApi, WalkInsWithAndWithoutAdvance) {
  // Dates without a time are accepted, and today does not count as past. One night at 8000 gives
  // the total below.
  json walkIn = walkInBody(dayFromToday(0), dayFromToday(1));
  Answer bill = walkInNow(walkIn);
  EXPECT_EQ(bill.data()["grand_total"], 8000);

  // A future arrival makes the walk-in a PENDING reservation instead of a check-in. The phone
  // number is unchanged, so the known guest is reused and the new name ignored: the reply still
  // says "Sunil Silva".
  walkIn["check_in"] = dayFromToday(4);
  walkIn["check_out"] = dayFromToday(6);
  walkIn["guest_name"] = "Someone Else";
  walkIn["advance_payment"] = {{"amount", 5000}, {"method", "cash"}};
  Answer later = call("POST", "/reservations/walk-in", walkIn);
  ASSERT_EQ(later.status, 201) << later.body;
  EXPECT_EQ(later.data()["status"], "PENDING");
  EXPECT_EQ(later.data()["guest"]["name"], "Sunil Silva");
  bill = call("GET", "/billing/bills/by-reservation/" + later.data()["id"].get<std::string>());
  // Two nights at 8000 are 16000, less the advance of 5000. The method sent as "cash" is stored as
  // "CASH".
  EXPECT_EQ(bill.data()["balance"], 11000);
  EXPECT_EQ(bill.data()["payments"][0]["payment_method"], "CASH");

  Answer taken = call("POST", "/reservations/walk-in", walkIn);
  EXPECT_EQ(taken.status, 409);
  EXPECT_EQ(taken.error(), "room 101 is already booked for the selected dates");
  // A phone of only blanks counts as missing. Room and dates still clash with the booking above,
  // so 400 instead of 409 shows that the input is checked first.
  walkIn["guest_phone"] = " ";
  EXPECT_EQ(call("POST", "/reservations/walk-in", walkIn).status, 400);
}

TEST_F(StayApiInColombo, WalkInsAreReadInTheHotelsZone) {
  EXPECT_EQ(call("GET", "/settings", nullptr, viewer).data()["time_zone"], "Asia/Colombo");
  // Exactly one day at the desk's clock, so the stay is one night whatever the hour.
  const std::string in = deskTime(0);
  // Worked out from `in` instead of a second deskTime call, since the clock could reach the next
  // minute between the two.
  const std::string out =
      one("SELECT to_char($1::timestamp + interval '1 day', 'YYYY-MM-DD\"T\"HH24:MI')", in).get<std::string>(0);
  json walkIn = walkInBody(in, out);
  walkIn["advance_payment"] = {{"amount", 3000}, {"method", "cash"}};
  // Entered for now: the guest is checked in, and the advance is on the bill.
  Answer bill = walkInNow(walkIn);
  EXPECT_EQ(bill.data()["grand_total"], 8000);
  EXPECT_EQ(bill.data()["paid_amount"], 3000);
  EXPECT_EQ(bill.data()["payments"][0]["payment_method"], "CASH");

  // An advance the bill refuses refuses the walk-in: nothing is stored.
  walkIn["guest_phone"] = "0778888888";
  // Room 101 is occupied by now, so another room is used; otherwise the clash could refuse the
  // request before the payment method does. The new phone number belongs to no guest yet, so the
  // count of 0 below proves that the guest is not kept either.
  walkIn["rooms"][0]["room_id"] = rooms["103"];
  walkIn["advance_payment"]["method"] = "crypto";
  Answer refused = call("POST", "/reservations/walk-in", walkIn);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.error(), "invalid input: unsupported payment_method");
  EXPECT_EQ(roomStatus("103"), "AVAILABLE");
  EXPECT_EQ(one("SELECT COUNT(*) FROM guests WHERE phone = '0778888888'").get<int64_t>(0), 0);

  // 10:00 tomorrow is ahead: pending.
  walkIn.erase("advance_payment");
  // The same phone and room as the refused attempt now succeed, so that attempt left nothing
  // behind to block them.
  walkIn["check_in"] = deskTime(1, "10:00");
  walkIn["check_out"] = deskTime(2, "10:00");
  Answer tomorrow = call("POST", "/reservations/walk-in", walkIn);
  ASSERT_EQ(tomorrow.status, 201) << tomorrow.body;
  EXPECT_EQ(tomorrow.data()["status"], "PENDING");
  EXPECT_EQ(roomStatus("103"), "AVAILABLE");
}

// Values no column can hold, and rates or lines that would make money out of
// nothing: each answers 400 naming the field, stores nothing, and the server
// goes on serving.
TEST_F(StayApi, HostileInputAnswers400NamingTheField) {
  // desk lacks these permissions and would get a 403 before its values were looked at.
  const std::string admin = tokens.Generate(user, "desk@hotel.lk", false, {"rooms:manage", "users:create"});
  // The item and payment cases need a bill that exists and is open, or they would fail for that
  // reason and not for their values.
  const std::string billId = call("POST", "/billing/bills", {{"guest_name", "Table 4"}}).data()["id"];
  const std::string items = "/billing/bills/" + billId + "/items", payments = "/billing/bills/" + billId + "/payments";
  // The numbers are spliced in as text, so "1e308" or "1e-9" reaches the server exactly as written
  // and not as a JSON library would print it.
  auto line = [](const std::string& quantity, const std::string& price) {
    return R"({"item_type":"SERVICE","description":"Hall","quantity":)" + quantity + R"(,"unit_price":)" + price + "}";
  };
  // Until 9999-12-31 there are roughly 2.9 million nights. At 15000 each they come to over 40
  // billion, so an ordinary rate with a far date overflows the total.
  auto stay = [&](const std::string& out, double rate) {
    json b = booking({"101"}, dayFromToday(3), out);
    b["rooms"][0]["room_rate"] = rate;
    return b.dump();
  };
  // Everything but the rate is valid and the arrival is today. If it slipped through, the guest
  // would be checked in, which the status of room 102 at the end would show.
  json walkIn = {{"guest_name", "Kamal"}, {"guest_phone", "0719999999"}, {"booking_type", "RO"},
                 {"check_in", dayFromToday(0)}, {"check_out", dayFromToday(1)},
                 {"rooms", {{{"room_id", rooms["102"]}, {"room_rate", -99999}}}}};
  // Left open on purpose: each case appends its number and the closing brace.
  const std::string type = R"({"name":"Suite","code":"STE","base_rate":)";
  // The byte sequences break UTF-8 in three ways: bytes that never occur in it (ff, fe), a lead
  // byte without its continuation (c3 28), and an encoded surrogate (ed a0 80). The user id is
  // 2^63, one more than a signed 64-bit integer holds, and the larger whole base_rate is 2^64, one
  // more than an unsigned one holds.
  struct Case {
    std::string method, path, body, token, error;
  } cases[] = {
      {"GET", "/guests?search=%ff%fe", "", "", "invalid input: search must be valid UTF-8 text"},
      {"GET", "/guests/by-phone?phone=%ff", "", "", "invalid input: phone must be valid UTF-8 text"},
      {"GET", "/reservations?status=%c3%28", "", "", "invalid input: status must be valid UTF-8 text"},
      {"GET", "/billing/bills?status=%ed%a0%80", "", "", "invalid input: status must be valid UTF-8 text"},
      {"POST", "/rooms/types", type + "1e308}", admin, "invalid input: base_rate is out of range"},
      {"POST", "/rooms/types", type + "18446744073709551616}", admin, "invalid input: base_rate is out of range"},
      {"POST", items, line("1", "1e308"), "", "invalid input: unit_price is out of range"},
      {"POST", items, line("1e308", "10"), "", "invalid input: quantity is out of range"},
      {"POST", items, line("1", "1e-9"), "", "invalid input: unit_price must be at least 0.01"},
      {"POST", items, line("0.0004", "10"), "", "invalid input: quantity must be at least 0.001"},
      {"POST", items, line("0.001", "0.01"), "", "invalid input: quantity times unit_price must come to at least 0.01"},
      {"POST", payments, R"({"amount":1e10,"payment_method":"CASH"})", "", "invalid input: amount is out of range"},
      {"POST", payments, json{{"amount", 10}, {"payment_method", "CARD"}, {"reference", std::string(101, 'r')}}.dump(),
       "", "invalid input: reference must be at most 100 characters"},
      {"POST", "/reservations", stay("9999-12-31", 15000), "",
       "invalid input: total_amount is out of range"},
      {"POST", "/reservations", stay(dayFromToday(4), -1000), "", "invalid input: room_rate cannot be negative"},
      {"POST", "/reservations/walk-in", walkIn.dump(), "", "invalid input: room_rate cannot be negative"},
      {"PUT", "/users/9223372036854775808", R"({"name":"x"})", admin, "invalid user id"},
  };
  // Uses send(), as the bodies have to go out unchanged. Quantity 0.001 and price 0.01 each sit
  // exactly on their own minimum, but their product is 0.00001, so the line as a whole needs its
  // own check.
  for (const auto& c : cases) {
    Answer a = send(c.method, c.path, c.body, c.token);
    EXPECT_EQ(a.status, 400) << c.method << " " << c.path << " " << c.body << " " << a.body;
    EXPECT_EQ(a.error(), c.error) << c.method << " " << c.path << " " << c.body;
  }
  // One sum over four counts: zero means that no case stored anything. Only the 'STE' type is
  // counted because the fixture has a room type of its own, and the bill created above is left
  // out.
  EXPECT_EQ(one("SELECT (SELECT COUNT(*) FROM reservations) + (SELECT COUNT(*) FROM room_types WHERE code = 'STE') + "
                "(SELECT COUNT(*) FROM bill_items) + (SELECT COUNT(*) FROM payments)")
                .get<int64_t>(0),
            0);
  EXPECT_EQ(roomStatus("102"), "AVAILABLE");
  // "/health" lies outside "/api/v1", so call() cannot reach it.
  EXPECT_EQ(http::fetch("127.0.0.1", server->p, "GET", "/health", {}, "").status, 200);
}

TEST_F(StayApi, ParallelBookingsOfOneRoomLetExactlyOneThrough) {
  constexpr int kClients = 12;
  std::atomic<int> created{0}, conflicts{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&, i] {
      // The departure is day 9, 10 or 11, but all stays begin on day 7, so any two overlap. As the
      // ranges differ, comparing for equal dates would not be enough to keep the bookings apart.
      Answer a = call("POST", "/reservations", booking({"102"}, dayFromToday(7), dayFromToday(9 + i % 3)));
      if (a.status == 201) ++created;
      // Only the exact conflict text counts. A client that met a server error or a timeout would
      // leave the sum one short and fail the test.
      if (a.status == 409 && a.error() == "room 102 is already booked for the selected dates") ++conflicts;
    });
  // The counters are final only once every client has ended, and the threads use the fixture, so
  // they have to finish before it goes.
  for (auto& t : clients) t.join();
  EXPECT_EQ(created.load(), 1);
  EXPECT_EQ(conflicts.load(), kClients - 1);
}

TEST_F(StayApi, ParallelPaymentsOnOneBillAreNeverLost) {
  // A bill without a reservation, so no room charge enters the sums below.
  Answer bill = call("POST", "/billing/bills", {{"guest_name", "Table 4"}});
  ASSERT_EQ(bill.status, 201) << bill.body;
  const std::string id = bill.data()["id"];
  // No quantity is sent and one is assumed: the bill comes to 100000.
  ASSERT_EQ(call("POST", "/billing/bills/" + id + "/items",
                 {{"item_type", "SERVICE"}, {"description", "Hall"}, {"unit_price", 100000}})
                .status,
            201);
  // 8 × 6 = 48 payments of 12.5 make 600, which leaves 99400. The amount is exact in binary, so
  // the totals can be compared without a tolerance.
  constexpr int kClients = 8, kEach = 6;
  std::vector<std::thread> clients;
  std::atomic<int> ok{0};
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&] {
      for (int j = 0; j < kEach; ++j)
        if (call("POST", "/billing/bills/" + id + "/payments", {{"amount", 12.5}, {"payment_method", "CARD"}})
                .status == 201)
          ++ok;
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(ok.load(), kClients * kEach);
  Answer after = call("GET", "/billing/bills/" + id);
  // The rows and the paid amount are checked separately: two payments that read the same old total
  // would both be stored and answer 201, yet only one would show in the sum.
  EXPECT_EQ(after.data()["payments"].size(), static_cast<size_t>(kClients * kEach));
  EXPECT_EQ(after.data()["paid_amount"], 600);
  EXPECT_EQ(after.data()["balance"], 99400);
  // The filter "open" also covers bills that are partly paid, and the reply names them by a label
  // of its own.
  Answer unified = call("GET", "/billing/unified?payment_status=open", nullptr, viewer);
  EXPECT_EQ(unified.data()["total"], 1);
  EXPECT_EQ(unified.data()["items"][0]["payment_status"], "Partial Paid");
}

}  // namespace
}  // namespace tovrel
