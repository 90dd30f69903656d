// Keeps the embedded database server running: when it ends without being asked
// to, it is started again, a bounded number of times in a row, each step logged,
// and until it is back "/health" says why the program cannot serve. Thread-safe;
// the server is touched only by the supervisor's thread until stop() returns.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "desktop/embedded_pg.h"

namespace tovrel::desktop {

class PgSupervisor {
 public:
  struct Settings {
    std::chrono::milliseconds poll{250};           // how often the server is looked at
    int maxAttempts = 5;                           // restarts in a row before giving up
    std::chrono::milliseconds firstBackoff{500};   // after a failed restart; doubled each time
    std::chrono::milliseconds maxBackoff{8000};
    std::chrono::milliseconds stableAfter{60000};  // up this long: the attempts count afresh
  };
  PgSupervisor(std::shared_ptr<EmbeddedPostgres> pg, Settings settings);
  ~PgSupervisor();
  PgSupervisor(const PgSupervisor&) = delete;
  PgSupervisor& operator=(const PgSupervisor&) = delete;

  // Ends the supervision before the server is stopped on purpose; waits for a
  // restart under way.
  void stop();
  // Why the database cannot serve (a restart under way, or given up); nullopt otherwise.
  std::optional<std::string> problem() const;

 private:
  void run();
  // Waits for d or until stop(); false when stopped.
  bool pause(std::chrono::milliseconds d);
  void setProblem(std::optional<std::string> p);

  std::shared_ptr<EmbeddedPostgres> pg_;
  Settings settings_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::optional<std::string> problem_;
  std::thread thread_;
};

}  // namespace tovrel::desktop
