/*
 * Reads the server's settings through config::get and checks them at load time, so that a bad
 * value raises an Error naming its variable instead of failing later in use. An empty value is
 * taken as unset, which leads to a default, another source or a refusal, depending on the setting.
 * loadFileStorageConfig builds on loadObjectStorageConfig, and loadHotelZone is the one loader
 * that needs a database connection.
 */
#include "app/settings.h"

#include "base/duration.h"
#include "base/error.h"
#include "base/strings.h"
#include "config/settings.h"
#include "middleware/pipeline.h"

namespace tovrel::app {

DBConfig loadDBConfig() {
  DBConfig c{config::get("DATABASE_URL")};
  if (c.url.empty()) throw Error("missing DATABASE_URL env");
  return c;
}

ObjectStorageConfig loadObjectStorageConfig() {
  ObjectStorageConfig c{config::get("R2_ACCOUNT_ID"), config::get("R2_ACCESS_KEY_ID"),
                        config::get("R2_SECRET_ACCESS_KEY"), config::get("R2_BUCKET"), config::get("R2_PUBLIC_URL")};
  // The public URL is not part of the check, so it may stay empty.
  if (c.accountId.empty() || c.accessKeyId.empty() || c.secretAccessKey.empty() || c.bucket.empty())
    throw Error("R2_ACCOUNT_ID, R2_ACCESS_KEY_ID, R2_SECRET_ACCESS_KEY, and R2_BUCKET must all be set");
  return c;
}

FileStorageConfig loadFileStorageConfig(bool localStorage, const std::string& uploadsDir) {
  FileStorageConfig c;
  c.uploadsDir = uploadsDir.empty() ? "uploads" : uploadsDir;
  if (localStorage) {
    c.local = true;
    return c;
  }
  // One of the four is enough to choose object storage, so a half-filled set ends in an error
  // rather than quietly sending uploads to a local folder.
  const bool objectStorageGiven = !config::get("R2_ACCOUNT_ID").empty() || !config::get("R2_ACCESS_KEY_ID").empty() ||
                                  !config::get("R2_SECRET_ACCESS_KEY").empty() || !config::get("R2_BUCKET").empty();
  const std::string localFolder = config::get("UPLOADS_DIR");
  if (!objectStorageGiven && !localFolder.empty()) {
    c.local = true;
    // A folder given by the caller takes precedence; UPLOADS_DIR then only selects local storage.
    if (uploadsDir.empty()) c.uploadsDir = localFolder;
    return c;
  }
  try {
    c.objectStorage = loadObjectStorageConfig();
  } catch (const Error& e) {
    if (objectStorageGiven) throw wrap("R2 storage config error", e);
    throw Error(std::string("R2 storage config error: ") + e.what() +
                " (or set UPLOADS_DIR to keep uploads in a folder on this computer)");
  }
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
  // A token with such a lifetime would already be expired when issued.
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

int loadRateLimit(int fixed) {
  if (fixed > 0) return fixed;
  const std::string text = trim(config::get("RATE_LIMIT"));
  if (text.empty()) return 50;
  // Seven characters are enough for the upper limit, 1000000, and keep std::stol from overflowing.
  // Text with other characters, such as "-5" or "1e3", becomes 0 and so ends in the range error
  // below.
  const bool digits = text.size() <= 7 && text.find_first_not_of("0123456789") == std::string::npos;
  const long n = digits ? std::stol(text) : 0;
  if (n < 1 || n > 1000000)
    throw Error("invalid RATE_LIMIT: \"" + text + "\" is not a whole number of requests per 10 seconds from 1 to 1000000");
  return static_cast<int>(n);
}

std::string loadTrustedProxies() {
  std::string list = config::get("TRUSTED_PROXIES");
  try {
    // Parsed only to reject a bad entry at startup; the result is dropped and the text itself is
    // returned.
    middleware::TrustedProxies::parse(list);
  } catch (const Error& e) {
    throw wrap("invalid TRUSTED_PROXIES", e);
  }
  return list;
}

std::string defaultAddr() {
  std::string port = config::get("PORT");
  return ":" + (port.empty() ? std::string("8080") : port);
}

std::shared_ptr<const db::HotelZone> loadHotelZone(db::Pool& pool, const std::function<void(const std::string&)>& log) {
  db::ZoneSources from;
  from.configured = config::get("SCHEDULER_TZ");
  from.tz = config::get("TZ");
  auto lease = pool.acquire();
  std::string name = db::resolveHotelZone(*lease, from, [&](const std::string& why) { log("🕒 " + why); });
  log("🕒 Hotel time zone: " + name);
  return std::make_shared<const db::HotelZone>(name);
}

}  // namespace tovrel::app
