/*
 * Makes folders, replaces files in one step and reads whole files with plain POSIX calls. New
 * content goes to a temp file beside the target, is synced and closed, and only then renamed over
 * it, so a reader sees the old content or the new, not a mix. The functions share no state.
 */
#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/error.h"
#include "base/random.h"

namespace tovrel {

namespace fs = std::filesystem;

static std::string sysErr(int err) { return std::strerror(err); }

void makeDirs(const fs::path& dir, unsigned mode) {
  if (dir.empty()) return;
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return;
    throw Error("mkdir " + dir.string() + ": not a directory");
  }
  // Parents come first: for a/b/c with only a present, the call for a/b finds a and stops there.
  // The parent != dir test ends the climb at a root, which is its own parent.
  fs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) makeDirs(parent, mode);
  // Another thread or process may create the folder after the stat above, so EEXIST is no failure.
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST)
    throw Error("mkdir " + dir.string() + ": " + sysErr(errno));
  // mkdir applies the umask; the mode asked for is what the folder gets.
  ::chmod(dir.c_str(), mode);
}

void writeFileAtomic(const fs::path& path, std::string_view data, unsigned mode, std::string_view tempPrefix,
                     std::string_view tempSuffix) {
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  fs::path tmp = dir / (std::string(tempPrefix) + hexLower(randomBytes(8)) + std::string(tempSuffix));
  // O_EXCL fails on a name that exists instead of opening it, so two writers cannot share a temp
  // file.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) throw Error("create " + tmp.string() + ": " + sysErr(errno));
  auto fail = [&](const std::string& what) {
    // Saved first, because close and unlink may overwrite errno.
    int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    throw Error(what + ": " + sysErr(err));
  };
  if (::fchmod(fd, mode) != 0) fail("chmod");
  size_t off = 0;
  while (off < data.size()) {
    // write may take fewer bytes than offered; off moves on by what it took and the loop offers
    // the rest.
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write " + tmp.string());
    }
    off += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) fail("sync " + tmp.string());
  // fail() is not used from here on, as it would close the descriptor a second time.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    throw Error("close " + tmp.string() + ": " + sysErr(err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    throw Error("rename " + tmp.string() + ": " + sysErr(err));
  }
  // Make the rename itself durable.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

std::optional<std::string> readFileIfExists(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw Error("open " + path.string() + ": " + sysErr(errno));
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      throw Error("read " + path.string() + ": " + sysErr(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

fs::path executablePath() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  fs::path r = fs::canonical(p, ec);
  // canonical fails when the link's target no longer exists under that name; the link's own text
  // is returned then.
  return ec ? p : r;
}

}  // namespace tovrel
