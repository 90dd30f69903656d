// The assembled API server driven over a real socket against a real database.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/server.h"
#include "base/error.h"
#include "base/random.h"
#include "config/settings.h"
#include "db/db.h"
#include "support/http_client.h"
#include "support/pg_harness.h"

namespace tovrel {
namespace {

using namespace std::chrono_literals;

struct RunningServer {
  // Takes the options by value and completes them: port, settings source and, if none is named, an
  // uploads folder. It returns after the port has been reported, so requests can follow at once.
  explicit RunningServer(app::Options opts) {
    opts.Addr = "127.0.0.1:0";
    opts.SkipDotEnv = true;
    // A folder chosen by the test is left as it is. Otherwise a new temporary one is made up and
    // its name kept in uploads, which also tells the destructor to delete it.
    if (opts.UploadsDir.empty()) {
      opts.LocalStorage = true;
      opts.UploadsDir = uploads = (std::filesystem::temp_directory_path() / ("tovrel-api-" + newUuid())).string();
    }
    // The test's own hook has to be saved before OnServe is replaced, as the new hook calls it.
    auto user = opts.OnServe;
    opts.OnServe = [this, user](app::Server& s) {
      if (user) user(s);
      // Set after the test's hook has run, so its effects are in place when the constructor
      // returns.
      port.set_value(s.port());
    };
    // The options are copied into the thread because the parameter is gone once the constructor
    // ends, while the server is still running.
    runner = std::thread([this, opts] {
      try {
        app::Run(stop.get_token(), opts);
      } catch (...) {
        failure = std::current_exception();
        port.set_exception(std::current_exception());
      }
    });
    p = port.get_future().get();
  }
  // The thread is joined before the folder is deleted, so the server can no longer write to it.
  ~RunningServer() {
    stop.request_stop();
    runner.join();
    if (!uploads.empty()) std::filesystem::remove_all(uploads);
  }
  // Stays empty when the test brought its own folder.
  std::string uploads;
  std::stop_source stop;
  std::promise<uint16_t> port;
  std::exception_ptr failure;
  std::thread runner;
  uint16_t p = 0;
};

// Runs a start to its end on the calling thread and returns the message of the Error that stopped
// it, or "" if there was none. setup puts the settings in place first.
std::string runError(const std::function<void()>& setup) {
  setup();
  std::stop_source stop;
  try {
    app::Options o;
    o.SkipDotEnv = true;
    o.Addr = "127.0.0.1:0";
    // The stop is requested before Run is called, so a start that meets no error has no reason to
    // stay and serve.
    stop.request_stop();
    app::Run(stop.get_token(), o);
    return "";
  } catch (const Error& e) {
    return e.what();
  }
}

TEST(ApiServer, ServesHealthEnvelopeAndFixedRoutes) {
  testing::TestDatabase db;
  config::setInProcess("DATABASE_URL", db.url());
  config::setInProcess("JWT_SECRET", "test-secret");
  config::setInProcess("JWT_ACCESS_TOKEN_TTL", "");
  app::Options opts;
  opts.InstanceHeader = "X-Tovrel-Instance";
  opts.InstanceID = "inst-1";
  // The requests below are counted against this: health, the unknown route and the guarded route
  // use up the three, and the next one gets 429. Adding a request before that point shifts the
  // result.
  opts.RateLimit = 3;
  bool adminCalled = false;
  opts.AdminRoutes = [&](http::RouteGroup& g) {
    adminCalled = true;
    g.GET("/system/network", [](http::Context& c) { c.res.json(200, {{"lan", false}}); });
  };
  RunningServer s(opts);
  // The routes are registered before the port is reported, so the flag is already set here. It is
  // declared before the server and outlives it, which the capture by reference needs.
  EXPECT_TRUE(adminCalled);

  // Both requests on this object share one connection, while each http::fetch below stands apart
  // from it; the limit counts them together.
  http::ClientConnection c("127.0.0.1", s.p);
  auto health = c.request("GET", "/health");
  EXPECT_EQ(health.status, 200);
  // The whole text can be compared because nlohmann::json writes object keys in sorted order.
  EXPECT_EQ(health.body, R"({"data":{"service":"Tovrel-HotelERP","status":"ok"},"errors":null,"message":"","success":true})");
  EXPECT_EQ(health.headers.get("X-Tovrel-Instance"), "inst-1");
  EXPECT_FALSE(health.headers.get("X-Request-ID").empty());

  auto missing = c.request("GET", "/api/v1/no/such/route");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, R"({"data":{},"errors":["route not found"],"message":"route not found","success":false})");
  // An unknown route still goes through the pipeline, so it carries the instance header and counts
  // towards the limit.
  EXPECT_EQ(missing.headers.get("X-Tovrel-Instance"), "inst-1");

  // Admin routes sit behind the token guard and the "settings:manage" permission.
  auto guarded = http::fetch("127.0.0.1", s.p, "GET", "/api/v1/system/network");
  EXPECT_EQ(guarded.status, 401);
  // The fourth request from this address within the window, whatever connection it uses.
  auto limited = http::fetch("127.0.0.1", s.p, "GET", "/health");
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(nlohmann::json::parse(limited.body)["message"], "rate limit exceeded, try again later");
  // Preflights are answered before the rate limit.

  auto preflight = http::fetch("127.0.0.1", s.p, "OPTIONS", "/api/v1/anything");
  // The limit is already used up at this point, so a 204 here rather than a 429 shows which of the
  // two comes first.
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.body, "");
}

// A missing header and an unusable token both give 401 but with different messages, so a client
// can tell them apart.
TEST(ApiServer, GuardsOnTheRouteTable) {
  testing::TestDatabase db;
  config::setInProcess("DATABASE_URL", db.url());
  config::setInProcess("JWT_SECRET", "test-secret");
  config::setInProcess("JWT_ACCESS_TOKEN_TTL", "");
  app::Options opts;
  opts.AdminRoutes = [](http::RouteGroup& g) {
    g.GET("/system/network", [](http::Context& c) { c.res.json(200, {{"lan", false}}); });
  };
  RunningServer s(opts);
  auto res = http::fetch("127.0.0.1", s.p, "GET", "/api/v1/system/network");
  EXPECT_EQ(res.status, 401);
  EXPECT_EQ(nlohmann::json::parse(res.body)["message"], "missing or invalid authorization header");
  http::Headers h;
  h.add("Authorization", "Bearer not-a-token");
  res = http::fetch("127.0.0.1", s.p, "GET", "/api/v1/system/network", h);
  EXPECT_EQ(res.status, 401);
  EXPECT_EQ(nlohmann::json::parse(res.body)["message"], "invalid or expired token");
}

TEST(ApiServer, SettingsFailuresStopTheStart) {
  testing::TestDatabase db;
  // want is compared as a prefix. The last two fields have defaults, so the rows that do not
  // concern them can leave them out.
  struct Case {
    std::string name;
    std::string dbUrl, secret, accessTtl, refreshTtl;
    std::string want;
    std::string rateLimit = "", trustedProxies = "";
  } cases[] = {
      {"no database", "", "s", "", "", "Error loading DB config: missing DATABASE_URL env"},
      {"no secret", db.url(), "", "", "", "Error loading JWT config: missing JWT_SECRET env"},
      {"zero access TTL", db.url(), "s", "0s", "", "Error loading JWT config: JWT_ACCESS_TOKEN_TTL must be greater than zero"},
      {"bad access TTL", db.url(), "s", "15 minutes", "",
       "Error loading JWT config: invalid JWT_ACCESS_TOKEN_TTL: time: invalid duration \"15 minutes\""},
      {"negative refresh TTL", db.url(), "s", "1h30m", "-1h",
       "Error loading JWT config: JWT_REFRESH_TOKEN_TTL must be greater than zero"},
      {"unreachable database", "postgres://nobody@127.0.0.1:1/none?connect_timeout=2", "s", "", "",
       "Error connecting database: "},
      {"object storage without its settings", db.url(), "s", "", "",
       "R2 storage config error: R2_ACCOUNT_ID, R2_ACCESS_KEY_ID, R2_SECRET_ACCESS_KEY, and R2_BUCKET must all be set "
       "(or set UPLOADS_DIR to keep uploads in a folder on this computer)"},
      {"rate limit not a number", db.url(), "s", "", "",
       "invalid RATE_LIMIT: \"fifty\" is not a whole number of requests per 10 seconds from 1 to 1000000", "fifty"},
      {"rate limit zero", db.url(), "s", "", "", "invalid RATE_LIMIT: \"0\" is not", "0"},
      {"proxy list with a host name", db.url(), "s", "", "",
       "invalid TRUSTED_PROXIES: \"proxy.local\" is not an IP address or CIDR range", "", "10.0.0.0/8, proxy.local"},
      {"proxy range too wide", db.url(), "s", "", "", "invalid TRUSTED_PROXIES: \"fd00::/129\" is not", "",
       "fd00::/129"},
  };
  // Each round sets all six settings, so nothing carries over from the case before. The expected
  // messages also depend on the order of the checks: no case names an uploads folder, yet the
  // database, rate limit and proxy errors are reported ahead of the missing storage settings.
  for (const auto& c : cases) {
    std::string got = runError([&] {
      config::setInProcess("DATABASE_URL", c.dbUrl);
      config::setInProcess("JWT_SECRET", c.secret);
      config::setInProcess("JWT_ACCESS_TOKEN_TTL", c.accessTtl);
      config::setInProcess("JWT_REFRESH_TOKEN_TTL", c.refreshTtl);
      config::setInProcess("RATE_LIMIT", c.rateLimit);
      config::setInProcess("TRUSTED_PROXIES", c.trustedProxies);
    });
    // Cutting the message to the length of want allows for endings that vary, such as the database
    // library's own words after "Error connecting database: ".
    EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.name;
  }
  // The last case leaves an invalid proxy range behind. The settings are shared by the process, so
  // a later server would refuse to start if these were not blanked.
  config::setInProcess("JWT_REFRESH_TOKEN_TTL", "");
  config::setInProcess("RATE_LIMIT", "");
  config::setInProcess("TRUSTED_PROXIES", "");
}

TEST(ApiServer, ListenerFailureIsAServerError) {
  testing::TestDatabase db;
  config::setInProcess("DATABASE_URL", db.url());
  config::setInProcess("JWT_SECRET", "s");
  config::setInProcess("JWT_ACCESS_TOKEN_TTL", "");
  // Holds its port until the test ends, so the second attempt to listen on the same port must
  // fail.
  http::Listener taken = http::Listener::listen("127.0.0.1:0");
  app::Options o;
  o.SkipDotEnv = true;
  o.LocalStorage = true;
  o.UploadsDir = (std::filesystem::temp_directory_path() / ("tovrel-api-" + newUuid())).string();
  o.Addr = "127.0.0.1:" + std::to_string(taken.port());
  try {
    // No one requests a stop through this token, so Run is expected to leave by throwing. Coming
    // back normally is reported as a failure on the next line.
    app::Run(std::stop_source().get_token(), o);
    ADD_FAILURE() << "Run returned";
  } catch (const Error& e) {
    // rfind with position 0 checks that the message starts with this text; the system's reason may
    // follow.
    EXPECT_EQ(std::string(e.what()).rfind("server error: listen tcp", 0), 0u) << e.what();
  }
}

}  // namespace
}  // namespace tovrel

namespace tovrel {
namespace {

TEST(ApiServer, WebClientFrontAndFirstRunSetup) {
  testing::TestDatabase db;
  config::setInProcess("DATABASE_URL", db.url());
  config::setInProcess("JWT_SECRET", "test-secret");
  config::setInProcess("JWT_ACCESS_TOKEN_TTL", "");
  app::Options opts;
  opts.InstanceHeader = "X-Tovrel-Instance";
  opts.InstanceID = "inst-1";
  opts.BackupKey = "BK-TEST";
  // The test's stand-in for the desktop's "made on this computer".
  opts.Local = [](const http::Request& r) { return r.headers.get("X-Test-Lan").empty(); };
  RunningServer s(opts);

  // The web client: static answers skip the pipeline (no request ID, no instance stamp).
  for (const char* path : {"/", "/dashboard/users"}) {
    // "/dashboard/users" is a page of the web client, not a file. It gets the same HTML as "/", so
    // a reload on an inner page works.
    auto page = http::fetch("127.0.0.1", s.p, "GET", path);
    EXPECT_EQ(page.status, 200) << path;
    EXPECT_NE(page.body.find("<html"), std::string::npos) << path;
    EXPECT_EQ(page.headers.get("Cache-Control"), "no-cache") << path;
    EXPECT_FALSE(page.headers.has("X-Request-ID")) << path;
    EXPECT_FALSE(page.headers.has("X-Tovrel-Instance")) << path;
  }
  // A missing asset gets a plain 404 instead of the HTML page, which a browser would otherwise
  // receive in place of a script.
  auto gone = http::fetch("127.0.0.1", s.p, "GET", "/assets/index-gone.js");
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body, "404 page not found");
  // The web client does not answer POST. The request falls through to the API, which gives its own
  // envelope and the instance header.
  auto post = http::fetch("127.0.0.1", s.p, "POST", "/dashboard");
  EXPECT_EQ(post.status, 404);
  EXPECT_EQ(post.body, R"({"data":{},"errors":["route not found"],"message":"route not found","success":false})");
  EXPECT_EQ(post.headers.get("X-Tovrel-Instance"), "inst-1");

  http::Headers json;
  json.set("Content-Type", "application/json");
  // The extra header is what opts.Local looks for, so requests with these headers count as coming
  // from another computer.
  http::Headers lan = json;
  lan.set("X-Test-Lan", "1");
  // The hotel name has spaces around it, and the settings row read further down must hold "Lagoon
  // View" without them.
  const std::string body =
      R"({"hotel_name":" Lagoon View ","admin":{"name":"Owner","email":"owner@lagoon.lk","password":"owner-pass"}})";
  // Refused by the local test before anything is set up, so the same body can still succeed from
  // this computer right after.
  auto refused = http::fetch("127.0.0.1", s.p, "POST", "/api/v1/setup", lan, body);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(nlohmann::json::parse(refused.body)["message"], "setup is only available on the main computer");

  auto done = http::fetch("127.0.0.1", s.p, "POST", "/api/v1/setup", json, body);
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(nlohmann::json::parse(done.body)["data"]["backup_key"], "BK-TEST");
  // The hotel name went to the business settings.
  EXPECT_EQ(db.pool().exec("SELECT business_name FROM business_settings WHERE id = 1").front().get<std::string>(0),
            "Lagoon View");
  // The recovery route comes with setup.
  auto recover = http::fetch("127.0.0.1", s.p, "POST", "/api/v1/auth/recover", json,
                             R"({"email":"owner@lagoon.lk","recovery_key":"AAAA","new_password":"another-1"})");
  // An unusable recovery key gives 401. A 404 here would mean that the route had not been
  // registered.
  EXPECT_EQ(recover.status, 401);
}

TEST(ApiServer, NoSetupRoutesWithoutTheLocalTest) {
  testing::TestDatabase db;
  config::setInProcess("DATABASE_URL", db.url());
  config::setInProcess("JWT_SECRET", "test-secret");
  config::setInProcess("JWT_ACCESS_TOKEN_TTL", "");
  // Local is left unset in these options, and that alone keeps the setup and recovery routes out
  // of the table.
  RunningServer s(app::Options{});
  // The first entry spells out std::pair to give the list its element type; the bare braces after
  // it depend on that.
  for (auto [method, path] : {std::pair{"GET", "/api/v1/setup/status"}, {"POST", "/api/v1/setup"},
                              {"POST", "/api/v1/auth/recover"}}) {
    auto r = http::fetch("127.0.0.1", s.p, method, path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(nlohmann::json::parse(r.body)["message"], "route not found") << path;
  }
}

}  // namespace
}  // namespace tovrel

namespace tovrel {
namespace {

using namespace std::chrono_literals;

// To be called before the server is constructed, since the settings are read while it starts.
void serveFrom(const testing::TestDatabase& db) {
  config::setInProcess("DATABASE_URL", db.url());
  config::setInProcess("JWT_SECRET", "test-secret");
  config::setInProcess("JWT_ACCESS_TOKEN_TTL", "");
}

// A probe that needs the database: 401 means the user was looked up and not found, while 503 means
// the database could not answer.
http::ClientResponse unknownLogin(uint16_t port) {
  http::Headers h;
  h.set("Content-Type", "application/json");
  return http::fetch("127.0.0.1", port, "POST", "/api/v1/auth/login", h,
                     R"({"email":"nobody@hotel.lk","password":"not-the-password"})");
}

TEST(ApiServer, ADatabaseThatIsLostOrStuckAnswers503AndTheApiRecovers) {
  testing::TestDatabase db;
  serveFrom(db);
  app::Options o;
  o.RateLimit = 1000;
  // Short, so the locked table further down is given up after 300 ms.
  o.Limits.queryTimeout = 300ms;
  RunningServer s(o);
  // Besides giving a baseline, this makes the server use its database sessions before they are
  // cut.
  ASSERT_EQ(unknownLogin(s.p).status, 401);
  // A session outside the test database. It can alter that database, and endSessions, which
  // selects by database name, does not end it.
  auto admin = db::Conn::open(testing::clusterAdminUrl());
  auto expectUnavailable = [](const http::ClientResponse& r, const char* when) {
    EXPECT_EQ(r.status, 503) << when << ": " << r.body;
    EXPECT_EQ(nlohmann::json::parse(r.body)["message"], "database unavailable, try again shortly") << when;
    // The address of the database server must not reach the client, so the body is searched for
    // it.
    EXPECT_EQ(r.body.find("127.0.0.1"), std::string::npos) << when << ": " << r.body;
  };

  // pg_terminate_backend merely signals a session, which may take a moment to go. The loop
  // therefore polls until none is left, for at most 500 x 10 ms, about 5 seconds, and then records
  // a failure.
  auto endSessions = [&] {
    admin->exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = $1", db.name());
    for (int i = 0; i < 500; ++i) {
      if (admin->exec("SELECT count(*) FROM pg_stat_activity WHERE datname = $1", db.name()).front().get<int>(0) == 0)
        return;
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "sessions still open";
  };

  // Every session ends under the program, as when the server restarts: the dead
  // connections are noticed before use, and no request fails.
  endSessions();
  EXPECT_EQ(unknownLogin(s.p).status, 401);

  // The server refuses new sessions: 503, and libpq's words (host, port) stay in the log.
  admin->execScript("ALTER DATABASE " + db::quoteIdent(db.name()) + " WITH ALLOW_CONNECTIONS false");
  // ALLOW_CONNECTIONS false stops new sessions but leaves open ones alone, so the existing ones
  // have to be ended as well.
  endSessions();
  expectUnavailable(unknownLogin(s.p), "connections refused");
  admin->execScript("ALTER DATABASE " + db::quoteIdent(db.name()) + " WITH ALLOW_CONNECTIONS true");
  // The same server works again without a restart.
  EXPECT_EQ(unknownLogin(s.p).status, 401);

  // A statement that cannot proceed is cut off by the time-out, not waited for.
  auto locker = db::Conn::open(testing::clusterUrlFor(db.name()));
  // ACCESS EXCLUSIVE conflicts even with a plain SELECT, so the login's lookup in users has to
  // wait. The lock lasts as long as this open transaction.
  locker->execScript("BEGIN; LOCK TABLE users IN ACCESS EXCLUSIVE MODE");
  auto started = std::chrono::steady_clock::now();
  expectUnavailable(unknownLogin(s.p), "table locked");
  // A wide margin over the 300 ms time-out, so a slow machine still passes. The lock is not
  // released until the ROLLBACK below, so a login that waited for it would not return.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  locker->execScript("ROLLBACK");
  EXPECT_EQ(unknownLogin(s.p).status, 401);
}

TEST(ApiServer, HealthSaysWhyTheDatabaseCannotServeAndRequestsAreRefusedMeanwhile) {
  testing::TestDatabase db;
  serveFrom(db);
  // An empty optional means the database is fine. The text and its mutex are shared pointers held
  // by the hook as well, so they live as long as any copy of it.
  auto problem = std::make_shared<std::optional<std::string>>();
  auto mu = std::make_shared<std::mutex>();
  app::Options o;
  o.RateLimit = 1000;
  // Called by the server while the test changes the text, so the value is copied out under the
  // lock.
  o.DatabaseProblem = [problem, mu]() {
    std::lock_guard lk(*mu);
    return *problem;
  };
  RunningServer s(o);
  auto health = [&] { return http::fetch("127.0.0.1", s.p, "GET", "/health"); };
  EXPECT_EQ(health().status, 200);
  {
    std::lock_guard lk(*mu);
    *problem = "the embedded database stopped; restarting it";
  }
  auto down = health();
  EXPECT_EQ(down.status, 503);
  auto body = nlohmann::json::parse(down.body);
  EXPECT_EQ(body["data"]["status"], "unavailable");
  EXPECT_EQ(body["data"]["reason"], "the embedded database stopped; restarting it");
  // The database itself still works here; the hook's word is enough to refuse the login. The
  // reason is shown by /health, while this answer keeps to the general message.
  auto refused = unknownLogin(s.p);
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(nlohmann::json::parse(refused.body)["message"], "database unavailable, try again shortly");
  {
    std::lock_guard lk(*mu);
    // Clearing the text is all it takes for both routes to serve again.
    problem->reset();
  }
  EXPECT_EQ(health().status, 200);
  EXPECT_EQ(unknownLogin(s.p).status, 401);
}

}  // namespace
}  // namespace tovrel
