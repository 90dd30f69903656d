/*
 * Keeps the computer awake for as long as one blocker object lives. Set creates or destroys that
 * object, and Awake reports whether it exists. The logind blocker owns a file descriptor, and
 * closing it gives up the lock.
 */
#include "power/keeper.h"

#include <systemd/sd-bus.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <cstring>

#include "base/error.h"

namespace tovrel::power {

namespace {

class InhibitorLock : public Blocker {
 public:
  explicit InhibitorLock(int fd) : fd_(fd) {}
  ~InhibitorLock() override { ::close(fd_); }

 private:
  int fd_;
};

// Takes either sign, since sd-bus returns negative codes and errno is positive: -13 and 13 give
// the same text.
Error inhibitError(const std::string& what, int r) {
  return Error("logind inhibit: " + what + ": " + std::strerror(r < 0 ? -r : r));
}

}  // namespace

std::unique_ptr<Blocker> startLogindInhibitor(const std::string& reason) {
  sd_bus* bus = nullptr;
  int r = sd_bus_open_system(&bus);
  if (r < 0) throw inhibitError("connect to the system bus", r);
  sd_bus_error err = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  r = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                         "Inhibit", &err, &reply, "ssss", "idle:sleep", "Tovrel Hotel", reason.c_str(), "block");
  if (r < 0) {
    // Copied before the free because err owns the message.
    std::string text = err.message ? err.message : std::strerror(-r);
    sd_bus_error_free(&err);
    sd_bus_unref(bus);
    throw Error("logind inhibit: " + text);
  }
  int fd = -1;
  r = sd_bus_message_read(reply, "h", &fd);
  // The reply owns fd and closes it when freed, so the duplicate must come first. Close-on-exec
  // stops child processes from holding the lock.
  int own = r >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 3) : -1;
  sd_bus_message_unref(reply);
  sd_bus_unref(bus);
  if (r < 0) throw inhibitError("read the lock", r);
  if (own < 0) throw inhibitError("keep the lock", errno);
  return std::make_unique<InhibitorLock>(own);
}

void Keeper::Set(bool on, const std::string& reason) {
  std::lock_guard lk(mu_);
  if (on) {
    // If start_ throws, running_ stays empty and a later call tries again.
    if (!running_) running_ = start_(reason);
  } else {
    running_.reset();
  }
}

bool Keeper::Awake() {
  std::lock_guard lk(mu_);
  return running_ != nullptr;
}

}  // namespace tovrel::power
