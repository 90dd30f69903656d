// The cashbook and its daily postings over HTTP against the assembled server and
// a real database: the answers of the routes, billing's payments reaching the
// cashbook through the refresh hook, and the hotel's zone taken from
// SCHEDULER_TZ for the postings' days.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/random.h"
#include "config/settings.h"
#include "support/api_server.h"
#include "support/eventually.h"
#include "support/log_capture.h"

namespace tovrel {
namespace {

using nlohmann::json;
using testing::ApiResponse;
using testing::ApiServer;
using testing::eventually;

// Checks the cashbook from outside, through HTTP answers, and from below, through the rows in the
// database. CashbookApi ties a hotel zone to the lifetime of one server: it sets the zone, starts
// the server, and clears the zone again at the end. The first test works with entries made by
// hand, the second with postings derived from payments, and the third with what the server logs
// about its zone. Postings that come from the background are polled for, while those from a
// trigger request are read straight after the answer.
std::string error(const ApiResponse& r) {
  return r.body.is_object() && r.body["errors"].is_array() ? r.body["errors"][0].get<std::string>() : "";
}

// A server in the hotel zone SCHEDULER_TZ names, with a token for the cashbook and billing.
struct CashbookApi {
  // The zone has to be set before the server is made, because the server reads it while starting.
  // The token comes last, as the running server issues it.
  explicit CashbookApi(const std::string& zone) {
    config::setInProcess("SCHEDULER_TZ", zone);
    server = std::make_unique<ApiServer>();
    token = server->tokenWith({"cashbook:manage", "billing:manage"});
  }
  // Clears the zone so that it doesn't leak into later tests in the same process. This body runs
  // before the members are destroyed, so the server still exists at this point.
  ~CashbookApi() { config::setInProcess("SCHEDULER_TZ", ""); }
  ApiResponse call(const std::string& method, const std::string& path, const json& body = nullptr) {
    return server->call(method, "/api/v1" + path, body, token);
  }
  db::Pool& pool() { return server->db().pool(); }
  std::unique_ptr<ApiServer> server;
  std::string token;
};

TEST(CashbookApiTest, RoutesAnswerWithTheirTextsAndStatuses) {
  CashbookApi api("UTC");
  // The code goes in as lower case with spaces around it and is expected back as TIPS, which the
  // duplicate case below then collides with.
  ApiResponse cat = api.call("POST", "/cashbook/categories", {{"name", "Tips"}, {"type", "income"}, {"code", " tips "}});
  ASSERT_EQ(cat.status, 201) << cat.raw;
  std::string tips = cat.data()["id"];
  json entry = {{"category_id", tips}, {"type", "income"}, {"amount", 12.5}, {"description", "tip"},
                {"entry_date", "2025-03-14"}, {"account_type", "bank"}};
  ApiResponse created = api.call("POST", "/cashbook/entries", entry);
  ASSERT_EQ(created.status, 201) << created.raw;
  // The number shows that this is the first entry in the server's database.
  EXPECT_EQ(created.data()["entry_number"], "CB-00001");
  EXPECT_EQ(created.data()["entry_date"], "2025-03-14T00:00:00Z");
  EXPECT_EQ(created.data()["category"]["code"], "TIPS");
  EXPECT_FALSE(created.data().contains("scheduler_ref"));
  // Copies the accepted entry and changes one field, so a refusal can only come from that field.
  // The original stays as it was for the next case.
  auto with = [&](const char* key, json value) {
    json b = entry;
    b[key] = std::move(value);
    return b;
  };
  // The reference given here is dropped: both halves of a transfer carry the generated
  // transfer_ref instead, as checked after the transfer.
  json transfer = {{"from_account", "cash"}, {"to_account", "bank"}, {"amount", 5}, {"description", "float"},
                   {"transfer_date", "2025-03-14"}, {"reference", "ignored"}};

  // The limits are tried one step beyond: 41 characters against 40, 251 against 250. The bad dates
  // have the right form but name no real day, such as 29 February in 2025, which is not a leap
  // year. A zero amount counts as missing, a negative one as invalid.
  struct Case {
    const char* method;
    std::string path;
    json body;
    int status;
    std::string error;
  } cases[] = {
      {"POST", "/cashbook/categories", {{"name", "Again"}, {"type", "INCOME"}, {"code", "TIPS"}}, 409,
       "category with given code already exists"},
      {"POST", "/cashbook/categories", {{"name", "X"}, {"type", "INCOME"}, {"code", std::string(41, 'x')}}, 400,
       "invalid input: code must be at most 40 characters"},
      {"POST", "/cashbook/entries", with("amount", 0), 400, "amount is required"},
      {"POST", "/cashbook/entries", with("amount", -5), 400, "invalid input: amount must be positive"},
      {"POST", "/cashbook/entries", with("amount", 1e12), 400, "invalid input: amount is out of range"},
      {"POST", "/cashbook/entries", with("entry_date", "2025-02-30"), 400,
       "invalid input: invalid entry_date format (use YYYY-MM-DD)"},
      {"POST", "/cashbook/entries", with("category_id", newUuid()), 400, "invalid input: category_id is invalid"},
      {"POST", "/cashbook/entries", with("description", std::string(251, 'x')), 400,
       "invalid input: description must be at most 250 characters"},
      {"GET", "/cashbook/entries/abc", nullptr, 400, "invalid input: invalid uuid"},
      {"GET", "/cashbook/entries/" + newUuid(), nullptr, 404, "entry not found"},
      {"GET", "/cashbook/entries?from=2025-13-01", nullptr, 400, "invalid input: invalid from date"},
      {"GET", "/cashbook/summary?to=2025-02-29", nullptr, 400, "invalid input: invalid to date"},
      {"POST", "/cashbook/transfer", {{"from_account", "bank"}, {"to_account", "BANK"}, {"amount", 5},
                                      {"description", "x"}, {"transfer_date", "2025-03-14"}},
       400, "invalid input: from_account and to_account must be different"},
      {"POST", "/scheduler/trigger-daily?date=2025-02-30", nullptr, 400, "invalid date format, use YYYY-MM-DD"},
  };
  // Each case is refused and so adds no row, which the counts and balances below rely on.
  for (const auto& c : cases) {
    ApiResponse r = api.call(c.method, c.path, c.body);
    // An EXPECT lets the remaining cases run after a failure, so the message has to name the
    // route.
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << r.raw;
    EXPECT_EQ(error(r), c.error) << c.method << " " << c.path;
  }

  ApiResponse moved = api.call("POST", "/cashbook/transfer", transfer);
  ASSERT_EQ(moved.status, 201) << moved.raw;
  EXPECT_EQ(moved.data()["debit_entry"]["reference"], moved.data()["transfer_ref"]);
  ApiResponse list = api.call("GET", "/cashbook/entries?account_type=bank");
  // The two bank entries are the tip and the incoming half of the transfer; the cash half is
  // filtered out.
  EXPECT_EQ(list.data()["total"], 2);
  EXPECT_EQ(list.data()["count"], 2);
  ApiResponse summary = api.call("GET", "/cashbook/summary?from=2025-03-14&to=2025-03-14");
  // The bank holds 12.5 from the tip plus 5 moved in from cash. Income stays at 12.5, because a
  // transfer only moves money between the accounts.
  EXPECT_EQ(summary.data()["bank_balance"], 17.5);
  EXPECT_EQ(summary.data()["total_income"], 12.5);
  ApiResponse categories = api.call("GET", "/cashbook/categories?type=income&limit=2");
  // count is the size of the page, cut to 2 by the limit, while total covers all matches: Tips and
  // five income categories this test didn't make.
  EXPECT_EQ(categories.data()["count"], 2);
  EXPECT_EQ(categories.data()["total"], 6);

  // The transfer entries go first, since they use the system categories and one of those is
  // deleted next.
  api.pool().exec("DELETE FROM cashbook_entries WHERE is_transfer");
  api.pool().exec("DELETE FROM cashbook_categories WHERE code = 'SYS-TRANSFER-IN'");
  // The same body succeeded above, so the missing category alone explains the failure. It answers
  // 500 because the gap is in the server's own data, not in the request.
  ApiResponse broken = api.call("POST", "/cashbook/transfer", transfer);
  EXPECT_EQ(broken.status, 500);
  EXPECT_EQ(error(broken), "system transfer categories not found; please contact support");
}

TEST(CashbookApiTest, PaymentsReachTheCashbookOnTheHotelsDays) {
  CashbookApi api("Asia/Colombo");
  ApiResponse bill = api.call("POST", "/billing/bills", {{"guest_name", "Walk-in"}});
  ASSERT_EQ(bill.status, 201) << bill.raw;
  std::string id = bill.data()["id"];
  ApiResponse item = api.call("POST", "/billing/bills/" + id + "/items",
                              {{"item_type", "ROOM"}, {"description", "Night"}, {"unit_price", 9000}, {"quantity", 1}});
  ASSERT_EQ(item.status, 201) << item.raw;

  // A payment through billing posts today's room income in the background.
  ApiResponse paid = api.call("POST", "/billing/bills/" + id + "/payments", {{"amount", 5000}, {"payment_method", "CASH"}});
  ASSERT_EQ(paid.status, 201) << paid.raw;
  // The database works out the day in the hotel's zone, so the expected reference doesn't depend
  // on the zone of the computer running the test.
  const std::string today =
      api.pool().exec("SELECT to_char((now() AT TIME ZONE 'Asia/Colombo')::date, 'YYYY-MM-DD')").front().get<std::string>(0);
  // A posting is found by its reference, for example AUTO-2025-03-14-SYS-INC-ROOM-BANK. A missing
  // one counts as 0, which lets the polling below call this before the row exists.
  auto amount = [&](const std::string& day, const std::string& code) {
    auto r = api.pool().exec("SELECT amount FROM cashbook_entries WHERE scheduler_ref = $1",
                             "AUTO-" + day + "-" + code);
    return r.empty() ? 0.0 : r.front().get<double>(0);
  };
  // The posting shows the 5000 paid and not the 9000 billed.
  EXPECT_TRUE(eventually([&] { return amount(today, "SYS-INC-ROOM") == 5000; }));

  // 23:30 and 00:30 in Colombo fall on their own days there, whatever UTC says.
  api.pool().exec("INSERT INTO payments (bill_id, amount, payment_method, received_by, created_at) "
                  "SELECT $1::uuid, a, 'CARD', (SELECT MIN(id) FROM users), t::timestamptz FROM (VALUES "
                  "(100, '2025-03-14 23:30:00+05:30'), (200, '2025-03-15 00:30:00+05:30')) v(a, t)",
                  id);
  // The rows were inserted past billing, so these days are posted by request. Colombo is at
  // +05:30: the payments fall at 18:00 and 19:00 UTC, both on 14 March. Days cut by UTC would put
  // 300 on the 14th and nothing on the 15th.
  for (const char* day : {"2025-03-14", "2025-03-15"}) {
    ApiResponse r = api.call("POST", std::string("/scheduler/trigger-daily?date=") + day);
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(r.data()["message"], "daily cashbook job completed");
    EXPECT_EQ(r.data()["date"], day);
  }
  // Card payments are posted under the code ending in BANK, apart from the cash payment's code
  // above.
  EXPECT_EQ(amount("2025-03-14", "SYS-INC-ROOM-BANK"), 100);
  EXPECT_EQ(amount("2025-03-15", "SYS-INC-ROOM-BANK"), 200);

  // Without a date: yesterday, in the hotel's zone.
  ApiResponse yesterday = api.call("POST", "/scheduler/trigger-daily");
  ASSERT_EQ(yesterday.status, 200) << yesterday.raw;
  EXPECT_EQ(yesterday.data()["date"],
            api.pool()
                .exec("SELECT to_char((now() AT TIME ZONE 'Asia/Colombo')::date - 1, 'YYYY-MM-DD')")
                .front()
                .get<std::string>(0));
  ApiResponse refreshed = api.call("POST", "/scheduler/refresh-now");
  EXPECT_EQ(refreshed.status, 200) << refreshed.raw;
  EXPECT_EQ(refreshed.data()["message"], "cashbook refreshed");
}

TEST(CashbookApiTest, AnUnknownZoneIsReportedAndTheComputersIsUsed) {
  // Declared before the server so that it is already capturing when the start writes its messages,
  // and still there when the server stops.
  testing::LogCapture log;
  CashbookApi api("Mars/Olympus_Mons");
  // The text ends at the colon because the reason after it is left unchecked.
  EXPECT_TRUE(log.has("[scheduler] invalid SCHEDULER_TZ \"Mars/Olympus_Mons\", using local time: ")) << log.text();
  EXPECT_TRUE(log.has("[scheduler] midnight cron started"));
  // Destroys the server early, so the stop message can be checked inside the test. The fixture's
  // destructor then only has the setting left to clear.
  api.server.reset();
  EXPECT_TRUE(log.has("[scheduler] cron stopped"));
}

}  // namespace
}  // namespace tovrel
