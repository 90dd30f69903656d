// A WebSocket client for tests and benchmarks, standing in for a peer such as a
// print agent: connects and upgrades at once, then reads on a thread of its own,
// answering pings, unless told to stay deaf. send() and the readers are
// thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "http/message.h"

namespace tovrel::http {

class WsClient {
 public:
  struct Options {
    // Deaf: reads nothing (so answers no ping) until startReading().
    bool deaf = false;
    // When set, every message goes here, on the client's thread, with the time
    // it arrived, instead of into the queue that next() reads.
    std::function<void(WsClient&, std::string text, std::chrono::steady_clock::time_point at)> onMessage;
  };

  // Throws Error naming the status when the server does not upgrade.
  WsClient(const std::string& host, uint16_t port, const std::string& target, const Headers& headers,
           Options options);
  WsClient(const std::string& host, uint16_t port, const std::string& target, const Headers& headers)
      : WsClient(host, port, target, headers, Options{}) {}
  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  // Queues a text frame; frames go out in the order sent.
  void send(std::string text);
  // The next message, waiting up to timeout; nullopt on time-out or once the
  // connection has ended.
  std::optional<std::string> next(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Whether the connection has ended (the server closed or dropped it), waiting up to timeout.
  bool ended(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // The close code the server sent; 0 when it dropped the connection without one.
  int closeCode() const;
  void startReading();
  // A normal close (1000) from this side.
  void close();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tovrel::http
