// The program's log lines while a test runs: installs a sink on construction and
// puts standard error back on destruction. Header-only; thread-safe.
#pragma once

#include <unistd.h>

#include <mutex>
#include <string>
#include <string_view>

#include "base/log.h"

namespace tovrel::testing {

class LogCapture {
 public:
  LogCapture() {
    log::setSink([this](std::string_view l) {
      std::lock_guard lk(mu_);
      text_ += l;
    });
  }
  ~LogCapture() {
    log::setSink([](std::string_view l) { (void)!::write(2, l.data(), l.size()); });
  }
  std::string text() const {
    std::lock_guard lk(mu_);
    return text_;
  }
  bool has(std::string_view s) const { return text().find(s) != std::string::npos; }
  // How many times s occurs.
  size_t count(std::string_view s) const {
    std::string t = text();
    size_t n = 0;
    for (size_t at = t.find(s); at != std::string::npos; at = t.find(s, at + s.size())) ++n;
    return n;
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

}  // namespace tovrel::testing
