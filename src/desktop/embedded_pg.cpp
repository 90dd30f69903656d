/*
 * Runs a private PostgreSQL server as a child process, from locating its programs to shutting it
 * down. A server left by an earlier run has to be cleared before start, since PostgreSQL refuses a
 * cluster whose pid file names a live server. Starting creates the cluster if needed, compares
 * versions, spawns the server, polls until it answers and then ensures the database exists. A
 * reader thread drains the server's output meanwhile and ends when that output closes, which is
 * why stopping ends the process first and joins the thread afterwards.
 */
#include "desktop/embedded_pg.h"

#include <libpq-fe.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <fstream>

#include "base/files.h"
#include "base/log.h"
#include "base/strings.h"
#include "db/db.h"
#include "db/pg_install.h"

namespace tovrel::desktop {

namespace fs = std::filesystem;

const Sentinel errDatabaseNotUTF8{"this hotel database is not UTF-8"};

static bool hasFile(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

fs::path findPGBinaries() {
  std::vector<fs::path> candidates;
  if (const char* env = std::getenv("TOVREL_PG_BINARIES"); env && *env) candidates.emplace_back(env);
  fs::path exe = executablePath();
  if (!exe.empty()) {
    fs::path dir = exe.parent_path();
    candidates.push_back(dir / ".." / "Resources" / "postgres");
    candidates.push_back(dir / "postgres");
  }
  // The first match wins, so the environment variable overrides the bundled folders. Normalising
  // turns /opt/x/bin/../Resources/postgres into /opt/x/Resources/postgres.
  for (auto& c : candidates)
    if (hasFile(c / "bin" / "pg_ctl")) return c.lexically_normal();
  return {};
}

fs::path resolvePGBinaries() {
  fs::path found = findPGBinaries();
  if (!found.empty()) return found;
  // The system lookup yields the bin folder itself, while callers append "bin" to the result,
  // hence the parent.
  fs::path bin = db::systemPgBinDir();
  return bin.empty() ? fs::path() : bin.parent_path();
}

// Runs each tool instead of testing that the file exists, so a program that is present but cannot
// start, for example for want of a shared library, is passed over.
static bool toolsWork(const fs::path& dir) {
  for (const char* tool : {"pg_dump", "pg_restore"}) {
    try {
      if (!runCapture({(dir / "bin" / tool).string(), "--version"}, toolEnvironment()).ok()) return false;
    } catch (const std::exception&) {
      return false;
    }
  }
  return true;
}

fs::path findPGTools() {
  std::vector<fs::path> candidates;
  if (const char* env = std::getenv("TOVREL_PGTOOLS"); env && *env) candidates.emplace_back(env);
  fs::path exe = executablePath();
  if (!exe.empty()) {
    fs::path dir = exe.parent_path();
    candidates.push_back(dir / "pgtools");
    candidates.push_back(dir / ".." / "Resources" / "pgtools");
  }
  // This machine's own client tools, of the same major version as its server.
  if (fs::path sys = db::systemPgBinDir(); !sys.empty()) candidates.push_back(sys.parent_path());
  for (auto& c : candidates)
    if (toolsWork(c)) return c;
  std::string list = "[";
  for (size_t i = 0; i < candidates.size(); ++i) list += (i ? " " : "") + candidates[i].string();
  list += "]";
  throw Error("backup tools (pg_dump/pg_restore) not found (looked in " + list +
              "; install the postgresql-client package)");
}

bool isPostmasterOf(pid_t pid, const fs::path& cluster) {
  std::error_code ec;
  fs::path cwd = fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec);
  if (ec) return false;
  // The kernel reports the working folder with symlinks resolved, so the cluster path must be
  // resolved too before the two can be compared.
  fs::path want = fs::canonical(cluster, ec);
  if (ec || cwd != want) return false;
  // The folder alone proves little: a shell opened inside the cluster folder would match it as
  // well, so the process name must also begin with "postgres".
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return startsWith(name, "postgres");
}

void stopStalePostgres(const fs::path& binaries, const fs::path& cluster) {
  fs::path pidFile = cluster / "postmaster.pid";
  std::ifstream in(pidFile);
  if (!in) return;
  std::string first;
  std::getline(in, first);
  pid_t pid = static_cast<pid_t>(std::atol(first.c_str()));
  // Text that is not a number gives 0. Zero and negative values must not go further, because kill
  // treats them as process groups.
  if (pid <= 0) return;
  if (!isPostmasterOf(pid, cluster)) {
    // No server of this cluster runs, so the file is left over (after a reboot its
    // number may name any process). The server would refuse to start while it names
    // a live process; remove it, and never signal that process.
    const bool someoneElse = ::kill(pid, 0) == 0 || errno == EPERM;
    std::error_code ec;
    fs::remove(pidFile, ec);
    if (ec)
      log::printf("stale postgres: cannot remove postmaster.pid: {}", ec.message());
    else if (someoneElse)
      log::printf("🐘 Removed a stale postmaster.pid: process {} named in it is not this database's server; left alone",
                  pid);
    return;
  }
  fs::path bin = binaries.empty() ? db::systemPgBinDir() : binaries / "bin";
  RunResult r;
  try {
    // Fast mode disconnects clients instead of waiting for them, and -w returns only once the
    // server is down or pg_ctl gives up, so the cluster is free for a new start on success.
    r = runCapture({(bin / "pg_ctl").string(), "stop", "-D", cluster.string(), "-m", "fast", "-w"}, toolEnvironment());
  } catch (const std::exception& e) {
    log::printf("stale postgres: pg_ctl stop: {}: ", e.what());
    return;
  }
  if (r.ok()) {
    // A server that exited between the check above and pg_ctl is no problem, so that answer is not
    // logged.
    log::line("🐘 Stopped a Postgres left running by a previous session");
  } else if (r.output.find("no server running") == std::string::npos) {
    log::printf("stale postgres: pg_ctl stop: {}: {}", r.describe(), trim(r.output));
  }
}

// User, password and database go in without percent-encoding, so they must hold only characters
// that are plain in a URL; an "@" or "/" in the password would change how it is parsed.
std::string databaseUrl(const std::string& user, const std::string& password, int port, const std::string& database) {
  return "postgres://" + user + ":" + password + "@127.0.0.1:" + std::to_string(port) + "/" + database +
         "?sslmode=disable";
}

EmbeddedPostgres::~EmbeddedPostgres() { stop(); }

bool EmbeddedPostgres::running() { return child_.running(); }

void EmbeddedPostgres::initCluster(const fs::path& bin) {
  makeDirs(s_.runtime);
  // The password reaches initdb in a private file, never on a command line.
  fs::path pwfile = s_.runtime / ".initdb-pw";
  writeFileAtomic(pwfile, s_.password + "\n", 0600);
  RunResult r;
  try {
    // UTF8 is set explicitly because checkDatabaseEncoding rejects any other encoding; with
    // --locale=C the result does not depend on the computer's language settings.
    r = runCapture({(bin / "initdb").string(), "-D", s_.cluster.string(), "-U", s_.user, "-A", "scram-sha-256",
                    "--pwfile=" + pwfile.string(), "-E", "UTF8", "--locale=C"},
                   toolEnvironment());
  } catch (...) {
    // The password file must go on this path too, when initdb could not even be run.
    fs::remove(pwfile);
    throw;
  }
  fs::remove(pwfile);
  if (s_.output) {
    for (auto& l : split(r.output, '\n'))
      if (!l.empty()) s_.output(l);
  }
  if (!r.ok()) throw Error("initdb: " + r.describe() + ": " + cutUtf8(trim(r.output), 2000));
}

void EmbeddedPostgres::start() {
  fs::path bin = s_.binaries.empty() ? db::systemPgBinDir() : s_.binaries / "bin";
  if (bin.empty() || !hasFile(bin / "postgres"))
    throw Error("no PostgreSQL server programs found; install the postgresql package");
  // initdb writes PG_VERSION, so its absence marks a cluster that has not been created.
  if (!hasFile(s_.cluster / "PG_VERSION")) initCluster(bin);

  std::string have = db::pgMajorVersion(bin);
  auto text = readFileIfExists(s_.cluster / "PG_VERSION");
  std::string made = text ? trim(*text) : "";
  // A data folder can be read only by its own major version, so 15 against 16 stops here with a
  // clear message instead of a failed server start. If either version is unknown, the check is
  // skipped.
  if (!have.empty() && !made.empty() && have != made)
    throw Error("the hotel database was made by PostgreSQL " + made + ", but this computer has PostgreSQL " + have);

  SpawnOptions o;
  o.argv = {(bin / "postgres").string(), "-D", s_.cluster.string(), "-p", std::to_string(s_.port),
            "-c", "listen_addresses=127.0.0.1",
            // No Unix socket: nothing outside the loopback port, and no system folder needed.
            "-c", "unix_socket_directories=",
            "-c", "max_connections=" + std::to_string(s_.maxConnections)};
  o.env = toolEnvironment();
  o.captureOutput = true;
  child_ = spawn(o);

  // Forward the server's output line by line; keep the last lines for error texts.
  auto recent = std::make_shared<std::pair<std::mutex, std::deque<std::string>>>();
  // The thread captures copies and a shared pointer, not this object. The output callback
  // therefore runs on this thread once the server is up, but on the caller's thread during
  // initCluster.
  reader_ = std::thread([fd = child_.outputFd(), out = s_.output, recent] {
    std::string buf;
    char chunk[4096];
    auto emit = [&](std::string l) {
      if (out) out(l);
      std::lock_guard lk(recent->first);
      recent->second.push_back(std::move(l));
      // The 21st line pushes out the first, which bounds memory over a long run.
      if (recent->second.size() > 20) recent->second.pop_front();
    };
    for (;;) {
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      buf.append(chunk, static_cast<size_t>(n));
      size_t nl;
      // A read can end anywhere: "ab\ncd" emits "ab" and keeps "cd" until its line feed arrives or
      // the output ends.
      while ((nl = buf.find('\n')) != std::string::npos) {
        emit(buf.substr(0, nl));
        buf.erase(0, nl + 1);
      }
    }
    if (!buf.empty()) emit(buf);
  });
  auto lastLines = [&] {
    std::lock_guard lk(recent->first);
    std::string s;
    for (auto& l : recent->second) s += (s.empty() ? "" : "\n") + l;
    return s;
  };

  std::string adminUrl = databaseUrl(s_.user, s_.password, s_.port, "postgres");
  std::string pingInfo = adminUrl;
  auto deadline = std::chrono::steady_clock::now() + s_.startTimeout;
  for (;;) {
    const char* keys[] = {"dbname", "connect_timeout", nullptr};
    const char* vals[] = {pingInfo.c_str(), "1", nullptr};
    // The final 1 lets libpq expand the URL given as dbname. The maintenance database "postgres"
    // is used because the hotel database may not exist yet.
    if (PQpingParams(keys, vals, 1) == PQPING_OK) break;
    if (!child_.running()) {
      // Joining first lets the reader take in the server's last words, which usually hold the
      // reason, before they are quoted.
      if (reader_.joinable()) reader_.join();
      throw Error("postgres exited during start: " + cutUtf8(lastLines(), 2000));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      stop();
      throw Error("postgres did not accept connections within " + std::to_string(s_.startTimeout.count() / 1000) +
                  "s");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  try {
    auto conn = db::Conn::open(adminUrl);
    // CREATE DATABASE has no IF NOT EXISTS and takes no parameters for the name, hence the lookup
    // and the quoted identifier.
    if (conn->exec("SELECT 1 FROM pg_database WHERE datname = $1", s_.database).empty())
      conn->execScript("CREATE DATABASE " + db::quoteIdent(s_.database));
  } catch (const std::exception& e) {
    stop();
    throw wrap("create database " + s_.database, e);
  }
}

// Escalates from SIGINT (up to 60 s) to SIGQUIT (5 s) to SIGKILL. The last two skip the shutdown
// checkpoint, so the next start replays the write-ahead log. A repeated call finds no child
// running and no thread to join, and does nothing.
void EmbeddedPostgres::stop() {
  if (child_.running()) {
    child_.signal(SIGINT);  // fast shutdown: roll back open transactions, checkpoint, exit
    if (!child_.waitFor(std::chrono::seconds(60))) {
      child_.signal(SIGQUIT);
      if (!child_.waitFor(std::chrono::seconds(5))) {
        child_.signal(SIGKILL);
        child_.wait();
      }
    }
  }
  if (reader_.joinable()) reader_.join();
}

void checkDatabaseEncoding(const std::string& url) {
  std::unique_ptr<db::Conn> conn;
  try {
    conn = db::Conn::open(url);
  } catch (const std::exception& e) {
    throw wrap("check database", e);
  }
  std::string enc;
  try {
    enc = conn->exec("SHOW server_encoding").front().get<std::string>(0);
  } catch (const std::exception& e) {
    throw wrap("check database encoding", e);
  }
  // The sentinel is attached so that callers can recognise this case by identity, whatever
  // encoding, such as SQL_ASCII, the text names.
  if (enc != "UTF8")
    throw Error(std::string(errDatabaseNotUTF8.text) + ": it uses " + enc +
                    " (made by an early test build); start with a new data folder",
                ErrorKind::Internal, &errDatabaseNotUTF8);
}

}  // namespace tovrel::desktop
