// The threads on which request handlers that may block (database calls, password
// hashing) run, away from the threads that serve the sockets.
//
// A short CPU-bound task is best run by about one thread per core: more runnable
// threads only make the scheduler cut tasks off mid-way and leave them waiting a
// whole time slice. A blocked task needs no core at all. So the pool lets
// `concurrency` tasks run at once, and counts a task that has been running for
// longer than `stallAfter` as stalled: each stalled task lets one more queued task
// start, on a new thread when no idle one is left (up to maxThreads). A handler
// stuck on something slow thus holds up the tasks queued behind it for at most
// stallAfter. A task that says it is about to wait (BlockingRegion of
// base/request_scope.h) stops counting at once, until the wait ends. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tovrel::http {

class WorkPool {
 public:
  using Clock = std::chrono::steady_clock;
  using Task = std::function<void()>;

  struct Settings {
    int concurrency = 2;  // tasks running at once while none is stalled
    int maxThreads = 64;
    std::chrono::microseconds stallAfter{2000};
  };

  // Threads are started as tasks need them. Each thread holds keepAlive until
  // it ends, so that what its tasks reference outlives a pool given up on.
  static std::shared_ptr<WorkPool> create(Settings settings, std::shared_ptr<void> keepAlive = {});
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  void post(Task task);
  // Lets idle threads end; tasks still queued or running finish first, and the
  // threads end as they run out of work. Threads are never joined: a task stuck
  // for good keeps only its own thread.
  void stop();

  // Threads started so far and not yet ended (for tests).
  int threads() const;

  explicit WorkPool(Settings settings, std::shared_ptr<void> keepAlive);

 private:
  struct Slot {
    bool busy = false;
    bool blocked = false;  // inside a BlockingRegion
    Clock::time_point since;
  };
  struct ThreadHook {
    WorkPool* pool;
    size_t slot;
  };
  static void blockingBegin(void* hook);
  static void blockingEnd(void* hook);
  void work(size_t slot, std::shared_ptr<WorkPool> self, std::shared_ptr<void> keepAlive);
  void watch(std::shared_ptr<WorkPool> self);
  // Tasks that may start now beyond those running; called with mu_ held.
  int room(Clock::time_point now, Clock::time_point* nextStall) const;
  void startThreadLocked();
  // Wakes an idle thread, or starts one; false when the thread cap is reached.
  bool wakeOrStartLocked();

  Settings settings_;
  std::shared_ptr<void> keepAlive_;
  std::weak_ptr<WorkPool> self_;
  mutable std::mutex mu_;
  std::condition_variable workCv_;   // idle threads wait here
  std::condition_variable watchCv_;  // the stall watcher waits here
  std::deque<Task> queue_;
  std::vector<Slot> slots_;  // one per thread ever started; reused as threads end
  std::vector<size_t> freeSlots_;
  int threads_ = 0;
  int idle_ = 0;
  int wakes_ = 0;  // idle threads signalled and not yet awake
  int running_ = 0;
  bool watcher_ = false;
  bool stopping_ = false;
};

}  // namespace tovrel::http
