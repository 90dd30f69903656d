#include "auth/password.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "base/error.h"
#include "base/random.h"
#include "base/request_scope.h"

namespace tovrel::auth {

namespace {

using namespace std::chrono_literals;

constexpr int kHashingNice = 5;  // added to the server's own niceness

class HashQueue {
 public:
  static HashQueue& shared() {
    // Never destroyed: its detached threads may outlive every static object.
    static HashQueue* q = new HashQueue();
    return *q;
  }

  void configure(PasswordQueueSettings s) {
    std::lock_guard lk(mu_);
    settings_ = s;
    workCv_.notify_all();  // threads over a smaller count end
  }

  size_t waiting() {
    std::lock_guard lk(mu_);
    return waiting_;
  }

  // Throws the Busy error when a request's work would be refused now.
  void admitLocked(const RequestScope* scope, const std::string& client) {
    if (!scope) return;
    auto h = held_.find(client);
    if (waiting_ >= settings_.capacity || (h != held_.end() && h->second >= settings_.perClient)) throw marker(ErrorKind::Busy);
  }

  void admit() {
    const RequestScope* scope = RequestScope::current();
    if (!scope) return;
    std::lock_guard lk(mu_);
    admitLocked(scope, std::string(scope->clientKey()));
  }

  void run(const std::function<void()>& work) {
    const RequestScope* scope = RequestScope::current();
    Job job;
    job.work = &work;
    job.scope = scope;
    if (scope) job.client = scope->clientKey();
    std::unique_lock lk(mu_);
    admitLocked(scope, job.client);
    enqueueLocked(&job);
    // Waiting for a turn uses no core: the handler pool may run others meanwhile.
    BlockingRegion waiting;
    while (job.state == Job::Waiting || job.state == Job::Running) {
      doneCv_.wait_for(lk, 100ms);
      if (job.state != Job::Waiting || !scope) continue;
      lk.unlock();
      bool gone = scope->clientGone();
      lk.lock();
      if (gone && job.state == Job::Waiting) {
        withdrawLocked(&job);
        job.state = Job::Dropped;
      }
    }
    if (job.state == Job::Dropped) throw marker(ErrorKind::Busy);  // nobody is left to answer
    if (job.error) std::rethrow_exception(job.error);
  }

 private:
  struct Job {
    const std::function<void()>* work = nullptr;
    const RequestScope* scope = nullptr;  // alive while the caller waits
    std::string client;
    enum State { Waiting, Running, Done, Dropped } state = Waiting;
    std::exception_ptr error;
  };

  int wantedThreads() const {
    if (settings_.workers > 0) return settings_.workers;
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()) - 1);
  }

  void enqueueLocked(Job* job) {
    auto& line = byClient_[job->client];
    if (line.empty()) turns_.push_back(job->client);
    line.push_back(job);
    ++waiting_;
    ++held_[job->client];
    if (idle_ > 0) {
      workCv_.notify_one();
    } else if (threads_ < wantedThreads()) {
      ++threads_;
      std::thread([this] { serve(); }).detach();
    }
  }

  // Takes a waiting job out of the queue; it still counts as held until its
  // caller has let it go.
  void withdrawLocked(Job* job) {
    auto it = byClient_.find(job->client);
    if (it != byClient_.end()) {
      std::erase(it->second, job);
      if (it->second.empty()) {
        byClient_.erase(it);
        std::erase(turns_, job->client);
      }
    }
    --waiting_;
    releaseLocked(job->client);
  }

  void releaseLocked(const std::string& client) {
    auto h = held_.find(client);
    if (h != held_.end() && --h->second == 0) held_.erase(h);
  }

  // Clients take turns: each turn serves the oldest job of the next client.
  Job* nextLocked() {
    std::string client = std::move(turns_.front());
    turns_.pop_front();
    auto it = byClient_.find(client);
    Job* job = it->second.front();
    it->second.pop_front();
    if (it->second.empty()) byClient_.erase(it);
    else turns_.push_back(std::move(client));
    --waiting_;
    return job;
  }

  void serve() {
    // Hashing yields the cores to everything else the server does: under load,
    // requests waiting on a core go first and log-ins take longer; an idle
    // machine still gives hashing a whole core.
    const auto self = static_cast<id_t>(::gettid());
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, self);
    if (errno == 0) ::setpriority(PRIO_PROCESS, self, std::min(nice + kHashingNice, 19));
    std::unique_lock lk(mu_);
    for (;;) {
      if (threads_ > wantedThreads()) break;
      if (turns_.empty()) {
        ++idle_;
        workCv_.wait(lk);
        --idle_;
        continue;
      }
      Job* job = nextLocked();
      job->state = Job::Running;
      lk.unlock();
      // A client that left while its job waited gets nothing: skip the work.
      bool gone = job->scope && job->scope->clientGone();
      std::exception_ptr error;
      if (!gone) {
        try {
          (*job->work)();
        } catch (...) {
          error = std::current_exception();
        }
      }
      lk.lock();
      releaseLocked(job->client);
      job->error = error;
      job->state = gone ? Job::Dropped : Job::Done;
      doneCv_.notify_all();
    }
    --threads_;
  }

  std::mutex mu_;
  std::condition_variable workCv_;  // hashing threads wait here for jobs
  std::condition_variable doneCv_;  // callers wait here for their job
  PasswordQueueSettings settings_;
  std::map<std::string, std::deque<Job*>> byClient_;  // waiting jobs, oldest first
  std::deque<std::string> turns_;                      // clients with waiting jobs, next first
  std::map<std::string, size_t> held_;                 // jobs waiting or running, per client
  size_t waiting_ = 0;
  int threads_ = 0;
  int idle_ = 0;
};

const char* cryptQueued(const char* phrase, const char* setting, crypt_data* data) {
  const char* out = nullptr;
  HashQueue::shared().run([&] { out = crypt_r(phrase, setting, data); });
  return out;
}

}  // namespace

void configurePasswordQueue(PasswordQueueSettings settings) { HashQueue::shared().configure(settings); }

void runOnPasswordQueue(const std::function<void()>& work) { HashQueue::shared().run(work); }

size_t passwordQueueWaiting() { return HashQueue::shared().waiting(); }

void refuseWhenPasswordQueueFull() { HashQueue::shared().admit(); }

std::string hashPassword(std::string_view password) {
  if (password.size() > kBcryptMaxBytes) throw invalidInput("password must be at most 72 bytes");
  if (password.find('\0') != std::string_view::npos) throw invalidInput("password must not contain NUL characters");
  std::string rnd = randomBytes(16);
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  if (!crypt_gensalt_rn("$2b$", kBcryptCost, rnd.data(), static_cast<int>(rnd.size()), salt, sizeof salt))
    throw Error("bcrypt: cannot make a salt");
  auto data = std::make_unique<crypt_data>();
  std::string pw(password);
  const char* out = cryptQueued(pw.c_str(), salt, data.get());
  if (!out || out[0] == '*') throw Error("bcrypt: hashing failed");
  return out;
}

bool checkPassword(std::string_view hash, std::string_view password) {
  if (password.size() > kBcryptMaxBytes || password.find('\0') != std::string_view::npos) return false;
  std::string h(hash), pw(password);
  auto data = std::make_unique<crypt_data>();
  const char* out = cryptQueued(pw.c_str(), h.c_str(), data.get());
  if (!out || out[0] == '*') return false;
  size_t n = std::strlen(out);
  return n == h.size() && CRYPTO_memcmp(out, h.data(), n) == 0;
}

void burnPasswordCheck(std::string_view password) {
  // A hash of a random password, made once, with the same cost as real ones.
  static const std::string dummy = hashPassword(base64Url(randomBytes(18)));
  (void)checkPassword(dummy, password);
}

}  // namespace tovrel::auth
