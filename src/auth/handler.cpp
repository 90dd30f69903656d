#include "auth/handler.h"

#include <nlohmann/json.hpp>

#include "auth/password.h"
#include "base/strings.h"
#include "httpbind/bind.h"
#include "middleware/auth.h"

namespace tovrel::auth {

using nlohmann::json;
using bind::BindError;
using bind::Body;

namespace {

// Runs a handler body; input that does not bind answers 400 with its text, and
// anything unexpected 500 with the error's text.
template <typename F>
void guarded(http::Context& c, F&& f) {
  try {
    f();
  } catch (const BindError& e) {
    c.res.error(400, e.what());
  } catch (const Error& e) {
    c.res.error(500, e.what());
  }
}

json sessionJson(const Session& s) {
  return {{"access_token", s.access_token}, {"refresh_token", s.refresh_token}, {"user", briefUser(s.user)}};
}

std::string requiredEmail(const Body& b) {
  std::string e = b.str("email", true);
  if (!bind::isEmail(trim(e))) throw BindError("email must be a valid e-mail address");
  return e;
}

void checkNewPassword(const Body& b, const char* field = "new_password") {
  std::string p = b.str(field, true);
  if (p.size() < 8) throw BindError(std::string(field) + " must be at least 8 characters");
}

// A path part that must be an unsigned decimal ID.
std::optional<uint64_t> pathId(http::Context& c, const char* name, const char* errorText) {
  auto id = bind::parseId(c.req.param(name));
  if (!id) c.res.error(400, errorText);
  return id;
}

const middleware::AuthUser* caller(http::Context& c) {
  auto* u = middleware::GetAuthUser(c.req);
  if (!u) c.res.error(401, "unauthorized");
  return u;
}

}  // namespace

void Handler::RegisterPublicRoutes(const http::RouteGroup& g) const {
  auto svc = svc_;
  g.POST("/login", [svc](http::Context& c) {
    guarded(c, [&] {
      Body b(c.req.body);
      std::string email = requiredEmail(b);
      std::string password = b.str("password", true);
      // A log-in flood is refused here, before it costs a database query.
      refuseWhenPasswordQueueFull();
      try {
        c.res.json(200, sessionJson(svc->Login(email, password)));
      } catch (const Error& e) {
        if (e.kind() == ErrorKind::InvalidCredentials) return c.res.error(401, "invalid credentials");
        throw;
      }
    });
  });
  g.POST("/refresh", [svc](http::Context& c) {
    guarded(c, [&] {
      Body b(c.req.body);
      std::string token = b.str("refresh_token", true);
      try {
        c.res.json(200, sessionJson(svc->RefreshAccessToken(token)));
      } catch (const Error& e) {
        if (e.kind() == ErrorKind::InvalidCredentials) return c.res.error(401, "invalid or expired refresh token");
        throw;
      }
    });
  });
  g.POST("/logout", [svc](http::Context& c) {
    guarded(c, [&] {
      Body b(c.req.body);
      svc->Logout(b.str("refresh_token", true));
      c.res.json(200, {{"status", "logged out"}});
    });
  });
  g.POST("/password-reset/request", [svc](http::Context& c) {
    guarded(c, [&] {
      Body b(c.req.body);
      std::string email = requiredEmail(b);
      try {
        svc->RequestPasswordReset(email);
      } catch (const Error& e) {
        return c.res.error(400, e.what());
      }
      c.res.json(200, {{"status", "if the account exists, a password reset token has been sent"}});
    });
  });
  g.POST("/password-reset/confirm", [svc](http::Context& c) {
    guarded(c, [&] {
      Body b(c.req.body);
      std::string token = b.str("token", true);
      checkNewPassword(b);
      std::string confirm = b.str("confirm_password", true);
      std::string next = b.str("new_password");
      if (next != confirm) return c.res.error(400, "passwords do not match");
      try {
        svc->ConfirmPasswordReset(token, next);
      } catch (const Error& e) {
        if (e.kind() == ErrorKind::InvalidCredentials) return c.res.error(401, "invalid or expired reset token");
        return c.res.error(400, e.what());
      }
      c.res.json(200, {{"status", "password reset successful"}});
    });
  });
}

void Handler::RegisterRecoverRoute(const http::RouteGroup& api) const {
  auto svc = svc_;
  api.POST("/auth/recover", [svc](http::Context& c) {
    guarded(c, [&] {
      Body b(c.req.body);
      std::string email = b.str("email", true);
      std::string key = b.str("recovery_key", true);
      std::string next = b.str("new_password", true);
      try {
        auto r = svc->RecoverWithKey(email, key, next);
        json out = sessionJson(r.session);
        out["recovery_key"] = r.recovery_key;
        c.res.json(200, out);
      } catch (const Error& e) {
        if (e.kind() == ErrorKind::InvalidCredentials) return c.res.error(401, "email or recovery key is wrong");
        if (e.kind() == ErrorKind::InvalidInput) return c.res.error(400, e.what());
        throw;
      }
    });
  });
}

void Handler::RegisterSelfRoutes(const http::RouteGroup& g) const {
  auto svc = svc_;
  g.GET("/auth/me", [svc](http::Context& c) {
    auto* u = caller(c);
    if (!u) return;
    guarded(c, [&] {
      try {
        c.res.json(200, svc->GetUser(u->UserID));
      } catch (const Error& e) {
        if (e.kind() == ErrorKind::NotFound) return c.res.error(404, "user not found");
        throw;
      }
    });
  });
  g.POST("/auth/change-password", [svc](http::Context& c) {
    auto* u = caller(c);
    if (!u) return;
    guarded(c, [&] {
      Body b(c.req.body);
      std::string current = b.str("current_password", true);
      checkNewPassword(b);
      std::string confirm = b.str("confirm_password", true);
      std::string next = b.str("new_password");
      if (next != confirm) return c.res.error(400, "passwords do not match");
      try {
        c.res.json(200, sessionJson(svc->ChangePassword(u->UserID, current, next)));
      } catch (const Error& e) {
        if (e.kind() == ErrorKind::InvalidCredentials) return c.res.error(401, "invalid current password");
        return c.res.error(400, e.what());
      }
    });
  });
}

void Handler::RegisterRecoveryKeyRoute(const http::RouteGroup& g) const {
  auto svc = svc_;
  g.POST("/auth/recovery-key", [svc](http::Context& c) {
    auto* u = caller(c);
    if (!u) return;
    guarded(c, [&] { c.res.json(200, {{"recovery_key", svc->IssueRecoveryKey(u->UserID)}}); });
  });
}

void Handler::RegisterReadRoutes(const http::RouteGroup& g) const {
  auto svc = svc_;
  g.GET("/roles", [svc](http::Context& c) {
    guarded(c, [&] {
      auto roles = svc->ListRoles();
      c.res.json(200, {{"roles", roles}, {"count", roles.size()}});
    });
  });
  g.GET("/users", [svc](http::Context& c) {
    guarded(c, [&] {
      auto users = svc->ListUsers();
      c.res.json(200, {{"users", users}, {"count", users.size()}});
    });
  });
  g.GET("/permissions", [svc](http::Context& c) {
    guarded(c, [&] {
      auto perms = svc->ListPermissions();
      c.res.json(200, {{"permissions", perms}, {"count", perms.size()}});
    });
  });
}

void Handler::RegisterPermissionRoutes(const http::RouteGroup& g) const {
  auto svc = svc_;
  g.POST("/permissions", [svc](http::Context& c) {
    guarded(c, [&] {
      Body b(c.req.body);
      std::string key = b.str("key", true);
      try {
        c.res.json(201, svc->CreatePermission(key, b.str("description")));
      } catch (const Error& e) {
        if (e.kind() == ErrorKind::Conflict) return c.res.error(409, "permission already exists");
        return c.res.error(400, e.what());
      }
    });
  });
}

void Handler::RegisterRoleRoutes(const http::RouteGroup& g) const {
  auto svc = svc_;
  g.POST("/roles", [svc](http::Context& c) {
    auto* u = caller(c);
    if (!u) return;
    guarded(c, [&] {
      Body b(c.req.body);
      std::string name = b.str("name", true);
      try {
        c.res.json(201, svc->CreateRole(name, b.str("description"), u->UserID, b.strings("permission_keys")));
      } catch (const Error& e) {
        if (e.kind() == ErrorKind::Conflict) return c.res.error(409, "role already exists");
        return c.res.error(400, e.what());
      }
    });
  });
  g.PUT("/roles/:id", [svc](http::Context& c) {
    auto id = pathId(c, "id", "invalid role id");
    if (!id) return;
    guarded(c, [&] {
      Body b(c.req.body);
      std::string name = b.str("name", true);
      try {
        svc->UpdateRole(*id, name, b.str("description"), b.strings("permission_keys"));
      } catch (const Error& e) {
        if (e.kind() == ErrorKind::NotFound) return c.res.error(404, "role not found");
        return c.res.error(400, e.what());
      }
      c.res.json(200, {{"status", "updated"}});
    });
  });
  g.DELETE("/roles/:id", [svc](http::Context& c) {
    auto id = pathId(c, "id", "invalid role id");
    if (!id) return;
    guarded(c, [&] {
      try {
        svc->DeleteRole(*id);
      } catch (const Error& e) {
        if (e.kind() == ErrorKind::NotFound) return c.res.error(404, "role not found");
        if (e.kind() == ErrorKind::InvalidInput) return c.res.error(400, e.what());
        throw;
      }
      c.res.json(200, {{"status", "deleted"}});
    });
  });
}

void Handler::RegisterUserRoutes(const http::RouteGroup& g) const {
  auto svc = svc_;
  g.POST("/users/onboard", [svc](http::Context& c) {
    if (!caller(c)) return;
    guarded(c, [&] {
      Body b(c.req.body);
      std::string email = requiredEmail(b);
      std::string name = b.str("name", true);
      auto roles = b.ids("role_ids", true);
      try {
        auto r = svc->OnboardUser(email, name, b.str("phone"), roles);
        c.res.json(201, {{"user", r.user}, {"temp_password", r.temp_password}});
      } catch (const Error& e) {
        if (e.kind() == ErrorKind::Conflict) return c.res.error(409, "user already exists");
        if (e.kind() == ErrorKind::NotFound) return c.res.error(404, "one or more roles not found");
        return c.res.error(400, e.what());
      }
    });
  });
  g.PUT("/users/:id", [svc](http::Context& c) {
    auto id = pathId(c, "id", "invalid user id");
    if (!id) return;
    guarded(c, [&] {
      Body b(c.req.body);
      std::string name = b.str("name", true);
      try {
        svc->UpdateUser(*id, name, b.str("phone"));
      } catch (const Error& e) {
        if (e.kind() == ErrorKind::NotFound) return c.res.error(404, "user not found");
        return c.res.error(400, e.what());
      }
      c.res.json(200, {{"status", "updated"}});
    });
  });
  g.DELETE("/users/:id", [svc](http::Context& c) {
    auto id = pathId(c, "id", "invalid user id");
    if (!id) return;
    guarded(c, [&] {
      try {
        svc->DeleteUser(*id);
      } catch (const Error& e) {
        if (e.kind() == ErrorKind::NotFound) return c.res.error(404, "user not found");
        throw;
      }
      c.res.json(200, {{"status", "deleted"}});
    });
  });
}

void Handler::RegisterUserRoleRoutes(const http::RouteGroup& g) const {
  auto svc = svc_;
  auto ids = [](http::Context& c) -> std::optional<std::pair<uint64_t, uint64_t>> {
    auto user = pathId(c, "id", "invalid user id");
    if (!user) return std::nullopt;
    auto role = pathId(c, "roleId", "invalid role id");
    if (!role) return std::nullopt;
    return std::make_pair(*user, *role);
  };
  g.POST("/users/:id/roles/:roleId", [svc, ids](http::Context& c) {
    auto p = ids(c);
    if (!p) return;
    guarded(c, [&] {
      try {
        svc->AssignRoleToUser(p->first, p->second);
      } catch (const Error& e) {
        if (e.kind() == ErrorKind::NotFound) return c.res.error(404, "user or role not found");
        return c.res.error(400, e.what());
      }
      c.res.json(200, {{"status", "assigned"}});
    });
  });
  g.DELETE("/users/:id/roles/:roleId", [svc, ids](http::Context& c) {
    auto p = ids(c);
    if (!p) return;
    guarded(c, [&] {
      try {
        svc->RemoveRoleFromUser(p->first, p->second);
      } catch (const Error& e) {
        if (e.kind() == ErrorKind::NotFound) return c.res.error(404, "user or role not found");
        if (e.kind() == ErrorKind::NoRole) return c.res.error(422, "user must have at least one role");
        throw;
      }
      c.res.json(200, {{"status", "removed"}});
    });
  });
}

}  // namespace tovrel::auth
