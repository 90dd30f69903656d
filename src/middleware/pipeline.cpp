#include "middleware/pipeline.h"

#include <fmt/format.h>

#include <arpa/inet.h>
#include <openssl/rand.h>
#include <strings.h>

#include <cctype>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "base/duration.h"
#include "base/error_status.h"
#include "base/json_text.h"
#include "base/log.h"
#include "base/random.h"
#include "base/strings.h"
#include "middleware/answer.h"
#include "middleware/line_writer.h"

namespace tovrel::middleware {

const Sentinel ErrDeviceNotPaired{"device not paired"};

namespace {
constexpr std::string_view kDeviceCheckFailed = "device check failed";
}

namespace {

void writeStdout(std::string_view line) { LineWriter::standardOutput().write(line); }

// "2024/01/31 - 14:05:09" in local time; each thread formats a given second once.
void appendLocalTimestamp(std::string& out, std::chrono::system_clock::time_point t) {
  thread_local std::time_t last = -1;
  thread_local char text[32];
  thread_local size_t len = 0;
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  if (tt != last) {
    std::tm tm{};
    localtime_r(&tt, &tm);
    len = std::strftime(text, sizeof text, "%Y/%m/%d - %H:%M:%S", &tm);
    last = tt;
  }
  out.append(text, len);
}

size_t runeCount(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

void appendPadLeft(std::string& out, std::string_view s, size_t width) {
  size_t n = runeCount(s);
  if (n < width) out.append(width - n, ' ');
  out.append(s);
}

void appendPadRight(std::string& out, std::string_view s, size_t width) {
  size_t n = runeCount(s);
  out.append(s);
  if (n < width) out.append(width - n, ' ');
}

bool isSecretQueryName(std::string_view raw) {
  // Compare the decoded name, so "to%6Ben" is caught as well as "token".
  std::string name = http::decodeQueryComponent(raw);
  for (std::string_view secret : {"token", "access_token", "refresh_token", "device_token"})
    if (name == secret) return true;
  return false;
}

// A random (version 4) UUID in canonical text. The random bytes come from the
// system's generator a kilobyte at a time rather than once per request.
std::string requestUuid() {
  thread_local unsigned char pool[1024];
  thread_local size_t used = sizeof pool;
  if (used + 16 > sizeof pool) {
    if (RAND_bytes(pool, sizeof pool) != 1) return newUuid();
    used = 0;
  }
  unsigned char b[16];
  std::memcpy(b, pool + used, sizeof b);
  std::memset(pool + used, 0, sizeof b);  // each byte serves once
  used += sizeof b;
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(36, '-');
  size_t at = 0;
  for (size_t i = 0; i < sizeof b; ++i) {
    if (at == 8 || at == 13 || at == 18 || at == 23) ++at;
    out[at++] = kHex[b[i] >> 4];
    out[at++] = kHex[b[i] & 0xF];
  }
  return out;
}

// Path prefixes whose next segment is a secret: the guest's photo-upload token and
// the pairing request ID that a device later exchanges for its device token.
constexpr std::string_view kSecretSegmentPrefixes[] = {"/public/upload/", "/api/v1/devices/pair/"};

}  // namespace

http::HandlerFunc InstanceStamp(std::string header, std::string value) {
  return http::NonBlocking([header = std::move(header), value = std::move(value)](http::Context& c) {
    c.res.headers.set(header, value);
    c.next();
  });
}

std::string redactPath(std::string_view full) {
  size_t q = full.find('?');
  std::string_view path = full.substr(0, q);
  std::string out;
  bool done = false;
  for (auto prefix : kSecretSegmentPrefixes) {
    if (startsWith(path, prefix) && path.size() > prefix.size()) {
      std::string_view rest = path.substr(prefix.size());
      size_t slash = rest.find('/');
      out = std::string(prefix) + "REDACTED" + std::string(slash == std::string_view::npos ? "" : rest.substr(slash));
      done = true;
      break;
    }
  }
  if (!done) out = std::string(path);
  if (q == std::string_view::npos) return out;
  out += '?';
  std::string_view query = full.substr(q + 1);
  bool first = true;
  while (true) {
    size_t amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    if (!first) out += '&';
    first = false;
    size_t eq = part.find('=');
    if (eq != std::string_view::npos && isSecretQueryName(part.substr(0, eq))) {
      out.append(part.substr(0, eq + 1));
      out += "REDACTED";
    } else {
      out.append(part);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

std::string formatLogLine(std::chrono::system_clock::time_point when, int status, std::chrono::nanoseconds latency,
                          std::string_view clientIP, std::string_view method, std::string_view pathWithQuery,
                          const std::vector<std::string>& errors) {
  if (latency > std::chrono::minutes(1)) latency = std::chrono::duration_cast<std::chrono::seconds>(latency);
  std::string out;
  out.reserve(96 + pathWithQuery.size());
  out += "[API] ";
  appendLocalTimestamp(out, when);
  out += " | ";
  fmt::format_to(std::back_inserter(out), "{:>3}", status);
  out += " | ";
  appendPadLeft(out, formatDuration(latency), 13);
  out += " | ";
  appendPadLeft(out, clientIP, 15);
  out += " | ";
  appendPadRight(out, method, 7);
  out += ' ';
  out += quote(redactPath(pathWithQuery));
  out += '\n';
  for (size_t i = 0; i < errors.size(); ++i) fmt::format_to(std::back_inserter(out), "Error #{:02d}: {}\n", i + 1, errors[i]);
  return out;
}

http::HandlerFunc RequestLogger(LogSink sink, WallClock clock) {
  if (!sink) sink = writeStdout;
  return http::NonBlocking([sink = std::move(sink), clock = std::move(clock)](http::Context& c) {
    auto start = std::chrono::steady_clock::now();
    std::string path = c.req.path;  // the handler may not change what is logged
    if (!c.req.rawQuery.empty()) path += "?" + c.req.rawQuery;
    c.next();
    auto latency = std::chrono::steady_clock::now() - start;
    auto when = clock ? clock() : std::chrono::system_clock::now();
    sink(formatLogLine(when, c.res.status, latency, c.req.clientIP(), c.req.method, path, c.req.errors));
  });
}

namespace {
bool isJsonType(std::string_view contentType);
constexpr std::string_view kDataOpen = "{\"data\":";
std::string_view dataClose(int status) {
  return status < 400 ? ",\"errors\":null,\"message\":\"\",\"success\":true}"
                      : ",\"errors\":null,\"message\":\"\",\"success\":false}";
}

void wrapInEnvelope(http::Response& res) {
  // Data that json() or jsonData() wrote is wrapped where it lies instead of
  // being copied: lists can be long.
  const auto* shape = res.jsonShape();
  if (shape && shape->kind == http::Response::JsonShape::Kind::Data && !res.body.empty() &&
      isJsonType(res.headers.get("Content-Type"))) {
    const std::string_view close = dataClose(res.status);
    res.body.reserve(res.body.size() + kDataOpen.size() + close.size());
    res.body.insert(0, kDataOpen);
    res.body += close;
    res.headers.set("Content-Type", "application/json; charset=utf-8");
    return;
  }
  if (auto wrapped = envelopeBody(res)) {
    res.body = std::move(*wrapped);
    res.headers.set("Content-Type", "application/json; charset=utf-8");
  }
}

// Drops what the chain had answered but the headers the steps set (CORS, request ID).
void restartAnswer(http::Response& res) {
  http::Headers kept = std::move(res.headers);
  res = http::Response();
  res.headers = std::move(kept);
}
}  // namespace

http::HandlerFunc Recovery(LogSink sink) {
  if (!sink) sink = [](std::string_view l) { log::line(l); };
  return http::NonBlocking([sink = std::move(sink)](http::Context& c) {
    std::string what;
    try {
      c.next();
      return;
    } catch (const Error& e) {
      what = e.what();
      if (e.kind() == ErrorKind::Busy) {
        // Work that would have had to queue too long: the client may try again.
        restartAnswer(c.res);
        c.res.error(503, kServerBusyText);
        wrapInEnvelope(c.res);
        c.abort();
        return;
      }
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
      what = "unknown failure";
    }
    // Never the headers: they carry the caller's token.
    sink(fmt::format("[Recovery] failure recovered: {} {}\n{}\n", c.req.method, quote(redactPath(c.req.path)), what));
    c.req.errors.push_back(what);
    restartAnswer(c.res);
    c.res.status = 500;
    c.res.headers.erase("Content-Type");
    c.abort();
  });
}

namespace {
bool isJsonType(std::string_view contentType) {
  constexpr std::string_view kJson = "application/json";
  if (contentType.size() < kJson.size()) return false;
  for (size_t i = 0; i + kJson.size() <= contentType.size(); ++i) {
    size_t k = 0;
    while (k < kJson.size() && std::tolower(static_cast<unsigned char>(contentType[i + k])) == kJson[k]) ++k;
    if (k == kJson.size()) return true;
  }
  return false;
}

std::string errorEnvelope(std::string_view text) {
  std::string out;
  out.reserve(64 + 2 * text.size());
  out += "{\"data\":{},\"errors\":[";
  appendJsonString(out, text);
  out += "],\"message\":";
  appendJsonString(out, text);
  out += ",\"success\":false}";
  return out;
}

std::string dataEnvelope(int status, std::string_view data) {
  const std::string_view close = dataClose(status);
  std::string out;
  out.reserve(kDataOpen.size() + data.size() + close.size());
  out += kDataOpen;
  out += data;
  out += close;
  return out;
}
}  // namespace

std::optional<std::string> envelopeBody(int status, std::string_view contentType, std::string_view body) {
  if (body.empty()) return std::nullopt;
  if (!isJsonType(contentType)) return std::nullopt;
  nlohmann::json v = nlohmann::json::parse(body, nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  if (v.is_object() && v.contains("success") && v.contains("message") && v.contains("data") && v.contains("errors"))
    return std::nullopt;
  try {
    auto err = v.is_object() ? v.find("error") : v.end();
    if (v.is_object() && err != v.end()) {
      std::string text;
      if (err->is_string()) {
        text = err->get<std::string>();
      } else {
        try {
          text = encodeJson(*err);
        } catch (const std::exception&) {
          text = "unknown error";
        }
      }
      return errorEnvelope(text);
    }
    return dataEnvelope(status, encodeJson(v));
  } catch (const std::exception&) {
    return std::nullopt;  // numbers JSON cannot carry: leave the body as it was
  }
}

std::optional<std::string> envelopeBody(const http::Response& res) {
  const std::string& body = res.body;
  if (body.empty()) return std::nullopt;
  const auto* shape = res.jsonShape();
  if (!shape) return envelopeBody(res.status, res.headers.get("Content-Type"), body);
  // The body is what json() or error() wrote, and reads back to the same bytes:
  // wrap it as it is instead of decoding it.
  if (!isJsonType(res.headers.get("Content-Type"))) return std::nullopt;
  switch (shape->kind) {
    case http::Response::JsonShape::Kind::Envelope: return std::nullopt;
    case http::Response::JsonShape::Kind::Error: return errorEnvelope(shape->errorText);
    case http::Response::JsonShape::Kind::Data: return dataEnvelope(res.status, body);
  }
  return std::nullopt;
}

http::HandlerFunc Envelope() {
  return http::NonBlocking([](http::Context& c) {
    c.next();
    if (c.res.upgrading()) return;
    wrapInEnvelope(c.res);
  });
}

http::HandlerFunc RequestID() {
  return http::NonBlocking([](http::Context& c) {
    std::string id = c.req.headers.get("X-Request-ID");
    if (id.empty()) id = requestUuid();
    c.res.headers.set("X-Request-ID", id);
    c.req.set("requestID", std::move(id));
    c.next();
  });
}

http::HandlerFunc CORS(std::string allowedOrigins) {
  std::vector<std::string> list;
  bool any = allowedOrigins == "*";
  if (!any)
    for (auto& o : split(allowedOrigins, ',')) list.push_back(trim(o));
  return http::NonBlocking([any, list = std::move(list)](http::Context& c) {
    auto& h = c.res.headers;
    bool credentials = false;
    if (any) {
      // Any origin may read answers, but never with the browser's credentials:
      // the API is authorised by bearer tokens, which no other site holds, and
      // echoing every origin with credentials would hand cookie- or
      // certificate-borne access to any page the user visits.
      h.set("Access-Control-Allow-Origin", "*");
    } else {
      // The answer depends on the Origin: caches must keep them apart.
      h.set("Vary", "Origin");
      std::string origin = c.req.headers.get("Origin");
      if (!origin.empty() && std::find(list.begin(), list.end(), origin) != list.end()) {
        h.set("Access-Control-Allow-Origin", origin);
        credentials = true;
      }
    }
    h.set("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
    h.set("Access-Control-Allow-Headers", "Origin, Content-Type, Accept, Authorization, X-Request-ID");
    h.set("Access-Control-Expose-Headers", "X-Request-ID");
    h.set("Access-Control-Max-Age", "86400");
    if (credentials) h.set("Access-Control-Allow-Credentials", "true");
    if (c.req.method == "OPTIONS") {
      c.abortWithStatus(204);
      return;
    }
    c.next();
  });
}

RateLimiter::RateLimiter(int limit, std::chrono::nanoseconds window, Clock clock)
    : limit_(limit), window_(window), clock_(std::move(clock)) {}

RateLimiter::~RateLimiter() {
  if (cleaner_.joinable()) {
    cleaner_.request_stop();
    wake_.notify_all();
    cleaner_.join();
  }
}

std::chrono::steady_clock::time_point RateLimiter::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

bool RateLimiter::allow(const std::string& key) {
  auto t = now();
  std::lock_guard lk(mu_);
  auto it = visitors_.find(key);
  if (it == visitors_.end() || t - it->second.start >= window_) {
    visitors_[key] = Visitor{1, t};
    return true;
  }
  if (it->second.count >= limit_) return false;
  ++it->second.count;
  return true;
}

void RateLimiter::cleanup() {
  auto t = now();
  std::lock_guard lk(mu_);
  std::erase_if(visitors_, [&](const auto& kv) { return t - kv.second.start > window_; });
}

void RateLimiter::startCleanup() {
  cleaner_ = std::jthread([this](std::stop_token stop) {
    std::mutex m;
    std::unique_lock lk(m);
    while (!stop.stop_requested()) {
      wake_.wait_for(lk, stop, window_, [] { return false; });
      if (stop.stop_requested()) break;
      cleanup();
    }
  });
}

size_t RateLimiter::visitors() const {
  std::lock_guard lk(mu_);
  return visitors_.size();
}

namespace {

// An address as bytes; an IPv4-mapped IPv6 address counts as the IPv4 one.
template <typename Net>
std::optional<Net> parseAddress(std::string_view text) {
  std::string s(text);
  Net n{};
  if (inet_pton(AF_INET, s.c_str(), n.bytes) == 1) {
    n.family = AF_INET;
    n.bits = 32;
    return n;
  }
  if (inet_pton(AF_INET6, s.c_str(), n.bytes) != 1) return std::nullopt;
  static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(n.bytes, kMapped, sizeof kMapped) == 0) {
    std::memmove(n.bytes, n.bytes + 12, 4);
    std::memset(n.bytes + 4, 0, 12);
    n.family = AF_INET;
    n.bits = 32;
    return n;
  }
  n.family = AF_INET6;
  n.bits = 128;
  return n;
}

// One hop of X-Forwarded-For as an address: blanks trimmed, "[v6]" and a port
// after an IPv4 address or a bracketed IPv6 address dropped.
std::string hopAddress(std::string_view hop) {
  std::string h = trim(hop);
  if (!h.empty() && h.front() == '[') {
    size_t close = h.find(']');
    return close == std::string::npos ? h : h.substr(1, close - 1);
  }
  size_t colon = h.find(':');
  if (colon != std::string::npos && h.find(':', colon + 1) == std::string::npos) h.erase(colon);
  return h;
}

}  // namespace

TrustedProxies TrustedProxies::parse(std::string_view list) {
  TrustedProxies out;
  for (const auto& raw : split(list, ',')) {
    std::string entry = trim(raw);
    if (entry.empty()) continue;
    auto bad = [&] { return Error("\"" + entry + "\" is not an IP address or CIDR range"); };
    size_t slash = entry.find('/');
    auto net = parseAddress<Net>(entry.substr(0, slash));
    if (!net) throw bad();
    if (slash != std::string::npos) {
      std::string bits = entry.substr(slash + 1);
      int max = net->bits, n = 0;
      if (bits.empty() || bits.size() > 3 || bits.find_first_not_of("0123456789") != std::string::npos) throw bad();
      n = std::stoi(bits);
      // An IPv4-mapped range is written with IPv6 prefix lengths.
      if (net->family == AF_INET && entry.find(':') != std::string::npos) n -= 96;
      if (n < 0 || n > max) throw bad();
      net->bits = n;
    }
    out.nets_.push_back(*net);
  }
  return out;
}

bool TrustedProxies::match(const Net& net, const Net& a) {
  if (net.family != a.family) return false;
  int full = net.bits / 8, rest = net.bits % 8;
  if (std::memcmp(net.bytes, a.bytes, static_cast<size_t>(full)) != 0) return false;
  if (rest == 0) return true;
  unsigned char mask = static_cast<unsigned char>(0xFF << (8 - rest));
  return (net.bytes[full] & mask) == (a.bytes[full] & mask);
}

bool TrustedProxies::contains(std::string_view address) const {
  auto a = parseAddress<Net>(address);
  if (!a) return false;
  for (const auto& n : nets_)
    if (match(n, *a)) return true;
  return false;
}

std::string TrustedProxies::clientOf(std::string_view peer, std::string_view forwardedFor) const {
  std::string client(peer);
  if (!contains(peer)) return client;
  auto hops = split(forwardedFor, ',');
  for (auto it = hops.rbegin(); it != hops.rend(); ++it) {
    if (trim(*it).empty()) continue;  // an empty field
    std::string hop = hopAddress(*it);
    // What a trusted hop passed on is not an address: nothing further left can
    // be believed, so the request counts as that hop's own.
    if (!parseAddress<Net>(hop)) return client;
    client = hop;
    if (!contains(hop)) return client;
  }
  return client;
}

http::HandlerFunc RateLimit(std::shared_ptr<RateLimiter> limiter, std::shared_ptr<const TrustedProxies> proxies) {
  if (proxies && proxies->empty()) proxies.reset();
  return http::NonBlocking([limiter = std::move(limiter), proxies = std::move(proxies)](http::Context& c) {
    // The peer address of the connection: forwarding headers are the client's
    // own words and would let one client spread itself over many keys. Only a
    // trusted proxy's word on whom it forwards for is taken.
    std::string key;
    if (proxies) {
      std::string forwarded;
      for (const auto& [name, value] : c.req.headers.all())
        if (name.size() == 15 && strcasecmp(name.c_str(), "X-Forwarded-For") == 0)
          forwarded += (forwarded.empty() ? "" : ",") + value;
      key = proxies->clientOf(c.req.clientIP(), forwarded);
    }
    if (!limiter->allow(proxies ? key : c.req.clientIP())) {
      c.abortWithError(429, "rate limit exceeded, try again later");
      return;
    }
    c.next();
  });
}

http::HandlerFunc DatabaseGate(std::function<std::optional<std::string>()> problem) {
  return http::NonBlocking([problem = std::move(problem)](http::Context& c) {
    if (problem && c.req.path != "/health") {  // which says why itself
      if (auto why = problem()) {
        c.req.errors.push_back(*why);
        c.abortWithError(503, std::string(kUnavailableText));
        return;
      }
    }
    c.next();
  });
}

namespace {
// Paths a device reaches before it is paired: pairing itself, and the guest's
// identity-card photo upload, whose one-time link is its own credential (the
// guest's phone is never a paired device). The photos under "/uploads" stay gated.
bool openToEveryDevice(const std::string& p) {
  return p == "/health" || p == "/api/v1/devices/pair" || startsWith(p, "/api/v1/devices/pair/") ||
         startsWith(p, "/public/upload/");
}

std::string deviceToken(const http::Request& req) {
  std::string token = req.headers.get("X-Device-Token");
  if (token.empty()) token = req.query("device_token");
  return token;
}
}  // namespace

http::HandlerFunc Guard(std::shared_ptr<const DeviceGate> gate, DeviceAuthenticateFn authenticate,
                        DeviceKnownFn known) {
  // Authenticating a device may reach the database, unless the device was seen
  // moments ago; a refusal without a token never does.
  auto blocks = [gate, known](const http::Request& req) {
    if (!gate || !gate->required || !gate->required(req) || openToEveryDevice(req.path)) return false;
    std::string token = deviceToken(req);
    return !token.empty() && !(known && known(token));
  };
  return http::NonBlocking([gate = std::move(gate), authenticate = std::move(authenticate)](http::Context& c) {
    if (!gate || !gate->required || !gate->required(c.req)) {
      c.next();
      return;
    }
    if (openToEveryDevice(c.req.path)) {
      c.next();
      return;
    }
    std::string token = deviceToken(c.req);
    if (token.empty() || !authenticate) {
      c.abortWithError(403, "device_not_paired");
      return;
    }
    std::string deviceId;
    try {
      deviceId = authenticate(token, c.req.clientIP());
    } catch (const Error& e) {
      if (e.is(ErrDeviceNotPaired)) return c.abortWithError(403, "device_not_paired");
      // The cause (often the database's own words) goes to the log, not the client.
      recordFailure(c, 500, kDeviceCheckFailed, e.what());
      return c.abortWithError(500, kDeviceCheckFailed);
    }
    if (!gate->admit || !gate->admit(c.req, deviceId)) {
      c.abortWithError(403, "device_not_paired");
      return;
    }
    c.next();
  }, std::move(blocks));
}

}  // namespace tovrel::middleware
