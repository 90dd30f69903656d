// The authenticated caller and the guards that decide who may pass: the bearer
// token guard, the permission guards and the internal-secret guard. The guards
// are stateless and safe to share between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "http/router.h"

namespace tovrel::security {
class TokenManager;
class TokenRevocations;
}

namespace tovrel::middleware {

struct AuthUser {
  uint64_t UserID = 0;
  std::string Email;
  std::set<std::string> Permissions;
  bool PasswordChangeRequired = false;

  bool has(const std::string& code) const { return Permissions.count(code) > 0; }
};

// The caller attached by the token guard, or nullptr.
const AuthUser* GetAuthUser(const http::Request& req);
void SetAuthUser(http::Request& req, AuthUser user);

// Which inventory locations the caller may see: every one, or those listed.
struct LocationScope {
  bool all = false;
  std::vector<std::string> codes;  // upper-case location codes
};
LocationScope GetInventoryLocationCodes(const http::Request& req);

// 401 "missing or invalid authorization header" / "invalid or expired token"; a
// token its user was signed out of since (revocations, when given) counts as expired.
http::HandlerFunc AuthRequired(std::shared_ptr<const security::TokenManager> tokens,
                               std::shared_ptr<const security::TokenRevocations> revocations = nullptr);
// 401 "unauthorized" without a caller, 403 "forbidden" without the permission.
http::HandlerFunc PermissionRequired(std::string code);
http::HandlerFunc PermissionRequiredAny(std::vector<std::string> codes);
// 401 "unauthorized" unless the secret is set and "X-Internal-Secret" equals it.
http::HandlerFunc InternalSecretRequired(std::string secret);

}  // namespace tovrel::middleware
