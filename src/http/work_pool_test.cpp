/*
 * Runs WorkPool with real threads and checks how many tasks run at once when tasks stall, hit the
 * thread cap or finish quickly, and that stop() drains the queue. Each test picks a stallAfter
 * short or long enough to single out one of these rules, then polls with eventually() because
 * threads start and end in their own time.
 */
#include "http/work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "support/eventually.h"

namespace tovrel::http {
namespace {

using namespace std::chrono_literals;

using testing::eventually;

// Counts the tasks running at once and the most ever seen.
struct Running {
  std::atomic<int> now{0}, most{0}, done{0};
  void enter() {
    int n = ++now;
    // A failed exchange reloads m, so the loop ends as soon as another thread has recorded a value
    // of n or more.
    for (int m = most; n > m && !most.compare_exchange_weak(m, n);) {
    }
  }
  void leave() {
    --now;
    ++done;
  }
};

TEST(WorkPool, AStalledTaskLetsTheNextOneStart) {
  auto pool = WorkPool::create({.concurrency = 1, .maxThreads = 4, .stallAfter = 20ms});
  std::latch release(1);
  std::atomic<bool> secondRan{false};
  pool->post([&] { release.wait(); });
  pool->post([&] { secondRan = true; });
  // Within the stall time the one slot is taken; past it the next task starts.
  EXPECT_TRUE(eventually([&] { return secondRan.load(); }));
  release.count_down();
  pool->stop();
}

TEST(WorkPool, TheThreadCapHoldsWhileEveryTaskIsStuck) {
  auto pool = WorkPool::create({.concurrency = 1, .maxThreads = 3, .stallAfter = 1ms});
  std::latch release(1);
  Running r;
  for (int i = 0; i < 8; ++i)
    pool->post([&] {
      r.enter();
      release.wait();
      r.leave();
    });
  // One task runs by right and two more join as earlier ones stall; five of the eight stay queued.
  ASSERT_TRUE(eventually([&] { return r.now == 3; }));
  std::this_thread::sleep_for(30ms);  // many stall periods: still no more
  EXPECT_EQ(r.now, 3);
  EXPECT_LE(pool->threads(), 3);
  release.count_down();
  EXPECT_TRUE(eventually([&] { return r.done == 8; }));
  EXPECT_EQ(r.most, 3);
  pool->stop();
}

TEST(WorkPool, TasksThatDoNotStallRunAtTheConcurrency) {
  // Tasks of 1 ms never reach a stall time of 5 s, so the concurrency alone sets the limit.
  auto pool = WorkPool::create({.concurrency = 2, .maxThreads = 8, .stallAfter = 5s});
  Running r;
  for (int i = 0; i < 40; ++i)
    pool->post([&] {
      r.enter();
      std::this_thread::sleep_for(1ms);
      r.leave();
    });
  EXPECT_TRUE(eventually([&] { return r.done == 40; }));
  EXPECT_LE(r.most, 2);
  pool->stop();
}

TEST(WorkPool, StopDrainsWhatIsQueuedAndTheThreadsEnd) {
  auto pool = WorkPool::create({.concurrency = 2, .maxThreads = 4, .stallAfter = 50ms});
  std::atomic<int> ran{0};
  for (int i = 0; i < 30; ++i)
    pool->post([&] {
      std::this_thread::sleep_for(1ms);
      ++ran;
    });
  pool->stop();
  EXPECT_TRUE(eventually([&] { return ran == 30; }));
  // A thread ends only once the pool is stopping and the queue is empty.
  EXPECT_TRUE(eventually([&] { return pool->threads() == 0; }));
}

}  // namespace
}  // namespace tovrel::http
