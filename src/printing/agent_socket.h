// The print agents' WebSocket: a paired device's print agent greets with the
// printers it sees, receives finished jobs and answers each with a result. The
// route checks the device token through the print service's authenticate hook;
// each connection's handlers run on the work pool, one at a time. Thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/router.h"
#include "printing/agents.h"
#include "printing/service.h"
#include "printing/types.h"

namespace tovrel::printing {

struct AgentSocketOptions {
  size_t readLimit = 1 << 20;                  // bytes of one incoming message
  std::chrono::milliseconds firstMessage{10000};  // for the greeting
  std::chrono::milliseconds readDeadline{40000};  // moved on by each pong and message
  std::chrono::milliseconds pingInterval{20000};
  std::chrono::milliseconds pingTimeout{5000};
  std::chrono::milliseconds writeTimeout{15000};  // for one job
};

// One frame of the protocol, either way; absent members are empty.
struct AgentMessage {
  std::string type;  // "hello", "job", "result"
  std::string os;    // hello
  std::vector<AgentPrinter> printers;  // hello
  std::string jobId, status, error;    // result
};

// nullopt when text is not a JSON object or a member has the wrong type.
std::optional<AgentMessage> decodeAgentMessage(std::string_view text);
// The "job" frame for a job: its payload as standard Base64 with padding.
std::string jobFrame(const AgentJob& job);

// GET /agents/ws on g (a group with no token guard: the device token is the
// credential). A request without a paired device's token is answered 401
// {"error": "device_not_paired"} and never upgraded.
void RegisterAgentSocket(const http::RouteGroup& g, std::shared_ptr<Service> svc, AgentSocketOptions options = {});

}  // namespace tovrel::printing
