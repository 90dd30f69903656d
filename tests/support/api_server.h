// The assembled API server for tests: Run on a thread of this process, over a
// fresh copy of the migrated test database, on a free loopback port, with an
// administrator bootstrapped; and a small JSON client for it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "app/server.h"
#include "support/pg_harness.h"

namespace tovrel::testing {

struct ApiResponse {
  int status = 0;
  nlohmann::json body;  // the envelope, or null when the body is not JSON
  std::string raw;
  // The envelope's "data" member.
  const nlohmann::json& data() const { return body.at("data"); }
  // The envelope's "message" member ("" when absent).
  std::string message() const;
};

class ApiServer {
 public:
  static constexpr const char* kAdminEmail = "admin@hotel.test";
  static constexpr const char* kAdminPassword = "admin-password-1";

  // tweak may adjust the options before the server starts.
  explicit ApiServer(std::function<void(app::Options&)> tweak = {});
  ~ApiServer();

  uint16_t port() const { return port_; }
  TestDatabase& db() { return db_; }
  // The server's uploads folder (local storage), removed with the server.
  const std::string& uploadsDir() const { return uploads_; }

  ApiResponse call(const std::string& method, const std::string& path, const nlohmann::json& body = nullptr,
                   const std::string& token = "", const std::vector<std::pair<std::string, std::string>>& headers = {});
  // An access token for the user (asserting the log-in succeeds).
  std::string login(const std::string& email, const std::string& password);
  std::string adminToken() { return login(kAdminEmail, kAdminPassword); }
  // Onboards a user holding the given permission codes through a new role, sets
  // their password, and returns an access token for them.
  std::string tokenWith(const std::vector<std::string>& permissions);

 private:
  TestDatabase db_;
  std::string uploads_;
  std::stop_source stop_;
  std::thread runner_;
  uint16_t port_ = 0;
  int users_ = 0;
};

}  // namespace tovrel::testing
