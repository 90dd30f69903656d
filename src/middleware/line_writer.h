// Whole lines handed over by request threads and written to a file descriptor by
// a thread of its own; the lines of a busy millisecond share one write. A request
// never waits for the terminal or pipe behind standard output, unless that has
// stopped reading and the backlog has reached its cap. Lines keep the order in
// which they were handed over and are never split or interleaved. Thread-safe.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace tovrel::middleware {

class LineWriter {
 public:
  // write(fd, ...) is called from the writer's own thread only.
  explicit LineWriter(int fd, size_t maxBacklog = 8u << 20);
  // Writes what is still pending, then ends the writer thread.
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Queues line (which should end in a line feed) for writing.
  void write(std::string_view line);
  // Returns once every line queued before the call has been written.
  void flush();

  // The writer for standard output, made on first use and flushed at exit.
  static LineWriter& standardOutput();

 private:
  void run();
  int fd_;
  size_t maxBacklog_;
  std::mutex mu_;
  std::condition_variable pending_;  // the writer waits for lines
  std::condition_variable written_;  // writers of a full backlog and flush() wait here
  std::string backlog_;
  unsigned long long queued_ = 0;    // lines handed over so far
  unsigned long long done_ = 0;      // lines written so far
  bool writing_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace tovrel::middleware
