// Access tokens: short-lived JSON Web Tokens signed with HMAC-SHA256 that carry
// the caller's ID, e-mail, permission codes and password-change flag. The server
// keeps no state for them. A TokenManager is read-only after construction and is
// shared by every request thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tovrel::security {

struct Claims {
  uint64_t uid = 0;
  std::string email;
  std::vector<std::string> permissions;
  bool passwordChangeRequired = false;
  int64_t exp = 0;
  int64_t nbf = 0;
  int64_t iat = 0;
};

// Drops empty codes and duplicates and sorts the rest in ascending byte order.
std::vector<std::string> normalizePermissions(std::vector<std::string> permissions);

class TokenManager {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // secret: the signing key's bytes; accessTtl must be above zero.
  TokenManager(std::string secret, std::chrono::nanoseconds accessTtl, Clock clock = {});

  std::string Generate(uint64_t userId, const std::string& email, bool passwordChangeRequired,
                       std::vector<std::string> permissions) const;

  // The claims of a valid token. Throws Error: "unexpected signing method: <alg>"
  // for any algorithm other than HS256, "token is expired" / "token is not valid
  // yet" on the time checks, "invalid token" for anything else that is wrong.
  Claims Parse(const std::string& token) const;

  std::chrono::nanoseconds accessTtl() const { return ttl_; }

 private:
  struct Verified {
    Claims claims;
    bool hasExp = false, hasNbf = false;
  };
  // Checks the signature and decodes the claims; the time checks are Parse's.
  Verified verify(const std::string& token) const;
  std::string sign(std::string_view signingInput) const;
  std::chrono::system_clock::time_point now() const;

  std::string secret_;
  uint64_t id_;  // unique per manager made in this process: keys the verified-token cache
  // An HMAC-SHA256 context keyed with the secret, copied for each signature: keying
  // and looking the algorithm up once saves most of the cost of a verification.
  std::shared_ptr<void> macTemplate_;
  std::chrono::nanoseconds ttl_;
  Clock clock_;
};

}  // namespace tovrel::security
