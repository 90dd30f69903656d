/*
 * Lets a request pass only when its caller may. AuthRequired turns a bearer token into an AuthUser
 * attached to the request; the permission guards and GetInventoryLocationCodes read it back, so
 * AuthRequired has to run earlier in the chain. InternalSecretRequired stands apart and looks only
 * at its own header. A guard either aborts with an error or calls next(), never both.
 */
#include "middleware/auth.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <any>

#include "base/strings.h"
#include "security/revocations.h"
#include "security/token_manager.h"

namespace tovrel::middleware {

namespace {
const std::string kAuthUserKey = "authUser";
}

const AuthUser* GetAuthUser(const http::Request& req) {
  const std::any* v = req.get(kAuthUserKey);
  if (!v) return nullptr;
  // The pointer form yields nullptr instead of throwing on another type, so the type named here
  // must match exactly what SetAuthUser stores, const included.
  auto p = std::any_cast<std::shared_ptr<const AuthUser>>(v);
  return p ? p->get() : nullptr;
}

void SetAuthUser(http::Request& req, AuthUser user) {
  req.set(kAuthUserKey, std::shared_ptr<const AuthUser>(std::make_shared<AuthUser>(std::move(user))));
}

LocationScope GetInventoryLocationCodes(const http::Request& req) {
  LocationScope scope;
  const AuthUser* u = GetAuthUser(req);
  if (!u) return scope;
  // codes stays empty in this case, so readers must look at all first.
  if (u->has("inventory:items:manage")) {
    scope.all = true;
    return scope;
  }
  // For example "inventory:location:bar" yields "BAR", while the bare prefix names no location and
  // is skipped by the size check.
  static const std::string kPrefix = "inventory:location:";
  for (const auto& p : u->Permissions)
    if (startsWith(p, kPrefix) && p.size() > kPrefix.size()) scope.codes.push_back(toUpper(p.substr(kPrefix.size())));
  return scope;
}

http::HandlerFunc AuthRequired(std::shared_ptr<const security::TokenManager> tokens,
                               std::shared_ptr<const security::TokenRevocations> revocations) {
  return http::NonBlocking([tokens = std::move(tokens), revocations = std::move(revocations)](http::Context& c) {
    std::string header = c.req.headers.get("Authorization");
    size_t blank = header.find(' ');
    // The blank is required, so a lone "Bearer" fails here; the case of the scheme does not
    // matter.
    if (blank == std::string::npos || toLower(header.substr(0, blank)) != "bearer") {
      c.abortWithError(401, "missing or invalid authorization header");
      return;
    }
    security::Claims claims;
    const std::string token = header.substr(blank + 1);
    try {
      claims = tokens->Parse(token);
    } catch (const std::exception&) {
      c.abortWithError(401, "invalid or expired token");
      return;
    }
    // Answers with the same text as a failed Parse, so a client cannot tell a revoked token from
    // an expired one.
    if (revocations && !revocations->allows(claims.uid, claims.iat, token)) {
      c.abortWithError(401, "invalid or expired token");
      return;
    }
    AuthUser user;
    user.UserID = claims.uid;
    user.Email = std::move(claims.email);
    for (auto& p : claims.permissions)
      if (!p.empty()) user.Permissions.insert(std::move(p));
    user.PasswordChangeRequired = claims.passwordChangeRequired;
    SetAuthUser(c.req, std::move(user));
    c.next();
  });
}

http::HandlerFunc PermissionRequired(std::string code) { return PermissionRequiredAny({std::move(code)}); }

http::HandlerFunc PermissionRequiredAny(std::vector<std::string> codes) {
  return http::NonBlocking([codes = std::move(codes)](http::Context& c) {
    const AuthUser* u = GetAuthUser(c.req);
    if (!u) {
      c.abortWithError(401, "unauthorized");
      return;
    }
    for (const auto& code : codes) {
      if (u->has(code)) {
        c.next();
        return;
      }
    }
    c.abortWithError(403, "forbidden");
  });
}

http::HandlerFunc InternalSecretRequired(std::string secret) {
  // Compare digests so that neither the contents nor the length of the secret
  // shows in the time taken.
  auto digest = [](const std::string& s) {
    std::string d(SHA256_DIGEST_LENGTH, '\0');
    SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), reinterpret_cast<unsigned char*>(d.data()));
    return d;
  };
  return http::NonBlocking([secret, want = digest(secret), digest](http::Context& c) {
    std::string got = digest(c.req.headers.get("X-Internal-Secret"));
    // An empty header has the same digest as an empty secret, so without the first test an unset
    // secret would let such requests in.
    if (secret.empty() || CRYPTO_memcmp(got.data(), want.data(), want.size()) != 0) {
      c.abortWithError(401, "unauthorized");
      return;
    }
    c.next();
  });
}

}  // namespace tovrel::middleware
