// Hostile and careless clients against the assembled server and a real database:
// bodies nested deep enough to overflow a stack, bodies too large to hold, and a
// password queue filled by a log-in flood. Each gets its answer at once and the
// server goes on serving everyone else.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "auth/password.h"
#include "support/http_client.h"
#include "support/api_server.h"

namespace tovrel {
namespace {

using nlohmann::json;
using testing::ApiServer;

std::string messageOf(const std::string& body) {
  auto j = json::parse(body, nullptr, false);
  return j.is_object() && j["message"].is_string() ? j["message"].get<std::string>() : "";
}

TEST(HostileInput, DeepOrHugeBodiesAreRefusedAndTheServerGoesOn) {
  ApiServer s;
  const std::string token = s.tokenWith({"rooms:manage", "reservations:manage"});
  const std::string deep = std::string(100000, '[') + "1" + std::string(100000, ']');
  const std::string tooDeep = "invalid input: JSON nested too deeply";
  const std::string stay = R"("booking_type":"BB","check_in":"2031-01-01","check_out":"2031-01-02",)";
  struct Case {
    std::string what, path, body;
    bool signedIn;
    int status;
    std::string message;
  } cases[] = {
      {"rates of a room type", "/api/v1/rooms/types",
       R"({"name":"Deluxe","code":"DLX","base_rate":15000,"rates":)" + deep + "}", true, 400, tooDeep},
      {"adults of a booked room", "/api/v1/reservations",
       R"({"guest_id":"6f1c1ef4-2f4b-4f55-9d0b-6f5a3f1b2c3d",)" + stay +
           R"("rooms":[{"room_id":"6f1c1ef4-2f4b-4f55-9d0b-6f5a3f1b2c3e","adults":)" + deep + "}]}",
       true, 400, tooDeep},
      {"amount of a walk-in's advance", "/api/v1/reservations/walk-in",
       R"({"guest_name":"Sunil","guest_phone":"0779999999",)" + stay +
           R"("rooms":[],"advance_payment":{"method":"cash","amount":)" + deep + "}}",
       true, 400, tooDeep},
      {"a whole log-in body", "/api/v1/auth/login", deep, false, 400, tooDeep},
      {"a log-in of 31 MB", "/api/v1/auth/login",
       R"({"email":"admin@hotel.test","password":")" + std::string(31000000, 'x') + R"("})", false, 413,
       "request body too large"},
      {"a whole pairing request", "/api/v1/devices/pair", deep, false, 400, tooDeep},
      {"a device name of 31 MB", "/api/v1/devices/pair",
       R"({"device_name":")" + std::string(31000000, 'x') + R"("})", false, 413, "request body too large"},
      {"a room type of 2 MB", "/api/v1/rooms/types", R"({"name":")" + std::string(2 << 20, 'n') + R"("})", true, 413,
       "request body too large"},
  };
  for (const auto& c : cases) {
    http::Headers h;
    h.set("Content-Type", "application/json");
    if (c.signedIn) h.set("Authorization", "Bearer " + token);
    auto res = http::fetch("127.0.0.1", s.port(), "POST", c.path, h, c.body, std::chrono::seconds(60));
    EXPECT_EQ(res.status, c.status) << c.what << ": " << res.body.substr(0, 300);
    EXPECT_EQ(messageOf(res.body), c.message) << c.what;
    EXPECT_EQ(s.call("GET", "/health").status, 200) << "after " << c.what;
  }
  // The same requests within bounds still work.
  auto type = s.call("POST", "/api/v1/rooms/types",
                     {{"name", "Deluxe"}, {"code", "DLX"}, {"base_rate", 15000}, {"rates", json::array()}}, token);
  EXPECT_EQ(type.status, 201) << type.raw;
}

TEST(HostileInput, AFullPasswordQueueRefusesLogInsAtOnceWhileOtherRoutesServe) {
  ApiServer s;
  const std::string viewer = s.tokenWith({"rooms:view"});
  auth::configurePasswordQueue({.workers = 1, .capacity = 1, .perClient = 4});
  // The one hashing thread is held and the one place in the queue taken.
  std::promise<void> started, release;
  std::thread holder([&] {
    auth::runOnPasswordQueue([&] {
      started.set_value();
      release.get_future().wait();
    });
  });
  started.get_future().wait();
  std::thread waiter([] { auth::runOnPasswordQueue([] {}); });
  for (int i = 0; i < 10000 && auth::passwordQueueWaiting() != 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(auth::passwordQueueWaiting(), 1u);

  // Answered while the hashing thread is still held: the log-in did not wait.
  json credentials = {{"email", ApiServer::kAdminEmail}, {"password", ApiServer::kAdminPassword}};
  auto busy = s.call("POST", "/api/v1/auth/login", credentials);
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.message(), "server busy, try again");
  auto rooms = s.call("GET", "/api/v1/rooms", nullptr, viewer);
  EXPECT_EQ(rooms.status, 200) << rooms.raw;

  release.set_value();
  holder.join();
  waiter.join();
  auth::configurePasswordQueue({});
  EXPECT_EQ(s.call("POST", "/api/v1/auth/login", credentials).status, 200);
}

}  // namespace
}  // namespace tovrel
