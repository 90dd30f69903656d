// Keep-awake: while the main computer serves others it must not fall asleep. On
// Linux the blocker is a logind "idle:sleep" inhibitor lock taken over the
// system D-Bus, held as a file descriptor until released. Thread-safe (one mutex).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace tovrel::power {

// A running sleep blocker; destroying it releases it.
class Blocker {
 public:
  virtual ~Blocker() = default;
};

// Starts a blocker with the reason shown to the user; throws Error.
using StartBlockerFn = std::function<std::unique_ptr<Blocker>(const std::string& reason)>;

// The logind inhibitor. Throws Error("logind inhibit: ...") when there is no
// system bus or logind refuses.
std::unique_ptr<Blocker> startLogindInhibitor(const std::string& reason);

class Keeper {
 public:
  explicit Keeper(StartBlockerFn start = startLogindInhibitor) : start_(std::move(start)) {}
  // On: start a blocker unless one runs (its failure is thrown). Off: release it.
  void Set(bool on, const std::string& reason);
  bool Awake();

 private:
  std::mutex mu_;
  StartBlockerFn start_;
  std::unique_ptr<Blocker> running_;
};

}  // namespace tovrel::power
