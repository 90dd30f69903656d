// Device pairing over HTTP against the assembled server and a real database: the
// device's pairing request and poll, the administrators' routes, and the texts
// of refused requests.
#include <gtest/gtest.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "support/api_server.h"
#include "support/eventually.h"
#include "support/ws_client.h"

namespace tovrel::devices {
namespace {

using nlohmann::json;
using tovrel::testing::ApiResponse;
using tovrel::testing::ApiServer;

// The hook writes to mu and closed, so both are declared before server: members are destroyed in
// reverse order, and the server is gone before they are.
struct DevicesApi : ::testing::Test {
  std::mutex mu;
  std::vector<std::string> closed;  // what the launcher's revocation hook was given
  ApiServer server{[this](app::Options& o) {
    // High enough that the many calls of one test aren't refused for their rate.
    o.RateLimit = 1000;
    o.OnDeviceRevoked = [this](const std::string& id) {
      std::lock_guard lk(mu);
      closed.push_back(id);
    };
  }};
  std::string admin = server.adminToken();

  // Sent without a token, as a device that isn't paired yet would.
  ApiResponse pair(const json& body) { return server.call("POST", "/api/v1/devices/pair", body); }
  ApiResponse poll(const std::string& id) { return server.call("GET", "/api/v1/devices/pair/" + id); }
  ApiResponse asAdmin(const std::string& method, const std::string& path) {
    return server.call(method, "/api/v1" + path, nullptr, admin);
  }
};

// Follows one device from its request to its revocation. The order matters: the claim needs the
// approval, and the revocation needs the device that the claim creates.
TEST_F(DevicesApi, PairApproveClaimListAndRevoke) {
  // The blanks around the name are deliberate; the list below must show it trimmed.
  auto made = pair({{"device_name", " Bar tablet "}, {"platform", "Android 14"}});
  ASSERT_EQ(made.status, 201) << made.raw;
  const std::string id = made.data()["id"];
  EXPECT_EQ(made.data()["code"].get<std::string>().size(), 6u);
  EXPECT_TRUE(made.data()["expires_at"].is_string());
  // Exactly the three fields checked above, so an added field fails here.
  EXPECT_EQ(made.data().size(), 3u);
  EXPECT_EQ(poll(id).data(), json({{"status", "PENDING"}}));

  auto pending = asAdmin("GET", "/devices/pairing-requests");
  ASSERT_EQ(pending.status, 200) << pending.raw;
  ASSERT_EQ(pending.data()["requests"].size(), 1u);
  const json& r = pending.data()["requests"][0];
  EXPECT_EQ(r["id"], id);
  EXPECT_EQ(r["code"], made.data()["code"]);
  EXPECT_EQ(r["device_name"], "Bar tablet");
  EXPECT_EQ(r["platform"], "Android 14");
  EXPECT_EQ(r["ip"], "127.0.0.1");
  EXPECT_EQ(r["status"], "PENDING");
  EXPECT_FALSE(r.contains("approved_by"));

  auto ok = asAdmin("POST", "/devices/pairing-requests/" + id + "/approve");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.data(), json({{"ok", true}}));
  // Approval works once: the request is no longer open to approve, and the answer is the same as
  // for an unknown one.
  EXPECT_EQ(asAdmin("POST", "/devices/pairing-requests/" + id + "/approve").message(),
            "pairing request not found or expired");

  auto claim = poll(id);
  ASSERT_EQ(claim.status, 200) << claim.raw;
  EXPECT_EQ(claim.data()["status"], "CLAIMED");
  EXPECT_EQ(claim.data()["device_token"].get<std::string>().size(), 43u);
  const json& device = claim.data()["device"];
  EXPECT_EQ(device["name"], "Bar tablet");
  EXPECT_EQ(device["platform"], "Android 14");
  EXPECT_EQ(device["last_ip"], "127.0.0.1");
  EXPECT_TRUE(device["approved_by"].is_number());
  // Above zero shows that the signed-in administrator was recorded, since the route passes 0 when
  // it finds no user.
  EXPECT_GT(device["approved_by"].get<int64_t>(), 0);
  EXPECT_TRUE(device["revoked_at"].is_null());
  EXPECT_FALSE(device.contains("token_hash"));
  // Searching the raw text also catches the field at a depth the check above doesn't look at.
  EXPECT_EQ(claim.raw.find("token_hash"), std::string::npos);
  // The token is handed out by the first poll after approval only; later polls give the status and
  // nothing else.
  EXPECT_EQ(poll(id).data(), json({{"status", "CLAIMED"}}));

  auto list = asAdmin("GET", "/devices");
  ASSERT_EQ(list.status, 200);
  ASSERT_EQ(list.data()["devices"].size(), 1u);
  EXPECT_EQ(list.data()["devices"][0]["id"], device["id"]);
  EXPECT_EQ(list.raw.find("token_hash"), std::string::npos);

  const std::string deviceId = device["id"];
  EXPECT_EQ(asAdmin("POST", "/devices/" + deviceId + "/revoke").data(), json({{"ok", true}}));
  EXPECT_FALSE(asAdmin("GET", "/devices").data()["devices"][0]["revoked_at"].is_null());
  // The hook may run on a server thread, so the list is read under the same mutex.
  std::lock_guard lk(mu);
  EXPECT_EQ(closed, std::vector<std::string>{deviceId});
}

TEST_F(DevicesApi, RefusalsAndTheirTexts) {
  // Well formed but never issued, so it passes the ID check and gets 404 where "abc" gets 400.
  const std::string unknown = "6f1c1c1e-0000-4000-8000-000000000000";
  struct Case {
    std::string name;
    // The calls are made while the table is being built, in row order, before the first
    // expectation runs.
    ApiResponse got;
    int status;
    std::string message;
  } cases[] = {
      {"no name", pair(json::object()), 400, "device_name is required"},
      {"empty name", pair({{"device_name", ""}}), 400, "device_name is required"},
      {"blank name", pair({{"device_name", "   "}}), 400,
       "invalid input: device name is required (max 120 characters)"},
      {"long name", pair({{"device_name", std::string(121, 'x')}}), 400,
       "invalid input: device name is required (max 120 characters)"},
      {"name not text", pair({{"device_name", 5}}), 400, "device_name must be text"},
      {"not an object", pair(json::array()), 400, "the request body must be a JSON object"},
      {"poll, bad id", poll("abc"), 400, "invalid id"},
      {"poll, unknown id", poll(unknown), 404, "pairing request not found or expired"},
      {"approve, bad id", asAdmin("POST", "/devices/pairing-requests/abc/approve"), 400, "invalid id"},
      {"approve, unknown", asAdmin("POST", "/devices/pairing-requests/" + unknown + "/approve"), 404,
       "pairing request not found or expired"},
      {"reject, unknown", asAdmin("POST", "/devices/pairing-requests/" + unknown + "/reject"), 404,
       "pairing request not found or expired"},
      {"revoke, bad id", asAdmin("POST", "/devices/abc/revoke"), 400, "invalid id"},
      {"revoke, unknown", asAdmin("POST", "/devices/" + unknown + "/revoke"), 404, "device not found"},
      {"list without sign-in", server.call("GET", "/api/v1/devices"), 401, "missing or invalid authorization header"},
      {"list without the permission", server.call("GET", "/api/v1/devices", nullptr, server.tokenWith({"rooms:view"})),
       403, "forbidden"},
  };
  // The texts show which layer refused. A missing or empty name is stopped by the route; a blank
  // or 121-character one gets as far as the service, whose message starts with "invalid input:".
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.status, c.status) << c.name << ": " << c.got.raw;
    EXPECT_EQ(c.got.message(), c.message) << c.name;
  }
}

// The rejected request must not count towards the cap: after it, 20 more are accepted and only the
// next one is refused.
TEST_F(DevicesApi, RejectedRequestsAndTheCapOfPending) {
  auto made = pair({{"device_name", "Kitchen tablet"}});
  const std::string id = made.data()["id"];
  EXPECT_EQ(asAdmin("POST", "/devices/pairing-requests/" + id + "/reject").data(), json({{"ok", true}}));
  // A rejected request can still be polled, so the device learns the outcome instead of getting
  // 404.
  EXPECT_EQ(poll(id).data(), json({{"status", "REJECTED"}}));
  for (int i = 0; i < 20; ++i) ASSERT_EQ(pair({{"device_name", "Tablet " + std::to_string(i)}}).status, 201);
  auto refused = pair({{"device_name", "One too many"}});
  EXPECT_EQ(refused.status, 429);
  // The text tells this 429 apart from one caused by the rate limit.
  EXPECT_EQ(refused.message(), "too many pending pairing requests");
  auto pending = asAdmin("GET", "/devices/pairing-requests").data()["requests"];
  ASSERT_EQ(pending.size(), 20u);
  // First and last together show that the list runs from oldest to newest and holds none of the
  // refused names.
  EXPECT_EQ(pending[0]["device_name"], "Tablet 0");
  EXPECT_EQ(pending[19]["device_name"], "Tablet 19");
}

// A paired computer's print agent signs in with its device token; revoking the
// device ends the agent's socket at once, and the token opens no socket again.
TEST_F(DevicesApi, RevokingADeviceEndsItsPrintAgent) {
  // No platform is sent, which the route accepts.
  const std::string id = pair({{"device_name", "Bar till"}}).data()["id"];
  ASSERT_EQ(asAdmin("POST", "/devices/pairing-requests/" + id + "/approve").status, 200);
  // This poll is the claim. It creates the device and is the one answer that carries the token, so
  // both values are taken from it.
  auto claim = poll(id);
  const std::string token = claim.data()["device_token"];
  const std::string deviceId = claim.data()["device"]["id"];

  http::Headers withToken;
  withToken.add("X-Device-Token", token);
  http::WsClient agent("127.0.0.1", server.port(), "/api/v1/agents/ws", withToken);
  agent.send(R"({"type":"hello","protocol":1,"agent_version":"1.0","os":"linux","printers":[{"name":"EPSON","is_default":true}]})");
  // The hello travels over the socket on its own, so the agent may be listed a moment after send()
  // returns. Waiting here makes sure there is a live agent for the revocation to end.
  ASSERT_TRUE(testing::eventually([&] {
    auto found = asAdmin("GET", "/printers/discovered").data()["agents"];
    // Agents are keyed by device ID, which ties this socket to the paired device.
    return found.contains(deviceId);
  }));

  ASSERT_EQ(asAdmin("POST", "/devices/" + deviceId + "/revoke").status, 200);
  EXPECT_TRUE(agent.ended());
  // 1000 is WebSocket's normal closure: the server closed the socket in an orderly way and didn't
  // just drop the connection.
  EXPECT_EQ(agent.closeCode(), 1000);
  EXPECT_TRUE(asAdmin("GET", "/printers/discovered").data()["agents"].empty());
  // The client connects in its constructor, so a refused token shows up as an exception there.
  EXPECT_THROW(http::WsClient("127.0.0.1", server.port(), "/api/v1/agents/ws", withToken), Error);
}

}  // namespace
}  // namespace tovrel::devices
