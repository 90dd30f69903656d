// Purchasing and supplier payables over HTTP against the assembled server and a
// real database: suppliers, purchase orders and their approval, receipts into
// stock and batches, the bill of the first receipt, supplier bills with their
// payments and voids, the hotel's zone, and parallel receipts and payments.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <thread>

#include "base/random.h"
#include "config/settings.h"
#include "security/token_manager.h"
#include "support/http_client.h"
#include "support/pg_harness.h"
#include "support/running_server.h"

namespace tovrel {
namespace {

using nlohmann::json;

// One HTTP reply with its body already parsed. The tests read it as an envelope: the result sits
// under data, the messages under errors.
struct Answer {
  int status;
  json body;
  // Returns a copy, so a caller may chain on a temporary Answer and keep the result. The const
  // operator[] of the json library does not add a missing member, so the reply must hold data
  // before this is called.
  json data() const { return body["data"]; }
  // Gives the first message alone. A null or an empty list of errors both count as empty and give
  // "", so the text can be compared without checking the list first.
  std::string error() const { return body["errors"].empty() ? "" : body["errors"][0].get<std::string>(); }
};

// GoogleTest builds a new fixture for each test, so each one starts with its own database object,
// server, user, store, supplier and two items. That is why tests may count whole tables and expect
// the first bill to be SB-00001. Rows are made through the API where possible and read back by
// SQL, which checks what was stored as well as what was answered.
struct PurchasingApi : ::testing::Test {
  testing::TestDatabase db;
  // Held by pointer because it can be built only after the constructor has put the settings in
  // place. It is declared after the database, so it is destroyed first and does not outlive it.
  std::unique_ptr<testing::RunningServer> server;
  // The secret must equal the JWT_SECRET set in the constructor, or the server would refuse the
  // tokens signed here.
  security::TokenManager tokens{"purchasing-test-secret", std::chrono::hours(1)};
  uint64_t user = 0;
  std::string buyer;  // bearer token: items, purchase orders and their approval
  // Ids answered by the API, not names; they go straight into request bodies and into SQL as
  // uuids.
  std::string store, supplier, rice, oil;

  // The order matters: the settings come before the server, the user row before the token that
  // carries its id, and the token before the first created(), since call() sends it with each
  // request. A derived fixture picks the hotel's zone through the argument.
  explicit PurchasingApi(const std::string& zone = "") {
    config::setInProcess("DATABASE_URL", db.url());
    config::setInProcess("JWT_SECRET", "purchasing-test-secret");
    config::setInProcess("JWT_ACCESS_TOKEN_TTL", "");
    config::setInProcess("SCHEDULER_TZ", zone);
    // Inserted by SQL because a token needs an existing user's id. Nobody logs in with a password
    // here, so the stored hash need not be a real one.
    user = one("INSERT INTO users (email, name, password_hash) VALUES ('buyer@hotel.lk', 'Buyer', 'x') RETURNING id")
               .get<uint64_t>(0);
    app::Options opts;
    opts.RateLimit = 1000000;
    server = std::make_unique<testing::RunningServer>(opts);
    buyer = tokens.Generate(user, "buyer@hotel.lk", false,
                            {"inventory:items:manage", "inventory:purchase_orders:manage",
                             "inventory:purchase_orders:approve"});
    store = created("/inventory/locations", {{"code", "MAIN"}, {"name", "Main store"}, {"type", "store"}});
    supplier = created("/inventory/suppliers", {{"name", "Lanka Foods"}});
    rice = created("/inventory/items", {{"name", "Rice"}, {"unit_type", "kg"}});
    oil = created("/inventory/items", {{"name", "Oil"}, {"unit_type", "l"}});
  }
  // The settings belong to the process and outlive the fixture, so a zone left behind would shift
  // the dates of whatever test runs next. The other settings are simply written again by the next
  // constructor.
  ~PurchasingApi() override { config::setInProcess("SCHEDULER_TZ", ""); }

  // Runs one statement and keeps its first row. The query must yield a row, as there is no check
  // here; a lookup that may find nothing has to use the pool directly, as the payments query does.
  template <typename... A>
  db::Row one(const std::string& sql, const A&... a) {
    return db.pool().exec(sql, a...).front();
  }
  template <typename... A>
  int64_t count(const std::string& sql, const A&... a) {
    // The word template is required because the type of one(...) depends on the template
    // arguments, and without it the < after get would be read as less-than.
    return one(sql, a...).template get<int64_t>(0);
  }
  // Sends one request as the buyer, with the path given relative to /api/v1. It checks no status,
  // so refusals can be tested through it too. The reply is parsed whatever its status, and
  // json::parse throws on anything but JSON, so error replies must be JSON as well.
  Answer call(const std::string& method, const std::string& path, const json& body = nullptr) {
    http::Headers h;
    h.add("Authorization", "Bearer " + buyer);
    // Null means no body at all: no content type and an empty payload. An empty object is
    // different and would still be sent as {}.
    if (!body.is_null()) h.add("Content-Type", "application/json");
    auto res = http::fetch("127.0.0.1", server->p, method, "/api/v1" + path, h, body.is_null() ? "" : body.dump());
    return {res.status, json::parse(res.body)};
  }
  std::string created(const std::string& path, const json& body) {
    Answer a = call("POST", path, body);
    // EXPECT and not ASSERT, because ASSERT works only in functions that return void. A failed
    // creation is therefore reported here while the test goes on.
    EXPECT_EQ(a.status, 201) << path << " " << a.body;
    return a.data().value("id", "");
  }
  // An order of the lines ({item, quantity, cost}) to the main store.
  json order(const std::vector<std::tuple<std::string, double, double>>& lines, const std::string& number = "",
             const std::string& from = "") {
    json body = {{"supplier_id", from.empty() ? supplier : from}, {"destination_id", store}, {"lines", json::array()}};
    // The member is left out when no number is asked for, and the server then makes one of its
    // own, in the form PO-date-time-hex.
    if (!number.empty()) body["order_number"] = number;
    for (const auto& [item, qty, cost] : lines)
      body["lines"].push_back({{"item_id", item}, {"ordered_qty", qty}, {"unit_cost", cost}});
    Answer a = call("POST", "/inventory/purchase-orders", body);
    EXPECT_EQ(a.status, 201) << a.body;
    return a.data();
  }
  // Places an order and approves it, which it needs before goods can be received. The result is
  // the reply of the approval, whose lines carry the ids that line() picks out.
  json approved(const std::vector<std::tuple<std::string, double, double>>& lines, const std::string& from = "") {
    json o = order(lines, "", from);
    Answer a = call("POST", "/inventory/purchase-orders/" + o["id"].get<std::string>() + "/approve");
    EXPECT_EQ(a.status, 200) << a.body;
    return a.data();
  }
  Answer receive(const json& o, const std::vector<json>& lines,
                 const std::optional<std::string>& paymentType = std::nullopt) {
    // The payment type is left out when it is not given, which is a case of its own: the bill then
    // becomes a CREDIT one. The status goes to the caller unchecked, since many receipts here are
    // meant to fail.
    json body = {{"lines", json(lines)}};
    if (paymentType) body["payment_type"] = *paymentType;
    return call("POST", "/inventory/purchase-orders/" + o["id"].get<std::string>() + "/receive", body);
  }
  // Builds one received line for the order's i-th line. Members such as batch_no, unit_cost or
  // expiry_date come in through extra; line_id and received_qty are set last and win over the same
  // names in it.
  static json line(const json& o, size_t i, double qty, json extra = json::object()) {
    extra["line_id"] = o["lines"][i]["id"];
    extra["received_qty"] = qty;
    return extra;
  }
  // Reads the item's overall stock from items, not the figure per location, which is kept in
  // item_location_stocks.
  double stock(const std::string& item) {
    return one("SELECT current_stock FROM items WHERE id = $1::uuid", item).get<double>(0);
  }
  // Creates a bill that must succeed, from defaults that the members of body replace. The defaults
  // name no payment type, so callers give it: CASH yields a paid bill, CREDIT with a due date an
  // open one.
  json bill(const json& body) {
    json b = {{"supplier_id", supplier}, {"bill_date", "2026-03-10"}, {"total_amount", 1000}};
    b.update(body);
    Answer a = call("POST", "/inventory/supplier-bills", b);
    EXPECT_EQ(a.status, 201) << a.body;
    return a.data();
  }
  // Runs n clients at once, each calling f(i); answers the statuses seen.
  std::map<int, int> parallel(int n, const std::function<Answer(int)>& f) {
    std::mutex mu;
    std::map<int, int> seen;
    std::vector<std::thread> clients;
    // The index is captured by value because the loop changes it while earlier threads may still
    // be reading it. The references stay valid because the threads are joined before this function
    // returns.
    for (int i = 0; i < n; ++i)
      clients.emplace_back([&, i] {
        // The request runs before the lock is taken. Holding the mutex around it would send the
        // requests one after another and the test would no longer exercise parallel work.
        Answer a = f(i);
        std::lock_guard lock(mu);
        // A status seen for the first time starts at 0. For the same reason a caller asking for a
        // status that did not occur reads 0.
        ++seen[a.status];
        // The map keeps only statuses, so the body of a server error is reported here, where it is
        // still at hand.
        if (a.status >= 500) ADD_FAILURE() << a.body;
      });
    // Joining first means that no thread still writes to the map when it is returned.
    for (auto& t : clients) t.join();
    return seen;
  }
};

// Works with two suppliers, the fixture's and the one made here, so the lists at the end hold one
// active supplier and two in all.
TEST_F(PurchasingApi, SuppliersAreTrimmedUniqueAndDeactivated) {
  Answer made = call("POST", "/inventory/suppliers",
                     {{"name", "  Ceylon Oils "}, {"contact_name", " Ann "}, {"contact_phone", " 077 "}});
  ASSERT_EQ(made.status, 201) << made.body;
  EXPECT_EQ(made.data()["name"], "Ceylon Oils");
  EXPECT_EQ(made.data()["contact_name"], "Ann");
  const std::string id = made.data()["id"];
  struct Case {
    const char* method;
    std::string path;
    json body;
    int status;
    std::string error;
  } cases[] = {
      {"POST", "/inventory/suppliers", {{"name", "Ceylon Oils"}}, 409, "supplier already exists"},
      {"POST", "/inventory/suppliers", {{"name", "   "}}, 400, "name is required"},
      {"POST", "/inventory/suppliers", {{"name", std::string(121, 'x')}}, 400,
       "invalid input: name must be at most 120 characters"},
      {"PUT", "/inventory/suppliers/" + id, {{"name", " "}}, 400, "invalid input: supplier name cannot be empty"},
      {"PUT", "/inventory/suppliers/" + id, {{"name", "Lanka Foods"}}, 409, "supplier already exists"},
      {"PUT", "/inventory/suppliers/" + newUuid(), {{"name", "X"}}, 404, "supplier not found"},
      {"DELETE", "/inventory/suppliers/" + newUuid(), nullptr, 404, "supplier not found"},
      {"DELETE", "/inventory/suppliers/abc", nullptr, 400, "invalid input: invalid uuid"},
  };
  // Each request is refused and changes nothing, so the cases do not depend on one another's
  // order.
  for (const auto& c : cases) {
    Answer a = call(c.method, c.path, c.body);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.path << " " << a.body;
    EXPECT_EQ(a.error(), c.error) << c.method << " " << c.path;
  }
  // Only the members given change.
  Answer updated = call("PUT", "/inventory/suppliers/" + id, {{"address", " 1 Galle Rd "}});
  ASSERT_EQ(updated.status, 200) << updated.body;
  EXPECT_EQ(updated.data()["address"], "1 Galle Rd");
  EXPECT_EQ(updated.data()["contact_phone"], "077");
  // The reply says deleted, yet the row stays: the plain list drops the supplier and
  // include_inactive=true still shows it.
  EXPECT_EQ(call("DELETE", "/inventory/suppliers/" + id).data(), json({{"status", "deleted"}}));
  Answer active = call("GET", "/inventory/suppliers");
  // ASSERT, because the next line indexes the first supplier and must not run on an empty list.
  ASSERT_EQ(active.data()["count"], 1);
  EXPECT_EQ(active.data()["suppliers"][0]["name"], "Lanka Foods");
  Answer all = call("GET", "/inventory/suppliers?include_inactive=true");
  EXPECT_EQ(all.data()["count"], 2);
  EXPECT_EQ(all.data()["suppliers"][0]["name"], "Ceylon Oils");  // by name
}

// Follows three orders: one with a generated number that is later approved, PO-7, and one with
// negative figures. The refused requests between them must add no row.
TEST_F(PurchasingApi, OrdersAreNumberedCheckedAndDecidedOnce) {
  // The database clock is read before and after the order, and the time in its number must lie
  // between the two. For PO-20260310-081500-0A1B2C, substr(3, 15) cuts out 20260310-081500. The
  // format has a fixed width with the largest unit first, so comparing text compares times.
  const std::string before = one("SELECT to_char(now() AT TIME ZONE 'UTC', 'YYYYMMDD-HH24MISS')").get<std::string>(0);
  json generated = order({{rice, 10, 100}});
  const std::string after = one("SELECT to_char(now() AT TIME ZONE 'UTC', 'YYYYMMDD-HH24MISS')").get<std::string>(0);
  const std::string number = generated["order_number"];
  ASSERT_TRUE(std::regex_match(number, std::regex(R"(PO-\d{8}-\d{6}-[0-9A-F]{6})"))) << number;
  EXPECT_GE(number.substr(3, 15), before);  // the UTC clock
  EXPECT_LE(number.substr(3, 15), after);
  EXPECT_EQ(generated["status"], "REQUESTED");
  EXPECT_EQ(generated["supplier"]["name"], "Lanka Foods");
  EXPECT_EQ(generated["lines"][0]["item"]["name"], "Rice");

  // The number is trimmed and put in capitals before it is stored, so a later PO-7 collides with
  // this one.
  EXPECT_EQ(order({{rice, 1, 1}}, "  po-7 ")["order_number"], "PO-7");
  json body = {{"supplier_id", supplier},
               {"destination_id", store},
               {"order_number", "PO-7"},
               {"lines", {{{"item_id", rice}, {"ordered_qty", 1}}}}};
  Answer dup = call("POST", "/inventory/purchase-orders", body);
  EXPECT_EQ(dup.status, 409);
  EXPECT_EQ(dup.error(), "purchase order number already exists");

  // Changes one member of a valid order and drops its number. With PO-7 still in the body, the
  // number alone would be a reason to refuse, and the error could not be traced to the changed
  // member.
  auto with = [&](const char* key, json value) {
    json b = body;
    b.erase("order_number");
    b[key] = std::move(value);
    return b;
  };
  // Neighbouring cases take different paths. A quantity of 0 counts as missing, while -2 is
  // present but not positive. 2027-02-30 has the form of a date but names no real day, while "next
  // week" fails on its form.
  struct Case {
    json body;
    std::string error;
  } cases[] = {
      {with("supplier_id", newUuid()), "invalid input: supplier_id names no supplier"},
      {with("destination_id", newUuid()), "invalid input: destination_id names no location"},
      {with("lines", {{{"item_id", newUuid()}, {"ordered_qty", 1}}}), "invalid input: item_id of a line names no item"},
      {with("lines", {{{"item_id", rice}, {"ordered_qty", -2}}}), "invalid input: ordered quantity must be positive"},
      {with("lines", {{{"item_id", rice}, {"ordered_qty", 0}}}), "lines[0].ordered_qty is required"},
      {with("lines", json::array()), "lines must hold at least one line"},
      {with("lines", {{{"item_id", rice}, {"ordered_qty", 1}, {"expiry_date", "2027-02-30"}}}),
       "invalid input: a date of the lines is not a valid date-time"},
      {with("lines", {{{"item_id", rice}, {"ordered_qty", 1}, {"expiry_date", "next week"}}}),
       "invalid input: lines[0].expiry_date must be an RFC 3339 date-time"},
  };
  for (const auto& c : cases) {
    Answer a = call("POST", "/inventory/purchase-orders", c.body);
    EXPECT_EQ(a.status, 400) << c.body << " " << a.body;
    EXPECT_EQ(a.error(), c.error) << c.body;
  }
  // The generated order and PO-7; neither the duplicate nor the refused cases left a row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM purchase_orders"), 2);

  // Negative costs and package figures become 0.
  json negative = with("lines", {{{"item_id", rice}, {"ordered_qty", 2}, {"unit_cost", -5}, {"pkg_qty", -1}}});
  Answer n = call("POST", "/inventory/purchase-orders", negative);
  ASSERT_EQ(n.status, 201) << n.body;
  EXPECT_EQ(n.data()["lines"][0]["unit_cost"], 0);
  EXPECT_EQ(n.data()["lines"][0]["pkg_qty"], 0);

  const std::string id = generated["id"];
  // The order is still REQUESTED, so even a quantity that fits must be refused.
  Answer early = receive(generated, {line(generated, 0, 1)});
  EXPECT_EQ(early.status, 400);
  EXPECT_EQ(early.error(), "invalid input: purchase order cannot be received from status REQUESTED");
  Answer ok = call("POST", "/inventory/purchase-orders/" + id + "/approve");
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.data()["status"], "APPROVED");
  EXPECT_EQ(ok.data()["approved_by"], user);
  Answer again = call("POST", "/inventory/purchase-orders/" + id + "/approve");
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.error(), "invalid input: purchase order cannot be approved from status APPROVED");
  Answer reject = call("POST", "/inventory/purchase-orders/" + id + "/reject");
  EXPECT_EQ(reject.error(), "invalid input: purchase order cannot be rejected from status APPROVED");
  EXPECT_EQ(call("POST", "/inventory/purchase-orders/" + newUuid() + "/approve").status, 404);
  Answer bad = call("GET", "/inventory/purchase-orders/abc");
  EXPECT_EQ(bad.status, 500);
  EXPECT_EQ(bad.error(), "failed to get purchase order");
  EXPECT_EQ(call("GET", "/inventory/purchase-orders/" + newUuid()).error(), "purchase order not found");

  // The list pages newest first, each order with its people and lines.
  json all = call("GET", "/inventory/purchase-orders").data()["purchase_orders"];
  // Newest first, the order with negative figures is at 0, PO-7 at 1 and the generated one at 2.
  // Only the last was approved, so only it has an approver's name. With limit=1 and offset=1 the
  // page is PO-7 again.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2]["id"], id);
  EXPECT_EQ(all[2]["approved_by_name"], "Buyer");
  EXPECT_EQ(all[0]["approved_by_name"], nullptr);
  json second = call("GET", "/inventory/purchase-orders?limit=1&offset=1").data()["purchase_orders"];
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0], all[1]);
  EXPECT_EQ(second[0]["lines"].size(), 1u);
}

// Takes one order through refused, partial and final receipts, and after each stage compares the
// reply with the stock, batch, movement and bill tables.
TEST_F(PurchasingApi, ReceiptsFillStockBatchesAndTheOrder) {
  json o = approved({{rice, 10, 120}, {oil, 5, 800}});
  // More than remains changes nothing at all.
  Answer over = receive(o, {line(o, 1, 2), line(o, 0, 11)});
  EXPECT_EQ(over.status, 400);
  EXPECT_EQ(over.error(), "invalid input: received quantity exceeds remaining quantity");
  // One line named twice is held to what its first use left.
  Answer twice = receive(o, {line(o, 0, 5), line(o, 0, 6)});
  EXPECT_EQ(twice.error(), "invalid input: received quantity exceeds remaining quantity");
  Answer foreign = receive(o, {{{"line_id", newUuid()}, {"received_qty", 1}}});
  EXPECT_EQ(foreign.error(), "invalid input: line not found in purchase order");
  EXPECT_EQ(stock(oil), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM inventory_batches"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM stock_movements"), 0);

  // Oil arrives in full and rice 4 of 10, so the order is only partly received with 6 of rice to
  // come.
  Answer first = receive(o, {line(o, 0, 4, {{"batch_no", " LOT-1 "}, {"unit_cost", 0}}), line(o, 1, 5)});
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.data()["status"], "PARTIAL_RECEIVED");
  const std::string grn = first.data()["grn_number"];
  EXPECT_TRUE(std::regex_match(grn, std::regex(R"(GRN-\d{8}-\d{6}-[0-9A-F]{6})"))) << grn;
  EXPECT_EQ(first.data()["lines"][0]["received_qty"], 4);
  EXPECT_EQ(stock(rice), 4);
  auto batch = one("SELECT batch_no, unit_cost, quantity_on_hand, supplier_id::text FROM inventory_batches "
                   "WHERE item_id = $1::uuid",
                   rice);
  EXPECT_EQ(batch.get<std::string>(0), "LOT-1");
  EXPECT_EQ(batch.get<double>(1), 120);  // unit_cost 0 takes the line's
  EXPECT_EQ(batch.get<double>(2), 4);
  EXPECT_EQ(batch.get<std::string>(3), supplier);
  // Without batch numbers anywhere, the lot is numbered from the batch count.
  EXPECT_EQ(one("SELECT batch_no FROM inventory_batches WHERE item_id = $1::uuid", oil).get<std::string>(0),
            "BCH-00002");
  // The item had no stock before this receipt, so the moving average equals the purchase cost of
  // 800.
  auto item = one("SELECT last_supplier_id::text, last_purchase_cost, moving_average_cost FROM items "
                  "WHERE id = $1::uuid",
                  oil);
  EXPECT_EQ(item.get<std::string>(0), supplier);
  EXPECT_EQ(item.get<double>(1), 800);
  EXPECT_EQ(item.get<double>(2), 800);
  // One movement for each received line, tied to the order and the store.
  EXPECT_EQ(count("SELECT COUNT(*) FROM stock_movements WHERE movement_type = 'PURCHASE' AND reference_id = $1::uuid "
                  "AND remarks = 'purchase order receiving' AND location_id = $2::uuid",
                  o["id"].get<std::string>(), store),
            2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM item_location_stocks WHERE location_id = $1::uuid AND current_stock > 0",
                  store),
            2);

  // The first receipt opened the bill; the second, at another cost, keeps its total.
  auto billTotal = [&] {
    return one("SELECT total_amount FROM supplier_bills WHERE purchase_order_id = $1::uuid",
               o["id"].get<std::string>())
        .get<double>(0);
  };
  EXPECT_EQ(billTotal(), 4480);  // 4 x 120 + 5 x 800
  // The remaining 6 of rice complete the order. The line takes the new cost of 130, while the bill
  // stays at 4480 and does not grow by 6 x 130 = 780. No batch number is given, so the line keeps
  // LOT-1, and the order keeps its first GRN number.
  Answer rest = receive(o, {line(o, 0, 6, {{"unit_cost", 130}})});
  ASSERT_EQ(rest.status, 200) << rest.body;
  EXPECT_EQ(rest.data()["status"], "RECEIVED");
  EXPECT_EQ(rest.data()["grn_number"], grn);
  EXPECT_EQ(rest.data()["lines"][0]["unit_cost"], 130);
  EXPECT_EQ(rest.data()["lines"][0]["batch_no"], "LOT-1");
  EXPECT_EQ(stock(rice), 10);
  EXPECT_EQ(billTotal(), 4480);
  EXPECT_EQ(count("SELECT COUNT(*) FROM supplier_bills"), 1);
  EXPECT_EQ(receive(o, {line(o, 0, 1)}).error(),
            "invalid input: purchase order cannot be received from status RECEIVED");

  // The list links the order to its bill and names its people.
  Answer list = call("GET", "/inventory/purchase-orders?search=" + grn.substr(0, 12) + "&limit=0");
  ASSERT_EQ(list.status, 200) << list.body;
  ASSERT_EQ(list.data()["count"], 1);
  json listed = list.data()["purchase_orders"][0];
  EXPECT_EQ(listed["linked_bill_number"], "SB-00001");
  EXPECT_EQ(listed["linked_bill_status"], "OPEN");
  EXPECT_EQ(listed["requested_by_name"], "Buyer");
  EXPECT_EQ(listed["approved_by_name"], "Buyer");
  EXPECT_EQ(listed["rejected_by_name"], nullptr);
  EXPECT_EQ(listed["lines"].size(), 2u);
  // The status filter ignores case, and the search below also finds the supplier's name in small
  // letters. An unknown location gives an empty list, whereas a malformed supplier id is an error.
  EXPECT_EQ(call("GET", "/inventory/purchase-orders?status=received&supplier_id=" + supplier).data()["count"], 1);
  EXPECT_EQ(call("GET", "/inventory/purchase-orders?search=lanka").data()["count"], 1);
  EXPECT_EQ(call("GET", "/inventory/purchase-orders?location_id=" + newUuid()).data()["count"], 0);
  EXPECT_EQ(call("GET", "/inventory/purchase-orders?supplier_id=x").error(), "invalid input: invalid supplier_id");
}

// The payment type is trimmed and put in capitals. CASH is booked to the cash account, CHEQUE and
// BANK_TRANSFER to the bank, and no type at all gives an open CREDIT bill without a payment.
TEST_F(PurchasingApi, TheFirstReceiptsBillIsPaidAsTheGoodsWere) {
  struct Case {
    std::optional<std::string> paymentType;
    std::string type, status, account;  // account "" for no payment
  } cases[] = {
      {" cash ", "CASH", "PAID", "CASH"},
      {std::nullopt, "CREDIT", "OPEN", ""},
      {"cheque", "CHEQUE", "PAID", "BANK"},
      {"BANK_TRANSFER", "BANK_TRANSFER", "PAID", "BANK"},
  };
  // The cases share one database and each adds an order, so the queries below select by order or
  // bill id. Each bill comes to 3 x 250.5 = 751.5.
  for (const auto& c : cases) {
    json o = approved({{rice, 3, 250.5}});
    Answer a = receive(o, {line(o, 0, 3)}, c.paymentType);
    ASSERT_EQ(a.status, 200) << a.body;
    auto b = one("SELECT id::text, bill_number, payment_type, status, total_amount, balance, notes FROM supplier_bills "
                 "WHERE purchase_order_id = $1::uuid",
                 o["id"].get<std::string>());
    const std::string billId = b.get<std::string>(0);
    EXPECT_TRUE(std::regex_match(b.get<std::string>(1), std::regex(R"(SB-\d{5})")));
    EXPECT_EQ(b.get<std::string>(2), c.type);
    EXPECT_EQ(b.get<std::string>(3), c.status);
    EXPECT_EQ(b.get<double>(4), 751.5);
    EXPECT_EQ(b.get<double>(5), c.account.empty() ? 751.5 : 0);
    EXPECT_EQ(b.get<std::string>(6), "Auto-created on GRN: " + a.data()["grn_number"].get<std::string>());
    // The join drops a payment that has no cashbook entry, so finding one row proves that both
    // were written and linked.
    auto payments = db.pool().exec(
        "SELECT p.amount, p.notes, p.payment_method, e.account_type, e.type, e.description, e.is_auto "
        "FROM supplier_payments p JOIN cashbook_entries e ON e.id = p.cashbook_entry_id WHERE p.bill_id = $1::uuid",
        billId);
    if (c.account.empty()) {
      EXPECT_EQ(payments.size(), 0);
      continue;
    }
    ASSERT_EQ(payments.size(), 1) << c.type;
    auto p = payments.front();
    EXPECT_EQ(p.get<double>(0), 751.5);
    EXPECT_EQ(p.get<std::string>(1), "Paid on receipt");
    EXPECT_EQ(p.get<std::string>(2), c.type);
    EXPECT_EQ(p.get<std::string>(3), c.account);
    EXPECT_EQ(p.get<std::string>(4), "EXPENSE");
    EXPECT_EQ(p.get<std::string>(5), "AP Payment on GRN: " + a.data()["grn_number"].get<std::string>() +
                                         " — Lanka Foods");
    EXPECT_TRUE(p.get<bool>(6));
  }
  // A payment type outside the four undoes the whole receipt.
  json o = approved({{rice, 3, 10}});
  // The four cases above have already received 3 each, so the stock is 12 here and not 0; the
  // refused receipt is compared with that.
  const double before = stock(rice);
  Answer bad = receive(o, {line(o, 0, 3)}, "bitcoin");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.error(), "invalid input: invalid payment_type");
  EXPECT_EQ(stock(rice), before);
  // Still APPROVED, so the order can be received again with a valid payment type.
  EXPECT_EQ(call("GET", "/inventory/purchase-orders/" + o["id"].get<std::string>()).data()["status"], "APPROVED");
}

// Uses three bills: one paid in cash at once, one credit bill paid in three parts, and one voided.
// The list checks at the end rely on exactly these three and on their dates.
TEST_F(PurchasingApi, BillsArePaidInPartsAndVoidedOnlyWhenUnpaid) {
  Answer noDue = call("POST", "/inventory/supplier-bills",
                      {{"supplier_id", supplier}, {"bill_date", "2026-03-10"}, {"total_amount", 1000},
                       {"payment_type", "credit"}});
  EXPECT_EQ(noDue.status, 400);
  EXPECT_EQ(noDue.error(), "invalid input: due_date is required for CREDIT payment type");

  // Paid in cash: paid at once, one entry on the bill date, in the cash account.
  json cash = bill({{"payment_type", "cash"}, {"supplier_invoice", " INV-9 "}});
  EXPECT_EQ(cash["status"], "PAID");
  EXPECT_EQ(cash["balance"], 0);
  ASSERT_EQ(cash["payments"].size(), 1u);
  EXPECT_EQ(cash["payments"][0]["amount"], 1000);
  EXPECT_EQ(cash["payments"][0]["notes"], "Paid on receipt");
  auto entry = one("SELECT to_char(entry_date, 'YYYY-MM-DD'), account_type, type, amount, description "
                   "FROM cashbook_entries WHERE id = $1::uuid",
                   cash["payments"][0]["cashbook_entry_id"].get<std::string>());
  EXPECT_EQ(entry.get<std::string>(0), "2026-03-10");
  EXPECT_EQ(entry.get<std::string>(1), "CASH");
  EXPECT_EQ(entry.get<std::string>(2), "EXPENSE");
  EXPECT_EQ(entry.get<double>(3), 1000);
  EXPECT_EQ(entry.get<std::string>(4), "AP Payment: Lanka Foods — INV-9");

  json credit = bill({{"payment_type", "CREDIT"}, {"due_date", "2026-04-10"}});
  EXPECT_EQ(credit["status"], "OPEN");
  EXPECT_EQ(credit["balance"], 1000);
  // A bill without payments omits the member altogether; it is not an empty list.
  EXPECT_FALSE(credit.contains("payments"));
  const std::string id = credit["id"];
  // Pays the credit bill, by cheque unless extra says otherwise, because update() lets the members
  // of extra win. The status is left to the caller, as overpayments go through here too.
  auto pay = [&](double amount, json extra = json::object()) {
    json body = {{"amount", amount}, {"payment_method", "cheque"}, {"payment_date", "2026-03-12"}};
    body.update(extra);
    return call("POST", "/inventory/supplier-bills/" + id + "/pay", body);
  };
  // Leaves 600 of the 1000. The bill had no supplier invoice yet, so the one sent with the payment
  // is stored on it and also ends the text of the cashbook entry.
  Answer part = pay(400, {{"supplier_invoice", "S-1"}, {"reference", "CHQ 77"}});
  ASSERT_EQ(part.status, 201) << part.body;
  EXPECT_EQ(part.data()["amount"], 400);
  auto partEntry = one("SELECT account_type, description, reference FROM cashbook_entries WHERE id = $1::uuid",
                       part.data()["cashbook_entry_id"].get<std::string>());
  EXPECT_EQ(partEntry.get<std::string>(0), "BANK");
  EXPECT_EQ(partEntry.get<std::string>(1), "AP Payment: Lanka Foods — S-1");
  EXPECT_EQ(partEntry.get<std::string>(2), "CHQ 77");
  json got = call("GET", "/inventory/supplier-bills/" + id).data();
  EXPECT_EQ(got["status"], "PARTIAL");
  EXPECT_EQ(got["balance"], 600);
  EXPECT_EQ(got["supplier_invoice"], "S-1");
  // The invoice is stored once.
  ASSERT_EQ(pay(1, {{"supplier_invoice", "S-2"}}).status, 201);
  EXPECT_EQ(call("GET", "/inventory/supplier-bills/" + id).data()["supplier_invoice"], "S-1");

  Answer over = pay(700);
  EXPECT_EQ(over.status, 400);
  EXPECT_EQ(over.error(), "invalid input: payment 700.00 exceeds outstanding balance 599.00");
  Answer refused = call("POST", "/inventory/supplier-bills/" + id + "/void");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.error(), "invalid input: cannot void a partially paid bill — reverse the payments first");
  ASSERT_EQ(pay(599.004).status, 201);  // rounds to the balance
  // 400 + 1 + 599 make up the 1000. Without rounding, 599.004 would have exceeded the balance.
  got = call("GET", "/inventory/supplier-bills/" + id).data();
  EXPECT_EQ(got["status"], "PAID");
  EXPECT_EQ(got["balance"], 0);
  EXPECT_EQ(got["payments"].size(), 3u);
  EXPECT_EQ(pay(1).error(), "invalid input: bill is already fully paid");
  EXPECT_EQ(call("POST", "/inventory/supplier-bills/" + id + "/void").error(),
            "invalid input: cannot void a paid bill");

  // Dated in February, unlike the other two bills, so that the order of the list and the date
  // range below can tell it apart.
  json open = bill({{"payment_type", "CREDIT"}, {"due_date", "2026-04-10"}, {"bill_date", "2026-02-01"}});
  const std::string openId = open["id"];
  Answer voided = call("POST", "/inventory/supplier-bills/" + openId + "/void");
  EXPECT_EQ(voided.status, 200);
  EXPECT_EQ(voided.data(), json({{"message", "bill voided"}}));
  EXPECT_EQ(call("POST", "/inventory/supplier-bills/" + openId + "/void").error(),
            "invalid input: bill is already voided");
  EXPECT_EQ(call("POST", "/inventory/supplier-bills/" + openId + "/pay",
                 {{"amount", 5}, {"payment_method", "CASH"}, {"payment_date", "2026-03-12"}})
                .error(),
            "invalid input: bill is voided");

  // Edits: a blank due date clears it; the status is not consulted.
  Answer patched = call("PATCH", "/inventory/supplier-bills/" + openId, {{"due_date", " "}, {"notes", " late "}});
  EXPECT_EQ(patched.data(), json({{"message", "bill updated"}}));
  got = call("GET", "/inventory/supplier-bills/" + openId).data();
  EXPECT_EQ(got["due_date"], nullptr);
  EXPECT_EQ(got["notes"], "late");

  // The list: newest bill date first; count on the page, total before it.
  Answer page = call("GET", "/inventory/supplier-bills?limit=2");
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_EQ(page.data()["count"], 2);
  EXPECT_EQ(page.data()["total"], 3);
  EXPECT_EQ(page.data()["bills"][0]["bill_date"], "2026-03-10T00:00:00Z");
  EXPECT_EQ(call("GET", "/inventory/supplier-bills?status=voided").data()["total"], 1);
  EXPECT_EQ(call("GET", "/inventory/supplier-bills?from=2026-03-01&to=2026-03-31").data()["total"], 2);
}

TEST_F(PurchasingApi, BillRequestsAreRefusedWithClearTexts) {
  // An order of a second supplier, approved but not received. Receiving it would open a bill and
  // spoil the count of 0 at the end.
  json other = approved({{rice, 1, 1}}, created("/inventory/suppliers", {{"name", "Other"}}));
  json base = {{"supplier_id", supplier}, {"bill_date", "2026-03-10"}, {"total_amount", 10}, {"payment_type", "CASH"}};
  // Replaces only the given members of a bill that would otherwise be accepted, so the error can
  // be put down to the change.
  auto with = [&](json change) {
    json b = base;
    b.update(change);
    return b;
  };
  // Some cases pin which check comes first. A payment type of gold, or CREDIT as the method of a
  // payment, answers 400 even for an unknown bill, so the body is checked before the bill is
  // looked up; with a valid body the same requests answer 404.
  struct Case {
    std::string method, path;
    json body;
    int status;
    std::string error;
  } cases[] = {
      {"POST", "/inventory/supplier-bills", with({{"supplier_id", newUuid()}}), 404, "supplier not found"},
      {"POST", "/inventory/supplier-bills", with({{"purchase_order_id", other["id"]}}), 400,
       "invalid input: purchase order belongs to another supplier"},
      {"POST", "/inventory/supplier-bills", with({{"payment_type", "card"}}), 400,
       "invalid input: payment_type must be CASH, BANK_TRANSFER, CHEQUE, or CREDIT"},
      {"POST", "/inventory/supplier-bills", with({{"total_amount", -1}}), 400,
       "invalid input: total_amount must be positive"},
      {"POST", "/inventory/supplier-bills", with({{"total_amount", 1e12}}), 400,
       "invalid input: total_amount is out of range"},
      {"POST", "/inventory/supplier-bills", with({{"bill_date", "2026-02-30"}}), 400,
       "invalid input: invalid bill_date (use YYYY-MM-DD)"},
      {"POST", "/inventory/supplier-bills", with({{"due_date", "10/04/2026"}}), 400,
       "invalid input: invalid due_date (use YYYY-MM-DD)"},
      {"GET", "/inventory/supplier-bills/" + newUuid(), nullptr, 404, "supplier bill not found"},
      {"GET", "/inventory/supplier-bills/abc", nullptr, 400, "invalid input: invalid uuid"},
      {"GET", "/inventory/supplier-bills?from=yesterday", nullptr, 400, "invalid input: invalid from date"},
      {"PATCH", "/inventory/supplier-bills/" + newUuid(), {{"notes", "x"}}, 404, "supplier bill not found"},
      {"PATCH", "/inventory/supplier-bills/" + newUuid(), {{"payment_type", "gold"}}, 400,
       "invalid input: invalid payment_type"},
      {"POST", "/inventory/supplier-bills/" + newUuid() + "/pay",
       {{"amount", 1}, {"payment_method", "CASH"}, {"payment_date", "2026-03-10"}}, 404, "supplier bill not found"},
      {"POST", "/inventory/supplier-bills/" + newUuid() + "/pay",
       {{"amount", 1}, {"payment_method", "CREDIT"}, {"payment_date", "2026-03-10"}}, 400,
       "invalid input: payment_method must be CASH, BANK_TRANSFER, or CHEQUE"},
      {"POST", "/inventory/supplier-bills/" + newUuid() + "/void", nullptr, 404, "supplier bill not found"},
  };
  for (const auto& c : cases) {
    Answer a = call(c.method, c.path, c.body);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.path << " " << c.body << " " << a.body;
    EXPECT_EQ(a.error(), c.error) << c.method << " " << c.path << " " << c.body;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM supplier_bills"), 0);
}

// Makes the database refuse the payment and checks that nothing written in the same request stays
// behind, first for a bill entered directly and then for a receipt.
TEST_F(PurchasingApi, AFailedAutoPaymentLeavesNoBill) {
  db.pool().exec(
      "CREATE FUNCTION refuse_payment() RETURNS trigger LANGUAGE plpgsql AS "
      "$$ BEGIN RAISE EXCEPTION 'payments are switched off'; END $$");
  // The trigger fires before each insert into supplier_payments and raises, which fails the
  // statement and aborts its transaction.
  db.pool().exec("CREATE TRIGGER refuse_payment BEFORE INSERT ON supplier_payments "
                 "FOR EACH ROW EXECUTE FUNCTION refuse_payment()");
  Answer a = call("POST", "/inventory/supplier-bills",
                  {{"supplier_id", supplier}, {"bill_date", "2026-03-10"}, {"total_amount", 50},
                   {"payment_type", "CASH"}});
  EXPECT_EQ(a.status, 500);
  // The caller gets a general text; the trigger's own message does not appear in the error.
  EXPECT_EQ(a.error(), "failed to create supplier bill");
  json o = approved({{rice, 2, 5}});
  // CASH matters here, because a receipt on credit makes no payment and would not reach the
  // trigger.
  EXPECT_EQ(receive(o, {line(o, 0, 2)}, "CASH").status, 500);
  // The bill, its cashbook entry and the received stock must all be gone, not just the payment
  // that failed.
  EXPECT_EQ(count("SELECT COUNT(*) FROM supplier_bills"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM cashbook_entries WHERE is_auto"), 0);
  EXPECT_EQ(stock(rice), 0);
  // Once payments work again, the same request makes one bill.
  db.pool().exec("DROP TRIGGER refuse_payment ON supplier_payments");
  // The number is still the first one, so the failed attempts used up none. A plain PostgreSQL
  // sequence would not pass this, since its values are not returned on rollback.
  EXPECT_EQ(bill({{"payment_type", "CASH"}, {"total_amount", 50}})["bill_number"], "SB-00001");
}

// The receipts and payments compete for the same item rows, bills and number series. Duplicate
// numbers, lost updates and server errors would each show in the counts at the end.
TEST_F(PurchasingApi, ParallelReceiptsAndPaymentsDrawDistinctNumbers) {
  constexpr int kOrders = 6;
  std::vector<json> orders;
  // The orders are placed and approved one by one beforehand, so only the receipts run in
  // parallel. All of them receive both items, which makes them meet on the same two stock figures.
  for (int i = 0; i < kOrders; ++i) orders.push_back(approved({{rice, 2, 10}, {oil, 1, 20}}));
  auto seen = parallel(kOrders, [&](int i) {
    const json& o = orders[i];
    // Both types pay at once but book to different accounts, so entries for cash and bank are
    // numbered at the same time.
    return receive(o, {line(o, 0, 2), line(o, 1, 1)}, i % 2 ? "CASH" : "CHEQUE");
  });
  EXPECT_EQ(seen[200], kOrders);
  std::vector<std::string> bills;
  for (int i = 0; i < 4; ++i) bills.push_back(bill({{"payment_type", "CREDIT"}, {"due_date", "2026-04-01"}})["id"]);
  // Eight clients share four bills, so i % 4 sends two of them to each: clients 1 and 5 both pay
  // the second bill.
  seen = parallel(8, [&](int i) {
    return call("POST", "/inventory/supplier-bills/" + bills[i % 4] + "/pay",
                {{"amount", 100}, {"payment_method", "CASH"}, {"payment_date", "2026-03-11"}});
  });
  EXPECT_EQ(seen[201], 8);
  // One bill for each of the 6 receipts and the 4 made by hand give 10 distinct numbers.
  EXPECT_EQ(count("SELECT COUNT(DISTINCT bill_number) FROM supplier_bills"), kOrders + 4);
  EXPECT_EQ(count("SELECT COUNT(DISTINCT entry_number) FROM cashbook_entries"),
            count("SELECT COUNT(*) FROM cashbook_entries"));
  // 6 payments made on receipt and 8 made by the clients.
  EXPECT_EQ(count("SELECT COUNT(*) FROM supplier_payments"), kOrders + 8);
  // Each order brings one lot of rice and one of oil, so 12 distinct batch numbers are due across
  // both items.
  EXPECT_EQ(count("SELECT COUNT(DISTINCT batch_no) FROM inventory_batches"), 2 * kOrders);
  EXPECT_EQ(stock(rice), 2 * kOrders);
  // Two payments of 100 must both count, 1000 - 200 = 800. Had one overwritten the other, a bill
  // would show 900.
  EXPECT_EQ(count("SELECT COUNT(*) FROM supplier_bills WHERE status = 'PARTIAL' AND balance = 800"), 4);
}

// The same fixture in the zone of Colombo, five and a half hours ahead of UTC. The zone has to go
// through the constructor, because the server is built there and a setting made in the test body
// would come after it.
struct ColomboPurchasing : PurchasingApi {
  ColomboPurchasing() : PurchasingApi("Asia/Colombo") {}
};

// Checks that a date without an offset is read in the hotel's zone, that one with an offset keeps
// its instant, and that the bill and its payment are dated by the hotel's calendar.
TEST_F(ColomboPurchasing, DatesWithoutAZoneAndTheBillsDayAreTheHotels) {
  json body = {{"supplier_id", supplier},
               {"destination_id", store},
               {"lines",
                {{{"item_id", rice}, {"ordered_qty", 1}, {"expiry_date", "2027-01-31"},
                  {"manufacture_date", "2026-12-01T08:00:00+00:00"}}}}};
  Answer made = call("POST", "/inventory/purchase-orders", body);
  ASSERT_EQ(made.status, 201) << made.body;
  EXPECT_EQ(made.data()["lines"][0]["expiry_date"], "2027-01-30T18:30:00Z");  // Colombo's midnight
  EXPECT_EQ(made.data()["lines"][0]["manufacture_date"], "2026-12-01T08:00:00Z");
  json o = call("POST", "/inventory/purchase-orders/" + made.data()["id"].get<std::string>() + "/approve").data();
  // 06:00 in Colombo is 00:30 UTC. The date given on receipt, not the one on the order, ends up on
  // the batch. Paying in cash also creates the payment whose date is checked below.
  ASSERT_EQ(receive(o, {line(o, 0, 1, {{"expiry_date", "2027-02-01T06:00"}})}, "CASH").status, 200);
  // Comparing instants inside the database keeps the result independent of the session's zone and
  // of how a timestamp is printed.
  EXPECT_EQ(one("SELECT expiry_date = '2027-02-01T00:30:00Z'::timestamptz FROM inventory_batches").get<bool>(0),
            true);
  // From 18:30 UTC on, Colombo is already in the next day, so a bill dated by UTC would fail here
  // during those hours.
  const std::string today =
      one("SELECT to_char((now() AT TIME ZONE 'Asia/Colombo')::date, 'YYYY-MM-DD')").get<std::string>(0);
  EXPECT_EQ(one("SELECT to_char(bill_date, 'YYYY-MM-DD') FROM supplier_bills").get<std::string>(0), today);
  EXPECT_EQ(one("SELECT to_char(payment_date, 'YYYY-MM-DD') FROM supplier_payments").get<std::string>(0), today);
}

}  // namespace
}  // namespace tovrel
