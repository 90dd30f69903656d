#include "worker/executor.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/duration.h"
#include "base/log.h"
#include "db/db.h"

namespace tovrel::worker {

std::chrono::milliseconds JobContext::remaining() const {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
  return std::max(left, std::chrono::milliseconds::zero());
}

namespace {

// One place in the queue: an unkeyed job, or the key whose waiting job starts next.
struct Item {
  std::string key;
  Job job;
};

struct KeyState {
  bool running = false;
  bool queued = false;       // its Item is in the queue
  std::optional<Job> waiting;  // at most one
};

// One thread that takes jobs, and the job it runs.
struct Slot {
  std::thread thread;
  bool busy = false;
  bool overdue = false;
  bool exited = false;
  std::string name;
  Clock::time_point deadline;
  std::stop_source stop;
};

}  // namespace

struct Executor::State : std::enable_shared_from_this<State> {
  explicit State(ExecutorSettings s) : settings(s) {
    settings.threads = std::max(1, settings.threads);
    settings.maxThreads = std::max(settings.threads, settings.maxThreads);
  }

  ExecutorSettings settings;
  mutable std::mutex mu;
  std::condition_variable work;   // threads wait here for jobs
  std::condition_variable quiet;  // shutdown waits here for the end of work
  std::condition_variable watch;  // the deadline watcher waits here
  std::deque<Item> queue;
  std::unordered_map<std::string, KeyState> keys;
  std::vector<std::unique_ptr<Slot>> slots;
  std::thread watcher;
  size_t waiting = 0;  // jobs not yet started (queued, or waiting behind their key)
  int running = 0;
  int live = 0;     // threads not yet ended
  int overdue = 0;  // running jobs past their deadline
  bool stopping = false, watcherStop = false, shutDown = false, drained = true;
  uint64_t finished = 0, failed = 0, dropped = 0, overdueTotal = 0;

  void startThreadLocked() {
    // Threads that ended after a stand-in replaced them are joined here; an
    // ended thread needs the lock no more.
    std::erase_if(slots, [](const std::unique_ptr<Slot>& s) {
      if (!s->exited) return false;
      if (s->thread.joinable()) s->thread.join();
      return true;
    });
    auto slot = std::make_unique<Slot>();
    Slot* s = slot.get();
    slots.push_back(std::move(slot));
    ++live;
    s->thread = std::thread([self = shared_from_this(), s] { self->loop(*s); });
  }

  Posted enqueue(Job job) {
    std::unique_lock lk(mu);
    if (stopping) {
      ++dropped;
      lk.unlock();
      log::printf("[worker] shutting down: dropped {}", job.name);
      return Posted::Stopped;
    }
    auto known = job.key.empty() ? keys.end() : keys.find(job.key);
    if (known != keys.end() && known->second.waiting) {
      known->second.waiting = std::move(job);
      return Posted::Coalesced;
    }
    if (waiting >= settings.capacity) {
      ++dropped;
      size_t n = waiting;
      lk.unlock();
      log::printf("[worker] queue full ({} waiting): dropped {}", n, job.name);
      return Posted::Full;
    }
    ++waiting;
    if (job.key.empty()) {
      queue.push_back(Item{{}, std::move(job)});
    } else {
      std::string key = job.key;
      KeyState& ks = keys[key];
      ks.waiting = std::move(job);
      if (ks.running) return Posted::Queued;  // starts when the running one ends
      ks.queued = true;
      queue.push_back(Item{std::move(key), {}});
    }
    work.notify_one();
    return Posted::Queued;
  }

  void loop(Slot& slot) {
    std::unique_lock lk(mu);
    for (;;) {
      work.wait(lk, [&] { return !queue.empty() || stopping; });
      if (queue.empty()) break;
      Item item = std::move(queue.front());
      queue.pop_front();
      Job job;
      if (item.key.empty()) {
        job = std::move(item.job);
      } else {
        KeyState& ks = keys[item.key];
        job = std::move(*ks.waiting);
        ks.waiting.reset();
        ks.queued = false;
        ks.running = true;
      }
      --waiting;
      ++running;
      const auto limit = job.deadline.value_or(settings.deadline);
      slot.busy = true;
      slot.overdue = false;
      slot.name = job.name;
      slot.deadline = Clock::now() + limit;
      slot.stop = std::stop_source();
      JobContext ctx(slot.deadline, slot.stop.get_token());
      watch.notify_one();
      lk.unlock();

      std::string failure;
      try {
        job.run(ctx);
      } catch (const std::exception& e) {
        failure = e.what();
        if (failure.empty()) failure = "failed";
      } catch (...) {
        failure = "unknown failure";
      }
      const std::string name = std::move(job.name);
      job = Job{};  // what it captured is released outside the lock
      if (!failure.empty()) log::printf("[worker] {} failed: {}", name, failure);

      lk.lock();
      --running;
      ++(failure.empty() ? finished : failed);
      slot.busy = false;
      const bool wasOverdue = slot.overdue;
      if (wasOverdue) --overdue;
      if (!item.key.empty()) {
        KeyState& ks = keys[item.key];
        ks.running = false;
        if (ks.waiting) {
          ks.queued = true;
          queue.push_back(Item{item.key, {}});
          work.notify_one();
        } else {
          keys.erase(item.key);
        }
      }
      quiet.notify_all();
      // A stand-in took this thread's place while its job overran: one of them ends.
      if (wasOverdue && live - overdue > settings.threads) break;
    }
    slot.exited = true;
    --live;
    quiet.notify_all();
  }

  // Asks jobs past their deadline to stop, and starts stand-ins so that the
  // queue keeps moving while they overrun.
  void watchDeadlines() {
    std::unique_lock lk(mu);
    while (!watcherStop) {
      auto now = Clock::now();
      auto next = Clock::time_point::max();
      std::vector<std::string> late;
      for (auto& s : slots) {
        if (!s->busy || s->overdue) continue;
        if (s->deadline > now) {
          next = std::min(next, s->deadline);
          continue;
        }
        s->overdue = true;
        s->stop.request_stop();
        ++overdue;
        ++overdueTotal;
        late.push_back(s->name);
        if (!stopping && live - overdue < settings.threads && live < settings.maxThreads) startThreadLocked();
      }
      if (!late.empty()) {
        lk.unlock();
        for (auto& name : late) log::printf("[worker] {} passed its deadline and was asked to stop", name);
        lk.lock();
        continue;
      }
      if (next == Clock::time_point::max()) watch.wait(lk);
      else watch.wait_until(lk, next);
    }
  }
};

Executor::Executor(ExecutorSettings settings) : state_(std::make_shared<State>(settings)) {
  std::lock_guard lk(state_->mu);
  for (int i = 0; i < state_->settings.threads; ++i) state_->startThreadLocked();
  state_->watcher = std::thread([s = state_.get()] { s->watchDeadlines(); });
}

Executor::~Executor() { shutdown(std::chrono::milliseconds::zero()); }

Posted Executor::post(Job job) {
  if (db::inTransactionScope()) {
    db::afterCommit([state = state_, job = std::move(job)]() mutable { state->enqueue(std::move(job)); });
    return Posted::AfterCommit;
  }
  return state_->enqueue(std::move(job));
}

bool Executor::shutdown(std::chrono::milliseconds grace) {
  State& s = *state_;
  std::unique_lock lk(s.mu);
  if (s.shutDown) return s.drained;
  s.shutDown = true;
  s.stopping = true;
  s.work.notify_all();
  s.drained = s.quiet.wait_for(lk, grace, [&] { return s.waiting == 0 && s.running == 0; });
  size_t abandoned = 0;
  std::vector<std::string> stuck;
  if (!s.drained) {
    abandoned = s.waiting;
    s.dropped += abandoned;
    s.queue.clear();
    s.keys.clear();
    s.waiting = 0;
    for (auto& slot : s.slots)
      if (slot->busy) {
        slot->stop.request_stop();
        stuck.push_back(slot->name);
      }
  }
  s.watcherStop = true;
  s.watch.notify_all();
  // Threads without a job end at once; one still running a job is left to end
  // when its job does (it keeps the state alive).
  std::vector<std::thread> join;
  for (auto& slot : s.slots) {
    if (!slot->thread.joinable()) continue;
    if (slot->busy) slot->thread.detach();
    else join.push_back(std::move(slot->thread));
  }
  const bool drained = s.drained;
  lk.unlock();
  if (s.watcher.joinable()) s.watcher.join();
  for (auto& t : join) t.join();
  if (!drained) {
    std::string names;
    for (auto& n : stuck) names += (names.empty() ? "" : ", ") + n;
    log::printf("[worker] shutdown after {}: abandoned {} waiting job(s){}", formatDuration(grace), abandoned,
                stuck.empty() ? std::string() : "; still running: " + names);
  }
  return drained;
}

Executor::Stats Executor::stats() const {
  const State& s = *state_;
  std::lock_guard lk(s.mu);
  Stats out;
  out.waiting = s.waiting;
  out.running = s.running;
  out.threads = s.live;
  out.finished = s.finished;
  out.failed = s.failed;
  out.dropped = s.dropped;
  out.overdue = s.overdueTotal;
  return out;
}

}  // namespace tovrel::worker
