// The devices table. Every function runs on the connection it is given.
// Stateless.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db/db.h"
#include "devices/types.h"

namespace tovrel::devices {

class Repository {
 public:
  // A new device approved at approvedAt; answers the row as stored.
  Device insert(db::Conn& c, const Device& d, TimePoint approvedAt);
  // The device holding this token hash, unless it was revoked.
  std::optional<Device> activeByTokenHash(db::Conn& c, const std::string& tokenHash);
  void touch(db::Conn& c, const std::string& id, TimePoint at, const std::string& ip);
  // Marks the device revoked, keeping an earlier revocation's time; false when
  // there is no such device.
  bool revoke(db::Conn& c, const std::string& id, TimePoint at);
  // Every device, revoked ones too, newest first.
  std::vector<Device> list(db::Conn& c);
};

}  // namespace tovrel::devices
