#include "middleware/line_writer.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace tovrel::middleware {

namespace {
// A line waits at most this long for others to share its write.
constexpr auto kGather = std::chrono::milliseconds(1);
constexpr size_t kBatch = 64u << 10;
}  // namespace

LineWriter::LineWriter(int fd, size_t maxBacklog) : fd_(fd), maxBacklog_(maxBacklog) {
  thread_ = std::thread([this] { run(); });
}

LineWriter::~LineWriter() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  pending_.notify_one();
  thread_.join();
}

LineWriter& LineWriter::standardOutput() {
  // Never destroyed: threads that outlive main may still log. Flushed at exit.
  static LineWriter* w = [] {
    auto* lw = new LineWriter(STDOUT_FILENO);
    std::atexit([] { standardOutput().flush(); });
    return lw;
  }();
  return *w;
}

void LineWriter::write(std::string_view line) {
  std::unique_lock lk(mu_);
  // The reader behind the descriptor has fallen far behind: wait for it rather
  // than hold an endless backlog in memory.
  written_.wait(lk, [&] { return backlog_.size() < maxBacklog_ || stop_; });
  bool wake = (backlog_.empty() && !writing_) || (backlog_.size() < kBatch && backlog_.size() + line.size() >= kBatch);
  backlog_.append(line);
  ++queued_;
  if (wake) pending_.notify_one();
}

void LineWriter::flush() {
  std::unique_lock lk(mu_);
  auto target = queued_;
  written_.wait(lk, [&] { return done_ >= target; });
}

void LineWriter::run() {
  std::string batch;
  std::unique_lock lk(mu_);
  for (;;) {
    pending_.wait(lk, [&] { return !backlog_.empty() || stop_; });
    if (backlog_.empty()) break;  // stopping, and nothing left
    // Let the lines of a busy moment gather for one write.
    pending_.wait_for(lk, kGather, [&] { return stop_ || backlog_.size() >= kBatch; });
    batch.swap(backlog_);
    auto lines = queued_;
    writing_ = true;
    lk.unlock();
    const char* p = batch.data();
    size_t left = batch.size();
    while (left > 0) {
      ssize_t n = ::write(fd_, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // closed or broken: these lines are lost, as a plain write would lose them
      p += n;
      left -= static_cast<size_t>(n);
    }
    batch.clear();
    if (batch.capacity() > (1u << 20)) batch.shrink_to_fit();
    lk.lock();
    writing_ = false;
    done_ = lines;
    written_.notify_all();
  }
}

}  // namespace tovrel::middleware
