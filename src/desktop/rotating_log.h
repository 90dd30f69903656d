// The launcher's log file: "tovrel.log" in the log folder, rotated to ".1"..".5"
// before it would pass 10 MiB, plus a writer over standard error that never fails.
// rotatingFile is thread-safe (one mutex); quietWriter is stateless.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

namespace tovrel::desktop {

class rotatingFile {
 public:
  static constexpr int64_t kMaxSize = 10 * 1024 * 1024;
  static constexpr int kKeep = 5;

  // Opens (creating mode 0600) "tovrel.log" in dir for appending. Throws Error.
  static std::unique_ptr<rotatingFile> open(const std::filesystem::path& dir);
  ~rotatingFile();

  // Writes all of data, rotating first when it would grow the file past kMaxSize.
  // Returns the length reported as written (always data.size(); data is dropped
  // when no file could be reopened after a failed rotation).
  size_t write(std::string_view data);
  int64_t size() const;

 private:
  explicit rotatingFile(std::filesystem::path dir) : dir_(std::move(dir)) {}
  void openFile();  // throws
  void rotate();
  mutable std::mutex mu_;
  std::filesystem::path dir_;
  int fd_ = -1;
  int64_t size_ = 0;
};

// Standard error that never disturbs the caller: errors ignored, full length reported.
struct quietWriter {
  size_t write(std::string_view data) const;
};

}  // namespace tovrel::desktop
