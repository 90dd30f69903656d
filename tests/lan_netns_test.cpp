// Main computers and clients inside a private network namespace: a main
// computer (LAN service, HTTP server answering "/health" with its install ID)
// announces itself on a private address; "--discover", the client's search, its
// following of a moved main computer and first-run setup's hooks find it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/error.h"
#include "base/process.h"
#include "desktop/client_mode.h"
#include "desktop/install_config.h"
#include "http/server.h"
#include "lan/addresses.h"
#include "lan/discover.h"
#include "lan/service.h"
#include "support/log_capture.h"
#include "support/netns.h"
#include "support/http_client.h"
#include "support/pg_cluster.h"

// Stands at namespace scope rather than inside a test, so the network namespace belongs to the
// whole process. Links and addresses made by one test would still be there in the next, which is
// why the fixture's TearDown deletes them.
TOVREL_ENTER_TEST_NETNS();

namespace tovrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop::ClientTiming;

// A main computer: its server on loopback and LAN listeners on the addresses of
// one interface, announced with its own install ID and host name.
struct MainComputer {
  // The server has to start first, because the service is built with the port number the server
  // received. The lambdas given to both hold this, so the object must stay where it was built: the
  // unique_ptr member rules out copying, and the declared destructor keeps the compiler from
  // adding a move.
  MainComputer(std::string id, std::string iface, std::string host) : id(std::move(id)) {
    http::ServerOptions o;
    // Port 0 lets the kernel pick a free port, so several main computers can run side by side. The
    // real number is read back with server->port().
    o.addr = "127.0.0.1:0";
    // svc is still null here and is set further down. The lambda reads it when a connection
    // arrives, so nothing may connect before the constructor is done.
    o.connContext = [this](http::ConnContext& c) { svc->ConnContext(c); };
    // The path is not looked at: each request gets the same 200 with the install ID in a header.
    // That ID is what lets a client tell this main computer from another one at the same address.
    o.handler = [this](http::Request&, http::Response& res) {
      // Written with this-> because the plain name would mean the constructor's parameter, which
      // has already been moved from.
      res.headers.add("X-Tovrel-Instance", this->id);
      res.text(200, "ok");
    };
    server = std::make_unique<http::Server>(o);
    server->Start();
    // mkdtemp writes the final name over the X's, so the template must be a writable array and not
    // a pointer to a literal.
    char t[] = "/tmp/tovrel-main-XXXXXX";
    dir = ::mkdtemp(t);
    lan::ServiceOptions so;
    // A short interval, so that an address added or removed with "ip" is picked up well within the
    // seconds a test is ready to wait.
    so.syncEvery = 200ms;
    // Keeps just the addresses on the chosen interface, so two main computers in one namespace can
    // appear to sit on different links. A name that matches no link, such as "none", leaves the
    // list empty and the server on loopback alone. iface is captured by value because the function
    // outlives the parameter.
    so.addresses = [iface](const std::string& port) {
      auto all = lan::lanAddresses(port);
      std::erase_if(all, [&](const lan::Address& a) { return a.interface != iface; });
      return all;
    };
    so.hostname = [host] { return host; };
    svc = std::make_shared<lan::Service>(dir / "network.json", std::to_string(server->port()), this->id, so, true);
    // The service opens and closes LAN listeners through these two functions, which hand them to
    // the one HTTP server. A request over the LAN therefore reaches the same handler as one on
    // loopback.
    svc->Start(stop.get_token(), {.serve = [this](http::Listener l) { return server->Serve(std::move(l)); },
                                  .closeListener = [this](int i) { server->CloseListener(i); }});
  }
  // The service goes first, since its callbacks reach into the server; then the server gets up to
  // a second to finish. The folder is removed last, through the error_code overload, so that a
  // failed removal cannot throw out of a destructor.
  ~MainComputer() {
    svc->Stop();
    server->Shutdown(1s);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // One port number serves for loopback and LAN addresses alike, so the IP is all a caller has to
  // supply.
  std::string url(const std::string& ip) const { return "http://" + ip + ":" + std::to_string(server->port()); }

  std::string id;
  fs::path dir;
  std::stop_source stop;
  std::unique_ptr<http::Server> server;
  std::shared_ptr<lan::Service> svc;
};

// A data folder for one test, removed with all its contents at the end of the scope, also when an
// assertion leaves the test early.
struct TempDir {
  TempDir() {
    char t[] = "/tmp/tovrel-client-XXXXXX";
    path = ::mkdtemp(t);
    // The program switches to its unprivileged account when started as root.
    if (auto a = testing::unprivilegedAccount(); a && !testing::netnsIsUserNamespace()) {
      // EXPECT and not ASSERT, because a fatal assertion returns from the function and gtest does
      // not allow that in a constructor. The chown is left out in a user namespace, where the
      // account's IDs are not mapped and the call would fail.
      EXPECT_EQ(::chown(path.c_str(), a->uid, a->gid), 0);
    }
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

struct LanPeers : ::testing::Test {
  void SetUp() override { REQUIRE_TEST_NETNS(); }
  void TearDown() override {
    // gtest calls TearDown even when SetUp failed or skipped the test. Without this check the two
    // deletes could then run against the machine's own network. Their output is thrown away
    // because many tests create one link or none, and deleting a missing link reports an error.
    if (!testing::netnsProblem().empty()) return;
    (void)std::system("ip link del lana >/dev/null 2>&1");
    (void)std::system("ip link del lanb >/dev/null 2>&1");
  }
};

// Short times for tests that really search. The 6 s budget has room for three searches of 1.5 s
// with a pause of 100 ms after each (4.8 s), so one lost answer need not fail a test.
const ClientTiming kQuick{.search = 1500ms, .retry = 100ms, .budget = 6s, .watch = 200ms};

// Asks the same question twice, first through the library and then through the built program. In a
// user namespace the test is marked skipped halfway, but the checks on the library's answer have
// run by then.
TEST_F(LanPeers, DiscoverProgramPrintsTheMainComputer) {
  testing::addDummy("lana", {"10.77.5.1/24"});
  MainComputer main("11111111-1111-4111-8111-111111111111", "lana", "frontdesk.local");
  // The search in process gives the whole record.
  auto found = lan::Discover({.timeout = 1500ms});
  // Fatal, because the following lines index found[0], which does not exist in an empty result.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].id, main.id);
  // MainComputer passes no hotel name anywhere, so this is the name the service announces by
  // itself.
  EXPECT_EQ(found[0].instance, "Tovrel Hotel");
  // The whole list is compared, so an announcement that also carried loopback or another link's
  // address would fail.
  EXPECT_EQ(found[0].ips, std::vector<std::string>{"10.77.5.1"});
  EXPECT_EQ(found[0].port, main.server->port());

  // And so does the program.
  TempDir data;
  auto env = toolEnvironment();
  // Points the program at the temporary folder, so the run does not depend on a data folder that
  // already exists on the machine.
  env.push_back("TOVREL_DATA_DIR=" + data.path.string());
  if (testing::netnsIsUserNamespace())
    GTEST_SKIP() << "run unprivileged, the test's namespace maps only this user as root, and the program would "
                    "switch to its unprivileged account, which does not exist in there";
  auto r = runCapture({TOVREL_DESKTOP_BIN, "--discover"}, env);
  EXPECT_TRUE(r.ok()) << r.describe() << "\n" << r.output;
  EXPECT_NE(r.output.find("🔎 Looking for _tovrel._tcp on the network for 5s..."), std::string::npos) << r.output;
  // The host comes from the hostname function given to the service and the URL from the port the
  // kernel picked, so the line cannot match by way of fixed defaults.
  EXPECT_NE(r.output.find("✅ \"Tovrel Hotel\" host=frontdesk.local urls=[" + main.url("10.77.5.1") + "]"),
            std::string::npos)
      << r.output;

}

// No link is added and no main computer started. An empty search is a normal result: the program
// says so and still exits with success.
TEST_F(LanPeers, DiscoverProgramWithNobodyThere) {
  TempDir data;
  auto env = toolEnvironment();
  env.push_back("TOVREL_DATA_DIR=" + data.path.string());
  if (testing::netnsIsUserNamespace())
    GTEST_SKIP() << "run unprivileged, the test's namespace maps only this user as root, and the program would "
                    "switch to its unprivileged account, which does not exist in there";
  auto r = runCapture({TOVREL_DESKTOP_BIN, "--discover"}, env);
  EXPECT_TRUE(r.ok()) << r.describe() << "\n" << r.output;
  EXPECT_NE(r.output.find("No Tovrel main computer found"), std::string::npos) << r.output;
}

TEST_F(LanPeers, ClientResolvesTheMainComputerAndFollowsItToANewAddress) {
  testing::addDummy("lana", {"10.77.5.1/24"});
  MainComputer main("22222222-2222-4222-8222-222222222222", "lana", "frontdesk.local");
  auto discover = desktop::networkDiscover();
  std::stop_source stop;
  // With neither a URL nor an ID saved there is nothing to try first, so the answer has to come
  // from a search.
  auto f = desktop::resolveServer(stop.get_token(), "", "", discover, kQuick);
  EXPECT_EQ(f.url, main.url("10.77.5.1"));
  EXPECT_EQ(f.id, main.id);

  // The saved address still answering is used without a search.
  ::tovrel::testing::LogCapture log;
  // The log capture begins after the first call, so a search logged there does not count. This
  // call has to get its answer from the saved address, and the missing log line shows that it did.
  f = desktop::resolveServer(stop.get_token(), main.url("10.77.5.1"), main.id, discover, kQuick);
  EXPECT_EQ(f.url, main.url("10.77.5.1"));
  EXPECT_FALSE(log.has("🔎 Looking for the main computer"));

  TempDir data;
  desktop::clientConfig cfg{main.url("10.77.5.1"), main.id};
  // The watcher thread fills both vectors without a lock. The test must not read them before
  // watcher.join(), and it does not.
  std::vector<std::string> navigated, lines;
  std::thread watcher([&] {
    desktop::watchServer(stop.get_token(),
                         {.setStatus = [&](const std::string& l) { lines.push_back(l); },
                          .navigate = [&](const std::string& u) { navigated.push_back(u); }},
                         data.path / "client.json", cfg, discover, kQuick);
  });
  // The main computer gets a new address from the router.
  testing::ip("addr add 10.77.8.9/24 dev lana");
  // The old address goes after the new one is in place, so the interface has an address
  // throughout. The client loses the URL it was using and has to search for the same ID again.
  testing::ip("addr del 10.77.5.1/24 dev lana");
  std::string expected = "🔁 Main computer moved: " + main.url("10.77.5.1") + " → " + main.url("10.77.8.9");
  // Polls the log for up to 15 s and leaves as soon as the move is reported. Running out of time
  // is no failure here; the check after the join reports it together with the log text.
  for (auto until = std::chrono::steady_clock::now() + 15s; !log.has(expected) && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(50ms);
  stop.request_stop();
  // The log line can appear while the watcher is still busy with the move. Joining first makes the
  // saved file and both vectors final before they are examined.
  watcher.join();
  EXPECT_TRUE(log.has(expected)) << log.text();
  auto saved = desktop::loadClientConfig(data.path / "client.json");
  EXPECT_EQ(saved.server_url, main.url("10.77.8.9"));
  // Just the URL changes with the move. The ID stays, and it is what ties the new address to the
  // same main computer.
  EXPECT_EQ(saved.server_id, main.id);
  ASSERT_FALSE(navigated.empty());
  // The window is sent to the root page, with a closing slash, while the saved URL and the status
  // text have none.
  EXPECT_EQ(navigated.back(), main.url("10.77.8.9") + "/");
  EXPECT_EQ(lines.back(), "Connected to " + main.url("10.77.8.9"));
  // Searched for anywhere in the list, because it comes before the final "Connected" line and may
  // have been reported more than once.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Main computer not reachable — searching…"), lines.end());
}

TEST_F(LanPeers, TwoMainComputersTheClientKeepsToItsSavedID) {
  testing::addDummy("lana", {"10.77.6.1/24"});
  testing::addDummy("lanb", {"10.77.7.1/24"});
  MainComputer a("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa", "lana", "main-a.local");
  MainComputer b("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb", "lanb", "main-b.local");
  auto found = lan::Discover({.timeout = 1500ms});
  ASSERT_EQ(found.size(), 2u);
  // The order in which two main computers answer is not fixed, so the check is that they differ
  // and not which comes first.
  EXPECT_NE(found[0].id, found[1].id);
  auto discover = desktop::networkDiscover();
  std::stop_source stop;
  // With two candidates a single correct pick could be luck of the answering order. A second round
  // makes that less likely.
  for (int i = 0; i < 2; ++i) {
    auto f = desktop::resolveServer(stop.get_token(), "", b.id, discover, kQuick);
    EXPECT_EQ(f.id, b.id);
    EXPECT_EQ(f.url, b.url("10.77.7.1"));
  }
  // Another hotel at the saved address counts as unreachable: the search finds the saved ID.
  auto f = desktop::resolveServer(stop.get_token(), a.url("10.77.6.1"), b.id, discover, kQuick);
  EXPECT_EQ(f.url, b.url("10.77.7.1"));
  // Setup's list leaves this installation out.
  auto hooks = desktop::clientModeHooks("/nonexistent", a.id, discover, {});
  auto list = hooks->Discover();
  // The search sees both main computers, as shown above. The one whose ID was given as this
  // installation is dropped, which leaves b.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "Tovrel Hotel");
  EXPECT_EQ(list[0].url, b.url("10.77.7.1"));
}

TEST_F(LanPeers, ClientWithNobodyThereGivesUpOrStopsQuietly) {
  // Stands in for the network search: it returns at once with nothing found, whatever time it is
  // given. How long runClient goes on then depends on its budget and its stop token alone.
  auto nothing = [](std::chrono::milliseconds, const std::function<bool()>&) { return std::vector<lan::Found>{}; };
  TempDir data;
  try {
    // Nobody requests a stop on this token, so the 300 ms budget is what ends the run, and it ends
    // in an error the user can act on.
    desktop::runClient(data.path, std::stop_source().get_token(), nothing, {.budget = 300ms});
    // Without this line a run that returned quietly would pass, since the checks sit in the catch
    // block.
    ADD_FAILURE() << "no error";
  } catch (const desktop::startupError& e) {
    EXPECT_EQ(e.Title, "Can't find the main computer");
    EXPECT_TRUE(e.Retry);
  }
  // Interrupted during the search: returns without an error.
  std::stop_source term;
  std::thread interrupt([&] {
    std::this_thread::sleep_for(200ms);
    term.request_stop();
  });
  auto at = std::chrono::steady_clock::now();
  EXPECT_NO_THROW(desktop::runClient(data.path, term.get_token(), nothing, {.budget = 20s}));
  interrupt.join();
  // The stop comes after 200 ms and the budget is 20 s. Returning in under 5 s shows that the stop
  // ended the run and not the budget.
  EXPECT_LT(std::chrono::steady_clock::now() - at, 5s);
}

TEST_F(LanPeers, ChooseChecksTheAddressAndSwitchesToClientMode) {
  // No link is called "none", so both main computers are reachable on loopback only, which is
  // enough for checking a typed address.
  MainComputer self("cccccccc-cccc-4ccc-8ccc-cccccccccccc", "none", "self.local");
  MainComputer other("dddddddd-dddd-4ddd-8ddd-dddddddddddd", "none", "other.local");
  TempDir data;
  // Atomic because the callbacks can run on another thread while the test is polling the counters.
  std::atomic<int> restarted{0}, switched{0};
  auto hooks = desktop::clientModeHooks(
      data.path, self.id, desktop::networkDiscover(), [&] { ++switched; },
      [&](const std::vector<std::string>& args) {
        EXPECT_TRUE(args.empty());
        ++restarted;
      });
  // Turns the outcome of Choose into text: an empty string means it was accepted, anything else is
  // the message of the exception.
  auto message = [&](const std::string& url) {
    try {
      hooks->Choose(url);
      return std::string();
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  };
  // The server does answer here, but with the ID the hooks were given as their own. Accepting it
  // would make the computer a client of itself.
  EXPECT_EQ(message(self.url("127.0.0.1")), "that address is this computer");
  int closed = testing::freeLoopbackPort();
  EXPECT_EQ(message("http://127.0.0.1:" + std::to_string(closed)),
            "no Tovrel main computer answers at http://127.0.0.1:" + std::to_string(closed));
  // Checked after both refusals and before the first success, so a file written by a refused
  // choice would be noticed.
  EXPECT_FALSE(fs::exists(data.path / "client.json"));

  EXPECT_EQ(message(other.url("127.0.0.1")), "");
  std::ifstream in(data.path / "client.json");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // Compares the exact text, including key order, the two-space indent and the missing newline at
  // the end. The ID was not passed to Choose; it was learned from the server's answer.
  EXPECT_EQ(text, "{\n  \"server_url\": \"" + other.url("127.0.0.1") + "\",\n  \"server_id\": \"" + other.id + "\"\n}");
  struct stat st {};
  ASSERT_EQ(::stat((data.path / "client.json").c_str(), &st), 0);
  // The file must be readable and writable by its owner alone, whatever the umask of the test run.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(desktop::savedMode(data.path), "client");
  EXPECT_EQ(restarted, 0);  // not before the answer had time to leave
  // Waits up to 2 s (100 × 20 ms) for the switch, which happens after Choose has returned, and
  // then expects each callback to have run exactly once.
  for (int i = 0; i < 100 && switched == 0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(restarted, 1);
  EXPECT_EQ(switched, 1);
}

// The real program, headless, with LAN mode on in its data folder.
class RunningDesktop {
 public:
  // Each instance gets its own data folder, web port and database port, so it can run beside other
  // servers on the machine. The constructor does not wait for the program to be ready; callers use
  // waitFor for that.
  RunningDesktop(const fs::path& dir, int webPort) {
    SpawnOptions o;
    o.argv = {TOVREL_DESKTOP_BIN, "--headless"};
    o.env = toolEnvironment();
    o.env.push_back("TOVREL_DATA_DIR=" + dir.string());
    o.env.push_back("TOVREL_PG_PORT=" + std::to_string(testing::freeLoopbackPort()));
    o.env.push_back("PORT=" + std::to_string(webPort));
    o.captureOutput = true;
    child_ = spawn(o);
    // The output has to be drained all the time: once a pipe is full the program would block on
    // its next write. The thread starts in the constructor's body, when mu_ and out_, declared
    // after reader_, already exist.
    reader_ = std::thread([this] {
      char buf[4096];
      for (;;) {
        ssize_t n = ::read(child_.outputFd(), buf, sizeof buf);
        // A signal can interrupt read without anything being wrong, so that case tries again. A
        // result of 0 means the writing side is closed and ends the thread.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Taken after read returns, so output() and waitFor() are not held up while the thread
        // waits for more data.
        std::lock_guard lk(mu_);
        out_.append(buf, static_cast<size_t>(n));
      }
    });
  }
  // Covers a test that left early on a fatal assertion with the program still running. Killing
  // comes before joining, because the reader sits in read until the pipe is closed. After stop()
  // both steps find nothing to do.
  ~RunningDesktop() {
    if (child_.running()) {
      child_.signal(SIGKILL);
      child_.wait();
    }
    if (reader_.joinable()) reader_.join();
  }
  std::string output() {
    std::lock_guard lk(mu_);
    return out_;
  }
  // Looks through all output since the start, so text that appeared before the call counts too. It
  // gives up early once the program has ended, and looks one last time for text that came in after
  // the previous look.
  bool waitFor(const std::string& text, std::chrono::seconds limit = 90s) {
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
      if (output().find(text) != std::string::npos) return true;
      if (!child_.running()) break;
      std::this_thread::sleep_for(50ms);
    }
    return output().find(text) != std::string::npos;
  }
  // Asks for an orderly end and waits up to 60 s. Returns the exit status, or -1 if the program
  // was still running or was ended by a signal. Joining the reader makes output() complete for the
  // checks that follow.
  int stop() {
    child_.signal(SIGTERM);
    auto st = child_.waitFor(60s);
    if (reader_.joinable()) reader_.join();
    return st && WIFEXITED(*st) ? WEXITSTATUS(*st) : -1;
  }

 private:
  Child child_;
  std::thread reader_;
  // Guards out_, which the reader thread appends to while the test reads it.
  std::mutex mu_;
  std::string out_;
};

TEST_F(LanPeers, TheProgramServesAndAnnouncesItsLanAddressWhileLanModeIsOn) {
  if (testing::netnsIsUserNamespace())
    GTEST_SKIP() << "run unprivileged: the program's database runs under its own account, which does not exist "
                    "inside this user namespace";
  testing::addDummy("lana", {"10.77.9.1/24"});
  TempDir data;
  {
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the program starts and reads it.
    std::ofstream(data.path / "network.json") << "{\n  \"lan_enabled\": true\n}";
  }
  if (auto a = testing::unprivilegedAccount()) {
    // TempDir gives away the folder alone. This file was created afterwards by root, so it needs
    // its own chown for the program to be able to change it.
    ASSERT_EQ(::chown((data.path / "network.json").c_str(), a->uid, a->gid), 0);
  }
  int port = testing::freeLoopbackPort();
  std::string lanUrl = "http://10.77.9.1:" + std::to_string(port);
  RunningDesktop app(data.path, port);
  ASSERT_TRUE(app.waitFor("🌐 LAN listener open: " + lanUrl)) << app.output();
  ASSERT_TRUE(app.waitFor("Tovrel Hotel is ready on")) << app.output();
  // Read after the "ready" line, because the program creates this file itself in the fresh data
  // folder.
  std::ifstream idFile(data.path / "install-id");
  std::string installId;
  idFile >> installId;

  auto found = lan::Discover({.timeout = 1500ms});
  ASSERT_EQ(found.size(), 1u) << app.output();
  EXPECT_EQ(found[0].id, installId);
  EXPECT_EQ(found[0].urls, std::vector<std::string>{lanUrl});
  auto health = http::fetch("10.77.9.1", static_cast<uint16_t>(port), "GET", "/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.headers.get("X-Tovrel-Instance"), installId);
  // Over the LAN every other route waits for a paired device; on loopback setup answers.
  EXPECT_EQ(http::fetch("10.77.9.1", static_cast<uint16_t>(port), "GET", "/api/v1/setup/status").status, 403);
  EXPECT_EQ(http::fetch("127.0.0.1", static_cast<uint16_t>(port), "GET", "/api/v1/setup/status").status, 200);

  // Two ticks of the LAN watcher: keep-awake either works here or says why once.
  std::this_thread::sleep_for(5500ms);
  std::string out = app.output();
  size_t powerLines = 0;
  for (size_t at = out.find("power: "); at != std::string::npos; at = out.find("power: ", at + 1)) ++powerLines;
  // Two outcomes are fine: sleep is being prevented, or one line says why it is not. The check
  // after it also rules out a complaint repeated at each tick.
  EXPECT_TRUE(powerLines == 1 || out.find("☕ Preventing sleep while LAN mode is on") != std::string::npos) << out;
  EXPECT_LE(powerLines, 1u) << out;

  // Stopping comes before the last check, because the line about the withdrawn announcement is
  // written during shutdown.
  EXPECT_EQ(app.stop(), 0) << app.output();
  EXPECT_NE(app.output().find("📣 Stopped advertising"), std::string::npos) << app.output();
}

// The device gate of the real program on a LAN listener: only pairing, the
// guest's photo upload link and "/health" are open to an unpaired device; a
// paired one gets through until it is revoked, which closes its connection.
TEST_F(LanPeers, OverTheLanOnlyPairedDevicesGetThroughTheGate) {
  if (testing::netnsIsUserNamespace())
    GTEST_SKIP() << "run unprivileged: the program's database runs under its own account, which does not exist "
                    "inside this user namespace";
  testing::addDummy("lana", {"10.77.10.1/24"});
  TempDir data;
  std::ofstream(data.path / "network.json") << "{\n  \"lan_enabled\": true\n}";
  if (auto a = testing::unprivilegedAccount()) {
    ASSERT_EQ(::chown((data.path / "network.json").c_str(), a->uid, a->gid), 0);
  }
  const int port = testing::freeLoopbackPort();
  const auto p = static_cast<uint16_t>(port);
  RunningDesktop app(data.path, port);
  ASSERT_TRUE(app.waitFor("🌐 LAN listener open: http://10.77.10.1:" + std::to_string(port))) << app.output();
  ASSERT_TRUE(app.waitFor("Tovrel Hotel is ready on")) << app.output();

  using nlohmann::json;
  // Sends one request. A null body means no body and no Content-Type, and an empty bearer or
  // device token leaves its header out, so each call shows exactly which credentials it carries.
  auto call = [&](const std::string& host, const std::string& method, const std::string& target,
                  const json& body = nullptr, const std::string& bearer = "", const std::string& device = "") {
    http::Headers h;
    if (!body.is_null()) h.add("Content-Type", "application/json");
    if (!bearer.empty()) h.add("Authorization", "Bearer " + bearer);
    if (!device.empty()) h.add("X-Device-Token", device);
    return http::fetch(host, p, method, target, h, body.is_null() ? "" : body.dump());
  };
  auto message = [](const http::ClientResponse& r) {
    // The third argument turns parse exceptions off. A body that is not JSON becomes a discarded
    // value, is no object and gives "<no envelope>", so the check fails with readable text instead
    // of an exception.
    auto j = json::parse(r.body, nullptr, false);
    return j.is_object() && j["message"].is_string() ? j["message"].get<std::string>() : std::string("<no envelope>");
  };
  const std::string lan = "10.77.10.1", loopback = "127.0.0.1";

  // First-run setup and the administrator's sign-in, on this computer: no device needed.
  auto setup = call(loopback, "POST", "/api/v1/setup",
                    {{"hotel_name", "Gate Test Hotel"},
                     {"admin", {{"name", "Admin"}, {"email", "admin@gate.test"}, {"password", "admin-password-1"}}}});
  ASSERT_EQ(setup.status, 200) << setup.body;
  auto login = call(loopback, "POST", "/api/v1/auth/login",
                    {{"email", "admin@gate.test"}, {"password", "admin-password-1"}});
  ASSERT_EQ(login.status, 200) << login.body;
  const std::string admin = json::parse(login.body)["data"]["access_token"];
  // Shows that the sign-in works on loopback. The same token is refused over the LAN next, so the
  // refusal must come from the missing device and not from the user.
  EXPECT_EQ(call(loopback, "GET", "/api/v1/settings", nullptr, admin).status, 200);

  // Unpaired over the LAN.
  auto refused = call(lan, "GET", "/api/v1/settings", nullptr, admin);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(message(refused), "device_not_paired");
  auto photo = call(lan, "GET", "/uploads/nic/front.jpg");
  EXPECT_EQ(photo.status, 403);
  EXPECT_EQ(message(photo), "device_not_paired");
  EXPECT_EQ(message(call(lan, "GET", "/api/v1/settings", nullptr, admin, "not-a-device-token")), "device_not_paired");
  // The guest's upload link passes the gate and is judged by its own token: an
  // unknown link gets the page that says so.
  auto upload = call(lan, "GET", "/public/upload/0123456789abcdef");
  // 410 and not 403: the request got past the device gate and was turned down by the upload page
  // itself.
  EXPECT_EQ(upload.status, 410) << upload.body;
  EXPECT_EQ(call(lan, "GET", "/health").status, 200);

  // Pairing from the LAN, approval on the main computer, the token collected.
  auto pairing = call(lan, "POST", "/api/v1/devices/pair", {{"device_name", "Bar tablet"}, {"platform", "Android"}});
  ASSERT_EQ(pairing.status, 201) << pairing.body;
  const std::string requestId = json::parse(pairing.body)["data"]["id"];
  auto pending = json::parse(call(loopback, "GET", "/api/v1/devices/pairing-requests", nullptr, admin).body);
  ASSERT_EQ(pending["data"]["requests"].size(), 1u) << pending;
  // Client and server share one machine, so a connection to the LAN address also comes from that
  // address.
  EXPECT_EQ(pending["data"]["requests"][0]["ip"], "10.77.10.1");
  EXPECT_EQ(call(loopback, "POST", "/api/v1/devices/pairing-requests/" + requestId + "/approve", nullptr, admin).status,
            200);
  // The unpaired device fetches its own token here, which works because pairing routes are open to
  // it. The approval before it was given on loopback by the administrator.
  auto claim = call(lan, "GET", "/api/v1/devices/pair/" + requestId);
  ASSERT_EQ(claim.status, 200) << claim.body;
  const json claimed = json::parse(claim.body)["data"];
  ASSERT_EQ(claimed["status"], "CLAIMED") << claimed;
  const std::string token = claimed["device_token"], deviceId = claimed["device"]["id"];

  // Paired: through the gate, on one kept-alive connection, by header or query.
  http::ClientConnection conn(lan, p);
  http::Headers h;
  h.add("Authorization", "Bearer " + admin);
  h.add("X-Device-Token", token);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(conn.request("GET", "/api/v1/settings", h).status, 200);
  EXPECT_EQ(call(lan, "GET", "/api/v1/settings?device_token=" + token, nullptr, admin).status, 200);
  // The request just before carried the token in its URL, so a log line with the full target would
  // show it here.
  EXPECT_EQ(app.output().find(token), std::string::npos) << "the device token reached the log";

  // Revoked: the open connection is closed and the token refused at once.
  ASSERT_EQ(call(loopback, "POST", "/api/v1/devices/" + deviceId + "/revoke", nullptr, admin).status, 200);
  // Closing is noticed by polling for up to 5 s, since the revocation's reply may arrive before
  // the connection is gone.
  bool closed = false;
  for (auto until = std::chrono::steady_clock::now() + 5s; !closed && std::chrono::steady_clock::now() < until;) {
    closed = conn.closedByPeer();
    if (!closed) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(closed) << app.output();
  EXPECT_TRUE(app.waitFor("🔌 Closed 1 connection(s) of revoked device " + deviceId, 5s)) << app.output();
  auto after = call(lan, "GET", "/api/v1/settings", nullptr, admin, token);
  EXPECT_EQ(after.status, 403);
  EXPECT_EQ(message(after), "device_not_paired");
  // Looked for a second time, because the revocation and the refused request that followed have
  // written to the log since.
  EXPECT_EQ(app.output().find(token), std::string::npos) << "the device token reached the log";
  EXPECT_EQ(app.stop(), 0) << app.output();
}

}  // namespace
}  // namespace tovrel
