// The inventory over HTTP against the assembled server and a real database: the
// answers of its routes, the location scope of department staff, the location
// permissions, and parallel requests that change one item's stock at once.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "config/settings.h"
#include "support/http_client.h"
#include "inventory/service.h"
#include "security/token_manager.h"
#include "support/pg_harness.h"
#include "support/running_server.h"

namespace tovrel {
namespace {

using nlohmann::json;

// Gives each test a new database and a running server, then holds the JSON answers against the
// tables behind them. call() sends one request and wraps the answer; item(), location() and
// adjust() build on it, while number(), stock() and rowsSum() read the database directly. The
// parallel tests compare figures kept in separate places: the item's stored total, the sum of its
// rows per location and the sum of its movements. Settings and the seeded location must be in
// place before the server starts, because its start uses them.
struct InventoryApi : ::testing::Test {
  testing::TestDatabase db;
  std::unique_ptr<testing::RunningServer> server;
  // Must sign with the same secret as the JWT_SECRET setting below, or the server would refuse the
  // tokens made here.
  security::TokenManager tokens{"inventory-test-secret", std::chrono::hours(1)};
  uint64_t user = 0;
  std::string manager, department, adjuster;  // bearer tokens
  std::string rice;

  InventoryApi() {
    // These settings go in before the server is constructed, so that it opens this test's database
    // and checks tokens with the matching secret.
    config::setInProcess("DATABASE_URL", db.url());
    config::setInProcess("JWT_SECRET", "inventory-test-secret");
    config::setInProcess("JWT_ACCESS_TOKEN_TTL", "");
    user = one("INSERT INTO users (email, name, password_hash) VALUES ('store@hotel.lk', 'Store', 'x') RETURNING id")
               .get<uint64_t>(0);
    // A location from before this start, whose permission the start makes.
    db.pool().exec("INSERT INTO locations (code, name, type) VALUES ('CELLAR', 'Cellar', 'STORE')");
    app::Options opts;
    // High enough that the bursts of parallel requests aren't turned away by the rate limit, which
    // would spoil their counts.
    opts.RateLimit = 1000000;
    server = std::make_unique<testing::RunningServer>(opts);
    manager = tokens.Generate(user, "store@hotel.lk", false, {"inventory:items:manage"});
    // This token is tied to one place by a permission that holds the location's code in lower
    // case. The location itself is made later, by the test that needs it.
    department =
        tokens.Generate(user, "bar@hotel.lk", false, {"inventory:department:manage", "inventory:location:bar"});
    adjuster = tokens.Generate(user, "store@hotel.lk", false, {"inventory:stock:adjust"});
    // The unit is deliberately untidy; the first test expects it back as kg.
    rice = call("POST", "/inventory/items", {{"name", "Rice"}, {"unit_type", " Kg "}}).data().value("id", "");
  }
  template <typename... A>
  db::Row one(const std::string& sql, const A&... a) {
    // front() needs at least one row, so this is for statements that surely return one, such as
    // INSERT ... RETURNING.
    return db.pool().exec(sql, a...).front();
  }
  // Reads the first column as a double, so the same helper serves sums, stock figures and row
  // counts.
  double number(const std::string& sql, const std::string& id) {
    return db.pool().exec(sql, id).front().get<double>(0);
  }
  struct Answer {
    int status;
    json body;
    json data() const { return body["data"]; }
    // A null and an empty list both count as empty in nlohmann::json, so an answer without errors
    // gives an empty text.
    std::string error() const { return body["errors"].empty() ? "" : body["errors"][0].get<std::string>(); }
  };
  // An empty token stands for the manager's. A null body sends no content and no content type,
  // whereas json::object() sends {}, which the PUT case for an unknown item makes use of.
  Answer call(const std::string& method, const std::string& path, const json& body = nullptr,
              const std::string& token = "") {
    http::Headers h;
    h.add("Authorization", "Bearer " + (token.empty() ? manager : token));
    if (!body.is_null()) h.add("Content-Type", "application/json");
    auto res = http::fetch("127.0.0.1", server->p, method, "/api/v1" + path, h, body.is_null() ? "" : body.dump());
    return {res.status, json::parse(res.body)};
  }
  std::string item(const std::string& name) {
    Answer a = call("POST", "/inventory/items", {{"name", name}, {"unit_type", "kg"}});
    EXPECT_EQ(a.status, 201) << a.body;
    return a.data().value("id", "");
  }
  std::string location(const std::string& code) {
    Answer a = call("POST", "/inventory/locations", {{"code", code}, {"name", code}, {"type", "store"}});
    EXPECT_EQ(a.status, 201) << a.body;
    return a.data().value("id", "");
  }
  // Without a location the field is left out entirely, and the change applies to stock that lies
  // at no location. The default token is the adjuster's, because the manager's token doesn't carry
  // the permission to adjust stock.
  Answer adjust(const std::string& itemId, double q, const std::string& loc = "", const std::string& token = "") {
    json body = {{"item_id", itemId}, {"quantity_change", q}, {"movement_type", "manual_count"}};
    if (!loc.empty()) body["location_id"] = loc;
    return call("POST", "/inventory/adjustments", body, token.empty() ? adjuster : token);
  }
  // The total stored on the item itself, which counts placed and unplaced stock together.
  double stock(const std::string& itemId) {
    return number("SELECT current_stock FROM items WHERE id = $1::uuid", itemId);
  }
  // Counts placed stock only, so it equals stock() just when nothing is unplaced. COALESCE turns
  // the null sum of an item without rows into 0.
  double rowsSum(const std::string& itemId) {
    return number("SELECT COALESCE(SUM(current_stock), 0) FROM item_location_stocks WHERE item_id = $1::uuid", itemId);
  }
  bool permissionExists(const std::string& key) {
    return !db.pool().exec("SELECT 1 FROM permissions WHERE key = $1", key).empty();
  }
  // Runs n clients at once, each calling f(i); answers how many answered with status.
  int parallel(int n, const std::function<Answer(int)>& f, std::map<int, int>* statuses = nullptr) {
    // Guards the counts, since std::map doesn't allow writes from several threads at once.
    std::mutex mu;
    std::vector<std::thread> clients;
    std::map<int, int> seen;
    for (int i = 0; i < n; ++i)
      clients.emplace_back([&, i] {
        // The request runs before the lock is taken; locking first would send the requests one
        // after another and there would be no race to test.
        Answer a = f(i);
        std::lock_guard lock(mu);
        ++seen[a.status];
        // A server error fails the test here, even when the caller doesn't ask for the statuses.
        if (a.status >= 500) ADD_FAILURE() << a.body;
      });
    // The threads use this function's locals by reference, so they have to end before it returns
    // and before the counts are read.
    for (auto& t : clients) t.join();
    // Copied before the sum below, because reading seen[201] or seen[200] adds a zero entry when
    // that status never came.
    if (statuses) *statuses = seen;
    return seen[201] + seen[200];
  }
};

TEST_F(InventoryApi, RoutesAnswerWithTheirTextsAndStatuses) {
  ASSERT_FALSE(rice.empty());
  // The expected status depends on what is wrong: 400 for malformed input, 404 for a well-formed
  // id that matches nothing, 409 for a clash with the present stock. The WASTE case of -5 gets its
  // 409 because rice still has no stock at this point.
  struct Case {
    const char* method;
    std::string path;
    json body;
    int status;
    std::string error;
  } cases[] = {
      {"GET", "/inventory/items/abc", nullptr, 400, "invalid input: invalid uuid"},
      {"GET", "/inventory/items/" + newUuid(), nullptr, 404, "inventory item not found"},
      {"PUT", "/inventory/items/" + newUuid(), json::object(), 404, "inventory item not found"},
      {"DELETE", "/inventory/items/" + newUuid(), nullptr, 404, "inventory item not found"},
      {"GET", "/inventory/items?limit=-1", nullptr, 400, "invalid input: invalid pagination"},
      {"GET", "/inventory/items/" + rice + "/movements?limit=-1", nullptr, 400, "invalid input: invalid pagination"},
      {"POST", "/inventory/items", {{"name", "Oil"}, {"unit_type", "kgs"}}, 400, "invalid input: unsupported unit_type"},
      {"POST", "/inventory/items", {{"name", std::string(101, 'x')}, {"unit_type", "kg"}}, 400,
       "invalid input: name must be at most 100 characters"},
      {"POST", "/inventory/items", {{"name", "Oil"}, {"unit_type", "kg"}, {"category_id", "dry"}}, 400,
       "invalid input: invalid category_id"},
      {"DELETE", "/inventory/categories/abc", nullptr, 500, "failed to delete category"},
      {"DELETE", "/inventory/locations/" + newUuid(), nullptr, 404, "location not found"},
      {"GET", "/inventory/locations/code/nowhere", nullptr, 404, "location not found"},
      {"GET", "/inventory/locations/abc/items", nullptr, 400, "invalid input: invalid location_id"},
      {"GET", "/inventory/locations/abc/movements", nullptr, 400, "invalid input: invalid location_id"},
      {"PUT", "/inventory/location-stocks", {{"item_id", rice}, {"location_id", newUuid()}}, 404,
       "item or location not found"},
      {"POST", "/inventory/adjustments", {{"item_id", rice}, {"quantity_change", -5}, {"movement_type", "WASTE"}}, 409,
       "insufficient stock"},
      {"POST", "/inventory/adjustments", {{"item_id", rice}, {"quantity_change", 0}, {"movement_type", "WASTE"}}, 400,
       "quantity_change is required"},
      {"POST", "/inventory/adjustments", {{"item_id", rice}, {"quantity_change", 1e12}, {"movement_type", "WASTE"}},
       400, "invalid input: quantity_change is out of range"},
      {"POST", "/inventory/adjustments",
       {{"item_id", newUuid()}, {"quantity_change", 1}, {"movement_type", "WASTE"}}, 404, "inventory item not found"},
  };
  for (const auto& c : cases) {
    Answer a = call(c.method, c.path, c.body);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.path << " " << a.body;
    EXPECT_EQ(a.error(), c.error) << c.method << " " << c.path;
  }
  // The unit was mapped, the item answers without its category, and the SKU is unique.
  Answer got = call("GET", "/inventory/items/" + rice);
  EXPECT_EQ(got.data()["unit_type"], "kg");
  EXPECT_FALSE(got.data().contains("category"));
  EXPECT_EQ(got.data()["sku"], nullptr);
  ASSERT_EQ(call("POST", "/inventory/items", {{"name", "A"}, {"unit_type", "kg"}, {"sku", " abc-1 "}}).status, 201);
  // The first SKU had spaces around it and lower case letters, yet it clashes with this one, so
  // neither difference makes a SKU new.
  Answer dup = call("POST", "/inventory/items", {{"name", "B"}, {"unit_type", "kg"}, {"sku", "ABC-1"}});
  EXPECT_EQ(dup.status, 409);
  EXPECT_EQ(dup.error(), "inventory item with given SKU already exists");

  Answer adjusted = adjust(rice, 3);
  ASSERT_EQ(adjusted.status, 201) << adjusted.body;
  EXPECT_EQ(adjusted.data()["item"]["current_stock"], 3);
  EXPECT_EQ(adjusted.data()["movement"]["movement_type"], "MANUAL_COUNT");
  // Taking 3 from 3 is accepted: stock may fall to exactly 0, and only going below is refused.
  EXPECT_EQ(adjust(rice, -3).data()["item"]["current_stock"], 0);
  Answer deleted = call("DELETE", "/inventory/items/" + rice);
  EXPECT_EQ(deleted.data(), json({{"status", "deleted"}}));
  // A deleted item can't be adjusted any more and answers like an unknown one.
  EXPECT_EQ(adjust(rice, 1).status, 404);
}

TEST_F(InventoryApi, LocationsMakeTheirPermissionsAndDepartmentsSeeOnlyTheirOwn) {
  // CELLAR was inserted by SQL and never went through the route, so its permission can only come
  // from the server's start.
  EXPECT_TRUE(permissionExists("inventory:location:cellar"));
  // The outer spaces are dropped and the inner one is kept. The code is stored in upper case as
  // MAIN STORE, while its permission key uses lower case.
  Answer created = call("POST", "/inventory/locations", {{"code", " main store "}, {"name", "Main"}, {"type", "store"}});
  ASSERT_EQ(created.status, 201) << created.body;
  EXPECT_EQ(created.data()["code"], "MAIN STORE");
  EXPECT_TRUE(permissionExists("inventory:location:main store"));
  Answer again = call("POST", "/inventory/locations", {{"code", "MAIN STORE"}, {"name", "Main"}, {"type", "store"}});
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.error(), "location with given code already exists");

  std::string bar = location("bar"), kitchen = location("KITCHEN");
  // Both places get stock, with different amounts, so a refused or filtered answer can't be
  // mistaken for an empty location.
  ASSERT_EQ(adjust(rice, 2, bar).status, 201);
  ASSERT_EQ(adjust(rice, 3, kitchen).status, 201);

  Answer mine = call("GET", "/inventory/locations", nullptr, department);
  ASSERT_EQ(mine.status, 200) << mine.body;
  ASSERT_EQ(mine.data()["count"], 1);
  EXPECT_EQ(mine.data()["locations"][0]["code"], "BAR");
  // The manager sees all four: CELLAR, MAIN STORE, BAR and KITCHEN.
  EXPECT_EQ(call("GET", "/inventory/locations").data()["count"], 4);

  for (const char* list : {"items", "movements"}) {
    Answer own = call("GET", "/inventory/locations/" + bar + "/" + list, nullptr, department);
    EXPECT_EQ(own.status, 200) << own.body;
    EXPECT_EQ(own.data()["count"], 1) << list;
    // A real location of another department and an id that doesn't exist get the same answer, so
    // staff can't find out which locations exist.
    for (const auto& other : {kitchen, newUuid()}) {
      Answer refused = call("GET", "/inventory/locations/" + other + "/" + list, nullptr, department);
      EXPECT_EQ(refused.status, 404) << list;
      EXPECT_EQ(refused.error(), "location not found");
    }
    // The manager's view proves that the kitchen does have a row to hide.
    EXPECT_EQ(call("GET", "/inventory/locations/" + kitchen + "/" + list).data()["count"], 1) << list;
  }
  Answer items = call("GET", "/inventory/locations/" + bar + "/items", nullptr, department);
  EXPECT_EQ(items.data()["items"][0]["item"]["name"], "Rice");
  // This is the bar's own share of 2, not the item's total of 5.
  EXPECT_EQ(items.data()["items"][0]["current_stock"], 2);
  // Department staff read items but do not manage them.
  EXPECT_EQ(call("GET", "/inventory/items", nullptr, department).data()["count"], 1);
  EXPECT_EQ(call("POST", "/inventory/items", {{"name", "X"}, {"unit_type", "kg"}}, department).status, 403);
}

TEST_F(InventoryApi, ParallelAdjustmentsOfOneItemAreExact) {
  std::string main = location("MAIN");
  // The opening 20 covers the eight takes aimed at this location even if all of them run before
  // the gives.
  ASSERT_EQ(adjust(rice, 20, main).status, 201);
  constexpr int kClients = 32;
  std::map<int, int> statuses;
  // i runs through four kinds, eight requests of each: 0 takes from main, 1 gives to main, 2 takes
  // unplaced stock, 3 gives unplaced stock.
  int ok = parallel(kClients, [&](int i) { return adjust(rice, i % 2 ? 1 : -1, i % 4 < 2 ? main : ""); }, &statuses);
  // Half of the takes have no location: the unplaced stock they may take is
  // the gives without a location, so some may be refused; nothing else fails.
  EXPECT_EQ(ok + statuses[409], kClients);
  // A lost update would show here, as the stored total would no longer match the sum of the
  // recorded movements.
  EXPECT_DOUBLE_EQ(stock(rice), number("SELECT SUM(quantity_change) FROM stock_movements WHERE item_id = $1::uuid", rice));
  // The 1 is the opening adjustment. Refused requests must leave no movement behind, so only the
  // accepted ones are added.
  EXPECT_EQ(number("SELECT count(*) FROM stock_movements WHERE item_id = $1::uuid", rice), 1 + ok);
  EXPECT_DOUBLE_EQ(rowsSum(rice), number("SELECT SUM(quantity_change) FROM stock_movements WHERE item_id = $1::uuid "
                                         "AND location_id IS NOT NULL",
                                         rice));

  // At one location only, every change goes through and the total is exact.
  std::string oil = item("Oil");
  ASSERT_EQ(adjust(oil, 20, main).status, 201);
  // Sixteen takes against an opening 20 leave at least 4 in any order, so no request can run
  // short. Sixteen gives balance them, which brings the total back to 20.
  EXPECT_EQ(parallel(kClients, [&](int i) { return adjust(oil, i % 2 ? 1 : -1, main); }), kClients);
  EXPECT_DOUBLE_EQ(stock(oil), 20);
  EXPECT_DOUBLE_EQ(rowsSum(oil), 20);
  EXPECT_EQ(number("SELECT count(*) FROM stock_movements WHERE item_id = $1::uuid", oil), 1 + kClients);

  // First uses of a location at once all make (or find) its one row.
  std::string fresh = location("FRESH");
  // The new location has no stock row for oil yet, so the sixteen requests race to create it. The
  // query reads a single row, and that row must hold all 16.
  EXPECT_EQ(parallel(16, [&](int) { return adjust(oil, 1, fresh); }), 16);
  EXPECT_DOUBLE_EQ(number("SELECT current_stock FROM item_location_stocks WHERE location_id = $1::uuid", fresh), 16);
}

TEST_F(InventoryApi, AdjustmentsRacingReceiptsNeverFail) {
  std::string main = location("MAIN"), bar = location("BAR2");
  ASSERT_EQ(adjust(rice, 50, main).status, 201);
  // A second service on the same database books receipts without HTTP, so they compete with the
  // server's adjustments for the same rows.
  inventory::Service receipts(db.sharedPool());
  std::atomic<int> receiptFailures{0};
  std::thread receiving([&] {
    for (int i = 0; i < 40; ++i) {
      try {
        // Each receipt has a transaction of its own, so its locks are released before the next one
        // begins and the adjustments get their turn in between.
        db.pool().transaction([&](db::Tx& tx) {
          receipts.repository().applyInboundStock(tx.conn(), user, 1, 10, rice, i % 2 ? main : bar);
        });
      } catch (const std::exception& e) {
        // The exception is caught inside the thread, because one that escaped a std::thread would
        // end the whole program instead of failing the test.
        ++receiptFailures;
        ADD_FAILURE() << e.what();
      }
    }
  });
  // Of the 24 requests, 16 take and 8 give, spread over both places. BAR2 starts empty, so a take
  // there may be refused with 409 depending on timing; that is why only a count above 0 is asked
  // for.
  int ok = parallel(24, [&](int i) { return adjust(rice, i % 3 ? -1 : 1, i % 2 ? main : bar); });
  // The receipts must be finished before the totals are compared, or the two queries could see
  // different moments.
  receiving.join();
  EXPECT_EQ(receiptFailures, 0);
  EXPECT_GT(ok, 0);
  // Each change in this test names a location, so no stock is unplaced and the two sums have to
  // agree.
  EXPECT_DOUBLE_EQ(stock(rice), rowsSum(rice));
}

TEST_F(InventoryApi, ParallelUpsertsOfOneItemKeepItsTotal) {
  std::string a = location("A"), b = location("B");
  // Each round sets absolute amounts at two locations at once, and both requests affect the item's
  // total. In round 4 they set 4 and 8, so the total must be 12; a request that summed up without
  // the other's change would leave a different figure. Ten rounds give the race more chances to
  // appear.
  for (int round = 1; round <= 10; ++round) {
    std::vector<std::string> at = {a, b};
    EXPECT_EQ(parallel(2,
                       [&](int i) {
                         return call("PUT", "/inventory/location-stocks",
                                     {{"item_id", rice}, {"location_id", at[i]}, {"current_stock", round * (i + 1)}});
                       }),
              2);
    EXPECT_DOUBLE_EQ(stock(rice), round * 3) << "round " << round;
  }
  // current_stock is left out here, so the value of the last round stays: 10 * (0 + 1) = 10 at the
  // first location. Only the par level changes.
  Answer row = call("PUT", "/inventory/location-stocks", {{"item_id", rice}, {"location_id", a}, {"par_level", 4}});
  ASSERT_EQ(row.status, 200) << row.body;
  EXPECT_EQ(row.data()["current_stock"], 10);
  EXPECT_EQ(row.data()["par_level"], 4);
  Answer negative =
      call("PUT", "/inventory/location-stocks", {{"item_id", rice}, {"location_id", a}, {"current_stock", -1}});
  // A negative level is malformed input and gets 400, unlike an adjustment that would take too
  // much, which gets 409.
  EXPECT_EQ(negative.status, 400);
  EXPECT_EQ(negative.error(), "invalid input: stock and level values cannot be negative");
}

}  // namespace
}  // namespace tovrel
