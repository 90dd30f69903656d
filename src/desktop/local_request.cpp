#include "desktop/local_request.h"

#include "base/strings.h"

namespace tovrel::desktop {

namespace {

// The host part of a Host header value ("127.0.0.1:8787", "[::1]:8787", "localhost").
std::string hostPart(std::string_view hostHeader) {
  std::string h = toLower(trim(hostHeader));
  if (!h.empty() && h[0] == '[') {
    auto close = h.find(']');
    return close == std::string::npos ? std::string() : h.substr(1, close - 1);
  }
  auto colon = h.find(':');
  return colon == std::string::npos ? h : h.substr(0, colon);
}

bool loopbackHost(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  // Any 127.x.y.z written as four decimal parts.
  auto parts = split(host, '.');
  if (parts.size() != 4 || parts[0] != "127") return false;
  for (auto& p : parts) {
    if (p.empty() || p.size() > 3) return false;
    for (char c : p)
      if (c < '0' || c > '9') return false;
    if (std::stoi(p) > 255) return false;
  }
  return true;
}

}  // namespace

bool isLocalRequest(const http::Request& req) {
  if (!req.conn || req.conn->listener != 0) return false;  // came over a LAN listener
  // The peer itself must be this computer, whatever the listener is bound to.
  if (!loopbackHost(toLower(req.conn->remoteAddress))) return false;
  std::string host = req.headers.get("Host");
  if (!loopbackHost(hostPart(host))) return false;
  std::string origin = req.headers.get("Origin");
  if (origin.empty()) return true;
  return toLower(origin) == "http://" + toLower(trim(host));
}

}  // namespace tovrel::desktop
