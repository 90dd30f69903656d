/*
 * Reads and writes the devices table for the service, one statement per method on the caller's
 * connection. The statements that answer devices share one column list, and scanDevice reads those
 * columns by position into a Device. Times go in as RFC 3339 text that the SQL casts to
 * timestamptz.
 */
#include "devices/repository.h"

namespace tovrel::devices {

namespace {

// The order is a contract with scanDevice, which reads columns 0 to 9 by number: change both
// together.
#define DEVICE_COLUMNS                                                                                    \
  "id::text, name, platform, token_hash, approved_by, approved_at, last_seen_at, last_ip, revoked_at, " \
  "created_at"
constexpr const char* kInsertDevice =
    "INSERT INTO devices (name, platform, token_hash, approved_by, approved_at, last_ip) "
    "VALUES ($1, $2, $3, $4, $5::timestamptz, $6) RETURNING " DEVICE_COLUMNS;
// A revoked row does not match, so its token looks just like an unknown one.
constexpr const char* kActiveByTokenHash =
    "SELECT " DEVICE_COLUMNS " FROM devices WHERE token_hash = $1 AND revoked_at IS NULL";
constexpr const char* kTouchDevice =
    "UPDATE devices SET last_seen_at = $2::timestamptz, last_ip = $3 WHERE id = $1::uuid";
// COALESCE keeps the first time, yet a repeat still updates the row, so revoke answers true again.
constexpr const char* kRevokeDevice =
    "UPDATE devices SET revoked_at = COALESCE(revoked_at, $2::timestamptz) WHERE id = $1::uuid";
// The ID breaks ties, so devices created at the same instant keep a stable order.
constexpr const char* kListDevices = "SELECT " DEVICE_COLUMNS " FROM devices ORDER BY created_at DESC, id";
#undef DEVICE_COLUMNS

// NULL becomes nullopt before the time is read.
std::optional<std::string> optTime(const db::Row& r, int col) {
  if (r.isNull(col)) return std::nullopt;
  return r.time(col);
}

Device scanDevice(const db::Row& r) {
  Device d;
  d.id = r.get<std::string>(0);
  d.name = r.get<std::string>(1);
  d.platform = r.opt<std::string>(2);
  d.token_hash = r.get<std::string>(3);
  d.approved_by = r.opt<uint64_t>(4);
  d.approved_at = optTime(r, 5);
  d.last_seen_at = optTime(r, 6);
  d.last_ip = r.opt<std::string>(7);
  d.revoked_at = optTime(r, 8);
  d.created_at = r.time(9);
  return d;
}

}  // namespace

Device Repository::insert(db::Conn& c, const Device& d, TimePoint approvedAt) {
  return scanDevice(
      c.exec(kInsertDevice, d.name, d.platform, d.token_hash, d.approved_by, rfc3339(approvedAt), d.last_ip).front());
}

std::optional<Device> Repository::activeByTokenHash(db::Conn& c, const std::string& tokenHash) {
  auto r = c.exec(kActiveByTokenHash, tokenHash);
  if (r.empty()) return std::nullopt;
  return scanDevice(r[0]);
}

void Repository::touch(db::Conn& c, const std::string& id, TimePoint at, const std::string& ip) {
  c.exec(kTouchDevice, id, rfc3339(at), ip);
}

bool Repository::revoke(db::Conn& c, const std::string& id, TimePoint at) {
  return c.exec(kRevokeDevice, id, rfc3339(at)).affected() > 0;
}

std::vector<Device> Repository::list(db::Conn& c) {
  std::vector<Device> out;
  for (auto row : c.exec(kListDevices)) out.push_back(scanDevice(row));
  return out;
}

}  // namespace tovrel::devices
