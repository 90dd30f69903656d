// Test support: a network printer on 127.0.0.1 that accepts one connection and collects
// the bytes (or misbehaves as asked). For tests only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace tovrel::printing::testing {

// A printer on 127.0.0.1: accepts one connection and, by its behaviour, reads
// everything, hangs up at once, or never reads.
class LoopbackPrinter {
 public:
  enum class Behaviour { Collect, HangUp, NeverRead };

  explicit LoopbackPrinter(Behaviour b = Behaviour::Collect) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (b == Behaviour::NeverRead) {
      int small = 4096;
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    socklen_t len = sizeof sa;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    thread_ = std::thread([this, b] {
      // A pending connection is always taken, even once the test asks to finish.
      pollfd p{fd_, POLLIN, 0};
      while (::poll(&p, 1, 20) == 0)
        if (stop_) return;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      if (b == Behaviour::Collect) {
        char buf[65536];
        ssize_t n;
        while ((n = ::read(c, buf, sizeof buf)) > 0) received_.append(buf, static_cast<size_t>(n));
      } else if (b == Behaviour::NeverRead) {
        while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ::close(c);
    });
  }
  ~LoopbackPrinter() { finish(); }

  // Waits for the connection to end and returns what arrived.
  const std::string& finish() {
    stop_ = true;
    if (thread_.joinable()) {
      thread_.join();
      ::close(fd_);
    }
    return received_;
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::string received_;
  std::thread thread_;
};

}  // namespace tovrel::printing::testing
