#include "localbackup/restore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "base/random.h"
#include "base/strings.h"
#include "db/db.h"

namespace tovrel::localbackup {

namespace fs = std::filesystem;

namespace {

// Writes "db.dump" to a file and every "uploads/..." entry under a fresh folder;
// a path never leaves it (names are clean, parts are made here and are never
// links, files are created exclusively).
class RestoreSink : public EntrySink {
 public:
  RestoreSink(fs::path dump, fs::path uploads) : dump_(std::move(dump)), uploads_(std::move(uploads)) {}
  ~RestoreSink() override {
    if (fd_ >= 0) ::close(fd_);
  }
  void open(const std::string& name, int64_t, int64_t mtime) override {
    fs::path target;
    if (name == "db.dump") {
      target = dump_;
    } else {
      std::string rel = name.substr(std::strlen("uploads/"));
      if (!cleanEntryName(rel)) throw Error("bad entry " + quote(name));
      fs::path dir = uploads_;
      auto parts = split(rel, '/');
      for (size_t i = 0; i + 1 < parts.size(); ++i) {
        dir /= parts[i];
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
          throw Error("create " + dir.string() + ": " + std::strerror(errno));
        struct stat st {};
        if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw Error("bad entry " + quote(name));
      }
      target = dir / parts.back();
      ++uploads;
    }
    fd_ = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) throw Error("create " + target.string() + ": " + std::strerror(errno));
    path_ = target;
    mtime_ = mtime;
  }
  void write(const char* p, size_t n) override {
    while (n > 0) {
      ssize_t w = ::write(fd_, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) throw Error("write " + path_.string() + ": " + std::strerror(errno));
      p += w;
      n -= static_cast<size_t>(w);
    }
  }
  void close() override {
    if (::fsync(fd_) != 0 || ::close(fd_) != 0) {
      fd_ = -1;
      throw Error("write " + path_.string() + ": " + std::strerror(errno));
    }
    fd_ = -1;
    struct timespec times[2] = {{mtime_, 0}, {mtime_, 0}};
    ::utimensat(AT_FDCWD, path_.c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
  int uploads = 0;

 private:
  fs::path dump_, uploads_, path_;
  int fd_ = -1;
  int64_t mtime_ = 0;
};

std::string ident(const std::string& name) { return "\"" + name + "\""; }

std::string connUrl(const ConnInfo& c, const std::string& database) {
  return "postgresql://" + c.User + ":" + c.Password + "@" + c.Host + ":" + std::to_string(c.Port) + "/" + database +
         "?sslmode=disable";
}

}  // namespace

RestoreResult Restore(const RestoreOptions& o) {
  if (!fs::is_regular_file(o.archive)) throw Error("no backup file at " + o.archive.string());
  char stamp[32];
  time_t t = static_cast<time_t>(o.now);
  struct tm tm {};
  localtime_r(&t, &tm);
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &tm);

  // A restore that was cut off (power lost) left its work folder behind.
  std::error_code lec;
  for (auto& e : fs::directory_iterator(o.dataDir, lec))
    if (e.path().filename().string().starts_with(".restore-")) fs::remove_all(e.path(), lec);
  const fs::path work = o.dataDir / (".restore-" + hexLower(randomBytes(6)));
  if (::mkdir(work.c_str(), 0700) != 0) throw Error("create work folder: " + std::string(std::strerror(errno)));
  struct RemoveWork {
    fs::path p;
    ~RemoveWork() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } removeWork{work};
  const fs::path staged = work / "uploads";
  if (::mkdir(staged.c_str(), 0700) != 0) throw Error("create work folder: " + std::string(std::strerror(errno)));

  // 1-2. Unpack and check everything before touching what is in use.
  RestoreResult res;
  RestoreSink sink(work / "db.dump", staged);
  res.manifest = unpack(o.archive, o.key, sink);
  res.restoredUploads = sink.uploads;
  PGTools tools(o.tools);
  tools.Verify(work / "db.dump");

  // 3. Load into a new database; on failure drop it and change nothing.
  const std::string fresh = o.conn.Database + "_restore_" + stamp;
  res.keptDatabase = o.conn.Database + "_before_restore_" + stamp;
  auto admin = db::Conn::open(connUrl(o.conn, o.maintenanceDatabase));
  admin->exec(db::Unprepared{"CREATE DATABASE " + ident(fresh)});
  try {
    ConnInfo target = o.conn;
    target.Database = fresh;
    tools.Restore(target, work / "db.dump");
  } catch (...) {
    try {
      admin->exec(db::Unprepared{"DROP DATABASE IF EXISTS " + ident(fresh)});
    } catch (const std::exception&) {
    }
    throw;
  }

  // 4. Swap the databases.
  admin->exec(db::Unprepared{"ALTER DATABASE " + ident(o.conn.Database) + " RENAME TO " + ident(res.keptDatabase)});
  try {
    admin->exec(db::Unprepared{"ALTER DATABASE " + ident(fresh) + " RENAME TO " + ident(o.conn.Database)});
  } catch (...) {
    admin->exec(db::Unprepared{"ALTER DATABASE " + ident(res.keptDatabase) + " RENAME TO " + ident(o.conn.Database)});
    throw;
  }

  // 5. Swap the uploads folder the same way.
  std::error_code ec;
  if (fs::exists(fs::symlink_status(o.uploadsDir, ec))) {
    res.keptUploads = o.uploadsDir.string() + "_before_restore_" + stamp;
    fs::rename(o.uploadsDir, res.keptUploads, ec);
    if (ec) throw Error("keep the old uploads folder: " + ec.message() + " (the database is already restored)");
  }
  fs::rename(staged, o.uploadsDir, ec);
  if (ec) throw Error("move the restored uploads in: " + ec.message() + " (the database is already restored)");
  return res;
}

}  // namespace tovrel::localbackup
