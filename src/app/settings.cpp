#include "app/settings.h"

#include "base/duration.h"
#include "base/error.h"
#include "config/settings.h"

namespace tovrel::app {

DBConfig loadDBConfig() {
  DBConfig c{config::get("DATABASE_URL")};
  if (c.url.empty()) throw Error("missing DATABASE_URL env");
  return c;
}

namespace {
std::chrono::nanoseconds ttl(const char* name, const char* fallback) {
  std::string text = config::get(name);
  if (text.empty()) text = fallback;
  std::chrono::nanoseconds d;
  try {
    d = parseDuration(text);
  } catch (const Error& e) {
    throw wrap(std::string("invalid ") + name, e);
  }
  if (d <= std::chrono::nanoseconds::zero()) throw Error(std::string(name) + " must be greater than zero");
  return d;
}
}  // namespace

JWTConfig loadJWTConfig() {
  JWTConfig c;
  c.secret = config::get("JWT_SECRET");
  if (c.secret.empty()) throw Error("missing JWT_SECRET env");
  c.accessTtl = ttl("JWT_ACCESS_TOKEN_TTL", "15m");
  c.refreshTtl = ttl("JWT_REFRESH_TOKEN_TTL", "168h");
  return c;
}

std::string defaultAddr() {
  std::string port = config::get("PORT");
  return ":" + (port.empty() ? std::string("8080") : port);
}

}  // namespace tovrel::app
