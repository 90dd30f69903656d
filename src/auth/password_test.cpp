/*
 * Drives the password queue through its public functions, with real threads against the one queue
 * the process shares. A HeldQueue keeps the only hashing thread busy so that jobs pile up, Callers
 * play requests from named clients, and waitForQueued fixes the order of arrival before the next
 * step. Since the queue outlives each test, the holder puts the default settings back when it
 * goes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "auth/password.h"
#include "base/error.h"
#include "base/request_scope.h"

namespace tovrel::auth {
namespace {

using namespace std::chrono_literals;

// The shared queue with one hashing thread held by a job that waits for release.
struct HeldQueue {
  explicit HeldQueue(PasswordQueueSettings s) {
    configurePasswordQueue(s);
    holder = std::thread([this] {
      runOnPasswordQueue([this] {
        started.set_value();
        release.get_future().wait();
      });
    });
    // Once the job has started it no longer counts as waiting, so the tests count queued jobs from
    // zero.
    started.get_future().wait();
  }
  ~HeldQueue() {
    // Setting a promise twice throws, so the flag records whether let() has already done it.
    if (!released) release.set_value();
    holder.join();
    configurePasswordQueue({});
  }
  void let() {
    released = true;
    release.set_value();
  }
  std::promise<void> started, release;
  bool released = false;
  std::thread holder;
};

// Waits until n computations wait for a thread.
void waitForQueued(size_t n) {
  for (int i = 0; i < 10000 && passwordQueueWaiting() != n; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(passwordQueueWaiting(), n);
}

// Runs work on the queue for a request from client; records what happened.
struct Caller {
  Caller(std::string client, std::function<void()> work, const std::atomic<bool>* gone = nullptr)
      : client(std::move(client)) {
    thread = std::thread([this, work = std::move(work), gone] {
      RequestScope scope(this->client, gone ? &isGone : nullptr, gone);
      try {
        runOnPasswordQueue(work);
        outcome = "ran";
      } catch (const Error& e) {
        outcome = e.kind() == ErrorKind::Busy ? "busy" : e.what();
      }
      // Set after outcome is written, so a test that has seen the future ready may read outcome
      // without a lock.
      finished.set_value();
    });
  }
  // The join returns only when the job has run or been refused, so the held thread must be let go
  // before a queued Caller is destroyed.
  ~Caller() { thread.join(); }
  static bool isGone(const void* flag) { return static_cast<const std::atomic<bool>*>(flag)->load(); }
  bool finishedWithin(std::chrono::milliseconds d) { return done.wait_for(d) == std::future_status::ready; }
  std::string client;
  std::string outcome;
  std::promise<void> finished;
  // Initialized from finished, so it must stay declared after it.
  std::shared_future<void> done = finished.get_future().share();
  std::thread thread;
};

TEST(PasswordQueue, RefusesAtOnceWhenFullOrWhenAClientHasItsShare) {
  HeldQueue q({.workers = 1, .capacity = 2, .perClient = 1});
  auto noop = [] {};
  Caller a("10.0.0.1", noop);
  // Makes sure the first job is in the queue; otherwise the second caller might get the client's
  // only place.
  waitForQueued(1);
  Caller a2("10.0.0.1", noop);  // the same client again: over its share
  EXPECT_TRUE(a2.finishedWithin(10s));
  EXPECT_EQ(a2.outcome, "busy");
  Caller b("10.0.0.2", noop);
  waitForQueued(2);
  Caller c("10.0.0.3", noop);  // two wait already: the queue is full
  EXPECT_TRUE(c.finishedWithin(10s));
  EXPECT_EQ(c.outcome, "busy");
  EXPECT_FALSE(a.finishedWithin(50ms));  // still waiting its turn
  q.let();
  EXPECT_TRUE(a.finishedWithin(10s));
  EXPECT_TRUE(b.finishedWithin(10s));
  EXPECT_EQ(a.outcome, "ran");
  EXPECT_EQ(b.outcome, "ran");
}

TEST(PasswordQueue, ClientsTakeTurnsAndWorkOfAClientThatLeftIsDropped) {
  HeldQueue q({.workers = 1, .capacity = 8, .perClient = 4});
  std::mutex mu;
  std::vector<std::string> order;
  auto note = [&](std::string what) {
    return [&, what] {
      std::lock_guard lk(mu);
      order.push_back(what);
    };
  };
  std::atomic<bool> leaves{false};
  // Queued one after the other, each in before the next.
  std::vector<std::unique_ptr<Caller>> callers;
  auto queue = [&](std::string client, std::string what, const std::atomic<bool>* gone = nullptr) {
    callers.push_back(std::make_unique<Caller>(client, note(what), gone));
    // The held job is running, not waiting, so the callers made so far are exactly the jobs that
    // wait.
    waitForQueued(callers.size());
  };
  queue("flood", "flood 1");
  queue("flood", "flood 2");
  queue("flood", "flood 3");
  queue("desk", "desk 1");
  queue("gone", "never", &leaves);
  leaves = true;
  q.let();
  for (auto& c : callers) EXPECT_TRUE(c->finishedWithin(10s)) << c->client;
  // The turns start as flood, desk, gone. After "flood 1" flood goes to the back, "desk 1" empties
  // desk's line, the job of the client that left is skipped, and flood's last two follow.
  EXPECT_EQ(order, (std::vector<std::string>{"flood 1", "desk 1", "flood 2", "flood 3"}));
  EXPECT_EQ(callers.back()->outcome, "busy");
}

TEST(PasswordQueue, HashesAndChecks) {
  std::string hash = hashPassword("correct horse");
  EXPECT_TRUE(hash.starts_with("$2b$10$")) << hash;
  EXPECT_TRUE(checkPassword(hash, "correct horse"));
  EXPECT_FALSE(checkPassword(hash, "correct horse!"));
  // One byte over the limit of 72.
  EXPECT_THROW(hashPassword(std::string(73, 'x')), Error);
}

}  // namespace
}  // namespace tovrel::auth
