/*
 * Runs the whole API in the test process and speaks JSON to it over loopback HTTP. The constructor
 * sets the configuration, starts Run on a thread and blocks until the server reports its port or
 * fails. Requests then go through call, on which login and tokenWith build. The destructor stops
 * the server before it deletes the uploads folder.
 */
#include "support/api_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "base/random.h"
#include "config/settings.h"
#include "support/http_client.h"

namespace tovrel::testing {

// A body that is not an object, or a message that is not a string, gives "" instead of a JSON
// exception.
std::string ApiResponse::message() const {
  if (body.is_object() && body.contains("message") && body["message"].is_string()) return body["message"];
  return "";
}

ApiServer::ApiServer(std::function<void(app::Options&)> tweak) {
  config::setInProcess("DATABASE_URL", db_.url());
  config::setInProcess("JWT_SECRET", "test-signing-secret");
  config::setInProcess("AUTH_BOOTSTRAP_ADMIN_EMAIL", kAdminEmail);
  config::setInProcess("AUTH_BOOTSTRAP_ADMIN_NAME", "Test Admin");
  config::setInProcess("AUTH_BOOTSTRAP_ADMIN_PASSWORD", kAdminPassword);
  app::Options o;
  o.Addr = "127.0.0.1:0";
  o.SkipDotEnv = true;
  o.SkipSuperAdmin = true;
  o.RateLimit = 100000;
  o.LocalStorage = true;
  o.UploadsDir = uploads_ = (std::filesystem::temp_directory_path() / ("tovrel-api-uploads-" + newUuid())).string();
  // Runs after the defaults above, so a test can override them.
  if (tweak) tweak(o);
  std::promise<uint16_t> ready;
  auto fut = ready.get_future();
  auto user = o.OnServe;
  o.OnServe = [&ready, user](app::Server& s) {
    // The test's own hook finishes before the port is published, hence before the constructor
    // returns.
    if (user) user(s);
    ready.set_value(s.port());
  };
  runner_ = std::thread([this, o, &ready]() mutable {
    try {
      app::Run(stop_.get_token(), o);
    } catch (...) {
      try {
        ready.set_exception(std::current_exception());
      } catch (...) {
      }
    }
  });
  try {
    port_ = fut.get();
  } catch (...) {
    // No destructor runs for a constructor that throws, and destroying a joinable std::thread ends
    // the process.
    runner_.join();
    throw;
  }
}

ApiServer::~ApiServer() {
  stop_.request_stop();
  if (runner_.joinable()) runner_.join();
  std::filesystem::remove_all(uploads_);
}

ApiResponse ApiServer::call(const std::string& method, const std::string& path, const nlohmann::json& body,
                            const std::string& token, const std::vector<std::pair<std::string, std::string>>& headers) {
  http::Headers h;
  std::string payload;
  if (!body.is_null()) {
    h.set("Content-Type", "application/json");
    payload = body.dump();
  }
  if (!token.empty()) h.set("Authorization", "Bearer " + token);
  for (auto& [k, v] : headers) h.set(k, v);
  auto r = http::fetch("127.0.0.1", port_, method, path, h, payload);
  ApiResponse out;
  out.status = r.status;
  out.raw = r.body;
  // With exceptions off, a bad or empty body parses as discarded and is turned into null; data()
  // then throws.
  out.body = nlohmann::json::parse(r.body, nullptr, false);
  if (out.body.is_discarded()) out.body = nullptr;
  return out;
}

std::string ApiServer::login(const std::string& email, const std::string& password) {
  auto r = call("POST", "/api/v1/auth/login", {{"email", email}, {"password", password}});
  EXPECT_EQ(r.status, 200) << r.raw;
  // EXPECT_EQ only records the failure, so return before reading a token that is not there.
  if (r.status != 200) return "";
  return r.data()["access_token"];
}

std::string ApiServer::tokenWith(const std::vector<std::string>& permissions) {
  std::string admin = adminToken();
  int n = ++users_;
  auto role = call("POST", "/api/v1/roles",
                   {{"name", "test role " + std::to_string(n)}, {"permission_keys", permissions}}, admin);
  EXPECT_EQ(role.status, 201) << role.raw;
  std::string email = "user" + std::to_string(n) + "@hotel.test";
  auto user = call("POST", "/api/v1/users/onboard",
                   {{"email", email}, {"name", "User " + std::to_string(n)}, {"role_ids", {role.data()["id"]}}},
                   admin);
  EXPECT_EQ(user.status, 201) << user.raw;
  std::string temp = user.data()["temp_password"];
  return login(email, temp);
}

}  // namespace tovrel::testing
