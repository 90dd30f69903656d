// The devices' records: a paired device (its token's hash never leaves the
// server) and a pairing request, which lives only in memory. Plain values.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"

namespace tovrel::devices {

using TimePoint = std::chrono::system_clock::time_point;

struct Device {
  std::string id;
  std::string name;
  std::optional<std::string> platform;
  std::string token_hash;  // SHA-256 of the token, 64 lower-case hex digits; never in JSON
  std::optional<uint64_t> approved_by;
  std::optional<std::string> approved_at;
  std::optional<std::string> last_seen_at;
  std::optional<std::string> last_ip;
  std::optional<std::string> revoked_at;
  std::string created_at;
};

// Pairing statuses.
inline constexpr const char* kPending = "PENDING";
inline constexpr const char* kApproved = "APPROVED";
inline constexpr const char* kRejected = "REJECTED";
inline constexpr const char* kExpired = "EXPIRED";
inline constexpr const char* kClaimed = "CLAIMED";

struct PairingRequest {
  std::string id;
  std::string code;  // six digits
  std::string device_name;
  std::string platform;
  std::string ip;  // the requester's address
  std::string status;
  uint64_t approved_by = 0;  // the approving user; not sent
  TimePoint created_at;
  TimePoint expires_at;
};

// What a poll of a pairing request answers: the status, and once, when the
// device collects its token, the token and the device.
struct Claim {
  std::string status;
  std::optional<std::string> device_token;
  std::optional<Device> device;
};

void to_json(nlohmann::json& j, const Device& d);
void to_json(nlohmann::json& j, const PairingRequest& r);
void to_json(nlohmann::json& j, const Claim& c);

// RFC 3339 in UTC with the fraction of a second that is not zero
// ("2026-12-18T10:04:30.25Z"), as JSON carries times and PostgreSQL reads them.
std::string rfc3339(TimePoint t);

// Fixed errors.
extern const Sentinel ErrTooManyPending;  // "too many pending pairing requests"

}  // namespace tovrel::devices
