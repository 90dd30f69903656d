// The LAN service inside a private network namespace: listeners follow the
// switch and the addresses, connections over them are tracked and cut, and the
// network routes answer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <net/if.h>
#include <nlohmann/json.hpp>
#include <thread>

#include "http/router.h"
#include "http/server.h"
#include "lan/addresses.h"
#include "lan/handler.h"
#include "lan/mdns/packet.h"
#include "lan/mdns/socket.h"
#include "lan/service.h"
#include "support/http_client.h"
#include "support/log_capture.h"
#include "support/netns.h"

// Runs the service against a real HTTP server on dummy interfaces and watches the effects from
// outside: responses, closed connections, log lines and multicast packets. LanServer ties the two
// together: the server's hook and handler call the service, and the service's hooks open and close
// listeners on the server. Tests add addresses first, then start the service and flip the switch,
// which syncs before it returns. Effects that come later, from the periodic task or the closing
// grace, are awaited by polling or by waiting for the peer's close.
TOVREL_ENTER_TEST_NETNS();

namespace tovrel::lan {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls every 10 ms. The last call after the deadline catches a condition that came true during
// the final sleep.
template <typename F>
bool eventually(F f, std::chrono::milliseconds within = 3s) {
  for (auto until = std::chrono::steady_clock::now() + within; std::chrono::steady_clock::now() < until;) {
    if (f()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return f();
}

// Any exception from the request counts as a refusal; any answer, whatever its status, does not.
bool refused(const std::string& ip, uint16_t port) {
  try {
    http::fetch(ip, port, "GET", "/x", {}, {}, 300ms);
    return false;
  } catch (const std::exception&) {
    return true;
  }
}

// A server on loopback whose LAN listeners the service opens; "/x" answers
// whether the request came over a LAN listener.
struct LanServer {
  // The service made here is never started: it has port "0" and no hooks, and only serves the
  // server's callbacks until start() replaces it.
  explicit LanServer(ServiceOptions so = {}) {
    char t[] = "/tmp/tovrel-lan-XXXXXX";
    dir = ::mkdtemp(t);
    so.hostname = [] { return std::string("frontdesk.local"); };
    svc = Service::NewService(dir / "network.json", "0", "install-1", so);
    http::ServerOptions o;
    // Port 0 lets the system choose a free port, which start() then passes to the service.
    o.addr = "127.0.0.1:0";
    // Reads svc through this on each call, so the hook follows the replacement made by start().
    o.connContext = [this](http::ConnContext& c) { svc->ConnContext(c); };
    o.handler = [this](http::Request& req, http::Response& res) {
      if (req.path == "/slow") std::this_thread::sleep_for(100ms);
      res.text(200, Service::FromLAN(req) ? "lan" : "local");
    };
    server = std::make_unique<http::Server>(o);
    server->Start();
  }
  // The service's port is the loopback server's, known only after it listens.
  void start(ServiceOptions so = {}) {
    // A fixed name makes the announced host and its URL predictable on any computer.
    so.hostname = [] { return std::string("frontdesk.local"); };
    // Built directly with the switch off, without reading the config file.
    svc = std::make_shared<Service>(dir / "network.json", std::to_string(server->port()), "install-1", so, false);
    svc->Start(stop.get_token(), {.serve = [this](http::Listener l) { return server->Serve(std::move(l)); },
                                  .closeListener = [this](int id) { server->CloseListener(id); }});
  }
  ~LanServer() {
    // The service goes first, because its hooks call the server. The directory is removed last,
    // with an error code so that the destructor does not throw.
    if (svc) svc->Stop();
    server->Shutdown(1s);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  uint16_t port() const { return server->port(); }
  fs::path dir;
  std::stop_source stop;
  std::shared_ptr<Service> svc;
  // Declared after svc and so destroyed before it, as the server's callbacks use svc.
  std::unique_ptr<http::Server> server;
};

struct LanNetns : ::testing::Test {
  void SetUp() override { REQUIRE_TEST_NETNS(); }
  void TearDown() override {
    // Without a working namespace the commands below would act on the computer's own network.
    // Inside it, deleting an interface the test never added fails quietly.
    if (!::tovrel::testing::netnsProblem().empty()) return;
    (void)std::system("ip link del lant0 >/dev/null 2>&1");
    (void)std::system("ip link del lant1 >/dev/null 2>&1");
  }
};

TEST(LanConfig, MissingFileIsOffAndBadFilesAreReported) {
  // An array rather than a pointer to a literal, because mkdtemp writes the chosen name into it.
  char t[] = "/tmp/tovrel-lancfg-XXXXXX";
  fs::path dir = ::mkdtemp(t);
  EXPECT_FALSE(Service::NewService(dir / "network.json", "8787", "id")->Status().lan_enabled);
  // Cut off in the middle of "true", so the JSON parser fails.
  std::ofstream(dir / "network.json") << "{\"lan_enabled\": tru";
  try {
    Service::NewService(dir / "network.json", "8787", "id");
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("parse lan config: ")) << e.what();
  }
  fs::remove(dir / "network.json");
  fs::create_directory(dir / "network.json");  // unreadable as a file
  try {
    Service::NewService(dir / "network.json", "8787", "id");
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("read lan config: ")) << e.what();
  }
  fs::remove_all(dir);
}

TEST(LanAddresses, PrivateRanges) {
  for (auto ip : {"10.0.0.1", "172.16.0.1", "172.31.255.255", "192.168.1.1"}) EXPECT_TRUE(isPrivateIPv4(ip)) << ip;
  for (auto ip : {"172.15.0.1", "172.32.0.1", "192.169.0.1", "8.8.8.8", "127.0.0.1", "11.0.0.1", "x", "::1"})
    EXPECT_FALSE(isPrivateIPv4(ip)) << ip;
}

// The switch reports on even though no address qualifies, so lan_enabled alone does not mean that
// a listener is open.
TEST_F(LanNetns, OnlyLoopbackAndAPublicAddressOpensNothing) {
  testing::addDummy("lant0", {"203.0.113.5/24"});
  LanServer s;
  s.start();
  EXPECT_TRUE(s.svc->Status().addresses.empty());
  auto st = s.svc->SetEnabled(true);
  EXPECT_TRUE(st.lan_enabled);
  EXPECT_TRUE(st.addresses.empty());
  EXPECT_TRUE(st.listening.empty());
  EXPECT_EQ(st.hostname_url, "");
  EXPECT_FALSE(s.svc->Summary().first);
}

TEST_F(LanNetns, AddressesAreSortedByInterfaceThenIP) {
  // Interfaces and addresses are added against the expected order, so the result cannot come from
  // the order of creation. The public address is left out, hence three of four.
  testing::addDummy("lant1", {"192.168.5.2/24", "10.9.0.1/24"});
  testing::addDummy("lant0", {"172.20.0.9/16", "203.0.113.5/24"});
  auto a = lanAddresses("8787");
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0].interface, "lant0");
  EXPECT_EQ(a[0].ip, "172.20.0.9");
  EXPECT_EQ(a[0].url, "http://172.20.0.9:8787");
  EXPECT_EQ(a[1].ip, "10.9.0.1");
  EXPECT_EQ(a[2].ip, "192.168.5.2");
}

// Follows one switch-off through its stages: new connections are refused and the status is empty
// at once, while the two open connections live until the grace ends.
TEST_F(LanNetns, SwitchingOffRefusesAtOnceAndCutsConnectionsAfterTheGrace) {
  testing::addDummy("lant0", {"10.77.1.1/24"});
  LanServer s;
  ::tovrel::testing::LogCapture log;
  s.start({.closeGrace = 500ms});
  auto st = s.svc->SetEnabled(true);
  ASSERT_EQ(st.listening, std::vector<std::string>{"10.77.1.1"});
  EXPECT_EQ(st.hostname_url, "http://frontdesk.local:" + std::to_string(s.port()));
  EXPECT_TRUE(log.has("🌐 LAN listener open: http://10.77.1.1:" + std::to_string(s.port())));
  EXPECT_TRUE(log.has("📣 Advertising _tovrel._tcp; main computer at http://frontdesk.local:" +
                      std::to_string(s.port()) + " ([10.77.1.1])"));

  // The loopback listener is local; the LAN one is not.
  EXPECT_EQ(http::fetch("127.0.0.1", s.port(), "GET", "/x").body, "local");
  // Both are kept open so that there is something to cut later; coming from one address, they
  // count as one in Summary.
  http::ClientConnection a("10.77.1.1", s.port(), 3s), b("10.77.1.1", s.port(), 3s);
  EXPECT_EQ(a.request("GET", "/x").body, "lan");
  EXPECT_EQ(b.request("GET", "/x").body, "lan");
  EXPECT_EQ(s.svc->Summary(), std::make_pair(true, 1));  // one remote address

  unsigned idx = ::if_nametoindex("lant0");
  // Joined before the switch goes off, so that the goodbye waits in this socket while the checks
  // on closing run.
  mdns::McastSocket watcher(mdns::kPort, {idx});
  auto off = std::chrono::steady_clock::now();
  st = s.svc->SetEnabled(false);
  EXPECT_TRUE(st.listening.empty());
  EXPECT_EQ(st.hostname_url, "");
  EXPECT_TRUE(eventually([&] { return refused("10.77.1.1", s.port()); }, 1s));
  EXPECT_TRUE(a.closedByPeer());  // waits for the close
  auto took = std::chrono::steady_clock::now() - off;
  // The clock starts before the switch-off and the grace is 500 ms; the bound leaves 50 ms of
  // tolerance.
  EXPECT_GE(took, 450ms);  // not before the grace
  EXPECT_LE(took, 3s);
  EXPECT_TRUE(b.closedByPeer());
  EXPECT_TRUE(log.has("🌐 LAN listener closed: 10.77.1.1"));
  EXPECT_TRUE(log.has("📣 Stopped advertising"));
  // The count is zero because the listener has left the service's map.
  EXPECT_EQ(s.svc->Summary(), std::make_pair(false, 0));

  bool goodbye = false;
  for (auto until = std::chrono::steady_clock::now() + 1s; !goodbye && std::chrono::steady_clock::now() < until;) {
    if (auto pk = watcher.receive(50ms)) {
      try {
        auto m = mdns::decode(pk->data);
        // In multicast DNS a response with a TTL of 0 withdraws a record. Other packets leave
        // goodbye false and the loop reads on for up to one second.
        goodbye = m.isResponse() && !m.answers.empty() && m.answers[0].ttl == 0;
      } catch (const mdns::ParseError&) {
      }
    }
  }
  EXPECT_TRUE(goodbye);
}

// The switch is not touched after the address changes, so only the periodic task can open and
// close these listeners.
TEST_F(LanNetns, ANewPrivateAddressIsServedWithinOnePeriod) {
  testing::addDummy("lant0", {"10.77.2.1/24"});
  LanServer s;
  s.start({.syncEvery = 200ms});
  s.svc->SetEnabled(true);
  EXPECT_EQ(s.svc->Status().listening, std::vector<std::string>{"10.77.2.1"});
  testing::ip("addr add 192.168.77.1/24 dev lant0");
  EXPECT_TRUE(eventually([&] { return s.svc->Status().listening.size() == 2; }, 3s));
  EXPECT_EQ(http::fetch("192.168.77.1", s.port(), "GET", "/x").body, "lan");
  testing::ip("addr del 10.77.2.1/24 dev lant0");
  // Compares the whole list, so the removed address must be gone and the other one must have
  // stayed.
  EXPECT_TRUE(eventually([&] { return s.svc->Status().listening == std::vector<std::string>{"192.168.77.1"}; }, 3s));
}

TEST_F(LanNetns, ARevokedDeviceIsCutAtOnceAndRefusedAfterwards) {
  testing::addDummy("lant0", {"10.77.3.1/24"});
  LanServer s;
  ::tovrel::testing::LogCapture log;
  // A handler that admits the device named in the request, as the device gate does.
  s.server.reset();
  http::ServerOptions o;
  o.addr = "127.0.0.1:0";
  o.connContext = [&s](http::ConnContext& c) { s.svc->ConnContext(c); };
  o.handler = [&s](http::Request& req, http::Response& res) {
    bool ok = s.svc->AdmitDevice(req, req.headers.get("X-Device"));
    res.text(ok ? 200 : 403, ok ? "admitted" : "refused");
  };
  s.server = std::make_unique<http::Server>(o);
  s.server->Start();
  // A grace much longer than the 2 s allowed below shows that the cut does not come from a closing
  // listener.
  s.start({.closeGrace = 5s});
  s.svc->SetEnabled(true);

  http::Headers tablet, till;
  tablet.add("X-Device", "tablet");
  till.add("X-Device", "till");
  http::ClientConnection a("10.77.3.1", s.port(), 3s), b("10.77.3.1", s.port(), 3s);
  EXPECT_EQ(a.request("GET", "/x", tablet).status, 200);
  // Both connections have the same remote address, so only the device recorded on each can tell
  // them apart.
  EXPECT_EQ(b.request("GET", "/x", till).status, 200);
  auto at = std::chrono::steady_clock::now();
  s.svc->CloseDevice("tablet");
  EXPECT_TRUE(a.closedByPeer());  // waits for the close
  EXPECT_LT(std::chrono::steady_clock::now() - at, 2s);  // at once, not after the 5 s grace of a closed listener
  EXPECT_EQ(b.request("GET", "/x", till).status, 200);
  EXPECT_TRUE(log.has("🔌 Closed 1 connection(s) of revoked device tablet"));
  // Even over a connection that was admitted before, the device is refused now.
  EXPECT_EQ(b.request("GET", "/x", tablet).status, 403);
  // A new connection does not help either, as the revocation belongs to the device and not to a
  // connection.
  EXPECT_EQ(http::fetch("10.77.3.1", s.port(), "GET", "/x", tablet).status, 403);
}

// The routes run on a server of their own, while the listeners they switch on open on the server
// inside LanServer.
TEST_F(LanNetns, NetworkRoutes) {
  testing::addDummy("lant0", {"10.77.4.1/24"});
  LanServer s;
  s.start();
  http::Router router;
  auto g = router.group("/api/v1");
  RegisterRoutes(g, s.svc);
  http::ServerOptions o;
  o.addr = "127.0.0.1:0";
  o.handler = [&router](http::Request& req, http::Response& res) { router.serve(req, res); };
  // Declared after the router, which its handler uses by reference, so it is destroyed first.
  http::Server api(o);
  api.Start();
  http::Headers json;
  json.add("Content-Type", "application/json");
  auto put = [&](const std::string& body) { return http::fetch("127.0.0.1", api.port(), "PUT", "/api/v1/system/network", json, body); };

  // Missing, null and mistyped values, a body that is no object, and text that is no JSON. The
  // route refuses a missing or null value, while the config file reads either as off.
  for (std::string bad : {"{}", "{\"lan_enabled\": null}", "{\"lan_enabled\": \"yes\"}", "[]", "nope"}) {
    auto r = put(bad);
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_NE(r.body.find("error"), std::string::npos) << r.body;
  }
  // A refused request must not have saved anything.
  EXPECT_FALSE(fs::exists(s.dir / "network.json"));

  auto r = put("{\"lan_enabled\": false}");
  ASSERT_EQ(r.status, 200) << r.body;
  auto j = nlohmann::json::parse(r.body);
  EXPECT_EQ(j["lan_enabled"], false);
  EXPECT_EQ(j["port"], std::to_string(s.port()));
  // The addresses are listed even with the switch off; only listening is empty.
  EXPECT_EQ(j["addresses"][0]["ip"], "10.77.4.1");
  EXPECT_EQ(j["listening"], nlohmann::json::array());
  EXPECT_FALSE(j.contains("hostname_url"));
  std::ifstream f(s.dir / "network.json");
  std::string text((std::istreambuf_iterator<char>(f)), {});
  // The exact text of dump(2): two spaces of indent and no newline at the end.
  EXPECT_EQ(text, "{\n  \"lan_enabled\": false\n}");
  struct stat st {};
  ASSERT_EQ(::stat((s.dir / "network.json").c_str(), &st), 0);
  // The mask leaves only the permission bits: read and write for the owner, nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  r = put("{\"lan_enabled\": true}");
  ASSERT_EQ(r.status, 200);
  j = nlohmann::json::parse(r.body);
  EXPECT_EQ(j["listening"], nlohmann::json::array({"10.77.4.1"}));
  EXPECT_EQ(j["hostname_url"], "http://frontdesk.local:" + std::to_string(s.port()));
  r = http::fetch("127.0.0.1", api.port(), "GET", "/api/v1/system/network");
  EXPECT_EQ(nlohmann::json::parse(r.body)["lan_enabled"], true);
  // The switch survives a restart.
  EXPECT_TRUE(Service::NewService(s.dir / "network.json", "1", "x")->Status().lan_enabled);
  api.Shutdown(1s);
}

}  // namespace
}  // namespace tovrel::lan
