#include "backup/cloud_dump.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>

#include "base/error.h"
#include "base/log.h"
#include "base/process.h"
#include "base/strings.h"
#include "db/tool_connection.h"

namespace tovrel::backup {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string cloudDumpKey(std::chrono::system_clock::time_point now) {
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char day[16];
  std::strftime(day, sizeof day, "%Y-%m-%d", &tm);
  return std::string("backups/") + day + ".sql.gz";
}

namespace {

struct DumpFd {
  int fd = -1;
  DumpFd() = default;
  explicit DumpFd(int f) : fd(f) {}
  DumpFd(const DumpFd&) = delete;
  DumpFd& operator=(const DumpFd&) = delete;
  ~DumpFd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// A private file in dir that is removed however the dump ends.
struct DumpTempFile {
  fs::path path;
  DumpFd file;
  DumpTempFile(const fs::path& dir, const char* suffix) {
    std::string tmpl = (dir / ".cloud-dump-XXXXXX").string() + suffix;
    file.fd = ::mkostemps(tmpl.data(), static_cast<int>(std::strlen(suffix)), O_CLOEXEC);
    if (file.fd < 0) throw Error("create temporary file in " + dir.string() + ": " + std::strerror(errno));
    path = tmpl;
    ::fchmod(file.fd, 0600);
  }
  ~DumpTempFile() {
    file.reset();
    ::unlink(path.c_str());
  }
};

std::string dumpFindOnPath(const std::string& prog, const std::vector<std::string>& env) {
  std::string path;
  for (auto& e : env)
    if (e.rfind("PATH=", 0) == 0) path = e.substr(5);
  size_t start = 0;
  while (!path.empty() && start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    start = end + 1;
    if (dir.empty()) continue;  // the working folder is never searched
    std::string cand = dir + "/" + prog;
    struct stat st;
    if (::stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(cand.c_str(), X_OK) == 0) return cand;
  }
  throw Error(prog + " not found in PATH — install postgresql-client: exec: \"" + prog +
              "\": executable file not found in $PATH");
}

void dumpWriteAll(int fd, const unsigned char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) throw Error(std::string("write: ") + std::strerror(errno));
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// The end of what pg_dump wrote on its error output: the reason, without pages of it.
std::string dumpErrorText(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return {};
  const off_t keep = 8192;
  off_t from = st.st_size > keep ? st.st_size - keep : 0;
  std::string text(static_cast<size_t>(st.st_size - from), '\0');
  ssize_t n = ::pread(fd, text.data(), text.size(), from);
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return trim(text);
}

}  // namespace

CloudDump::CloudDump(std::shared_ptr<const storage::Client> store, std::string databaseUrl, CloudDumpSettings settings)
    : store_(std::move(store)), databaseUrl_(std::move(databaseUrl)), s_(std::move(settings)) {}

CloudDump::~CloudDump() { Stop(); }

std::string CloudDump::RunOnce(std::chrono::system_clock::time_point now) { return dumpOnce(now, {}); }

std::string CloudDump::dumpOnce(std::chrono::system_clock::time_point now, const std::stop_token& stop) {
  std::vector<std::string> env = s_.environment ? s_.environment() : toolEnvironment();
  const std::string pgDump = dumpFindOnPath("pg_dump", env);
  const db::ToolConnection conn = db::toolConnection(databaseUrl_);

  DumpTempFile errors(s_.workDir, ".err");
  DumpTempFile out(s_.workDir, ".sql.gz");
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw Error(std::string("pg_dump failed: pipe: ") + std::strerror(errno));
  DumpFd readEnd(pipeFds[0]), writeEnd(pipeFds[1]);

  SpawnOptions o;
  o.argv = {pgDump, "--no-password", "--dbname", conn.conninfo};
  o.env = conn.environment(std::move(env));
  o.stdoutFd = writeEnd.fd;
  o.stderrFd = errors.file.fd;
  Child child;
  try {
    child = spawn(o);
  } catch (const std::exception& e) {
    throw wrap("pg_dump failed", e);
  }
  writeEnd.reset();  // pg_dump holds the only write end: its exit ends our reading

  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw Error("compress: cannot start gzip");
  struct ZEnd {
    z_stream* z;
    ~ZEnd() { deflateEnd(z); }
  } zEnd{&z};
  std::vector<unsigned char> in(1 << 16), packed(1 << 16);
  auto pump = [&](int flush) {
    int rc;
    do {
      z.next_out = packed.data();
      z.avail_out = static_cast<uInt>(packed.size());
      rc = deflate(&z, flush);
      if (rc == Z_STREAM_ERROR) throw Error(flush == Z_FINISH ? "gzip close: stream error" : "compress: stream error");
      dumpWriteAll(out.file.fd, packed.data(), packed.size() - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  };

  const auto deadline = Clock::now() + s_.timeout;
  auto abandon = [&](const std::string& why) {
    child.signal(SIGKILL);
    child.wait();
    throw Error(why);
  };
  std::uint64_t total = 0;
  for (;;) {
    if (stop.stop_requested()) abandon("pg_dump stopped: the server is shutting down");
    if (Clock::now() >= deadline) abandon("pg_dump failed: no result within the time limit");
    pollfd pfd{readEnd.fd, POLLIN, 0};
    int ready = ::poll(&pfd, 1, 500);
    if (ready < 0 && errno != EINTR) abandon(std::string("pg_dump failed: poll: ") + std::strerror(errno));
    if (ready <= 0) continue;
    ssize_t n = ::read(readEnd.fd, in.data(), in.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) abandon(std::string("pg_dump failed: read: ") + std::strerror(errno));
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(n);
    try {
      pump(Z_NO_FLUSH);
    } catch (const std::exception& e) {
      child.signal(SIGKILL);
      child.wait();
      throw wrap("compress", e);
    }
  }
  RunResult result;
  result.status = child.wait();
  if (!result.ok()) {
    std::string why = dumpErrorText(errors.file.fd);
    throw Error("pg_dump failed: " + (why.empty() ? result.describe() : why));
  }
  if (total == 0) throw Error("pg_dump produced empty output");
  try {
    pump(Z_FINISH);
  } catch (const std::exception& e) {
    throw wrap("gzip close", e);
  }
  if (::fsync(out.file.fd) != 0) throw Error(std::string("gzip close: ") + std::strerror(errno));

  const std::string key = cloudDumpKey(now);
  store_->UploadFile(key, "application/gzip", out.path);
  return key;
}

void CloudDump::Start() {
  std::lock_guard lk(mu_);
  if (task_.joinable()) return;
  log::line("📦 DB backup scheduler started (daily)");
  task_ = std::jthread([this](std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    auto sleep = [&](std::chrono::milliseconds d) {
      std::unique_lock l(m);
      return !cv.wait_for(l, stop, d, [] { return false; }) && !stop.stop_requested();
    };
    if (!sleep(s_.firstDelay)) return;
    do {
      const auto now = std::chrono::system_clock::now();
      try {
        dumpOnce(now, stop);
        log::line("✅ DB backup uploaded: " + cloudDumpKey(now));
      } catch (const std::exception& e) {
        if (stop.stop_requested()) return;
        log::line(std::string("❌ DB backup failed: ") + e.what());
      }
    } while (sleep(s_.interval));
  });
}

void CloudDump::Stop() {
  std::jthread t;
  {
    std::lock_guard lk(mu_);
    t = std::move(task_);
  }
  if (t.joinable()) {
    t.request_stop();
    t.join();
  }
}

}  // namespace tovrel::backup
