// The API server's settings read from the environment (or the launcher's
// in-process values), with the failure texts that stop the server from starting.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "db/hotel_zone.h"

namespace tovrel::app {

struct DBConfig {
  std::string url;
};
// Throws Error "missing DATABASE_URL env".
DBConfig loadDBConfig();

struct JWTConfig {
  std::string secret;
  std::chrono::nanoseconds accessTtl;
  std::chrono::nanoseconds refreshTtl;
};
// Throws Error "missing JWT_SECRET env", "invalid JWT_ACCESS_TOKEN_TTL: ...",
// "JWT_ACCESS_TOKEN_TTL must be greater than zero" and the same for the refresh TTL.
JWTConfig loadJWTConfig();

struct ObjectStorageConfig {
  std::string accountId, accessKeyId, secretAccessKey, bucket, publicUrl;
};
// Throws Error "R2_ACCOUNT_ID, R2_ACCESS_KEY_ID, R2_SECRET_ACCESS_KEY, and R2_BUCKET
// must all be set" when one of the four is missing.
ObjectStorageConfig loadObjectStorageConfig();

// Requests a client may make per 10 s: fixed when given (> 0), else RATE_LIMIT,
// else 50. Throws Error "invalid RATE_LIMIT: ..." for anything but a whole
// number from 1 to 1000000.
int loadRateLimit(int fixed);

// TRUSTED_PROXIES, the reverse proxies whose X-Forwarded-For names the client
// (empty: none). Throws Error "invalid TRUSTED_PROXIES: ..." naming the bad entry.
std::string loadTrustedProxies();

// Where uploaded files go. The caller's local storage wins; otherwise object
// storage when any of its four required settings is given (all four must then be),
// else the local folder UPLOADS_DIR. With neither, throws Error naming both.
struct FileStorageConfig {
  bool local = false;
  std::string uploadsDir;  // the local folder; also where the logo lives
  ObjectStorageConfig objectStorage;
};
// localStorage and uploadsDir are the caller's Options (empty folder: "uploads").
// Throws "R2 storage config error: ..." wrapped around the object-storage text.
FileStorageConfig loadFileStorageConfig(bool localStorage, const std::string& uploadsDir);

// The listen address when Options.Addr is empty: ":" + PORT, or ":8080".
std::string defaultAddr();

// The hotel's time zone, the one the whole server uses: SCHEDULER_TZ when the
// database knows it, else the computer's (TZ, else /etc/localtime), else UTC.
// log() hears the choice and every source passed over.
std::shared_ptr<const db::HotelZone> loadHotelZone(db::Pool& pool, const std::function<void(const std::string&)>& log);

}  // namespace tovrel::app
