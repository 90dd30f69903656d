// The print agents' socket over a real WebSocket against a server on a loopback
// port and a real database: refusal without a paired device, the greeting, jobs
// and results, replacement, time-outs, offline jobs and revocation. Deadlines are
// shortened through the socket's options and the service's answer time.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/random.h"
#include "http/router.h"
#include "http/server.h"
#include "printing/agent_socket.h"
#include "printing/handler.h"
#include "printing/service.h"
#include "support/api_server.h"
#include "support/eventually.h"
#include "support/http_client.h"
#include "support/log_capture.h"
#include "support/pg_harness.h"
#include "support/ws_client.h"

namespace tovrel::printing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::eventually;

// The headers of a WebSocket upgrade, for requests that must not be upgraded.
http::Headers upgradeHeaders() {
  http::Headers h;
  h.add("Connection", "Upgrade");
  h.add("Upgrade", "websocket");
  h.add("Sec-WebSocket-Version", "13");
  h.add("Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ==");
  return h;
}

json hello(std::vector<std::string> printers = {}) {
  json list = json::array();
  for (size_t i = 0; i < printers.size(); ++i) list.push_back({{"name", printers[i]}, {"is_default", i == 0}});
  return {{"type", "hello"}, {"protocol", 1}, {"agent_version", "1.4.0"}, {"os", "windows"}, {"printers", list}};
}

json result(const std::string& jobId, const std::string& status, const std::string& error = "") {
  json r = {{"type", "result"}, {"job_id", jobId}, {"status", status}};
  if (!error.empty()) r["error"] = error;
  return r;
}

// Socket deadlines short enough for tests and long enough for a busy machine.
AgentSocketOptions fastSocket() {
  return {.firstMessage = 300ms, .readDeadline = 2s, .pingInterval = 500ms, .pingTimeout = 500ms, .writeTimeout = 5s};
}

// A server with the agent socket and a print service whose device check knows
// the tokens handed out by pair().
struct AgentSocket : ::testing::Test {
  ::tovrel::testing::TestDatabase db;
  std::shared_ptr<Service> svc;
  std::unique_ptr<http::Router> router;
  std::unique_ptr<http::Server> server;
  std::mutex mu;
  std::map<std::string, std::string> devices;  // token → device id

  AgentSocket() { restart(fastSocket(), 3s); }
  ~AgentSocket() override { stop(); }

  void stop() {
    if (server) server->Shutdown(1s);
    server.reset();
  }
  // A new service and server with these deadlines (the paired devices stay).
  void restart(AgentSocketOptions o, std::chrono::milliseconds answer) {
    stop();
    svc = std::make_shared<Service>(db.sharedPool(), ServiceOptions{.agentAnswer = answer});
    svc->authenticate = [this](const std::string& token, const std::string&) {
      std::lock_guard lk(mu);
      auto it = devices.find(token);
      if (it == devices.end()) throw Error("device not paired", ErrorKind::InvalidCredentials);
      return it->second;
    };
    router = std::make_unique<http::Router>();
    RegisterAgentSocket(router->group("/api/v1"), svc, o);
    server = std::make_unique<http::Server>(http::ServerOptions{
        .addr = "127.0.0.1:0",
        .handler = [r = router.get()](http::Request& q, http::Response& res) { r->serve(q, res); }});
    server->Start();
  }

  // A paired device: its id, and the token its agent presents.
  struct Device {
    std::string id, token;
  };
  Device pair() {
    Device d{newUuid(), base64Url(randomBytes(32))};
    std::lock_guard lk(mu);
    devices[d.token] = d.id;
    return d;
  }

  std::unique_ptr<http::WsClient> connect(const Device& d, http::WsClient::Options o = {}) {
    http::Headers h;
    h.add("X-Device-Token", d.token);
    return std::make_unique<http::WsClient>("127.0.0.1", server->port(), "/api/v1/agents/ws", h, std::move(o));
  }
  // Connected and greeted, once the service has registered it.
  std::unique_ptr<http::WsClient> agent(const Device& d, std::vector<std::string> printers = {"EPSON"},
                                        http::WsClient::Options o = {}) {
    auto c = connect(d, std::move(o));
    c->send(hello(printers).dump());
    EXPECT_TRUE(eventually([&] { return svc->Discovered().count(d.id) > 0; }));
    return c;
  }

  Printer printer(const Device& d, const std::string& connection = "agent_network",
                  const std::string& address = "192.168.1.60") {
    return svc->SavePrinter({.name = "Bar " + newUuid().substr(0, 6), .kind = "thermal", .connection = connection,
                             .address = address, .agent_id = d.id},
                            true);
  }
  // A job waiting as if posted while its agent was away, created `age` ago.
  std::string queuedJob(const Printer& p, const std::string& payload, std::chrono::seconds age = 0s) {
    return db.pool()
        .exec("INSERT INTO print_jobs (kind, printer_id, status, content_type, payload, created_at) "
              "VALUES ('test', $1::uuid, 'queued', 'escpos', decode($2, 'hex'), now() - make_interval(secs => $3)) "
              "RETURNING id::text",
              p.id, hexLower(payload), static_cast<int64_t>(age.count()))
        .front()
        .get<std::string>(0);
  }
  PrintJob job(const std::string& id) { return svc->GetJob(id); }
  bool becomes(const std::string& id, const std::string& status, std::chrono::milliseconds limit = 5s) {
    return eventually([&] { return job(id).status == status; }, limit);
  }
  static json frame(http::WsClient& c) {
    auto text = c.next();
    if (!text) return nullptr;
    return json::parse(*text);
  }
};

TEST(AgentSocketAssembly, OnlyAPairedDeviceIsUpgraded) {
  // The assembled server: the socket lies outside the signed-in groups and
  // refuses a request without a paired device's token, with no upgrade.
  ::tovrel::testing::ApiServer api;
  for (const std::string token : {"", "not-a-device-token"}) {
    http::Headers h = upgradeHeaders();
    if (!token.empty()) h.add("X-Device-Token", token);
    auto r = http::fetch("127.0.0.1", api.port(), "GET", "/api/v1/agents/ws", h);
    EXPECT_EQ(r.status, 401) << token;
    EXPECT_FALSE(r.headers.has("Sec-WebSocket-Accept"));
    EXPECT_EQ(json::parse(r.body)["errors"], json::array({"device_not_paired"})) << r.body;
  }
}

TEST_F(AgentSocket, RefusesWithoutTheDevicesToken) {
  Device d = pair();
  http::Headers h = upgradeHeaders();
  auto r = http::fetch("127.0.0.1", server->port(), "GET", "/api/v1/agents/ws", h);
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(json::parse(r.body), json({{"error", "device_not_paired"}}));
  EXPECT_THROW(http::WsClient("127.0.0.1", server->port(), "/api/v1/agents/ws", {}), Error);
  // The right token is upgraded.
  EXPECT_NO_THROW(connect(d));
}

TEST_F(AgentSocket, OnlyAGreetingOpensTheConversation) {
  Device d = pair();
  Printer p = printer(d);
  const std::string waiting = queuedJob(p, "\x1b\x40");
  struct Case {
    const char* name;
    std::string first;  // empty: nothing at all
  } cases[] = {{"result before hello", result(waiting, "done").dump()},
               {"garbage", "{not json"},
               {"hello of the wrong type", R"({"type": "hello", "printers": "EPSON"})"},
               {"silence", ""}};
  for (const auto& c : cases) {
    auto a = connect(d);
    if (!c.first.empty()) a->send(c.first);
    EXPECT_TRUE(a->ended(2s)) << c.name;
    EXPECT_FALSE(a->next(0ms)) << c.name << ": no job before a greeting";
    EXPECT_TRUE(svc->Discovered().empty()) << c.name;
  }
  EXPECT_EQ(job(waiting).status, "queued");
}

TEST_F(AgentSocket, HelloThenJobsAsBase64ThenResults) {
  Device d = pair();
  Printer local = printer(d, "agent", "EPSON TM-T20");
  const std::string waiting = queuedJob(local, "\x1b\x40");
  auto a = agent(d, {"EPSON TM-T20", "Kitchen"});
  auto found = svc->Discovered()[d.id];
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].name, "EPSON TM-T20");
  EXPECT_TRUE(found[0].is_default);

  json j = frame(*a);
  EXPECT_EQ(j, json({{"type", "job"},
                     {"job_id", waiting},
                     {"target", {{"type", "local"}, {"name", "EPSON TM-T20"}}},
                     {"content_type", "escpos"},
                     {"data", "G0A="}}));
  PrintJob sent = job(waiting);
  EXPECT_EQ(sent.status, "sent");
  EXPECT_EQ(sent.attempts, 1);
  EXPECT_TRUE(sent.sent_at);

  // Garbage, unknown types and a result naming no job are ignored; the agent stays.
  a->send("not json at all");
  a->send(R"({"type": "status", "job_id": 7})");
  a->send(result("not-a-job", "done").dump());
  a->send(result(waiting, "done").dump());
  EXPECT_TRUE(becomes(waiting, "done"));
  EXPECT_EQ(job(waiting).last_error, "");
  EXPECT_TRUE(job(waiting).done_at);

  // A network printer of the agent, and a failure whose text is cut at 500 bytes
  // without splitting a character.
  Printer net = printer(d, "agent_network", "10.0.0.7:9100");
  PrintJob t = svc->PrintTest(net.id, 3);
  j = frame(*a);
  EXPECT_EQ(j["job_id"], t.id);
  EXPECT_EQ(j["target"], json({{"type", "network"}, {"address", "10.0.0.7:9100"}}));
  std::string sinhala;
  for (int i = 0; i < 200; ++i) sinhala += "\xE0\xB6\x9A";  // 600 bytes of 3-byte characters
  a->send(result(t.id, "error", sinhala).dump());
  EXPECT_TRUE(becomes(t.id, "failed"));
  EXPECT_EQ(job(t.id).last_error, sinhala.substr(0, 498));
  EXPECT_FALSE(a->ended(0ms));

  // An agent that says goodbye (1000) leaves quietly and is unregistered.
  ::tovrel::testing::LogCapture log;
  a->close();
  EXPECT_TRUE(a->ended(2s));
  EXPECT_TRUE(eventually([&] { return log.has("Print agent " + d.id + " disconnected"); })) << log.text();
  EXPECT_TRUE(svc->Discovered().empty());
  EXPECT_FALSE(log.has("print agent " + d.id + ":")) << log.text();
}

TEST_F(AgentSocket, AResultChangesOnlyTheAgentsOwnJobs) {
  Device mine = pair(), other = pair();
  Printer theirs = printer(other);
  auto b = agent(other);
  auto a = agent(mine);
  PrintJob t = svc->PrintTest(theirs.id, 3);
  ASSERT_EQ(frame(*b)["job_id"], t.id);
  ::tovrel::testing::LogCapture log;
  a->send(result(t.id, "done").dump());
  EXPECT_TRUE(eventually([&] { return log.has("ignored"); }));
  EXPECT_EQ(job(t.id).status, "sent");
  EXPECT_TRUE(log.has(mine.id)) << log.text();
  b->send(result(t.id, "done").dump());
  EXPECT_TRUE(becomes(t.id, "done"));
}

TEST_F(AgentSocket, ASecondConnectionReplacesTheFirst) {
  Device d = pair();
  Printer p = printer(d);
  auto first = agent(d, {"Old"});
  auto second = connect(d);
  second->send(hello({"New"}).dump());
  EXPECT_TRUE(first->ended(2s));
  EXPECT_EQ(first->closeCode(), 1000);
  EXPECT_TRUE(eventually([&] { return svc->Discovered()[d.id].at(0).name == "New"; }));
  // The first one's leaving does not unregister the second.
  for (int i = 0; i < 3; ++i) {
    PrintJob t = svc->PrintTest(p.id, 3);
    EXPECT_EQ(frame(*second)["job_id"], t.id);
  }
  EXPECT_EQ(svc->Discovered().count(d.id), 1u);
}

TEST_F(AgentSocket, NoAnswerFailsTheJobAndALateDoneStillCounts) {
  restart(fastSocket(), 300ms);
  Device d = pair();
  Printer p = printer(d);
  auto a = agent(d);
  PrintJob t = svc->PrintTest(p.id, 3);
  ASSERT_EQ(frame(*a)["job_id"], t.id);
  EXPECT_TRUE(becomes(t.id, "failed"));
  EXPECT_EQ(job(t.id).last_error, "no response from the print agent");
  a->send(result(t.id, "done").dump());
  EXPECT_TRUE(becomes(t.id, "done"));
  EXPECT_EQ(job(t.id).last_error, "");
}

TEST_F(AgentSocket, AnInstantDoneIsNeverLost) {
  // The agent answers on its reading thread the moment a job arrives, racing
  // the hand-off that sent it; no job may end anything but "done", also after
  // the answer time has passed.
  restart(fastSocket(), 300ms);
  Device d = pair();
  Printer p = printer(d);
  http::WsClient::Options o;
  o.onMessage = [](http::WsClient& c, std::string text, auto) {
    c.send(result(json::parse(text)["job_id"].get<std::string>(), "done").dump());
  };
  auto a = agent(d, {"EPSON"}, std::move(o));
  std::vector<std::string> ids;
  for (int i = 0; i < 60; ++i) ids.push_back(svc->PrintTest(p.id, 3).id);
  for (const auto& id : ids) EXPECT_TRUE(becomes(id, "done")) << id;
  std::this_thread::sleep_for(450ms);  // past the 300 ms answer time
  for (const auto& id : ids) {
    PrintJob j = job(id);
    EXPECT_EQ(j.status, "done") << id;
    EXPECT_EQ(j.attempts, 1) << id;
  }
}

TEST_F(AgentSocket, OfflineJobsGoOutWithinTenMinutesAndExpireAfter) {
  Device d = pair();
  Printer p = printer(d);
  const std::string recent = queuedJob(p, "recent", 9min);
  const std::string stale = queuedJob(p, "stale", 11min);
  PrintJob posted = svc->PrintTest(p.id, 3);
  EXPECT_EQ(job(posted.id).status, "queued") << "an offline agent is not an error";
  auto a = agent(d);
  EXPECT_EQ(frame(*a)["job_id"], recent);
  EXPECT_EQ(frame(*a)["job_id"], posted.id);
  EXPECT_FALSE(a->next(200ms)) << "the expired job is not sent";
  EXPECT_EQ(job(stale).status, "failed");
  EXPECT_EQ(job(stale).last_error, "expired while the print agent was offline");
  EXPECT_EQ(job(recent).status, "sent");
}

TEST_F(AgentSocket, AFullQueueLeavesJobsQueued) {
  // An agent that reads nothing: the socket's buffers fill, then its queue of 64,
  // and the jobs behind those stay queued, never counted as sent. Nothing times
  // out meanwhile.
  restart({.readDeadline = 60s, .pingInterval = 20s, .writeTimeout = 60s}, 60s);
  Device d = pair();
  Printer p = printer(d);
  const std::string big(128 * 1024, 'x');
  std::vector<std::string> ids;
  for (int i = 0; i < 100; ++i) ids.push_back(queuedJob(p, big));
  http::WsClient::Options deaf;
  deaf.deaf = true;
  auto a = connect(d, std::move(deaf));
  a->send(hello().dump());
  auto counts = [&] {
    std::map<std::string, int64_t> n;
    for (const auto& r : db.pool().exec("SELECT status, count(*) FROM print_jobs GROUP BY status"))
      n[r.get<std::string>(0)] = r.get<int64_t>(1);
    return n;
  };
  ASSERT_TRUE(eventually([&] { return counts()["sent"] > 64; }, 30s));
  std::this_thread::sleep_for(1s);  // let the hand-off of the rest finish
  auto n = counts();
  EXPECT_GT(n["queued"], 0) << "sent " << n["sent"];
  EXPECT_EQ(n["queued"] + n["sent"], 100);
  EXPECT_EQ(db.pool()
                .exec("SELECT count(*) FROM print_jobs WHERE status = 'queued' AND (attempts <> 0 OR sent_at IS NOT NULL)")
                .front()
                .get<int64_t>(0),
            0);
}

TEST_F(AgentSocket, ASilentAgentIsCutAfterItsDeadline) {
  restart({.firstMessage = 300ms, .readDeadline = 600ms, .pingInterval = 100ms, .pingTimeout = 200ms,
           .writeTimeout = 1s},
          3s);
  ::tovrel::testing::LogCapture log;
  Device quiet = pair(), lively = pair();
  http::WsClient::Options deaf;
  deaf.deaf = true;
  auto q = connect(quiet, std::move(deaf));
  q->send(hello().dump());
  auto l = agent(lively);
  ASSERT_TRUE(eventually([&] { return svc->Discovered().count(quiet.id) > 0; }));
  // The deaf one answers no ping and is dropped; the one that answers stays.
  EXPECT_TRUE(eventually([&] { return log.has("print agent " + quiet.id + ": no message or pong"); }, 3s))
      << log.text();
  EXPECT_EQ(svc->Discovered().count(quiet.id), 0u);
  q->startReading();
  EXPECT_TRUE(q->ended(2s));
  EXPECT_EQ(q->closeCode(), 0) << "cut without a close frame";
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(l->ended(0ms));
  EXPECT_EQ(svc->Discovered().count(lively.id), 1u);
  EXPECT_FALSE(log.has("print agent " + lively.id + ":"));
}

TEST_F(AgentSocket, RevokingTheDeviceEndsItsSocket) {
  ::tovrel::testing::LogCapture log;
  Device d = pair();
  Printer p = printer(d);
  auto a = agent(d);
  svc->DisconnectAgent(d.id);
  EXPECT_TRUE(a->ended(2s));
  EXPECT_EQ(a->closeCode(), 1000);
  EXPECT_TRUE(svc->Discovered().empty());
  EXPECT_EQ(job(svc->PrintTest(p.id, 3).id).status, "queued");
  // A normal close is no fault worth a line.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(log.has("print agent " + d.id + ":")) << log.text();
}

}  // namespace
}  // namespace tovrel::printing
