/*
 * Drives the executor through post(), stats() and shutdown() and checks coalescing, the queue
 * limit, deadlines, failures and posting inside a transaction. The usual pattern is to park a
 * worker in a job that waits on a latch or a stop request, post more work behind it, check the
 * answers and counters, then release the job and shut down. Jobs capture the test's locals by
 * reference, so a test must see its jobs end before those locals go. Where log text is checked,
 * LogCapture is declared before the executor and so outlives it.
 */
#include "worker/executor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "db/db.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/pg_harness.h"

namespace tovrel::worker {
namespace {

using namespace std::chrono_literals;

using testing::LogCapture;
using testing::eventually;

TEST(Executor, ABurstOfKeyedJobsRunsOnceMoreAfterTheRunningOneAndSeesTheLastWrite) {
  Executor ex({.threads = 2});
  std::latch release(1);
  std::atomic<int> lastWrite{0}, runs{0}, concurrent{0}, maxConcurrent{0};
  std::vector<int> seen;
  std::mutex mu;
  auto refresh = [&](const JobContext&) {
    int now = ++concurrent;
    maxConcurrent = std::max(maxConcurrent.load(), now);
    // Blocks the first run alone: ++runs gives 1 once, so the follow-up run passes straight
    // through.
    if (++runs == 1) release.wait();
    {
      std::lock_guard lk(mu);
      seen.push_back(lastWrite.load());
    }
    --concurrent;
  };
  EXPECT_EQ(ex.post({.name = "refresh", .key = "cashbook", .run = refresh}), Posted::Queued);
  // The first job must have left the queue before the loop starts. Were it still waiting, the post
  // for sale 1 would replace it and answer Coalesced.
  ASSERT_TRUE(eventually([&] { return runs == 1; }));
  // A sale per post while the first refresh runs: one more waits, the rest coalesce.
  for (int sale = 1; sale <= 50; ++sale) {
    // Written before the post, as a commit precedes its refresh, so the job that starts last must
    // load 50.
    lastWrite = sale;
    EXPECT_EQ(ex.post({.name = "refresh", .key = "cashbook", .run = refresh}),
              sale == 1 ? Posted::Queued : Posted::Coalesced);
  }
  EXPECT_EQ(ex.stats().waiting, 1u);
  release.count_down();
  ASSERT_TRUE(eventually([&] { return ex.stats().finished == 2; }));
  EXPECT_TRUE(ex.shutdown(1s));
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(maxConcurrent, 1);  // never beside itself, though a thread was free
  std::lock_guard lk(mu);
  EXPECT_EQ(seen.back(), 50);
}

TEST(Executor, AFullQueueDropsAndLogsInsteadOfWaiting) {
  LogCapture log;
  Executor ex({.threads = 1, .capacity = 3});
  std::latch release(1);
  std::atomic<int> ran{0};
  ex.post({.name = "blocker", .run = [&](const JobContext&) { release.wait(); }});
  // Capacity counts waiting jobs only. Until the blocker runs it holds one of the 3 places, and
  // the third sms would be refused.
  ASSERT_TRUE(eventually([&] { return ex.stats().running == 1; }));
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(ex.post({.name = "sms", .run = [&](const JobContext&) { ++ran; }}), Posted::Queued);
  EXPECT_EQ(ex.post({.name = "e-mail to guest", .run = [&](const JobContext&) { ++ran; }}), Posted::Full);
  // A key helps only when a waiting job shares it; none has "k", so this post needs a place of its
  // own.
  EXPECT_EQ(ex.post({.name = "refresh", .key = "k", .run = [&](const JobContext&) { ++ran; }}), Posted::Full);
  EXPECT_TRUE(log.has("[worker] queue full (3 waiting): dropped e-mail to guest")) << log.text();
  release.count_down();
  EXPECT_TRUE(ex.shutdown(5s));
  EXPECT_EQ(ran, 3);
  EXPECT_EQ(ex.stats().dropped, 2u);
}

TEST(Executor, AJobPastItsDeadlineIsAskedToStopAndDoesNotHoldUpTheQueue) {
  LogCapture log;
  Executor ex({.threads = 1, .maxThreads = 2, .deadline = 40ms});
  // A job that watches its context stops soon after its deadline.
  std::atomic<bool> stopped{false};
  // The loop ends only through the stop request, so finished reaching 1 proves that it was made.
  // Past the deadline remaining() reads 0, not a negative time.
  ex.post({.name = "polite", .run = [&](const JobContext& c) {
             while (!c.stopRequested()) std::this_thread::sleep_for(1ms);
             stopped = c.remaining() == 0ms;
           }});
  ASSERT_TRUE(eventually([&] { return ex.stats().finished == 1; }));
  EXPECT_TRUE(stopped);
  // One that ignores it: a stand-in runs the next job meanwhile.
  std::latch release(1);
  std::atomic<bool> nextRan{false};
  // Its own 20ms replaces the executor's 40ms. It never looks at its context, so it keeps its
  // thread until the latch opens.
  ex.post({.name = "stuck smtp", .run = [&](const JobContext&) { release.wait(); }, .deadline = 20ms});
  ex.post({.name = "next", .run = [&](const JobContext&) { nextRan = true; }});
  EXPECT_TRUE(eventually([&] { return nextRan.load(); }));
  EXPECT_EQ(ex.stats().threads, 2);
  release.count_down();
  EXPECT_TRUE(eventually([&] { return ex.stats().threads == 1; }));  // back to its size
  EXPECT_EQ(ex.stats().overdue, 2u);
  EXPECT_TRUE(log.has("[worker] polite passed its deadline and was asked to stop")) << log.text();
  EXPECT_TRUE(log.has("[worker] stuck smtp passed its deadline")) << log.text();
  EXPECT_TRUE(ex.shutdown(1s));
}

TEST(Executor, FailuresAreLoggedAndTheNextJobRuns) {
  LogCapture log;
  // With one thread, the thread that met both exceptions' jobs has to be replaced or survive for
  // the last job to run.
  Executor ex({.threads = 1});
  std::atomic<bool> after{false};
  ex.post({.name = "send e-mail", .run = [](const JobContext&) -> void { throw std::runtime_error("smtp refused"); }});
  // An int is not a std::exception and has no what(), hence the fixed text in the log.
  ex.post({.name = "odd failure", .run = [](const JobContext&) -> void { throw 42; }});
  ex.post({.name = "after", .run = [&](const JobContext&) { after = true; }});
  EXPECT_TRUE(ex.shutdown(5s));
  EXPECT_TRUE(after);
  EXPECT_TRUE(log.has("[worker] send e-mail failed: smtp refused\n")) << log.text();
  EXPECT_TRUE(log.has("[worker] odd failure failed: unknown failure\n")) << log.text();
  EXPECT_EQ(ex.stats().failed, 2u);
}

TEST(Executor, ShutdownDrainsWithinItsGraceAndThenRefuses) {
  Executor ex({.threads = 2});
  std::atomic<int> ran{0};
  for (int i = 0; i < 20; ++i)
    ex.post({.name = "job", .run = [&](const JobContext&) {
               std::this_thread::sleep_for(1ms);
               ++ran;
             }});
  EXPECT_TRUE(ex.shutdown(5s));
  EXPECT_EQ(ran, 20);
  EXPECT_EQ(ex.post({.name = "late", .run = [&](const JobContext&) { ++ran; }}), Posted::Stopped);
  EXPECT_TRUE(ex.shutdown(5s));  // a second call changes nothing
  EXPECT_EQ(ran, 20);
}

TEST(Executor, ShutdownAbandonsWhatOutlastsItsGrace) {
  LogCapture log;
  // Declared outside the block because the abandoned job still writes blockerEnded after the
  // executor is destroyed.
  std::atomic<int> ran{0};
  std::atomic<bool> blockerEnded{false};
  {
    Executor ex({.threads = 1});
    ex.post({.name = "slow report", .run = [&](const JobContext& c) {
               while (!c.stopRequested()) std::this_thread::sleep_for(1ms);
               blockerEnded = true;
             }});
    // Distinct keys "0", "1" and "2" keep these from coalescing, so 3 are waiting when the grace
    // ends.
    for (int i = 0; i < 3; ++i) ex.post({.name = "queued", .key = std::to_string(i), .run = [&](const JobContext&) { ++ran; }});
    EXPECT_FALSE(ex.shutdown(30ms));
  }
  EXPECT_TRUE(eventually([&] { return blockerEnded.load(); }));
  // Leaves time for a dropped job to start by mistake before ran is checked.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ran, 0);
  EXPECT_TRUE(log.has("[worker] shutdown after 30ms: abandoned 3 waiting job(s); still running: slow report"))
      << log.text();
}

TEST(Executor, JobsPostedInATransactionWaitForItsCommit) {
  testing::TestDatabase t(testing::TestDatabase::Kind::Empty);
  db::Pool& pool = t.pool();
  pool.exec("CREATE TABLE sale (id int)");
  Executor ex({.threads = 1});
  std::atomic<int> runs{0}, rowsSeen{-1};
  auto refresh = [&](const JobContext&) {
    ++runs;
    rowsSeen = pool.exec("SELECT count(*) FROM sale").front().get<int>(0);
  };
  int attempt = 0;
  pool.transaction([&](db::Tx& tx) {
    tx.exec("INSERT INTO sale VALUES (1)");
    EXPECT_EQ(ex.post({.name = "refresh", .run = refresh}), Posted::AfterCommit);
    // 40001 is the SQLSTATE for a serialization failure, which the pool retries. The first
    // attempt's post goes with its rollback and the second attempt posts again.
    if (++attempt == 1) throw db::DbError("could not serialize access", "40001");
  });
  EXPECT_EQ(attempt, 2);
  EXPECT_THROW(pool.transaction([&](db::Tx& tx) {
    tx.exec("INSERT INTO sale VALUES (2)");
    ex.post({.name = "refresh", .run = refresh});
    throw Error("refused");
  }), Error);
  EXPECT_TRUE(ex.shutdown(5s));
  EXPECT_EQ(runs, 1);      // not for the failed attempt, nor for the rolled-back one
  // The job counts through the pool, outside the transaction, so a run before the commit would
  // have seen 0.
  EXPECT_EQ(rowsSeen, 1);  // it ran after the commit
}

}  // namespace
}  // namespace tovrel::worker
