/*
 * Appends log text to a size-limited file and shifts full files to numbered names. One mutex
 * covers the descriptor and the byte count; openFile() and rotate() don't take it themselves, so
 * rotate() must be called with it held, as write() does.
 */
#include "desktop/rotating_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/error.h"

namespace tovrel::desktop {

namespace fs = std::filesystem;

static constexpr const char* kLogName = "tovrel.log";

std::unique_ptr<rotatingFile> rotatingFile::open(const fs::path& dir) {
  std::unique_ptr<rotatingFile> f(new rotatingFile(dir));
  f->openFile();
  return f;
}

rotatingFile::~rotatingFile() {
  if (fd_ >= 0) ::close(fd_);
}

void rotatingFile::openFile() {
  fs::path p = dir_ / kLogName;
  int fd = ::open(p.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw Error("open " + p.string() + ": " + std::strerror(errno));
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // Saved first because close() may overwrite errno.
    int err = errno;
    ::close(fd);
    throw Error("stat " + p.string() + ": " + std::strerror(err));
  }
  fd_ = fd;
  // Counting starts from what the file already holds, so the limit spans program restarts.
  size_ = st.st_size;
}

void rotatingFile::rotate() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  auto name = [&](int n) { return (dir_ / (std::string(kLogName) + "." + std::to_string(n))).string(); };
  ::unlink(name(kKeep).c_str());
  // From the oldest down: .4 becomes .5, then .3 becomes .4, and so on to .1. The opposite order
  // would overwrite each file before it had moved.
  for (int i = kKeep - 1; i >= 1; --i) ::rename(name(i).c_str(), name(i + 1).c_str());
  ::rename((dir_ / kLogName).c_str(), name(1).c_str());
  try {
    openFile();
  } catch (const std::exception&) {
    fd_ = -1;  // later writes are dropped until a rotation succeeds
    size_ = 0;
  }
}

size_t rotatingFile::write(std::string_view data) {
  std::lock_guard lk(mu_);
  // A write that ends exactly at kMaxSize still fits. An empty file is never rotated, so a single
  // write larger than the limit goes in whole.
  if (size_ + static_cast<int64_t>(data.size()) > kMaxSize && size_ > 0) rotate();
  if (fd_ < 0) return data.size();
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd_, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    off += static_cast<size_t>(n);
  }
  // Counts the bytes that reached the file, which after an error can be fewer than the length
  // returned.
  size_ += static_cast<int64_t>(off);
  return data.size();
}

int64_t rotatingFile::size() const {
  std::lock_guard lk(mu_);
  return size_;
}

size_t quietWriter::write(std::string_view data) const {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(2, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  return data.size();
}

}  // namespace tovrel::desktop
