/*
 * Passes print jobs from the queue to a connection's writer, and runs callbacks when their time is
 * up. Each class guards its state with one mutex and calls the signal or a timer's callback only
 * after releasing it, so that code may call back into the same object.
 */
#include "printing/agents.h"

#include <algorithm>
#include <exception>

#include "base/log.h"

namespace tovrel::printing {

bool AgentLink::offer(AgentJob job) {
  std::function<void()> signal;
  {
    std::lock_guard lk(mu_);
    if (stopped_ || jobs_.size() >= kCapacity) return false;
    jobs_.push_back(std::move(job));
    signal = signal_;
  }
  cv_.notify_one();
  if (signal) signal();
  return true;
}

bool AgentLink::full() const {
  std::lock_guard lk(mu_);
  return jobs_.size() >= kCapacity;
}

void AgentLink::onSignal(std::function<void()> signal) {
  std::lock_guard lk(mu_);
  signal_ = std::move(signal);
}

std::optional<AgentJob> AgentLink::take(std::chrono::milliseconds wait) {
  std::unique_lock lk(mu_);
  cv_.wait_for(lk, wait, [&] { return stopped_ || !jobs_.empty(); });
  // Once stopped, jobs still waiting in jobs_ are no longer handed out.
  if (stopped_ || jobs_.empty()) return std::nullopt;
  AgentJob j = std::move(jobs_.front());
  jobs_.pop_front();
  return j;
}

void AgentLink::stop() {
  std::function<void()> signal;
  {
    std::lock_guard lk(mu_);
    if (stopped_) return;
    stopped_ = true;
    signal = signal_;
  }
  cv_.notify_all();
  if (signal) signal();
}

bool AgentLink::stopped() const {
  std::lock_guard lk(mu_);
  return stopped_;
}

// Waiting timers are dropped unfired. The join waits for a callback already running, so no
// callback may destroy this object.
JobTimers::~JobTimers() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
    timers_.clear();
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void JobTimers::arm(const std::string& key, std::chrono::milliseconds after, std::function<void()> fire) {
  {
    std::lock_guard lk(mu_);
    if (stopping_) return;
    timers_[key] = Timer{std::chrono::steady_clock::now() + after, std::move(fire)};
    if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
  }
  // The new timer may be due before the one loop() sleeps for, so loop() must wake and choose
  // again.
  cv_.notify_all();
}

// False also when the callback has already been taken out to run; cancelling does not stop it
// then.
bool JobTimers::cancel(const std::string& key) {
  std::lock_guard lk(mu_);
  return timers_.erase(key) > 0;
}

size_t JobTimers::pending() const {
  std::lock_guard lk(mu_);
  return timers_.size();
}

void JobTimers::loop() {
  std::unique_lock lk(mu_);
  while (!stopping_) {
    if (timers_.empty()) {
      cv_.wait(lk);
      continue;
    }
    auto next = std::min_element(timers_.begin(), timers_.end(),
                                 [](const auto& a, const auto& b) { return a.second.at < b.second.at; });
    if (std::chrono::steady_clock::now() < next->second.at) {
      cv_.wait_until(lk, next->second.at);
      continue;
    }
    // Taken out before unlocking, so the callback can arm the same key again without losing the
    // new timer.
    std::function<void()> fire = std::move(next->second.fire);
    timers_.erase(next);
    lk.unlock();
    try {
      fire();
    } catch (const std::exception& e) {
      log::printf("🖨️  job timer failed: {}", e.what());
    }
    lk.lock();
  }
}

}  // namespace tovrel::printing
