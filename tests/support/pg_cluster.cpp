/*
 * Builds a throwaway PostgreSQL server and tears it down again. start() makes a temp folder, runs
 * initdb with a random password, picks a port, spawns postgres and then polls with real
 * connections, so the caller gets a cluster that already answers. The object takes charge of the
 * folder and the child process as each comes to exist, so when a later step throws, the destructor
 * clears away what was made so far.
 */
#include "support/pg_cluster.h"

#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/error.h"
#include "base/files.h"
#include "base/random.h"
#include "db/db.h"
#include "db/pg_install.h"

namespace tovrel::testing {

namespace fs = std::filesystem;

// nullopt means no switch of account is needed. PostgreSQL refuses to run as root, so for root a
// missing account is an error rather than a fallback. An empty TOVREL_RUN_AS counts as unset.
std::optional<RunAs> unprivilegedAccount() {
  if (::geteuid() != 0) return std::nullopt;
  const char* name = std::getenv("TOVREL_RUN_AS");
  if (!name || !*name) name = "tovrel";
  struct passwd* pw = ::getpwnam(name);
  if (!pw) throw Error(std::string("tests run as root need the account ") + name + " (run scripts/bootstrap)");
  return RunAs{pw->pw_uid, pw->pw_gid};
}

// Binding to port 0 makes the kernel pick, and getsockname reads the choice back. The port is not
// reserved after the return, so bind it soon.
int freeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    throw Error("no free port");
  }
  int port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

std::unique_ptr<PgCluster> PgCluster::start(const std::string& encoding) {
  std::unique_ptr<PgCluster> c(new PgCluster);
  c->bin_ = db::systemPgBinDir();
  if (c->bin_.empty()) throw Error("no PostgreSQL server installed (run scripts/bootstrap)");
  auto account = unprivilegedAccount();
  char tmpl[] = "/tmp/tovrel-pgtest-XXXXXX";
  if (!::mkdtemp(tmpl)) throw Error("mkdtemp failed");
  c->dir_ = tmpl;
  c->data_ = c->dir_ / "data";
  // mkdtemp creates the folder with mode 0700 for the current user; without the chown, initdb
  // running as the other account could not create data inside it.
  if (account) {
    if (::chown(tmpl, account->uid, account->gid) != 0) throw Error("chown test cluster folder failed");
  }
  c->password_ = hexLower(randomBytes(16));
  fs::path pwfile = c->dir_ / "pwfile";
  writeFileAtomic(pwfile, c->password_ + "\n", 0600);
  if (account && ::chown(pwfile.c_str(), account->uid, account->gid) != 0) throw Error("chown pwfile failed");

  auto init = runCapture({(c->bin_ / "initdb").string(), "-D", c->data_.string(), "-U", "postgres",
                          "-A", "scram-sha-256", "--pwfile=" + pwfile.string(), "-E", encoding,
                          "--locale=C", "--no-sync"},
                         toolEnvironment(), {}, account);
  // Removed before the result is looked at, so the password file goes whether initdb succeeded or
  // not.
  fs::remove(pwfile);
  if (!init.ok()) throw Error("initdb: " + init.describe() + ": " + init.output);

  c->port_ = freeLoopbackPort();
  SpawnOptions o;
  // Durability is switched off for speed: a crash may lose data, which is acceptable for a cluster
  // that is deleted anyway.
  o.argv = {(c->bin_ / "postgres").string(), "-D", c->data_.string(), "-p", std::to_string(c->port_),
            "-c", "listen_addresses=127.0.0.1", "-c", "unix_socket_directories=",
            "-c", "fsync=off", "-c", "synchronous_commit=off", "-c", "full_page_writes=off",
            "-c", "max_connections=300", "-c", "shared_buffers=64MB"};
  o.env = toolEnvironment();
  o.runAs = account;
  o.newProcessGroup = true;  // a Ctrl-C on the test run reaches us, and we stop the server
  c->server_ = spawn(o);
  c->adminUrl_ = c->urlFor("postgres");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    try {
      db::Conn::open(c->adminUrl_, std::chrono::seconds(2));
      break;
    } catch (const std::exception& e) {
      // Checked before the deadline, so a server that died at once is reported at once instead of
      // after 30 seconds of retries.
      if (!c->server_.running()) throw Error("test postgres exited during start");
      if (std::chrono::steady_clock::now() > deadline) throw Error(std::string("test postgres not ready: ") + e.what());
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  return c;
}

std::string PgCluster::urlFor(const std::string& database) const {
  // The password is 32 hex digits and needs no URL escaping; the database name is inserted as
  // given.
  return "postgres://postgres:" + password_ + "@127.0.0.1:" + std::to_string(port_) + "/" + database +
         "?sslmode=disable";
}

PgCluster::~PgCluster() {
  // No process exists when start() threw before the spawn. The folder goes last, once the server
  // has stopped writing to it, and the error_code overload keeps a failed removal from throwing
  // out of the destructor.
  if (server_.pid() > 0) {
    server_.signal(SIGINT);  // fast shutdown
    if (!server_.waitFor(std::chrono::seconds(20))) {
      server_.signal(SIGKILL);
      server_.wait();
    }
  }
  std::error_code ec;
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

}  // namespace tovrel::testing
