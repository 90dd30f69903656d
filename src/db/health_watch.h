// Watches whether the database accepts connections, on a thread of its own, so
// that "/health" can say why the program cannot serve and requests can be
// refused at once instead of waiting for time-outs. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tovrel::db {

class HealthWatch {
 public:
  struct Settings {
    std::chrono::milliseconds interval{2000};  // between checks
    std::chrono::seconds timeout{2};           // of one check (libpq counts whole seconds, at least 2)
    std::function<void()> onRecovered{};       // after a failed check, the first one that passes
  };
  // The first check runs at once, on the watch's thread.
  HealthWatch(std::string url, Settings settings);
  ~HealthWatch();
  HealthWatch(const HealthWatch&) = delete;
  HealthWatch& operator=(const HealthWatch&) = delete;

  // Why the database cannot be used, for people to read; nullopt while the last
  // check passed (or none has finished yet).
  std::optional<std::string> problem() const;

 private:
  void run();
  std::string url_;
  Settings settings_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::optional<std::string> problem_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace tovrel::db
