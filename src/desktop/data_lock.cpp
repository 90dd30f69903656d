/*
 * Guards a data folder through a kernel lock tied to an open descriptor, so a lock file left on
 * disk blocks nobody by itself. The waiting form repeats the plain one, and both hand back a
 * function that frees the lock.
 */
#include "desktop/data_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace tovrel::desktop {

const Sentinel errAlreadyRunning{"Tovrel Hotel is already running with this data folder"};

ReleaseFn lockDataDir(const std::filesystem::path& dir) {
  auto path = dir / "tovrel.lock";
  // Close-on-exec: the database server and other children must never inherit the lock.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw Error(std::string("open lock file: ") + std::strerror(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Kept before close, which may overwrite errno.
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) throw Error(errAlreadyRunning);
    throw Error(std::string("lock data directory: ") + std::strerror(err));
  }
  // This function owns fd; call it once, because the number may be reused after close.
  return [fd] {
    ::flock(fd, LOCK_UN);
    ::close(fd);
  };
}

ReleaseFn lockDataDirWaiting(const std::filesystem::path& dir, std::chrono::milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    try {
      return lockDataDir(dir);
    } catch (const Error& e) {
      // With a wait of 1200 ms, tries fall near 0, 500, 1000 and 1500 ms; the last one throws.
      if (!e.is(errAlreadyRunning) || std::chrono::steady_clock::now() >= deadline) throw;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

}  // namespace tovrel::desktop
