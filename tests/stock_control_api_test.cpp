// Requisitions, adjustment tickets and replenishment suggestions over HTTP
// against the assembled server and a real database: who may call what, the
// statuses and texts of the routes, and a requisition's way from request to
// fulfilment.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/random.h"
#include "config/settings.h"
#include "security/token_manager.h"
#include "support/http_client.h"
#include "support/pg_harness.h"
#include "support/running_server.h"

namespace tovrel {
namespace {

using nlohmann::json;

// Drives requisitions, adjustment tickets and replenishment suggestions over HTTP, each test on
// its own database. The fixture has to store its settings and user before it starts the server,
// because the locations, the item and the opening stock are then created through the API itself.
// Each role is a token with a single permission, and call() sends a request with the one it is
// given. The tests share a starting stock of 3 kg of rice in the store, and their refusals and
// suggested quantities follow from that number.
struct StockControlApi : ::testing::Test {
  testing::TestDatabase db;
  std::unique_ptr<testing::RunningServer> server;
  // The secret has to equal the JWT_SECRET set in the constructor, or the server would reject
  // every token.
  security::TokenManager tokens{"stock-control-secret", std::chrono::hours(1)};
  // All five tokens carry this one id, so approvals and requests are recorded under the same
  // person; only the permissions tell the roles apart.
  uint64_t user = 0;
  std::string manager, requester, approver, adjuster, reviewer;  // bearer tokens
  // Ids taken from the replies in the constructor, sent back in paths and bodies.
  std::string store, kitchen, rice;

  StockControlApi() {
    config::setInProcess("DATABASE_URL", db.url());
    config::setInProcess("JWT_SECRET", "stock-control-secret");
    config::setInProcess("JWT_ACCESS_TOKEN_TTL", "");
    // Inserted with SQL because the tokens need the user's id before any request can be made.
    user = db.pool()
               .exec("INSERT INTO users (email, name, password_hash) VALUES ('store@hotel.lk', 'Store', 'x') RETURNING id")
               .front()
               .get<uint64_t>(0);
    app::Options opts;
    // High enough that setup and the long case table are not throttled.
    opts.RateLimit = 1000000;
    server = std::make_unique<testing::RunningServer>(opts);
    auto token = [&](std::vector<std::string> perms) { return tokens.Generate(user, "store@hotel.lk", false, perms); };
    manager = token({"inventory:items:manage"});
    requester = token({"inventory:requisitions:manage"});
    approver = token({"inventory:requisitions:approve"});
    adjuster = token({"inventory:stock:adjust"});
    reviewer = token({"inventory:stock:approve"});
    // If the reply's data has no id, value() leaves an empty string. gtest's ASSERTs cannot be
    // used in a constructor, so each test checks `rice` first instead.
    store = call("POST", "/inventory/locations", {{"code", "store"}, {"name", "Store"}, {"type", "store"}}, manager)
                .data()
                .value("id", "");
    kitchen = call("POST", "/inventory/locations", {{"code", "kitchen"}, {"name", "Kitchen"}, {"type", "dept"}}, manager)
                  .data()
                  .value("id", "");
    rice = call("POST", "/inventory/items", {{"name", "Rice"}, {"unit_type", "kg"}}, manager).data().value("id", "");
    // The stock the tests count on: taking 4 or 5 is refused, taking 3 succeeds.
    call("PUT", "/inventory/location-stocks", {{"item_id", rice}, {"location_id", store}, {"current_stock", 3}}, manager);
  }
  struct Answer {
    int status;
    json body;
    json data() const { return body["data"]; }
    // Gives "" when there are no errors, otherwise the first text.
    std::string error() const { return body["errors"].empty() ? "" : body["errors"][0].get<std::string>(); }
  };
  // There is no default token here: each call states its role. A null body sends neither body nor
  // Content-Type, while json::object() sends "{}".
  Answer call(const std::string& method, const std::string& path, const json& body, const std::string& token) {
    http::Headers h;
    h.add("Authorization", "Bearer " + token);
    if (!body.is_null()) h.add("Content-Type", "application/json");
    auto res = http::fetch("127.0.0.1", server->p, method, "/api/v1" + path, h, body.is_null() ? "" : body.dump());
    return {res.status, json::parse(res.body)};
  }
};

TEST_F(StockControlApi, ARequisitionGoesFromRequestToFulfilmentThroughItsRoutes) {
  ASSERT_FALSE(rice.empty());
  // Asks for 4 with only 3 in stock. That is allowed, since stock is checked when goods are handed
  // over and not when they are requested.
  Answer made = call("POST", "/inventory/requisitions",
                     {{"from_location_id", store}, {"to_location_id", kitchen}, {"notes", " lunch "},
                      {"lines", {{{"item_id", rice}, {"requested_qty", 4}}}}},
                     requester);
  ASSERT_EQ(made.status, 201) << made.body;
  json q = made.data();
  EXPECT_EQ(q["status"], "PENDING");
  // Notes are trimmed on the way in, and the location code sent as "store" comes back in upper
  // case.
  EXPECT_EQ(q["notes"], "lunch");
  EXPECT_EQ(q["from_location"]["code"], "STORE");
  EXPECT_EQ(q["lines"][0]["item"]["name"], "Rice");
  // A line has an id of its own, apart from the item's, and fulfilment addresses lines by it.
  const std::string id = q["id"], line = q["lines"][0]["id"];

  // Only approvers approve; the requester may not.
  EXPECT_EQ(call("POST", "/inventory/requisitions/" + id + "/approve", nullptr, requester).status, 403);
  Answer approved = call("POST", "/inventory/requisitions/" + id + "/approve", nullptr, approver);
  ASSERT_EQ(approved.status, 200) << approved.body;
  EXPECT_EQ(approved.data()["approved_by"], user);

  // 4 is more than the 3 in the store. The refusal changes nothing, so the same requisition can be
  // tried again right after. Fulfilling takes the requester's permission, not the approver's.
  Answer shortOf = call("POST", "/inventory/requisitions/" + id + "/fulfil",
                        {{"lines", {{{"line_id", line}, {"fulfilled_qty", 4}}}}}, requester);
  EXPECT_EQ(shortOf.status, 409);
  EXPECT_EQ(shortOf.error(), "insufficient stock in source location");
  // Handing over 3 of the 4 requested still closes the requisition as FULFILLED, with the real
  // quantity kept on the line.
  Answer done = call("POST", "/inventory/requisitions/" + id + "/fulfil",
                     {{"lines", {{{"line_id", line}, {"fulfilled_qty", 3}}}}}, requester);
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(done.data()["status"], "FULFILLED");
  EXPECT_EQ(done.data()["lines"][0]["fulfilled_qty"], 3);

  // The status filter accepts lower case, and the location filter matches the kitchen although it
  // is the receiving side.
  Answer listed = call("GET", "/inventory/requisitions?status=fulfilled&location_id=" + kitchen, nullptr, approver);
  ASSERT_EQ(listed.status, 200);
  EXPECT_EQ(listed.data()["count"], 1);
  EXPECT_EQ(listed.data()["requisitions"][0]["id"], id);
}

TEST_F(StockControlApi, RoutesAnswerWithTheirTextsAndStatuses) {
  ASSERT_FALSE(rice.empty());
  // A well-formed id that no row has. It passes the id check and leads to 404, where "abc" stops
  // at 400. As a location inside a body it is bad input, so 400 again.
  const std::string nobody = newUuid();
  // An empty error means that only the status is compared. The approver's "{}" gets 403 and not a
  // complaint about missing fields, so permissions are checked before the body. A requested_qty of
  // 0 is reported as missing.
  struct Case {
    const char* method;
    std::string path;
    json body;
    std::string token;
    int status;
    std::string error;
  } cases[] = {
      {"GET", "/inventory/requisitions/abc", nullptr, approver, 400, "invalid requisition id"},
      {"GET", "/inventory/requisitions/" + nobody, nullptr, approver, 404, "requisition not found"},
      {"POST", "/inventory/requisitions/abc/approve", nullptr, approver, 400, "invalid requisition id"},
      {"POST", "/inventory/requisitions/" + nobody + "/reject", nullptr, approver, 404, "requisition not found"},
      {"GET", "/inventory/requisitions?offset=-1", nullptr, requester, 400, "invalid input: invalid pagination"},
      {"POST", "/inventory/requisitions",
       {{"from_location_id", store}, {"to_location_id", nobody}, {"lines", {{{"item_id", rice}, {"requested_qty", 1}}}}},
       requester, 400, "invalid input: unknown location or item"},
      {"POST", "/inventory/requisitions", {{"from_location_id", store}, {"to_location_id", kitchen}}, requester, 400,
       "lines is required"},
      {"POST", "/inventory/requisitions",
       {{"from_location_id", store}, {"to_location_id", kitchen}, {"lines", {{{"item_id", rice}, {"requested_qty", 0}}}}},
       requester, 400, "lines[0].requested_qty is required"},
      {"POST", "/inventory/requisitions", json::object(), approver, 403, ""},
      {"POST", "/inventory/adjustment-tickets", {{"item_id", rice}, {"quantity_change", 1}, {"reason", "lost"}},
       adjuster, 400, "invalid input: unsupported adjustment reason"},
      {"GET", "/inventory/adjustment-tickets?status=done", nullptr, adjuster, 400,
       "invalid input: unsupported adjustment status"},
      {"POST", "/inventory/adjustment-tickets/" + nobody + "/review", {{"approve", true}}, reviewer, 404,
       "adjustment ticket not found"},
      {"POST", "/inventory/adjustment-tickets/" + nobody + "/review", {{"approve", true}}, adjuster, 403, ""},
      {"GET", "/inventory/replenishment/suggestions?location_id=bar", nullptr, manager, 400, "invalid input: invalid uuid"},
      {"GET", "/inventory/replenishment/suggestions", nullptr, adjuster, 403, ""},
  };
  for (const auto& c : cases) {
    Answer a = call(c.method, c.path, c.body, c.token);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.path << " " << a.body;
    // The refusals for lack of permission leave their text open, so changing that wording does not
    // break this test.
    if (!c.error.empty()) {
      EXPECT_EQ(a.error(), c.error) << c.method << " " << c.path;
    }
  }
}

TEST_F(StockControlApi, ATicketIsFiledListedAndReviewed) {
  ASSERT_FALSE(rice.empty());
  // Filing 5 lost out of 3 is accepted: a ticket is only a claim, and stock is compared when it is
  // approved.
  Answer filed = call("POST", "/inventory/adjustment-tickets",
                      {{"item_id", rice}, {"location_id", store}, {"quantity_change", -5}, {"reason", "theft"}}, adjuster);
  ASSERT_EQ(filed.status, 201) << filed.body;
  const std::string id = filed.data()["id"];
  // Approval would take the stock to 3 - 5 = -2, so it is refused. The ticket stays undecided,
  // which is why the rejection below still works.
  Answer refused = call("POST", "/inventory/adjustment-tickets/" + id + "/review", {{"approve", true}}, reviewer);
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.error(), "insufficient stock");
  // A rejection needs no stock, so the same ticket goes through. The comment is stored trimmed.
  Answer rejected = call("POST", "/inventory/adjustment-tickets/" + id + "/review",
                         {{"approve", false}, {"approval_comment", " found it "}}, reviewer);
  ASSERT_EQ(rejected.status, 200) << rejected.body;
  EXPECT_EQ(rejected.data()["status"], "REJECTED");
  EXPECT_EQ(rejected.data()["approval_comment"], "found it");
  // A ticket is decided once. After the rejection an approval is bad input (400), not the stock
  // conflict seen before.
  Answer again = call("POST", "/inventory/adjustment-tickets/" + id + "/review", {{"approve", true}}, reviewer);
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.error(), "invalid input: adjustment ticket already processed");

  Answer listed = call("GET", "/inventory/adjustment-tickets?status=rejected", nullptr, adjuster);
  ASSERT_EQ(listed.status, 200);
  EXPECT_EQ(listed.data()["count"], 1);
  EXPECT_EQ(listed.data()["tickets"][0]["item_name"], "Rice");
  // This is the name of the user who filed the ticket, which merely looks like that of the
  // location.
  EXPECT_EQ(listed.data()["tickets"][0]["requested_by_name"], "Store");

  // Only the par level is sent, and the current stock stays at 3, so the suggestion below is 10 -
  // 3 = 7. It would differ if the rejected ticket had touched the stock.
  call("PUT", "/inventory/location-stocks", {{"item_id", rice}, {"location_id", store}, {"par_level", 10}}, manager);
  // A limit that is not a number is tolerated here, unlike the negative offset of the requisition
  // list, which answers 400.
  Answer suggested = call("GET", "/inventory/replenishment/suggestions?limit=abc", nullptr, manager);
  ASSERT_EQ(suggested.status, 200) << suggested.body;
  EXPECT_EQ(suggested.data()["count"], 1);
  EXPECT_EQ(suggested.data()["suggestions"][0]["suggested_qty"], 7);
  EXPECT_EQ(suggested.data()["suggestions"][0]["location_code"], "STORE");
}

}  // namespace
}  // namespace tovrel
