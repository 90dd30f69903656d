// Drives the real tovrel-desktop program: its own embedded PostgreSQL, lock, log
// and signals, in a fresh data folder per test.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "base/files.h"
#include "support/http_client.h"
#include "base/process.h"
#include "db/db.h"
#include "db/pg_install.h"
#include "desktop/data_lock.h"
#include "desktop/embedded_pg.h"
#include "support/pg_cluster.h"

namespace tovrel::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::freeLoopbackPort;
using testing::unprivilegedAccount;

// Each test gets a fresh folder of its own. Construct it before any Desktop that uses it: locals
// are destroyed in reverse order, so the program is gone before its folder is deleted.
struct DataFolder {
  DataFolder() {
    char t[] = "/tmp/tovrel-desk-XXXXXX";
    // The template has to be a writable array and not a string literal, because mkdtemp writes the
    // chosen name over the six X characters.
    path = ::mkdtemp(t);
    ::chmod(path.c_str(), 0700);
    // When unprivilegedAccount() gives an account, the program serves as that account and not as
    // the test's, so the folder has to belong to it before the first start.
    if (auto a = unprivilegedAccount()) { EXPECT_EQ(::chown(path.c_str(), a->uid, a->gid), 0); }
  }
  ~DataFolder() {
    // A server a failed test left behind must not outlive it; whatever else the pid
    // file names is left alone.
    std::ifstream pid(path / "db" / "postmaster.pid");
    long p = 0;
    // The pid alone proves nothing, since the number may have been reused. The signal is sent only
    // if that process is the postmaster of this very folder. SIGQUIT is PostgreSQL's immediate
    // shutdown; it skips the orderly checkpoint, which doesn't matter for data about to be
    // deleted.
    if (pid >> p && p > 0 && isPostmasterOf(static_cast<pid_t>(p), path / "db")) {
      ::kill(static_cast<pid_t>(p), SIGQUIT);
      // Signal 0 delivers nothing and only asks whether the process exists. The wait is bounded at
      // 100 rounds of 50 ms, about 5 seconds, so a stuck server can't hang the test run.
      for (int i = 0; i < 100 && ::kill(static_cast<pid_t>(p), 0) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The error_code overload reports failure without throwing, because an exception leaving a
    // destructor would end the whole test program.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

// One running (or finished) launcher with its combined output collected.
class Desktop {
 public:
  Desktop(const DataFolder& dir, std::vector<std::string> args, int dbPort, int webPort,
          std::vector<std::string> extraEnv = {}, std::optional<std::string> input = std::nullopt) {
    SpawnOptions o;
    o.argv = {TOVREL_DESKTOP_BIN};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = toolEnvironment();
    o.env.push_back("TOVREL_DATA_DIR=" + dir.path.string());
    o.env.push_back("TOVREL_PG_PORT=" + std::to_string(dbPort));
    o.env.push_back("PORT=" + std::to_string(webPort));
    o.env.insert(o.env.end(), extraEnv.begin(), extraEnv.end());
    o.captureOutput = true;
    // A stdin pipe is made only when the test supplies input. An empty string still counts as
    // input and gives the program an immediate end of file; nullopt leaves stdin unpiped.
    o.stdinPipe = input.has_value();
    child_ = spawn(o);
    // The input is written in one go and the descriptor closed, so the program reads the text and
    // then end of file. This happens before the reader thread starts, which suits the short
    // password lines used here: they fit in the pipe's buffer without waiting.
    if (input) {
      int fd = child_.releaseStdin();
      (void)!::write(fd, input->data(), input->size());
      ::close(fd);
    }
    // Output is drained all the time, otherwise a program that prints a lot would block on a full
    // pipe. The thread starts in the constructor's body, when the mutex and the string declared
    // after it already exist. It captures this, so the object must stay where it is.
    reader_ = std::thread([this] {
      char buf[4096];
      for (;;) {
        ssize_t n = ::read(child_.outputFd(), buf, sizeof buf);
        // A signal can interrupt read without any data being lost, so this is a retry and not the
        // end of output.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // The lock is taken after read returns, so output() is not held up while the thread waits
        // for more text.
        std::lock_guard lk(mu_);
        out_.append(buf, static_cast<size_t>(n));
      }
    });
  }
  // The order matters: the reader leaves its loop only when the output ends or fails, so joining
  // while the program still runs could wait forever. SIGKILL can't be caught, which makes the wait
  // that follows short.
  ~Desktop() {
    if (child_.running()) {
      child_.signal(SIGKILL);
      child_.wait();
    }
    if (reader_.joinable()) reader_.join();
  }
  // Returns a copy made under the lock, since the reader may reallocate the string at any moment.
  std::string output() {
    std::lock_guard lk(mu_);
    return out_;
  }
  // Waits until the output contains text or the program ends.
  bool waitFor(const std::string& text, std::chrono::seconds limit = 60s) {
    // The steady clock keeps the limit true even if the system time is changed during a test.
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (output().find(text) != std::string::npos) return true;
      // Text may arrive between the search above and the program's end, so a finished program gets
      // one last search before the answer is no.
      if (!child_.running()) return output().find(text) != std::string::npos;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  // Returns nullopt if the program is still running at the limit. Otherwise the reader is joined
  // first, so a following output() holds everything printed. Death by a signal is reported the
  // shell's way, as 128 plus its number: SIGKILL, 9, gives 137 and can't be mistaken for a normal
  // exit with 0 or 1.
  std::optional<int> exitCode(std::chrono::seconds limit = 60s) {
    auto st = child_.waitFor(limit);
    if (!st) return std::nullopt;
    if (reader_.joinable()) reader_.join();
    return WIFEXITED(*st) ? WEXITSTATUS(*st) : 128 + WTERMSIG(*st);
  }
  void signal(int sig) { child_.signal(sig); }

 private:
  Child child_;
  std::thread reader_;
  std::mutex mu_;
  std::string out_;
};

// Tests wait for this text before they connect, read the pid file or send a signal; until it
// appears the start may still be under way.
const char* kServing = "Tovrel Hotel is ready on";

// The first line of postmaster.pid is the server's process number. If the file is missing or
// unreadable the result is 0, which alive() treats as not running.
pid_t postmasterPid(const DataFolder& d) {
  std::ifstream in(d.path / "db" / "postmaster.pid");
  long p = 0;
  in >> p;
  return static_cast<pid_t>(p);
}

// The check for a positive number comes first because kill gives 0 and negative numbers another
// meaning: they address process groups. A process the test may not signal also counts as not
// alive.
bool alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

// Makes a cluster the way an early version did: the legacy password, a given encoding.
void legacyCluster(const DataFolder& d, const std::string& encoding) {
  fs::path pw = d.path / "pw";
  // The file is readable by its owner only, so it must be handed to the account that runs initdb,
  // or initdb could not read the password.
  writeFileAtomic(pw, "tovrel\n", 0600);
  auto account = unprivilegedAccount();
  if (account) { ASSERT_EQ(::chown(pw.c_str(), account->uid, account->gid), 0); }
  // initdb refuses to run as root, hence the account. The C locale goes with any encoding, which
  // lets the same call make both the UTF8 and the SQL_ASCII cluster.
  auto r = runCapture({(db::systemPgBinDir() / "initdb").string(), "-D", (d.path / "db").string(), "-U", "tovrel",
                       "-A", "scram-sha-256", "--pwfile=" + pw.string(), "-E", encoding, "--locale=C", "--no-sync"},
                      toolEnvironment(), {}, account);
  fs::remove(pw);
  // A fatal assertion in a helper returns from the helper only; the calling test carries on and
  // then usually fails at its own first wait.
  ASSERT_TRUE(r.ok()) << r.output;
}

TEST(Launcher, SecondStartFailsAtOnceAndWaitLockTakesOver) {
  DataFolder d;
  // All three programs share these ports, so the waiting one can serve only after the first has
  // let go of both.
  int dbPort = freeLoopbackPort(), webPort = freeLoopbackPort();
  Desktop first(d, {"--headless"}, dbPort, webPort);
  ASSERT_TRUE(first.waitFor(kServing)) << first.output();

  Desktop second(d, {}, dbPort, webPort);
  EXPECT_EQ(second.exitCode(20s), 1);
  EXPECT_NE(second.output().find("Tovrel Hotel is already open"), std::string::npos) << second.output();
  // The refusal has to come from the lock, before any attempt to start a second server on the same
  // database folder.
  EXPECT_EQ(second.output().find("Starting embedded Postgres"), std::string::npos);

  Desktop waiting(d, {"--headless", "--wait-lock"}, dbPort, webPort);
  // Gives the waiting program time to go wrong: one that ignored the lock would have begun
  // starting its database by now.
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(waiting.output().find("Starting embedded Postgres") == std::string::npos);
  first.signal(SIGTERM);
  EXPECT_EQ(first.exitCode(), 0);
  ASSERT_TRUE(waiting.waitFor(kServing)) << waiting.output();
  waiting.signal(SIGINT);
  EXPECT_EQ(waiting.exitCode(), 0) << waiting.output();
}

TEST(Launcher, TerminationStopsTheDatabaseAndFreesTheLock) {
  DataFolder d;
  Desktop app(d, {"--headless"}, freeLoopbackPort(), freeLoopbackPort());
  ASSERT_TRUE(app.waitFor(kServing)) << app.output();
  // Read while the server runs, because the orderly stop removes the file that holds the number.
  pid_t pm = postmasterPid(d);
  ASSERT_TRUE(alive(pm));
  app.signal(SIGTERM);
  EXPECT_EQ(app.exitCode(), 0) << app.output();
  // Checked as soon as the program has exited, so the program must wait for its server to end and
  // not merely ask it to stop.
  EXPECT_FALSE(alive(pm));
  EXPECT_FALSE(fs::exists(d.path / "db" / "postmaster.pid"));
  auto release = lockDataDir(d.path);
  release();
  std::string out = app.output();
  // find returns npos, the largest size_t value, when the text is missing, so being less than the
  // size means it was found.
  EXPECT_LT(out.find("🐘 Stopping embedded Postgres..."), out.size()) << out;
}

TEST(Launcher, StaleServerFromAKilledRunIsStopped) {
  DataFolder d;
  int dbPort = freeLoopbackPort(), webPort = freeLoopbackPort();
  pid_t stale;
  {
    Desktop crashed(d, {"--headless"}, dbPort, webPort);
    ASSERT_TRUE(crashed.waitFor(kServing)) << crashed.output();
    stale = postmasterPid(d);
    // SIGKILL gives the launcher no chance to run its stop sequence, which is how the database
    // server comes to be left behind.
    crashed.signal(SIGKILL);
    // Waits for the killed program to be gone before the next one is started on the same folder;
    // the code itself, 137, is of no interest.
    crashed.exitCode();
  }
  ASSERT_TRUE(alive(stale));
  // The same database port is used on purpose: the left-over server still holds it, so the new one
  // can't listen there until the old one is stopped.
  Desktop next(d, {"--headless"}, dbPort, webPort);
  ASSERT_TRUE(next.waitFor(kServing)) << next.output();
  EXPECT_NE(next.output().find("🐘 Stopped a Postgres left running by a previous session"), std::string::npos);
  EXPECT_NE(postmasterPid(d), stale);
  next.signal(SIGTERM);
  EXPECT_EQ(next.exitCode(), 0);
}

// After a reboot the number in a left-over postmaster.pid may name any process.
// Run by root, the program serves as another account: the test process then stands
// for another account's process and a sleep of the server's account for one of its
// own; run by an ordinary user, both belong to the same account as the server.
TEST(Launcher, StalePidFileIsRemovedAndTheProcessItNamesLeftAlone) {
  SpawnOptions so;
  so.argv = {"sleep", "600"};
  so.env = toolEnvironment();
  so.runAs = unprivilegedAccount();
  Child sleeper = spawn(so);
  for (pid_t foreign : {::getpid(), sleeper.pid()}) {
    SCOPED_TRACE("pid file names " + std::string(foreign == ::getpid() ? "the test" : "a sleep"));
    DataFolder d;
    // Makes a real database folder with no server running, so the pid file planted next is the
    // only sign of one.
    legacyCluster(d, "UTF8");
    fs::path pidFile = d.path / "db" / "postmaster.pid";
    // The second line names the true data folder, as in a genuine file. Only a look at the process
    // itself can show that it is not the server.
    writeFileAtomic(pidFile, std::to_string(foreign) + "\n" + d.path.string() + "/db\n");
    if (auto a = unprivilegedAccount()) { ASSERT_EQ(::chown(pidFile.c_str(), a->uid, a->gid), 0); }
    Desktop app(d, {"--headless"}, freeLoopbackPort(), freeLoopbackPort());
    ASSERT_TRUE(app.waitFor(kServing)) << app.output();
    std::string out = app.output();
    EXPECT_NE(out.find("🐘 Removed a stale postmaster.pid: process " + std::to_string(foreign)), std::string::npos)
        << out;
    EXPECT_EQ(out.find("Stopped a Postgres"), std::string::npos) << out;
    EXPECT_NE(postmasterPid(d), foreign);  // the file is now the server's own
    app.signal(SIGTERM);
    EXPECT_EQ(app.exitCode(), 0) << app.output();
    // The main point of the test: the named process survives both the start, which removes the
    // file, and the stop of the program.
    EXPECT_TRUE(alive(foreign));
  }
  EXPECT_TRUE(sleeper.running());
  sleeper.signal(SIGKILL);
  sleeper.wait();
}

TEST(Launcher, SqlAsciiClusterIsRefusedAndStopped) {
  DataFolder d;
  legacyCluster(d, "SQL_ASCII");
  Desktop app(d, {}, freeLoopbackPort(), freeLoopbackPort());
  EXPECT_EQ(app.exitCode(), 1);
  std::string out = app.output();
  EXPECT_NE(out.find("This hotel database can't be used"), std::string::npos) << out;
  EXPECT_NE(out.find("this hotel database is not UTF-8: it uses SQL_ASCII"), std::string::npos) << out;
  EXPECT_NE(out.find("Open data folder: " + d.path.string()), std::string::npos) << out;
  // Refusing the database must not leave its server running, so the pid file has to be gone once
  // the program has exited.
  EXPECT_FALSE(fs::exists(d.path / "db" / "postmaster.pid"));
}

TEST(Launcher, LegacyPasswordIsReplacedByTheInstallsOwn) {
  DataFolder d;
  legacyCluster(d, "UTF8");
  int dbPort = freeLoopbackPort();
  Desktop app(d, {"--headless"}, dbPort, freeLoopbackPort());
  ASSERT_TRUE(app.waitFor(kServing)) << app.output();
  EXPECT_NE(app.output().find("🔑 Database password changed to this install's own"), std::string::npos);
  auto cfg = nlohmann::json::parse(*readFileIfExists(d.path / "config.json"));
  // Once the change has succeeded, the old password has no further use and must not stay in the
  // configuration.
  EXPECT_FALSE(cfg["db"].contains("legacy_password"));
  std::string pw = cfg["db"]["password"];
  auto url = [&](const std::string& p) {
    return "postgres://tovrel:" + p + "@127.0.0.1:" + std::to_string(dbPort) + "/tovrel?sslmode=disable";
  };
  // Both directions are checked against the live server: the password in config.json opens the
  // database, and the one the cluster was made with no longer does.
  EXPECT_NO_THROW(db::Conn::open(url(pw)));
  EXPECT_THROW(db::Conn::open(url("tovrel")), db::DbError);
  // The new password never reaches the server's log.
  EXPECT_EQ(app.output().find(pw), std::string::npos);
  app.signal(SIGTERM);
  EXPECT_EQ(app.exitCode(), 0);
}

// The status is not checked here, since some callers expect 200 and others 401.
http::ClientResponse post(int port, const std::string& path, const nlohmann::json& body) {
  http::Headers h;
  h.set("Content-Type", "application/json");
  return http::fetch("127.0.0.1", static_cast<uint16_t>(port), "POST", path, h, body.dump());
}

TEST(Launcher, ResetAdminThroughAPipe) {
  DataFolder d;
  int dbPort = freeLoopbackPort(), webPort = freeLoopbackPort();
  // Only the first start gets these variables. Later starts have to find the account in the
  // database, so a login that works then proves the stored password.
  std::vector<std::string> admin = {"AUTH_BOOTSTRAP_ADMIN_EMAIL=admin@hotel.lk", "AUTH_BOOTSTRAP_ADMIN_NAME=Admin",
                                    "AUTH_BOOTSTRAP_ADMIN_PASSWORD=first-password"};
  std::string oldRefresh;
  {
    Desktop app(d, {"--headless"}, dbPort, webPort, admin);
    ASSERT_TRUE(app.waitFor(kServing)) << app.output();
    auto r = post(webPort, "/api/v1/auth/login", {{"email", "admin@hotel.lk"}, {"password", "first-password"}});
    ASSERT_EQ(r.status, 200) << r.body;
    // Kept from before the reset, to show at the end that an old session can't be renewed with it.
    oldRefresh = nlohmann::json::parse(r.body)["data"]["refresh_token"];
    app.signal(SIGTERM);
    ASSERT_EQ(app.exitCode(), 0);
  }
  {
    // The address is typed with capitals on purpose; the reset has to find the account stored in
    // lower case. The password arrives as one line through the pipe.
    Desktop reset(d, {"--reset-admin", "Admin@Hotel.lk"}, dbPort, webPort, {}, "second-password\n");
    EXPECT_EQ(reset.exitCode(), 0) << reset.output();
    std::string out = reset.output();
    EXPECT_NE(out.find("\n✅ Password changed for admin@hotel.lk. They are signed out everywhere.\n"), std::string::npos)
        << out;
    // The key is six groups of four joined by dashes, 29 characters in all. The allowed set leaves
    // out I, L, O, 0 and 1, which are easily confused when copied by hand.
    EXPECT_TRUE(std::regex_search(out, std::regex("New recovery key \\(store it safely; the old one no longer "
                                                  "works\\):\n\n    ([A-HJKMNP-Z2-9]{4}-){5}[A-HJKMNP-Z2-9]{4}\n")))
        << out;
    EXPECT_EQ(out.find("New password:"), std::string::npos);  // no prompt without a terminal
    EXPECT_EQ(out.find("second-password"), std::string::npos);
  }
  {
    Desktop unknown(d, {"--reset-admin", "nobody@hotel.lk"}, dbPort, webPort, {}, "third-password\n");
    EXPECT_EQ(unknown.exitCode(), 1);
    EXPECT_NE(unknown.output().find("no user with email \"nobody@hotel.lk\""), std::string::npos) << unknown.output();
    // A mistyped address is an ordinary error of the command, so it must not be shown as a failed
    // start.
    EXPECT_EQ(unknown.output().find("could not start"), std::string::npos);
  }
  Desktop app(d, {"--headless"}, dbPort, webPort);
  ASSERT_TRUE(app.waitFor(kServing)) << app.output();
  EXPECT_EQ(post(webPort, "/api/v1/auth/login", {{"email", "admin@hotel.lk"}, {"password", "second-password"}}).status,
            200);
  EXPECT_EQ(post(webPort, "/api/v1/auth/login", {{"email", "admin@hotel.lk"}, {"password", "first-password"}}).status,
            401);
  EXPECT_EQ(post(webPort, "/api/v1/auth/refresh", {{"refresh_token", oldRefresh}}).status, 401);
  auto health = http::fetch("127.0.0.1", static_cast<uint16_t>(webPort), "GET", "/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_FALSE(health.headers.get("X-Tovrel-Instance").empty());
  app.signal(SIGTERM);
  EXPECT_EQ(app.exitCode(), 0);
}

TEST(Launcher, AKilledDatabaseIsReportedAndRestartedUnderTheRunningProgram) {
  DataFolder d;
  int dbPort = freeLoopbackPort(), webPort = freeLoopbackPort();
  Desktop app(d, {"--headless"}, dbPort, webPort,
              {"AUTH_BOOTSTRAP_ADMIN_EMAIL=admin@hotel.lk", "AUTH_BOOTSTRAP_ADMIN_NAME=Admin",
               "AUTH_BOOTSTRAP_ADMIN_PASSWORD=first-password"});
  ASSERT_TRUE(app.waitFor(kServing)) << app.output();
  auto login = [&] {
    return post(webPort, "/api/v1/auth/login", {{"email", "admin@hotel.lk"}, {"password", "first-password"}});
  };
  ASSERT_EQ(login().status, 200);
  pid_t killed = postmasterPid(d);
  // Only the postmaster is killed, and without warning, so the running program has to notice the
  // loss by itself.
  ASSERT_EQ(::kill(killed, SIGKILL), 0);

  // "/health" says why while the server is away, and then that all is well again.
  std::optional<http::ClientResponse> down;
  bool back = false;
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline && !back) {
    auto h = http::fetch("127.0.0.1", static_cast<uint16_t>(webPort), "GET", "/health");
    // Keeps the first bad answer only. Recovery counts only after one: with answers 200, 503, 503,
    // 200 the first 200 proves nothing, the first 503 is kept, and the last 200 ends the loop.
    if (h.status != 200 && !down) down = h;
    back = down && h.status == 200;
    // The pause is short because the restart may be quick, and a slower poll could miss the outage
    // altogether.
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(down) << app.output();
  EXPECT_EQ(down->status, 503);
  EXPECT_NE(down->body.find("database"), std::string::npos) << down->body;
  ASSERT_TRUE(back) << app.output();
  EXPECT_NE(postmasterPid(d), killed);

  // The API serves again without a restart of the program.
  EXPECT_EQ(login().status, 200);
  std::string out = app.output();
  EXPECT_NE(out.find("🐘 Embedded Postgres (pid " + std::to_string(killed) + ") stopped unexpectedly"),
            std::string::npos) << out;
  EXPECT_NE(out.find("🐘 Embedded Postgres restarted"), std::string::npos) << out;
  app.signal(SIGTERM);
  EXPECT_EQ(app.exitCode(), 0) << app.output();
}

TEST(Launcher, OneShotSwitchesFailWithoutADialog) {
  // Each case pairs a command line with the text its output must contain. The second one shows
  // that the missing address is noticed when another switch comes first, too.
  struct Case {
    std::vector<std::string> args;
    const char* text;
  } cases[] = {
      {{"--reset-admin"}, "usage: tovrel-desktop --reset-admin <email>"},
      {{"--headless", "--reset-admin"}, "usage: tovrel-desktop --reset-admin <email>"},
      {{"--seed"}, "--seed is not available yet"},
      {{"--restore"}, "usage: tovrel-desktop --restore <archive> [--ask-key]"},
  };
  for (auto& c : cases) {
    DataFolder d;
    Desktop app(d, c.args, freeLoopbackPort(), freeLoopbackPort());
    EXPECT_EQ(app.exitCode(), 1);
    std::string out = app.output();
    EXPECT_NE(out.find(c.text), std::string::npos) << out;
    EXPECT_EQ(out.find("could not start"), std::string::npos) << out;  // no dialog
    // The switches must be turned down before any database work, so a wrong command line leaves no
    // database folder behind.
    EXPECT_FALSE(fs::exists(d.path / "db"));
  }
}

}  // namespace
}  // namespace tovrel::desktop

namespace tovrel::desktop {
namespace {

// Files made by the test under the uploads folder belong to the account the
// program runs as, and so do the folders made for them up to "uploads".
void ownedFile(const fs::path& p, const std::string& data) {
  // Guards the loop below, which climbs until it meets a folder called "uploads". Without one it
  // would reach the root, whose parent is itself, and never end.
  ASSERT_NE(p.string().find("/uploads/"), std::string::npos) << p;
  fs::create_directories(p.parent_path());
  writeFileAtomic(p, data, 0600);
  auto a = unprivilegedAccount();
  if (!a) return;
  // For uploads/guests/nic-1.jpg this changes the owner of the file, then guests, then uploads,
  // and stops there.
  for (fs::path q = p;; q = q.parent_path()) {
    ASSERT_EQ(::chown(q.c_str(), a->uid, a->gid), 0) << q;
    if (q.filename() == "uploads") break;
  }
}

// Reads config.json at each call, so call it only after a start has written the file. The database
// name can be changed to reach the copy that a restore keeps.
std::string dbUrl(const DataFolder& d, int dbPort, const std::string& database = "tovrel") {
  auto cfg = nlohmann::json::parse(*readFileIfExists(d.path / "config.json"));
  return "postgres://" + cfg["db"]["user"].get<std::string>() + ":" + cfg["db"]["password"].get<std::string>() +
         "@127.0.0.1:" + std::to_string(dbPort) + "/" + database + "?sslmode=disable";
}

TEST(Launcher, BackupThenRestoreBringsRowsAndPhotosBack) {
  DataFolder d;
  int dbPort = freeLoopbackPort(), webPort = freeLoopbackPort();
  const fs::path photo = d.path / "uploads" / "guests" / "nic-1.jpg";
  {
    Desktop app(d, {"--headless"}, dbPort, webPort);
    ASSERT_TRUE(app.waitFor(kServing)) << app.output();
    auto c = db::Conn::open(dbUrl(d, dbPort));
    c->exec("CREATE TABLE restore_probe (id int PRIMARY KEY, note text)");
    c->exec("INSERT INTO restore_probe VALUES (1, 'before the backup')");
    // One photo lies in a subfolder and the logo directly in uploads, so the backup has to cover
    // both depths.
    ownedFile(photo, "the guest's card");
    ownedFile(d.path / "uploads" / "logo.png", "logo");
    // The test's own session is closed before the program is told to stop, so the stop of the
    // server doesn't depend on how it treats open clients.
    c.reset();
    app.signal(SIGTERM);
    ASSERT_EQ(app.exitCode(), 0) << app.output();
  }
  std::string archive;
  {
    Desktop backup(d, {"--backup"}, dbPort, webPort);
    ASSERT_EQ(backup.exitCode(), 0) << backup.output();
    std::smatch m;
    // The match refers to positions inside this string, so it has to be a named one that outlives
    // the search; a temporary would be gone before the path is read.
    std::string out = backup.output();
    ASSERT_TRUE(std::regex_search(out, m, std::regex("✅ Backup: (\\S+\\.tovrelbak)\n"))) << out;
    archive = m[1];
    EXPECT_TRUE(fs::exists(archive));
    EXPECT_EQ(fs::path(archive).parent_path(), d.path / "backups");
    EXPECT_NE(out.find("📦 Backup made: "), std::string::npos);
  }
  {
    Desktop app(d, {"--headless"}, dbPort, webPort);
    ASSERT_TRUE(app.waitFor(kServing)) << app.output();
    auto c = db::Conn::open(dbUrl(d, dbPort));
    // From here every kind of change is made after the backup: a row altered, a row added, a photo
    // deleted and a file added. The restore has to undo all four.
    c->exec("UPDATE restore_probe SET note = 'changed after'");
    c->exec("INSERT INTO restore_probe VALUES (2, 'added after')");
    fs::remove(photo);
    ownedFile(d.path / "uploads" / "later.jpg", "later");
    // Not while the program runs.
    Desktop busy(d, {"--restore", archive}, dbPort, webPort);
    EXPECT_EQ(busy.exitCode(), 1);
    EXPECT_NE(busy.output().find("Tovrel Hotel is already open"), std::string::npos) << busy.output();
    c.reset();
    app.signal(SIGTERM);
    ASSERT_EQ(app.exitCode(), 0) << app.output();
  }
  {
    // Another installation's key changes nothing.
    Desktop wrong(d, {"--restore", archive, "--ask-key"}, dbPort, webPort, {}, "WXYZ-WXYZ-WXYZ-WXYZ\n");
    EXPECT_EQ(wrong.exitCode(), 1);
    EXPECT_NE(wrong.output().find("the backup key doesn't open this backup"), std::string::npos) << wrong.output();
    // The file added after the backup is still there, so a wrong key is noticed before the uploads
    // are replaced.
    EXPECT_TRUE(fs::exists(d.path / "uploads" / "later.jpg"));
  }
  // Plants the remains of an interrupted restore. The next restore has to clear them away as well
  // as its own work folder, which the last loop over the data folder checks.
  fs::create_directories(d.path / ".restore-cut-off");
  writeFileAtomic(d.path / ".restore-cut-off" / "db.dump", "left by a restore that was cut off", 0600);
  if (auto a = unprivilegedAccount()) {
    ASSERT_EQ(::chown((d.path / ".restore-cut-off").c_str(), a->uid, a->gid), 0);
    ASSERT_EQ(::chown((d.path / ".restore-cut-off" / "db.dump").c_str(), a->uid, a->gid), 0);
  }
  {
    Desktop restore(d, {"--restore", archive}, dbPort, webPort);
    ASSERT_EQ(restore.exitCode(), 0) << restore.output();
    std::string out = restore.output();
    EXPECT_NE(out.find("✅ Restored "), std::string::npos) << out;
    EXPECT_NE(out.find("is kept as \"tovrel_before_restore_"), std::string::npos) << out;
  }
  Desktop app(d, {"--headless"}, dbPort, webPort);
  ASSERT_TRUE(app.waitFor(kServing)) << app.output();
  auto c = db::Conn::open(dbUrl(d, dbPort));
  auto rows = c->exec("SELECT id, note FROM restore_probe ORDER BY id");
  // A single row shows that the one added later is gone; its note shows that the altered one is
  // back as it was.
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows.front().get<std::string>(1), "before the backup");
  EXPECT_EQ(*readFileIfExists(photo), "the guest's card");
  EXPECT_EQ(*readFileIfExists(d.path / "uploads" / "logo.png"), "logo");
  EXPECT_FALSE(fs::exists(d.path / "uploads" / "later.jpg"));
  // The database and the folder as they were before are kept.
  auto kept = c->exec("SELECT datname FROM pg_database WHERE datname LIKE 'tovrel_before_restore_%'");
  ASSERT_EQ(kept.size(), 1);
  auto old = db::Conn::open(dbUrl(d, dbPort, kept.front().get<std::string>(0)));
  // Two rows mean the kept database holds the state just before the restore, with the later row,
  // and not a second copy of the backup.
  EXPECT_EQ(old->exec("SELECT count(*) FROM restore_probe").front().get<int64_t>(0), 2);
  bool keptFolder = false;
  for (auto& e : fs::directory_iterator(d.path))
    if (e.path().filename().string().starts_with("uploads_before_restore_")) {
      keptFolder = true;
      // The file that vanished from uploads has to turn up here, so the old folder was moved aside
      // and not deleted.
      EXPECT_TRUE(fs::exists(e.path() / "later.jpg"));
    }
  EXPECT_TRUE(keptFolder);
  // The restore left no work behind.
  for (auto& e : fs::directory_iterator(d.path)) EXPECT_FALSE(e.path().filename().string().starts_with(".restore-"));
  // Both sessions, the one on the restored database and the one on the kept copy, are closed
  // before the server is stopped.
  c.reset();
  old.reset();
  app.signal(SIGTERM);
  EXPECT_EQ(app.exitCode(), 0) << app.output();
}

}  // namespace
}  // namespace tovrel::desktop
