#include "desktop/launcher.h"

#include <grp.h>
#include <openssl/sha.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "base/error.h"
#include "base/files.h"
#include "base/log.h"
#include "base/random.h"
#include "config/settings.h"
#include "desktop/backups.h"
#include "base/strings.h"
#include "desktop/client_mode.h"
#include "desktop/data_lock.h"
#include "desktop/embedded_pg.h"
#include "desktop/health.h"
#include "desktop/install_config.h"
#include "desktop/lan_watch.h"
#include "desktop/pg_supervisor.h"
#include "desktop/reset_admin.h"
#include "desktop/rotating_log.h"
#include "desktop/startup_error.h"
#include "lan/discover.h"
#include "lan/install_id.h"
#include "lan/service.h"
#include "power/keeper.h"

namespace tovrel::desktop {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Args {
  std::vector<std::string> all;
  bool has(std::string_view s) const { return std::find(all.begin(), all.end(), s) != all.end(); }
  // The word after `s`, when there is one.
  std::optional<std::string> after(std::string_view s) const {
    auto it = std::find(all.begin(), all.end(), s);
    if (it == all.end() || it + 1 == all.end()) return std::nullopt;
    return *(it + 1);
  }
};

// One-shot conditions the launcher waits on: the API ended, a termination signal.
struct Events {
  std::mutex mu;
  std::condition_variable cv;
  bool apiEnded = false;
  bool terminated = false;
  bool switchedToClient = false;  // first-run setup relaunched this program in client mode
  std::optional<Error> apiError;  // written before apiEnded is set

  void set(bool Events::*flag) {
    {
      std::lock_guard lk(mu);
      this->*flag = true;
    }
    cv.notify_all();
  }
  bool isSet(bool Events::*flag) {
    std::lock_guard lk(mu);
    return this->*flag;
  }
};

// Runs registered steps in reverse order on every way out of run().
class Defers {
 public:
  void add(std::function<void()> f) { steps_.push_back(std::move(f)); }
  ~Defers() {
    for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) {
      try {
        (*it)();
      } catch (const std::exception& e) {
        log::printf("❌ {}", e.what());
      }
    }
  }

 private:
  std::vector<std::function<void()>> steps_;
};

using LineWriter = std::function<void(std::string_view)>;

// Log lines go to the rotating file and standard error; returns the writer for the
// database server's output (empty when there is no log file).
LineWriter setupLogging(const fs::path& dir) {
  std::shared_ptr<rotatingFile> file;
  try {
    fs::path logs = dir / "logs";
    makeDirs(logs, 0700);
    file = rotatingFile::open(logs);
  } catch (const std::exception& e) {
    log::printf("log file: {}", e.what());
    return {};
  }
  auto both = [file](std::string_view l) {
    file->write(l);
    quietWriter{}.write(l);
  };
  log::setSink(both);
  return [both](std::string_view l) {
    std::string s(l);
    s += '\n';
    both(s);
  };
}

std::optional<int> parsePort(const char* text) {
  if (!text || !*text) return std::nullopt;
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (*end != '\0' || v < 0 || v > 65535) return std::nullopt;
  return static_cast<int>(v);
}

Error notAvailable(const std::string& what) {
  return Error(what + " is not available yet in this version of Tovrel Hotel");
}

class Launcher {
 public:
  Launcher(Args args, const RunApiFn& runApi, fs::path dir, LineWriter pgOutput)
      : args_(std::move(args)), runApi_(runApi), dir_(std::move(dir)), pgOutput_(std::move(pgOutput)) {}

  void run(Events& ev);

 private:
  Args args_;
  const RunApiFn& runApi_;
  fs::path dir_;
  LineWriter pgOutput_;
};

// "--discover": what answers on the network within 5 s.
void discoverMainComputers(Events& ev) {
  log::printf("🔎 Looking for {} on the network for 5s...", lan::kServiceType);
  auto found = lan::Discover({.timeout = 5s, .cancelled = [&ev] { return ev.isSet(&Events::terminated); }});
  for (const auto& f : found) {
    std::string urls = "[";
    for (size_t i = 0; i < f.urls.size(); ++i) urls += (i ? " " : "") + f.urls[i];
    log::printf("✅ {} host={} urls={}]", quote(f.instance), f.host, urls);
  }
  if (found.empty()) log::line("No Tovrel main computer found");
}

// Client mode until a termination signal.
void runClientMode(const fs::path& dir, Events& ev) {
  std::stop_source terminated;
  std::jthread relay([&ev, &terminated](std::stop_token own) {
    while (!own.stop_requested()) {
      if (ev.isSet(&Events::terminated)) {
        terminated.request_stop();
        return;
      }
      std::this_thread::sleep_for(50ms);
    }
  });
  runClient(dir, terminated.get_token(), networkDiscover());
}

void Launcher::run(Events& ev) {
  if (args_.has("--discover")) return discoverMainComputers(ev);
  if (args_.has("--client") || savedMode(dir_) == "client") return runClientMode(dir_, ev);
  if (args_.has("--reset-admin") && !args_.after("--reset-admin"))
    throw Error("usage: tovrel-desktop --reset-admin <email>");
  if (args_.has("--restore") && !args_.after("--restore"))
    throw Error("usage: tovrel-desktop --restore <archive> [--ask-key]");
  if (args_.has("--seed")) throw notAvailable("--seed");

  log::printf("📁 Data directory: {}", dir_.string());
  // Declared before the deferred steps that use them, so they outlive those steps.
  std::shared_ptr<EmbeddedPostgres> pg;
  std::stop_source service;
  std::thread api;
  std::thread schedule;
  std::once_flag stopped;
  std::function<void()> stopSequence;
  power::Keeper keeper;
  TrayStatus tray;  // the window publishes its tray line here once it exists
  std::jthread lanWatcher;
  Defers defers;

  ReleaseFn release;
  try {
    release = lockDataDirWaiting(dir_, args_.has("--wait-lock") ? 30s : 0s);
  } catch (const Error& e) {
    if (e.is(errAlreadyRunning)) throw alreadyOpenError();
    throw;
  }
  defers.add(release);

  installConfig cfg;
  try {
    cfg = loadOrCreateConfig(dir_);
  } catch (const Error& e) {
    throw damagedSettingsError(dir_, e);
  }
  const std::string installId = lan::InstallID(dir_);

  const fs::path cluster = dir_ / "db";
  const fs::path binaries = resolvePGBinaries();
  stopStalePostgres(binaries, cluster);

  int dbPort = cfg.db.port;
  if (const char* fixed = std::getenv("TOVREL_PG_PORT"); fixed) {
    dbPort = parsePort(fixed).value_or(cfg.db.port);
  } else {
    try {
      movePortIfBusy(cfg, dir_, cfg.db.port, "database");
    } catch (const Error& e) {
      throw errDatabaseStart(dir_, e);
    }
    dbPort = cfg.db.port;
  }

  std::string port = config::get("PORT");
  if (port.empty()) {
    try {
      movePortIfBusy(cfg, dir_, cfg.http_port, "web");
    } catch (const Error& e) {
      throw errAPIStart(dir_, e);
    }
    port = std::to_string(cfg.http_port);
    config::setInProcess("PORT", port);
  }

  const std::string startPassword = cfg.db.legacy_password ? legacyDbPassword() : cfg.db.password;
  PgSettings ps;
  ps.port = dbPort;
  ps.user = cfg.db.user;
  ps.password = startPassword;
  ps.cluster = cluster;
  ps.runtime = dir_ / "pg-runtime";
  ps.binaries = binaries;
  ps.output = pgOutput_;
  pg = std::make_shared<EmbeddedPostgres>(ps);
  log::line("🐘 Starting embedded Postgres...");
  try {
    pg->start();
  } catch (const Error& e) {
    throw errDatabaseStart(dir_, wrap("embedded postgres", e));
  }
  // Every way out after this point stops the server (the stop sequence below does it
  // on the normal path; stopping twice is harmless).
  defers.add([pg] { pg->stop(); });

  try {
    checkDatabaseEncoding(databaseUrl(cfg.db.user, startPassword, dbPort));
  } catch (const Error& e) {
    pg->stop();
    if (e.is(errDatabaseNotUTF8)) throw unusableDatabaseError(dir_, e);
    throw errDatabaseStart(dir_, e);
  }

  if (cfg.db.legacy_password) {
    try {
      rotateDBPassword(databaseUrl(cfg.db.user, startPassword, dbPort), cfg, dir_);
    } catch (const Error& e) {
      pg->stop();
      throw errDatabaseStart(dir_, e);
    }
    log::line("🔑 Database password changed to this install's own");
  }

  const std::string url = databaseUrl(cfg.db.user, cfg.db.password, dbPort);
  if (args_.has("--reset-admin")) {
    // The deferred stop of the database server runs on the way out.
    resetAdmin(url, *args_.after("--reset-admin"));
    return;
  }
  const BackupSetup backupSetup{dir_, dbPort, cfg.db.user, cfg.db.password, cfg.backup_key, installId};
  std::shared_ptr<localbackup::Service> backups;
  try {
    backups = makeBackupService(backupSetup);
  } catch (const Error&) {
    pg->stop();
    throw;
  }
  if (args_.has("--backup")) {
    runBackupOnce(*backups);  // the deferred stop of the database server runs on the way out
    return;
  }
  if (args_.has("--restore")) {
    runRestore(backupSetup, *backups, *args_.after("--restore"), args_.has("--ask-key"));
    return;
  }

  // The API server in this process reads these; they never enter the environment
  // that child programs inherit.
  config::setInProcess("DATABASE_URL", url);
  config::setInProcess("JWT_SECRET", cfg.jwt_secret);
  config::setInProcess("BACKUP_ENABLED", "false");

  // From here on a server that ends on its own is started again; the supervision
  // ends before every deliberate stop of the server.
  auto supervisor = std::make_shared<PgSupervisor>(pg, PgSupervisor::Settings{});
  defers.add([supervisor] { supervisor->stop(); });

  ApiLaunch launch{"127.0.0.1:" + port, dir_, dir_ / "uploads", installId, cfg.backup_key,
                   [supervisor] { return supervisor->problem(); }, backupRoutes(backups)};
  launch.lan = lan::Service::NewService(dir_ / "network.json", port, installId);
  launch.clientMode = clientModeHooks(dir_, installId, networkDiscover(), [&ev] { ev.set(&Events::switchedToClient); });
  api = std::thread([&ev, launch, this, tok = service.get_token()] {
    try {
      runApi_(tok, launch);
    } catch (const std::exception& e) {
      log::printf("❌ {}", e.what());
      std::lock_guard lk(ev.mu);
      ev.apiError = dynamic_cast<const Error*>(&e) ? *dynamic_cast<const Error*>(&e) : Error(e.what());
    }
    ev.set(&Events::apiEnded);
  });

  stopSequence = [&] {
    std::call_once(stopped, [&] {
      service.request_stop();
      std::unique_lock lk(ev.mu);
      if (!ev.cv.wait_for(lk, 15s, [&] { return ev.apiEnded; })) log::line("API did not stop in time");
      lk.unlock();
      log::line("🐘 Stopping embedded Postgres...");
      try {
        supervisor->stop();
        pg->stop();
      } catch (const std::exception& e) {
        log::printf("embedded postgres stop: {}", e.what());
      }
    });
  };
  defers.add([&] {
    stopSequence();
    if (api.joinable()) {
      if (ev.isSet(&Events::apiEnded)) api.join();
      else api.detach();  // it did not stop in time; the process is ending anyway
    }
  });

  // The daily backup schedule ends with the service context; a backup under way
  // finishes first, while the database is still up.
  schedule = std::thread([backups, tok = service.get_token()] { backups->Run(tok); });
  defers.add([&] {
    service.request_stop();
    if (schedule.joinable()) schedule.join();
  });

  // Keep-awake follows the LAN listeners; it is switched off first on the way out.
  if (!args_.has("--seed")) {
    auto lanService = launch.lan;
    lanWatcher = std::jthread([&keeper, &tray, lanService, tok = service.get_token()](std::stop_token own) {
      std::stop_source both;
      std::stop_callback a(tok, [&] { both.request_stop(); });
      std::stop_callback b(own, [&] { both.request_stop(); });
      watchLAN(both.get_token(), [lanService] { return lanService->Summary(); }, keeper, tray.callback());
    });
    defers.add([&] {
      lanWatcher.request_stop();
      if (lanWatcher.joinable()) lanWatcher.join();
      keeper.Set(false, "");
    });
  }

  const std::string home = "http://127.0.0.1:" + port + "/";
  std::thread announcer;
  if (!args_.has("--headless")) {
    try {
      waitHealthy(home + "health", [&] { return ev.isSet(&Events::apiEnded); }, 90s);
    } catch (const Error& e) {
      std::lock_guard lk(ev.mu);
      throw errAPIStart(dir_, ev.apiEnded && ev.apiError ? *ev.apiError : e);
    }
    // The desktop window arrives later; until then staff open the client in a browser.
    log::printf("🪟 Tovrel Hotel is ready on {} (open it in a web browser)", home);
  } else {
    // Headless runs do not wait for the server, but say where it is once it answers.
    announcer = std::thread([&ev, home] {
      try {
        waitHealthy(home + "health", [&] { return ev.isSet(&Events::apiEnded) || ev.isSet(&Events::terminated); },
                    90s);
        log::printf("🌐 Tovrel Hotel is ready on {}", home);
      } catch (const Error&) {
      }
    });
  }
  struct Joiner {
    std::thread& t;
    ~Joiner() {
      if (t.joinable()) t.join();
    }
  } joinAnnouncer{announcer};

  std::unique_lock lk(ev.mu);
  ev.cv.wait(lk, [&] { return ev.apiEnded || ev.terminated || ev.switchedToClient; });
  if ((ev.terminated || ev.switchedToClient) && !ev.apiEnded) return;
  if (ev.apiError) throw *ev.apiError;
}

}  // namespace

void dropRootPrivileges() {
  if (::geteuid() != 0) return;
  const char* name = std::getenv("TOVREL_RUN_AS");
  std::string account = (name && *name) ? name : "tovrel";
  struct passwd* pw = ::getpwnam(account.c_str());
  if (!pw)
    throw Error("started as root, but the account \"" + account +
                "\" that Tovrel Hotel runs under does not exist (the database server refuses to run as root). "
                "Create it with scripts/bootstrap (or: useradd --system --create-home " + account +
                "), or set TOVREL_RUN_AS to an existing unprivileged account.");
  if (pw->pw_uid == 0) throw Error("TOVREL_RUN_AS names a root account; choose an unprivileged one");
  if (::initgroups(pw->pw_name, pw->pw_gid) != 0 || ::setgid(pw->pw_gid) != 0 || ::setuid(pw->pw_uid) != 0)
    throw Error("cannot switch to the account \"" + account + "\"");
  std::string home = pw->pw_dir;
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("USER", pw->pw_name, 1);
  ::setenv("LOGNAME", pw->pw_name, 1);
  ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (home + "/.local/state").c_str(), 1);
  ::unsetenv("XDG_RUNTIME_DIR");  // root's runtime folder is not ours to use
}

fs::path dataDir() {
  fs::path dir;
  if (const char* env = std::getenv("TOVREL_DATA_DIR"); env && *env) {
    dir = env;
  } else {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg && fs::path(xdg).is_absolute()) {
      dir = fs::path(xdg) / "Tovrel";
    } else {
      const char* home = std::getenv("HOME");
      if (!home || !*home) throw Error("neither $XDG_CONFIG_HOME nor $HOME are defined");
      dir = fs::path(home) / ".config" / "Tovrel";
    }
  }
  makeDirs(dir, 0700);
  return dir;
}

std::string instanceID(const fs::path& dir, const std::string& kind) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  std::string p = dir.string();
  SHA256(reinterpret_cast<const unsigned char*>(p.data()), p.size(), digest);
  return "com.tovrel.hotel." + kind + "." + hexLower(std::string(reinterpret_cast<char*>(digest), 6));
}

int launcherMain(const std::vector<std::string>& argv, const RunApiFn& runApi) {
  Args args{std::vector<std::string>(argv.begin() + (argv.empty() ? 0 : 1), argv.end())};
  const bool noDialog = args.has("--headless") || args.has("--seed") || args.has("--discover") ||
                        args.has("--reset-admin") || args.has("--restore");

  // SIGINT and SIGTERM are taken by one thread with sigwait; every other thread
  // (created after this) has them blocked.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  ignoreSigpipe();

  try {
    dropRootPrivileges();
  } catch (const Error& e) {
    log::printf("❌ {}", e.what());
    return 1;
  }

  fs::path dir;
  try {
    dir = dataDir();
  } catch (const Error& e) {
    log::printf("❌ data dir: {}", e.what());
    return 1;
  }
  LineWriter pgOutput = setupLogging(dir);

  auto ev = std::make_shared<Events>();
  std::thread signals([ev, set] {
    int sig = 0;
    while (sigwait(&set, &sig) == 0) {
      if (sig == SIGINT || sig == SIGTERM) {
        ev->set(&Events::terminated);
        return;
      }
    }
  });
  signals.detach();

  try {
    Launcher(args, runApi, dir, pgOutput).run(*ev);
    return 0;
  } catch (const std::exception& e) {
    log::printf("❌ {}", e.what());
    if (!noDialog) showStartupError(asStartupError(dir, e));
    return 1;
  }
}

}  // namespace tovrel::desktop
