// What the print queue keeps of connected print agents: each agent's outgoing queue
// of jobs with its stop signal, and one answer timer per job handed to an agent.
// Both are thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tovrel::printing {

// A job as an agent receives it.
struct AgentJob {
  std::string jobId;
  std::string contentType;  // "escpos" or "pdf"
  std::string data;         // the payload
  std::string targetType;   // "local" (a spooler queue there) or "network"
  std::string target;       // the queue name or host[:port]
};

// One connection of a print agent: the socket's writer takes jobs from it, the
// queue hands them in without waiting. A job stays here until the writer is
// ready to send it, so the capacity bounds what waits for one agent.
class AgentLink {
 public:
  static constexpr size_t kCapacity = 64;

  explicit AgentLink(std::string deviceId) : deviceId_(std::move(deviceId)) {}
  const std::string& deviceId() const { return deviceId_; }

  // False when kCapacity jobs are already waiting or the link has stopped.
  bool offer(AgentJob job);
  bool full() const;
  // The next job, waiting up to `wait`; nullopt when none came or the link stopped.
  std::optional<AgentJob> take(std::chrono::milliseconds wait);
  void stop();
  bool stopped() const;
  // Called, outside the link's lock, after each job offered and when the link
  // stops: the socket's writer is woken by it. Must not block.
  void onSignal(std::function<void()> signal);

 private:
  std::string deviceId_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<AgentJob> jobs_;
  bool stopped_ = false;
  std::function<void()> signal_;
};

// One timer per key on one thread, started with the first timer. A timer that is
// armed again replaces the earlier one; a fired timer is removed before it runs.
class JobTimers {
 public:
  JobTimers() = default;
  ~JobTimers();
  JobTimers(const JobTimers&) = delete;
  JobTimers& operator=(const JobTimers&) = delete;

  void arm(const std::string& key, std::chrono::milliseconds after, std::function<void()> fire);
  // True when a timer was waiting.
  bool cancel(const std::string& key);
  size_t pending() const;

 private:
  void loop();

  struct Timer {
    std::chrono::steady_clock::time_point at;
    std::function<void()> fire;
  };
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Timer> timers_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tovrel::printing
