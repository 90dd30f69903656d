// First-run setup over a real socket, with the real identity service on a real
// database: the local-only guard, the validation texts and their order, the
// result, the refusal of a second setup, and client mode.
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "support/http_client.h"
#include "http/server.h"
#include "middleware/pipeline.h"
#include "security/token_manager.h"
#include "setup/handler.h"
#include "support/pg_harness.h"

namespace tovrel::setup {
namespace {

using nlohmann::json;
using testing::TestDatabase;

struct Answer {
  int status;
  json body;
};

// One complete server for a test, with its own database, identity service and router. Without
// hooks it behaves as a server running without the launcher.
struct SetupServer {
  explicit SetupServer(std::shared_ptr<const ClientMode> hooks = nullptr) {
    identity = std::make_shared<auth::Service>(
        db.sharedPool(),
        [this](uint64_t uid, const std::string& email, bool pcr, const std::vector<std::string>& perms) {
          return tokens.Generate(uid, email, pcr, perms);
        },
        std::chrono::hours(168));
    auto svc = std::make_shared<Service>(
        identity,
        [this](const std::string& name) {
          // Read at each save, so a test can make one setup fail and let the next succeed on the
          // same server.
          if (failSave) throw Error("disk full");
          // An UPDATE changes nothing when the row is missing, which is why the constructor
          // inserts row 1 before the server starts.
          db.pool().exec("UPDATE business_settings SET business_name = $1 WHERE id = 1", name);
          savedNames.push_back(name);
        },
        "BK-1234");
    // The envelope gives answers the "data" and "message" members that the tests read.
    router.use(middleware::Envelope());
    router.noRoute([](http::Context& c) { c.res.error(404, "route not found"); });
    // The test's stand-in for the desktop's "made on this computer" test.
    Handler(svc, std::move(hooks)).RegisterRoutes(router.group("/api/v1/setup", {LocalOnly([](const http::Request& r) {
      // Requests count as local unless call() marks them with this header, since all of them
      // really come over the loopback address.
      return r.headers.get("X-Test-Computer") != "lan";
    })}));
    db.pool().exec("INSERT INTO business_settings (id, business_name) VALUES (1, 'Hotel') ON CONFLICT DO NOTHING");
    http::ServerOptions o;
    // Port 0 lets the system pick a free port; call() asks the server for the one it got.
    o.addr = "127.0.0.1:0";
    o.handler = [this](http::Request& q, http::Response& s) { router.serve(q, s); };
    server = std::make_unique<http::Server>(o);
    server->Start();
  }
  // Stops the server while the router, database and identity service that its requests use still
  // exist.
  ~SetupServer() { server->Shutdown(std::chrono::seconds(2)); }

  Answer call(std::string_view method, std::string_view path, const json& body = nullptr,
              bool fromLan = false) {
    http::Headers h;
    if (fromLan) h.set("X-Test-Computer", "lan");
    h.set("Content-Type", "application/json");
    // A null body is sent as an empty one, not as the text "null".
    auto r = http::fetch("127.0.0.1", server->port(), method, path, h, body.is_null() ? "" : body.dump());
    // Throws when the answer is not JSON, so a route that bypasses the envelope fails the test.
    return {r.status, json::parse(r.body)};
  }
  int64_t users() { return identity->CountUsers(); }

  TestDatabase db;
  security::TokenManager tokens{"setup-test-secret", std::chrono::minutes(15)};
  std::shared_ptr<auth::Service> identity;
  std::vector<std::string> savedNames;
  bool failSave = false;
  http::Router router;
  std::unique_ptr<http::Server> server;
};

// The defaults form a setup that passes every check, so a test changes only the field it is about.
// The phone is left out because it is optional.
json setupBody(std::string hotel = "Lagoon View", std::string name = "Owner", std::string email = "owner@lagoon.lk",
               std::string password = "owner-pass") {
  return {{"hotel_name", hotel}, {"admin", {{"name", name}, {"email", email}, {"password", password}}}};
}

TEST(Setup, RefusesRequestsFromOtherComputers) {
  SetupServer s;
  struct Route {
    const char* method;
    const char* path;
  } routes[] = {{"GET", "/api/v1/setup/status"},
                {"POST", "/api/v1/setup"},
                {"GET", "/api/v1/setup/main-computers"},
                {"POST", "/api/v1/setup/client-mode"}};
  for (const auto& r : routes) {
    // The body is a valid setup, so only the guard can be what stops the POST; the counts below
    // confirm that nothing ran behind the 403.
    auto a = s.call(r.method, r.path, setupBody(), true);
    EXPECT_EQ(a.status, 403) << r.path;
    EXPECT_EQ(a.body["message"], "setup is only available on the main computer") << r.path;
  }
  EXPECT_EQ(s.users(), 0);
  EXPECT_TRUE(s.savedNames.empty());
}

// The messages without "invalid input: " come from the handler's binding, the others from the
// service. An empty hotel name is caught by the first, a blank one by the second.
TEST(Setup, ValidationTextsInOrderAndNothingChanges) {
  SetupServer s;
  struct Case {
    json body;
    int status;
    std::string message;
  } cases[] = {
      {json::object(), 400, "hotel_name is required"},
      {{{"hotel_name", "X"}}, 400, "admin is required"},
      {{{"hotel_name", 5}, {"admin", json::object()}}, 400, "hotel_name must be text"},
      {setupBody("   "), 400, "invalid input: hotel name must be 1–150 characters"},
      {setupBody(std::string(151, 'a')), 400, "invalid input: hotel name must be 1–150 characters"},
      {setupBody(std::string(76 * 2, '\0')), 0, ""},  // replaced below: 76 two-byte characters
      // Every field wrong: the hotel name is reported first, then the admin's name...
      {setupBody("", " ", "nobody", "short"), 400, "hotel_name is required"},
      {setupBody("  ", " ", "nobody", "short"), 400, "invalid input: hotel name must be 1–150 characters"},
      {setupBody("H", " ", "nobody", "short"), 400, "invalid input: admin name is required"},
      {setupBody("H", "Owner", " nobody ", "short"), 400,
       "invalid input: enter an email address (it is your login and need not be real)"},
      {setupBody("H", "Owner", "a@b", "seven77"), 400, "invalid input: password must be at least 8 characters"},
      {setupBody("H", "Owner", "a@b", " eight888 "), 400, "invalid input: password must not begin or end with a blank"},
  };
  std::string twoByte;
  // Each "é" takes two bytes in UTF-8, so 76 of them make 152 bytes: over the limit of 150, which
  // counts bytes, though only 76 characters.
  for (int i = 0; i < 76; ++i) twoByte += "é";
  // Index 5 is the placeholder in the table above; a case inserted before it shifts the index.
  cases[5] = {setupBody(twoByte), 400, "invalid input: hotel name must be 1–150 characters"};
  for (const auto& c : cases) {
    auto a = s.call("POST", "/api/v1/setup", c.body);
    EXPECT_EQ(a.status, c.status) << c.body.dump();
    EXPECT_EQ(a.body["message"], c.message) << c.body.dump();
  }
  // No refused body got as far as saving the name or creating an account.
  EXPECT_EQ(s.users(), 0);
  EXPECT_TRUE(s.savedNames.empty());
}

TEST(Setup, CreatesTheHotelOnceAndLogsTheAdministratorIn) {
  SetupServer s;
  auto st = s.call("GET", "/api/v1/setup/status");
  EXPECT_EQ(st.status, 200);
  EXPECT_EQ(st.body["data"], (json{{"setup_complete", false}, {"client_mode_available", false}}));

  // 150 bytes of hotel name and a password of exactly 8 are the limits that pass.
  std::string hotel = "  " + std::string(150, 'h') + " ";
  // The blanks around the hotel name are cut before it is measured: 153 bytes arrive and 150
  // remain, which just passes.
  auto a = s.call("POST", "/api/v1/setup", setupBody(hotel, " Owner ", " Owner@Lagoon.LK ", "eight888"));
  ASSERT_EQ(a.status, 200) << a.body.dump();
  const json& r = a.body["data"];
  EXPECT_EQ(r["backup_key"], "BK-1234");
  // Six groups of four, joined by hyphens. The letters I, L and O and the digits 0 and 1 are not
  // allowed.
  EXPECT_TRUE(std::regex_match(r["recovery_key"].get<std::string>(),
                               std::regex("[A-HJKMNP-Z2-9]{4}(-[A-HJKMNP-Z2-9]{4}){5}")));
  // Exactly one save, with the trimmed name.
  EXPECT_EQ(s.savedNames, std::vector<std::string>{std::string(150, 'h')});

  // The access token is the new administrator's, with the administrator's rights.
  auto claims = s.tokens.Parse(r["access_token"].get<std::string>());
  EXPECT_EQ(claims.email, "owner@lagoon.lk");
  EXPECT_FALSE(claims.passwordChangeRequired);
  EXPECT_NE(std::find(claims.permissions.begin(), claims.permissions.end(), "users:create"), claims.permissions.end());
  EXPECT_EQ(s.identity->RefreshAccessToken(r["refresh_token"]).user.email, "owner@lagoon.lk");
  // Must come before the recovery below, which is given a different password.
  EXPECT_NO_THROW(s.identity->Login("owner@lagoon.lk", "eight888"));
  // The recovery key works: it is the one stored for the account.
  EXPECT_NO_THROW(s.identity->RecoverWithKey("owner@lagoon.lk", r["recovery_key"], "another-pass"));

  EXPECT_EQ(s.call("GET", "/api/v1/setup/status").body["data"]["setup_complete"], true);
  // Every field is valid, so the 409 can only come from the existing user and not from a check of
  // the fields.
  auto again = s.call("POST", "/api/v1/setup", setupBody("Other", "X", "x@y.z", "password9"));
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body["message"], "setup is already complete");
  EXPECT_EQ(s.users(), 1);

  // Every hotel user deleted: setup opens again.
  s.db.pool().exec("UPDATE users SET deleted_at = now()");
  // Only the deletion mark was set and the row remains, so the user count must leave out marked
  // rows.
  EXPECT_EQ(s.call("GET", "/api/v1/setup/status").body["data"]["setup_complete"], false);
}

// Both requests may pass validation together; the count taken under the setup lock decides. The
// first finds 0 users and creates one, the second then finds 1 and is refused.
TEST(Setup, TwoSimultaneousSetupsMakeOneHotel) {
  SetupServer s;
  std::atomic<int> ok{0}, refused{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 2; ++i) {
    // i is captured by value, as the loop changes it while the threads run. The different
    // addresses rule out a refusal caused by a duplicate email.
    ts.emplace_back([&, i] {
      auto a = s.call("POST", "/api/v1/setup", setupBody("Hotel " + std::to_string(i), "Owner",
                                                         "owner" + std::to_string(i) + "@lagoon.lk"));
      if (a.status == 200) ++ok;
      // Any other failure raises neither counter, so the expectations below would show it.
      if (a.status == 409 && a.body["message"] == "setup is already complete") ++refused;
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(s.users(), 1);
}

// The name is saved before the account is created, so an error there ends the setup with no user,
// and the count of 0 lets it be tried again.
TEST(Setup, AFailedNameSaveCreatesNoAccount) {
  SetupServer s;
  s.failSave = true;
  auto a = s.call("POST", "/api/v1/setup", setupBody());
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.body["message"], "setup failed");  // the cause goes to the log
  EXPECT_EQ(s.users(), 0);
  s.failSave = false;
  EXPECT_EQ(s.call("POST", "/api/v1/setup", setupBody()).status, 200);  // and it can be repeated
}

TEST(Setup, ClientModeOnlyWithTheLauncherAndOnlyBeforeAHotelExists) {
  {
    // Null hooks: both client-mode routes answer 404, even with a usable address in the body.
    SetupServer alone;
    for (auto [m, p] : {std::pair{"GET", "/api/v1/setup/main-computers"}, {"POST", "/api/v1/setup/client-mode"}}) {
      auto a = alone.call(m, p, json{{"url", "10.0.0.2:8080"}});
      EXPECT_EQ(a.status, 404) << p;
      EXPECT_EQ(a.body["message"], "not available") << p;
    }
  }

  auto hooks = std::make_shared<ClientMode>();
  // Declared before the server, so it outlives the requests that write to it through Choose.
  std::vector<std::string> chosen;
  hooks->Discover = [] { return std::vector<MainComputer>{{"Front Office", "http://192.168.1.5:8080"}}; };
  hooks->Choose = [&](const std::string& url) {
    // Thrown before the address is recorded, so chosen holds accepted addresses only.
    if (url.find("10.9.9.9") != std::string::npos) throw Error("no Tovrel main computer answers at " + url);
    chosen.push_back(url);
  };
  SetupServer s(hooks);
  EXPECT_EQ(s.call("GET", "/api/v1/setup/status").body["data"]["client_mode_available"], true);
  EXPECT_EQ(s.call("GET", "/api/v1/setup/main-computers").body["data"],
            json::parse(R"({"main_computers":[{"name":"Front Office","url":"http://192.168.1.5:8080"}]})"));

  struct Case {
    std::string url;
    int status;
    json data;
    std::string message;
  } cases[] = {
      {" 192.168.1.5:8080/ ", 200, {{"restarting", true}}, ""},
      {"https://main.lan//", 200, {{"restarting", true}}, ""},
      {"10.9.9.9:8080", 400, json::object(), "no Tovrel main computer answers at http://10.9.9.9:8080"},
      {"", 400, json::object(), "url is required"},
  };
  for (const auto& c : cases) {
    auto a = s.call("POST", "/api/v1/setup/client-mode", json{{"url", c.url}});
    EXPECT_EQ(a.status, c.status) << c.url;
    // Refusals are expected to carry an empty object as data, and successes an empty message.
    EXPECT_EQ(a.body["data"], c.data) << c.url;
    EXPECT_EQ(a.body["message"], c.message) << c.url;
  }
  EXPECT_EQ(chosen, (std::vector<std::string>{"http://192.168.1.5:8080", "https://main.lan"}));

  // Creates the hotel user that closes client mode; ASSERT, because the rest means nothing without
  // it.
  ASSERT_EQ(s.call("POST", "/api/v1/setup", setupBody()).status, 200);
  auto late = s.call("POST", "/api/v1/setup/client-mode", json{{"url", "192.168.1.5:8080"}});
  EXPECT_EQ(late.status, 409);
  EXPECT_EQ(late.body["message"], "this computer already holds a hotel");
  // Still the two from the table: the late request was refused before Choose was called.
  EXPECT_EQ(chosen.size(), 2u);
}

}  // namespace
}  // namespace tovrel::setup
