// A small blocking HTTP/1.1 client for tests and benchmarks talking to a server
// on this machine. One connection per object, kept alive between requests. Not
// thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "http/message.h"

namespace tovrel::http {

struct ClientResponse {
  int status = 0;
  Headers headers;
  std::string body;
};

class ClientConnection {
 public:
  // Connects at once; throws Error when the server cannot be reached.
  ClientConnection(const std::string& host, uint16_t port,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
  ~ClientConnection();
  ClientResponse request(std::string_view method, std::string_view target, const Headers& headers = {},
                         std::string body = {});
  // True when the server has closed its side (read returns end of stream).
  bool closedByPeer();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One request on a fresh connection.
ClientResponse fetch(const std::string& host, uint16_t port, std::string_view method, std::string_view target,
                     const Headers& headers = {}, std::string body = {},
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace tovrel::http
