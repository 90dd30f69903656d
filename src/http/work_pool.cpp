#include "http/work_pool.h"

#include <algorithm>
#include <thread>

#include "base/request_scope.h"

namespace tovrel::http {

namespace {
// An idle thread above the core count ends after this long without work.
constexpr auto kIdleEnd = std::chrono::seconds(30);
}  // namespace

std::shared_ptr<WorkPool> WorkPool::create(Settings settings, std::shared_ptr<void> keepAlive) {
  auto pool = std::make_shared<WorkPool>(settings, std::move(keepAlive));
  pool->self_ = pool;
  return pool;
}

WorkPool::WorkPool(Settings settings, std::shared_ptr<void> keepAlive)
    : settings_(settings), keepAlive_(std::move(keepAlive)) {
  settings_.concurrency = std::max(1, settings_.concurrency);
  settings_.maxThreads = std::max(settings_.concurrency, settings_.maxThreads);
}

WorkPool::~WorkPool() = default;

int WorkPool::threads() const {
  std::lock_guard lk(mu_);
  return threads_;
}

int WorkPool::room(Clock::time_point now, Clock::time_point* nextStall) const {
  int fresh = 0;
  for (const auto& s : slots_) {
    if (!s.busy || s.blocked) continue;
    auto stallAt = s.since + settings_.stallAfter;
    if (now >= stallAt) continue;  // stalled: it no longer counts against the cores
    ++fresh;
    if (nextStall && (*nextStall == Clock::time_point{} || stallAt < *nextStall)) *nextStall = stallAt;
  }
  return settings_.concurrency - fresh;
}

void WorkPool::startThreadLocked() {
  size_t slot;
  if (!freeSlots_.empty()) {
    slot = freeSlots_.back();
    freeSlots_.pop_back();
  } else {
    slot = slots_.size();
    slots_.emplace_back();
  }
  ++threads_;
  std::thread([this, slot, self = self_.lock(), keep = keepAlive_]() mutable {
    work(slot, std::move(self), std::move(keep));
  }).detach();
}

bool WorkPool::wakeOrStartLocked() {
  if (idle_ > wakes_) {
    ++wakes_;
    workCv_.notify_one();
    return true;
  }
  if (threads_ < settings_.maxThreads) {
    startThreadLocked();
    return true;
  }
  return false;
}

void WorkPool::post(Task task) {
  std::lock_guard lk(mu_);
  queue_.push_back(std::move(task));
  if (room(Clock::now(), nullptr) > 0) {
    wakeOrStartLocked();
    return;
  }
  // Every core is taken by a fresh task: the watcher lets the next one start
  // once one of them stalls.
  if (!watcher_) {
    watcher_ = true;
    std::thread([this, self = self_.lock()]() mutable { watch(std::move(self)); }).detach();
  } else {
    watchCv_.notify_one();
  }
}

void WorkPool::watch(std::shared_ptr<WorkPool> self) {
  std::unique_lock lk(mu_);
  while (!(stopping_ && queue_.empty())) {
    if (queue_.empty()) {
      watchCv_.wait(lk);
      continue;
    }
    auto now = Clock::now();
    Clock::time_point next{};
    int free = room(now, &next);
    // Wake or start a thread for each task that may start now.
    for (int n = std::min<int>(free, static_cast<int>(queue_.size())); n > 0; --n)
      if (!wakeOrStartLocked()) break;
    if (next == Clock::time_point{}) {
      // Nothing fresh is running: the woken threads take the queue from here.
      watchCv_.wait_for(lk, settings_.stallAfter);
    } else {
      watchCv_.wait_until(lk, next);
    }
  }
  watcher_ = false;
  lk.unlock();
  self.reset();
}

void WorkPool::blockingBegin(void* hook) {
  auto* h = static_cast<ThreadHook*>(hook);
  WorkPool& p = *h->pool;
  std::lock_guard lk(p.mu_);
  p.slots_[h->slot].blocked = true;
  // The core this task held is free: let a queued task have it now.
  if (!p.queue_.empty() && p.room(Clock::now(), nullptr) > 0) {
    p.wakeOrStartLocked();
    p.watchCv_.notify_one();
  }
}

void WorkPool::blockingEnd(void* hook) {
  auto* h = static_cast<ThreadHook*>(hook);
  std::lock_guard lk(h->pool->mu_);
  auto& s = h->pool->slots_[h->slot];
  s.blocked = false;
  s.since = Clock::now();  // counts again, as a task just started would
}

void WorkPool::work(size_t slot, std::shared_ptr<WorkPool> self, std::shared_ptr<void> keepAlive) {
  ThreadHook hook{this, slot};
  BlockingRegion::setThreadHooks({&WorkPool::blockingBegin, &WorkPool::blockingEnd, &hook});
  std::unique_lock lk(mu_);
  for (;;) {
    auto now = Clock::now();
    Clock::time_point nextStall{};
    if (!queue_.empty() && room(now, &nextStall) > 0) {
      Task task = std::move(queue_.front());
      queue_.pop_front();
      slots_[slot] = Slot{true, false, now};
      ++running_;
      lk.unlock();
      try {
        task();
      } catch (...) {
        // Tasks report their own failures; one that escapes must not end the thread.
      }
      task = nullptr;  // release what it captured outside the lock
      lk.lock();
      slots_[slot].busy = false;
      --running_;
      continue;
    }
    if (stopping_ && queue_.empty()) break;
    ++idle_;
    // A task waits for a core: look again when the next running task stalls, in
    // case no watcher was started for it (it was posted while room seemed free).
    bool woken = (!queue_.empty() && nextStall != Clock::time_point{})
                     ? workCv_.wait_until(lk, nextStall) == std::cv_status::no_timeout
                     : workCv_.wait_for(lk, kIdleEnd) == std::cv_status::no_timeout;
    --idle_;
    if (wakes_ > 0) --wakes_;
    if (!woken && queue_.empty() && threads_ > settings_.concurrency) break;
  }
  --threads_;
  freeSlots_.push_back(slot);
  lk.unlock();
  BlockingRegion::setThreadHooks({});
  keepAlive.reset();
  self.reset();
}

void WorkPool::stop() {
  std::lock_guard lk(mu_);
  stopping_ = true;
  keepAlive_.reset();  // the owner may hold this pool: no cycle once stopped
  workCv_.notify_all();
  watchCv_.notify_all();
}

}  // namespace tovrel::http
