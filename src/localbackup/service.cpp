#include "localbackup/service.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "base/files.h"
#include "base/log.h"
#include "base/random.h"
#include "base/strings.h"

namespace tovrel::localbackup {

namespace fs = std::filesystem;

const Sentinel errBackupRunning{"a backup is already running"};
const Sentinel errDiskLow{"not enough free disk space for a backup"};

namespace {

constexpr uint64_t kMinFreeBytes = 524288000;      // 500 MiB
constexpr uint64_t kLowDiskBytes = 2147483648ull;  // 2 GiB
constexpr int64_t kOverdueSeconds = 48 * 3600;
constexpr const char* kArchiveExt = ".tovrelbak";

struct tm localTm(int64_t t) {
  time_t tt = static_cast<time_t>(t);
  struct tm tm {};
  localtime_r(&tt, &tm);
  return tm;
}

std::string formatLocal(int64_t t, const char* fmt) {
  struct tm tm = localTm(t);
  char buf[64];
  std::strftime(buf, sizeof buf, fmt, &tm);
  return buf;
}

// Removes a folder or file with its content on every way out.
struct RemoveOnExit {
  fs::path p;
  ~RemoveOnExit() {
    if (p.empty()) return;
    std::error_code ec;
    fs::remove_all(p, ec);
  }
};

// Writes the inner "db.dump" to a file and discards the uploads.
class CheckSink : public EntrySink {
 public:
  explicit CheckSink(fs::path dump) : dump_(std::move(dump)) {}
  ~CheckSink() override {
    if (fd_ >= 0) ::close(fd_);
  }
  void open(const std::string& name, int64_t, int64_t) override {
    if (name != "db.dump") return;
    fd_ = ::open(dump_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) throw Error("create check.dump: " + std::string(std::strerror(errno)));
  }
  void write(const char* p, size_t n) override {
    if (fd_ < 0) return;
    while (n > 0) {
      ssize_t w = ::write(fd_, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) throw Error("write check.dump: " + std::string(std::strerror(errno)));
      p += w;
      n -= static_cast<size_t>(w);
    }
  }
  void close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  fs::path dump_;
  int fd_ = -1;
};

std::string sha256File(const fs::path& p, int64_t& size) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error("read db.dump: " + std::string(std::strerror(errno)));
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::string buf(256 * 1024, '\0');
  size = 0;
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      EVP_MD_CTX_free(ctx);
      throw Error("read db.dump: " + std::string(std::strerror(errno)));
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(n));
    size += n;
  }
  ::close(fd);
  unsigned char d[32];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, d, &len);
  EVP_MD_CTX_free(ctx);
  return hexLower(std::string(reinterpret_cast<char*>(d), len));
}

std::optional<int64_t> jsonTime(const nlohmann::json& j, const char* name) {
  if (!j.contains(name) || !j[name].is_string()) return std::nullopt;
  return parseRfc3339(j[name].get<std::string>());
}

nlohmann::json timeOrNull(const std::optional<int64_t>& t) {
  return t ? nlohmann::json(rfc3339(*t)) : nlohmann::json(nullptr);
}

}  // namespace

void to_json(nlohmann::json& j, const Info& i) {
  j = nlohmann::json{{"name", i.name},
                     {"kind", i.kind},
                     {"created_at", rfc3339(i.created_at)},
                     {"hotel_name", i.hotel_name},
                     {"size", i.size}};
}

void to_json(nlohmann::json& j, const Status& s) {
  j = nlohmann::json{{"last_success_at", timeOrNull(s.last_success_at)},
                     {"last_attempt_at", timeOrNull(s.last_attempt_at)},
                     {"last_error", s.last_error},
                     {"running", s.running},
                     {"next_scheduled", rfc3339(s.next_scheduled)},
                     {"disk_free_bytes", s.disk_free_bytes},
                     {"disk_low", s.disk_low},
                     {"overdue", s.overdue},
                     {"available", s.available},
                     {"folder", s.folder}};
}

std::string slugOf(std::string_view hotelName) {
  std::string slug;
  for (char c : toLower(hotelName)) {
    if (slug.size() >= 40) break;
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) slug += c;
    else if (!slug.empty() && slug.back() != '-') slug += '-';
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  return slug.empty() ? "hotel" : slug;
}

std::string archiveBaseName(std::string_view slug, int64_t created, std::string_view kind) {
  std::string name = "tovrel-backup-" + std::string(slug) + "-" + formatLocal(created, "%Y%m%d-%H%M%S");
  if (kind != "scheduled") name += "-" + std::string(kind);
  return name;
}

std::vector<std::string> pruneSelection(const std::vector<Info>& archives) {
  std::map<std::string, std::vector<const Info*>> byKind;
  for (auto& a : archives)
    if (!a.kind.empty()) byKind[a.kind].push_back(&a);
  std::vector<std::string> remove;
  for (auto& [kind, list] : byKind) {
    std::stable_sort(list.begin(), list.end(), [](const Info* a, const Info* b) { return a->created_at > b->created_at; });
    if (kind == "manual") continue;
    if (kind != "scheduled") {
      for (size_t i = 3; i < list.size(); ++i) remove.push_back(list[i]->name);
      continue;
    }
    std::set<const Info*> keep;
    // The newest archive of each of the most recent `count` periods that have one.
    auto keepPeriods = [&](const char* fmt, size_t count) {
      std::set<std::string> seen;
      for (auto* a : list) {
        if (seen.size() >= count) break;
        if (seen.insert(formatLocal(a->created_at, fmt)).second) keep.insert(a);
      }
    };
    keepPeriods("%Y-%m-%d", 7);
    keepPeriods("%G-W%V", 4);
    keepPeriods("%Y-%m", 12);
    for (auto* a : list)
      if (!keep.count(a)) remove.push_back(a->name);
  }
  return remove;
}

Service::Service(Config cfg) : cfg_(std::move(cfg)), tools_(cfg_.Tools) {}

std::shared_ptr<Service> Service::New(Config cfg) {
  std::error_code ec;
  fs::create_directories(cfg.Dir, ec);
  if (!ec) fs::permissions(cfg.Dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) throw Error("create backups folder: " + ec.message());
  auto svc = std::make_shared<Service>(std::move(cfg));
  const fs::path dir = svc->cfg_.Dir;
  if (auto text = [&]() -> std::optional<std::string> {
        try {
          return readFileIfExists(dir / "status.json");
        } catch (const std::exception&) {
          return std::nullopt;
        }
      }()) {
    auto j = nlohmann::json::parse(*text, nullptr, false);
    if (j.is_object()) {
      svc->lastAttempt_ = jsonTime(j, "last_attempt_at");
      if (j.contains("last_error") && j["last_error"].is_string()) svc->lastError_ = j["last_error"];
    }
  }
  // A crash leaves only these behind.
  for (auto& e : fs::directory_iterator(dir, ec)) {
    std::string n = e.path().filename().string();
    if (endsWith(n, ".part") || startsWith(n, ".work-")) {
      std::error_code rec;
      fs::remove_all(e.path(), rec);
    }
  }
  return svc;
}

int64_t Service::now() const {
  if (cfg_.Now) return cfg_.Now();
  return static_cast<int64_t>(::time(nullptr));
}

std::optional<uint64_t> Service::freeSpace() const {
  if (cfg_.FreeSpace) return cfg_.FreeSpace(cfg_.Dir);
  struct statvfs st {};
  if (::statvfs(cfg_.Dir.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

int64_t Service::slotFor(int64_t t) const {
  struct tm tm = localTm(t);
  tm.tm_hour = cfg_.Hour;
  tm.tm_min = 0;
  tm.tm_sec = 0;
  tm.tm_isdst = -1;
  int64_t slot = static_cast<int64_t>(::mktime(&tm));
  if (t < slot) {
    tm = localTm(t);
    tm.tm_mday -= 1;
    tm.tm_hour = cfg_.Hour;
    tm.tm_min = 0;
    tm.tm_sec = 0;
    tm.tm_isdst = -1;
    slot = static_cast<int64_t>(::mktime(&tm));
  }
  return slot;
}

bool Service::due(int64_t t) const {
  if (!available()) return false;
  {
    std::lock_guard lk(statusMu_);
    if (!lastError_.empty() && lastAttempt_ && t - *lastAttempt_ < 3600) return false;
  }
  const int64_t slot = slotFor(t);
  for (auto& a : List())
    if (a.kind == "scheduled" && a.created_at >= slot) return false;
  return true;
}

void Service::Run(std::stop_token stop, std::chrono::milliseconds first, std::chrono::milliseconds period) {
  std::mutex mu;
  std::condition_variable_any cv;
  auto wait = [&](std::chrono::milliseconds d) {
    std::unique_lock lk(mu);
    cv.wait_for(lk, stop, d, [] { return false; });
    return !stop.stop_requested();
  };
  if (!wait(first)) return;
  for (;;) {
    if (due(now())) {
      try {
        Backup("scheduled");
      } catch (const Error& e) {
        if (!e.is(errBackupRunning)) log::printf("📦 Scheduled backup failed: {}", e.what());
      } catch (const std::exception& e) {
        log::printf("📦 Scheduled backup failed: {}", e.what());
      }
    }
    if (!wait(period)) return;
  }
}

Info Service::Backup(const std::string& kind) {
  std::unique_lock running(runMu_, std::try_to_lock);
  if (!running.owns_lock()) throw Error(errBackupRunning);
  // Read by the status without touching the lock, so asking never blocks a start.
  running_ = true;
  struct Clear {
    std::atomic<bool>& f;
    ~Clear() { f = false; }
  } clearRunning{running_};
  std::optional<Info> info;
  std::exception_ptr failure;
  std::string errorText;
  try {
    info = backup(kind);
  } catch (const std::exception& e) {
    failure = std::current_exception();
    errorText = e.what();
  }
  {
    std::lock_guard lk(statusMu_);
    lastAttempt_ = now();
    lastError_ = errorText;
    saveStatus();
  }
  if (failure) std::rethrow_exception(failure);
  log::printf("📦 Backup made: {} ({}, {} KB)", info->name, info->kind, info->size / 1024);
  prune();
  return *info;
}

Info Service::backup(const std::string& kind) {
  if (!available()) throw Error(cfg_.ToolsErr);
  if (auto freeBytes = freeSpace(); freeBytes && *freeBytes < kMinFreeBytes)
    throw Error(std::string(errDiskLow.text) + " (" + std::to_string(*freeBytes / (1024 * 1024)) + " MB left)",
                ErrorKind::Internal, &errDiskLow);

  const fs::path work = cfg_.Dir / (".work-" + hexLower(randomBytes(8)));
  if (::mkdir(work.c_str(), 0700) != 0) throw Error("create work folder: " + std::string(std::strerror(errno)));
  RemoveOnExit removeWork{work};

  const fs::path dump = work / "db.dump";
  tools_.Dump(cfg_.Conn, dump);

  Manifest m;
  m.created_at = now();
  m.hotel_name = cfg_.HotelName ? cfg_.HotelName() : "";
  m.format = 1;
  m.app_version = cfg_.AppVersion;
  m.pg_major = tools_.ServerMajor(dump);
  m.install_id = cfg_.InstallID;
  m.kind = kind;
  m.db_sha256 = sha256File(dump, m.db_bytes);
  ArchiveInput in;
  in.uploads = listUploads(cfg_.UploadsDir);
  m.uploads = static_cast<int64_t>(in.uploads.size());
  in.manifest = m;
  in.dump = dump;
  struct stat st {};
  if (::stat(dump.c_str(), &st) == 0) in.dumpMtime = st.st_mtime;
  in.passphrase = passphraseOf(cfg_.Key);
  in.workFactor = cfg_.WorkFactor;

  const std::string base = archiveBaseName(slugOf(m.hotel_name), m.created_at, kind);
  std::string name;
  for (int i = 1; i <= 99 && name.empty(); ++i) {
    std::string candidate = base + (i == 1 ? "" : "-" + std::to_string(i)) + kArchiveExt;
    std::error_code ec;
    if (!fs::exists(cfg_.Dir / candidate, ec)) name = candidate;
  }
  if (name.empty()) throw Error("too many backups named " + base);

  const fs::path final = cfg_.Dir / name;
  const fs::path part = final.string() + ".part";
  int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw Error("create " + part.filename().string() + ": " + std::strerror(errno));
  RemoveOnExit removePart{part};
  try {
    writeArchive(fd, in);
    if (::fsync(fd) != 0) throw Error("sync backup: " + std::string(std::strerror(errno)));
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (::close(fd) != 0) throw Error("close backup: " + std::string(std::strerror(errno)));

  std::error_code ec;
  if (fs::exists(final, ec)) throw Error("backup " + name + " already exists");
  try {
    CheckSink sink(work / "check.dump");
    unpack(part, cfg_.Key, sink);
    tools_.Verify(work / "check.dump");
  } catch (const std::exception& e) {
    throw wrap("check of the new backup failed", e);
  }
  fs::rename(part, final, ec);
  if (ec) throw Error("rename backup: " + ec.message());
  removePart.p.clear();

  Info info{name, kind, m.created_at, m.hotel_name, 0};
  info.size = static_cast<int64_t>(fs::file_size(final, ec));
  return info;
}

void Service::saveStatus() {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (lastAttempt_) j["last_attempt_at"] = rfc3339(*lastAttempt_);
  if (!lastError_.empty()) j["last_error"] = lastError_;
  const std::string text = j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  const fs::path tmp = cfg_.Dir / "status.json.tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;  // the status is a convenience; its loss is harmless
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = ::fsync(fd) == 0 && ok;
  ::close(fd);
  if (ok) ::rename(tmp.c_str(), (cfg_.Dir / "status.json").c_str());
}

std::vector<Info> Service::List() const {
  std::vector<Info> out;
  std::error_code ec;
  fs::directory_iterator it(cfg_.Dir, ec);
  if (ec) throw Error("read backups folder: " + ec.message());
  for (auto& e : it) {
    std::string n = e.path().filename().string();
    std::error_code sec;
    if (!endsWith(n, kArchiveExt) || e.is_directory(sec)) continue;
    struct stat st {};
    if (::stat(e.path().c_str(), &st) != 0) continue;
    Info i{n, "", static_cast<int64_t>(st.st_mtime), "", static_cast<int64_t>(st.st_size)};
    try {
      Manifest m = ReadManifest(e.path());
      i.kind = m.kind;
      i.created_at = m.created_at;
      i.hotel_name = m.hotel_name;
    } catch (const std::exception&) {
      // Listed with what the file system knows.
    }
    out.push_back(std::move(i));
  }
  std::sort(out.begin(), out.end(), [](const Info& a, const Info& b) {
    return a.created_at != b.created_at ? a.created_at > b.created_at : a.name > b.name;
  });
  return out;
}

void Service::Delete(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
      name.find('\0') != std::string::npos || !endsWith(name, kArchiveExt) || name == kArchiveExt ||
      startsWith(name, ".."))
    throw Error("invalid backup name", ErrorKind::InvalidInput);
  std::error_code ec;
  if (!fs::remove(cfg_.Dir / name, ec)) {
    if (ec) throw Error("delete backup: " + ec.message(), ErrorKind::InvalidInput);
    throw Error("delete backup: no such backup", ErrorKind::InvalidInput);
  }
}

void Service::prune() {
  std::vector<Info> all;
  try {
    all = List();
  } catch (const std::exception& e) {
    log::printf("📦 Retention: {}", e.what());
    return;
  }
  for (auto& name : pruneSelection(all)) {
    std::error_code ec;
    if (fs::remove(cfg_.Dir / name, ec)) log::printf("📦 Removed old backup {}", name);
  }
}

Status Service::GetStatus() const {
  Status s;
  std::vector<Info> list;
  try {
    list = List();
  } catch (const std::exception&) {
  }
  {
    std::lock_guard lk(statusMu_);
    s.last_attempt_at = lastAttempt_;
    s.last_error = lastError_;
  }
  s.available = available();
  if (!s.available && s.last_error.empty()) s.last_error = cfg_.ToolsErr;
  s.running = running_.load();
  for (auto& a : list)
    if (!a.kind.empty()) {
      s.last_success_at = a.created_at;
      break;
    }
  const int64_t t = now();
  s.next_scheduled = due(t) ? t + 60 : [&] {
    struct tm tm = localTm(slotFor(t));
    tm.tm_mday += 1;
    tm.tm_isdst = -1;
    return static_cast<int64_t>(::mktime(&tm));
  }();
  if (auto freeBytes = freeSpace()) {
    s.disk_free_bytes = *freeBytes;
    s.disk_low = *freeBytes < kLowDiskBytes;
  }
  s.overdue = s.last_success_at && t - *s.last_success_at > kOverdueSeconds;
  s.folder = cfg_.Dir.string();
  return s;
}

}  // namespace tovrel::localbackup
