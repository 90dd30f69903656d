// The steps every routed request passes before its handler, in this order:
// instance stamp, request logger, recovery, response envelope, request ID, CORS,
// rate limit and device gate. Each factory returns a step for the router; steps
// keep no request state and are safe to share between threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "http/router.h"

namespace tovrel::middleware {

// Sets header: value on every response.
http::HandlerFunc InstanceStamp(std::string header, std::string value);

// --- request log ---
using LogSink = std::function<void(std::string_view line)>;
using WallClock = std::function<std::chrono::system_clock::time_point()>;
// Token-bearing parts of a path with its query are replaced by "REDACTED".
std::string redactPath(std::string_view pathWithQuery);
// One finished line, newline and attached errors included.
std::string formatLogLine(std::chrono::system_clock::time_point when, int status, std::chrono::nanoseconds latency,
                          std::string_view clientIP, std::string_view method, std::string_view pathWithQuery,
                          const std::vector<std::string>& errors);
// Writes one line per request; by default to standard output. The sink runs on
// the request's thread, which may be a socket thread: it must not block.
http::HandlerFunc RequestLogger(LogSink sink = {}, WallClock clock = {});

// A failure thrown by a later step or handler answers 500; the failure goes to sink
// (the program's log by default) and to the request's log line.
http::HandlerFunc Recovery(LogSink sink = {});

// --- envelope ---
// The enveloped body for a handler's answer, or nullopt when the answer leaves as
// it is (empty, not JSON, not valid JSON, or already an envelope).
std::optional<std::string> envelopeBody(int status, std::string_view contentType, std::string_view body);
// The same for a response; a body that json() or error() wrote is wrapped
// without being decoded again, to the same bytes.
std::optional<std::string> envelopeBody(const http::Response& res);
http::HandlerFunc Envelope();

http::HandlerFunc RequestID();

// allowedOrigins: "*" (every origin, answered "*" and never with credentials)
// or a comma-separated list of exact origins (each echoed, with credentials).
http::HandlerFunc CORS(std::string allowedOrigins);

// Requests per client address per window. The clock is a parameter so that tests
// need not wait for windows to pass.
class RateLimiter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  RateLimiter(int limit, std::chrono::nanoseconds window, Clock clock = {});
  ~RateLimiter();
  RateLimiter(const RateLimiter&) = delete;
  RateLimiter& operator=(const RateLimiter&) = delete;

  bool allow(const std::string& clientAddress);
  // Drops the records whose window began more than one window ago.
  void cleanup();
  // Runs cleanup() every window on a thread of its own until destruction.
  void startCleanup();
  size_t visitors() const;

 private:
  struct Visitor {
    int count;
    std::chrono::steady_clock::time_point start;
  };
  std::chrono::steady_clock::time_point now() const;
  int limit_;
  std::chrono::nanoseconds window_;
  Clock clock_;
  mutable std::mutex mu_;
  std::map<std::string, Visitor> visitors_;
  std::condition_variable_any wake_;
  std::jthread cleaner_;
};
// The reverse proxies whose X-Forwarded-For is believed: IPv4 and IPv6 addresses
// and CIDR ranges. Immutable once parsed; safe to share.
class TrustedProxies {
 public:
  TrustedProxies() = default;
  // A comma-separated list ("10.0.0.0/8, 192.168.1.10, fd00::/8"); blanks around
  // entries are ignored. Throws Error naming the first entry that is not one.
  static TrustedProxies parse(std::string_view list);
  bool empty() const { return nets_.empty(); }
  bool contains(std::string_view address) const;
  // The client a request stands for. The peer itself unless it is trusted; then
  // X-Forwarded-For (every field, in order) is read from the right, past the
  // trusted hops, and the first hop that is not trusted is the client. Entries to
  // the left of that hop were written by the client and are never believed.
  std::string clientOf(std::string_view peer, std::string_view forwardedFor) const;

 private:
  struct Net {
    int family;  // AF_INET or AF_INET6
    unsigned char bytes[16];
    int bits;
  };
  static bool match(const Net& net, const Net& address);
  std::vector<Net> nets_;
};

// 429 "rate limit exceeded, try again later". Keyed on the connection's peer
// address, or behind a trusted proxy on the client it forwarded for.
http::HandlerFunc RateLimit(std::shared_ptr<RateLimiter> limiter,
                            std::shared_ptr<const TrustedProxies> proxies = nullptr);

// While problem() says why the database cannot be used, requests other than
// "/health" are answered 503 "database unavailable, try again shortly" at once
// instead of after the database's time-outs. problem() runs on the socket threads: it must be quick.
http::HandlerFunc DatabaseGate(std::function<std::optional<std::string>()> problem);

// --- device gate ---
// Device admission for requests that arrive over the LAN. required: whether this
// request needs a paired device (asked on the socket thread: it must be quick and
// never block); admit: whether that device may use this connection (both must
// be set).
struct DeviceGate {
  std::function<bool(const http::Request&)> required;
  std::function<bool(http::Request&, const std::string& deviceId)> admit;
};
// Authenticates a device token from a client address and returns the device ID.
// Throws Error identified by ErrDeviceNotPaired for an unknown or revoked device.
using DeviceAuthenticateFn = std::function<std::string(const std::string& token, const std::string& clientAddress)>;
extern const Sentinel ErrDeviceNotPaired;
// Whether authenticate would answer this token from memory now, without the
// database (quick; asked on the socket thread). A request whose device is known
// is then gated on the socket thread instead of the handler pool.
using DeviceKnownFn = std::function<bool(const std::string& token)>;
// Open paths: "/health", "/api/v1/devices/pair" and below it, and "/public/upload/"
// (the guest's photo upload, whose one-time link is its credential).
http::HandlerFunc Guard(std::shared_ptr<const DeviceGate> gate, DeviceAuthenticateFn authenticate,
                        DeviceKnownFn known = {});

}  // namespace tovrel::middleware
