/*
 * Binds the account, role and permission endpoints to the Service: each handler checks the
 * request's form, makes one or no service call and writes JSON. Where a route needs them, the
 * signed-in user and the path IDs are checked first, and these helpers write their own error
 * answer. The rest runs inside answerErrors, so that what the body parser or the service throws
 * meets the texts chosen for that route. Routes wraps the registrars as named entries that share
 * one Handler. No permission key is tested in the handlers, so access rules have to come from the
 * route group or the service.
 */
#include "auth/handler.h"

#include <nlohmann/json.hpp>

#include "base/error_status.h"
#include "base/strings.h"
#include "httpbind/bind.h"
#include "middleware/answer.h"
#include "middleware/auth.h"

namespace tovrel::auth {

using nlohmann::json;
using bind::BindError;
using bind::Body;
using middleware::answerErrors;

namespace {

// The one shape for login, refresh, recovery and password change, so a client can store any of
// these answers in the same way. Pairs that start with a string make nlohmann build an object
// rather than an array.
json sessionJson(const Session& s) {
  return {{"access_token", s.access_token}, {"refresh_token", s.refresh_token}, {"user", briefUser(s.user)}};
}

// Spaces around the address are ignored for the check only; the text is returned as sent, so any
// normalising is left to the service.
std::string requiredEmail(const Body& b) {
  std::string e = b.str("email", true);
  if (!bind::isEmail(trim(e))) throw BindError("email must be a valid e-mail address");
  return e;
}

// Only checks and throws, returning nothing, so the handlers read the field again afterwards. That
// second read can leave out the required flag because a missing value has already been refused
// here.
void checkNewPassword(const Body& b, const char* field = "new_password") {
  std::string p = b.str(field, true);
  if (p.size() < 8) throw BindError(std::string(field) + " must be at least 8 characters");
}

// A path part that must be an unsigned decimal ID.
std::optional<uint64_t> pathId(http::Context& c, const char* name, const char* errorText) {
  auto id = bind::parseId(c.req.param(name));
  // With nullopt the 400 is already written, so the handler must return at once and write nothing
  // more.
  if (!id) c.res.error(400, errorText);
  return id;
}

// On null the 401 is already written and the handler must simply return. It is called before
// answerErrors, so a request without a user is refused before its body is parsed.
const middleware::AuthUser* caller(http::Context& c) {
  auto* u = middleware::GetAuthUser(c.req);
  if (!u) c.res.error(401, "unauthorized");
  return u;
}

}  // namespace

// These paths have no "/auth" part, unlike the other account routes below, so any prefix has to
// come from the group passed in.
void Handler::RegisterPublicRoutes(const http::RouteGroup& g) const {
  // A local copy lets the lambdas capture the service by value; naming svc_ inside them would
  // capture this and tie each route to the Handler's lifetime.
  auto svc = svc_;
  g.POST("/login", [svc](http::Context& c) {
    // The body is parsed inside the callback because Body and its readers report bad input by
    // throwing. The designated initialisers must keep the order in which the struct declares its
    // fields, or C++20 rejects them.
    answerErrors(c, {.credentials = "invalid credentials", .internal = "failed to log in"}, [&] {
      Body b(c.req.body);
      // Read in statements of their own, since C++ does not fix the order in which call arguments
      // are evaluated. With both fields missing, the error is therefore always about the email.
      std::string email = requiredEmail(b);
      std::string password = b.str("password", true);
      c.res.json(200, sessionJson(svc->Login(email, password)));
    });
  });
  g.POST("/refresh", [svc](http::Context& c) {
    answerErrors(c, {.credentials = "invalid or expired refresh token", .internal = "failed to refresh session"}, [&] {
      Body b(c.req.body);
      c.res.json(200, sessionJson(svc->RefreshAccessToken(b.str("refresh_token", true))));
    });
  });
  g.POST("/logout", [svc](http::Context& c) {
    answerErrors(c, {.internal = "failed to log out"}, [&] {
      Body b(c.req.body);
      svc->Logout(b.str("refresh_token", true));
      c.res.json(200, {{"status", "logged out"}});
    });
  });
  g.POST("/password-reset/request", [svc](http::Context& c) {
    answerErrors(c, {.internal = "failed to request a password reset"}, [&] {
      Body b(c.req.body);
      // No result is read from this call, and the success answer has one conditional wording, so
      // it does not tell the client whether the email belongs to an account.
      svc->RequestPasswordResetLater(requiredEmail(b));
      c.res.json(200, {{"status", "if the account exists, a password reset token has been sent"}});
    });
  });
  g.POST("/password-reset/confirm", [svc](http::Context& c) {
    answerErrors(c, {.credentials = "invalid or expired reset token", .internal = "failed to reset password"}, [&] {
      Body b(c.req.body);
      std::string token = b.str("token", true);
      // The length is checked before confirm_password is read, so a short password is reported
      // first even if the confirmation is missing or different.
      checkNewPassword(b);
      std::string confirm = b.str("confirm_password", true);
      std::string next = b.str("new_password");
      // Compared before the service is called, so a typing mistake does not put the reset token to
      // use.
      if (next != confirm) return c.res.error(400, "passwords do not match");
      try {
        svc->ConfirmPasswordReset(token, next, b.optStr("email"));
      } catch (const Error& e) {
        // Caught here because this one error needs status 429; anything else is thrown on to
        // answerErrors, which holds the texts for this route.
        if (e.is(kTooManyResetCodes)) return c.res.error(429, e.what());
        throw;
      }
      c.res.json(200, {{"status", "password reset successful"}});
    });
  });
}

void Handler::RegisterRecoverRoute(const http::RouteGroup& api) const {
  auto svc = svc_;
  api.POST("/auth/recover", [svc](http::Context& c) {
    answerErrors(c, {.credentials = "email or recovery key is wrong",
                     .internal = "failed to recover the account"}, [&] {
      Body b(c.req.body);
      // This handler checks only that the three fields are present and passes them on as sent,
      // without requiredEmail or checkNewPassword.
      std::string email = b.str("email", true);
      std::string key = b.str("recovery_key", true);
      std::string next = b.str("new_password", true);
      auto r = svc->RecoverWithKey(email, key, next);
      json out = sessionJson(r.session);
      // Added to the session object, so one answer both signs the user in and delivers the key
      // that RecoverWithKey returned.
      out["recovery_key"] = r.recovery_key;
      c.res.json(200, out);
    });
  });
}

void Handler::RegisterSelfRoutes(const http::RouteGroup& g) const {
  auto svc = svc_;
  g.GET("/auth/me", [svc](http::Context& c) {
    auto* u = caller(c);
    if (!u) return;
    answerErrors(c, {.notFound = "user not found", .internal = "failed to load user"},
                 [&] { c.res.json(200, svc->GetUser(u->UserID)); });
  });
  g.POST("/auth/change-password", [svc](http::Context& c) {
    auto* u = caller(c);
    if (!u) return;
    answerErrors(c, {.credentials = "invalid current password", .internal = "failed to change password"}, [&] {
      Body b(c.req.body);
      std::string current = b.str("current_password", true);
      checkNewPassword(b);
      std::string confirm = b.str("confirm_password", true);
      std::string next = b.str("new_password");
      if (next != confirm) return c.res.error(400, "passwords do not match");
      try {
        // The answer carries the session returned by the change, in the login format, so the
        // client can replace the tokens it holds.
        c.res.json(200, sessionJson(svc->ChangePassword(u->UserID, current, next)));
      } catch (const Error& e) {
        // The caller's account is gone although the token still holds: this
        // route has always answered that as a request it cannot carry out.
        if (e.kind() == ErrorKind::NotFound) return c.res.error(400, "not found");
        throw;
      }
    });
  });
}

void Handler::RegisterRecoveryKeyRoute(const http::RouteGroup& g) const {
  auto svc = svc_;
  g.POST("/auth/recovery-key", [svc](http::Context& c) {
    auto* u = caller(c);
    if (!u) return;
    // The user ID comes from the authenticated request, not from the body or path, so a caller can
    // have a key issued only for their own account.
    answerErrors(c, {.internal = "failed to issue a recovery key"},
                 [&] { c.res.json(200, {{"recovery_key", svc->IssueRecoveryKey(u->UserID)}}); });
  });
}

void Handler::RegisterReadRoutes(const http::RouteGroup& g) const {
  auto svc = svc_;
  g.GET("/roles", [svc](http::Context& c) {
    answerErrors(c, {.internal = "failed to list roles"}, [&] {
      auto roles = svc->ListRoles();
      // The count is the length of the list just fetched, not a separate query, so the two cannot
      // disagree. The users and permissions lists below work alike.
      c.res.json(200, {{"roles", roles}, {"count", roles.size()}});
    });
  });
  g.GET("/users", [svc](http::Context& c) {
    answerErrors(c, {.internal = "failed to list users"}, [&] {
      auto users = svc->ListUsers();
      c.res.json(200, {{"users", users}, {"count", users.size()}});
    });
  });
  g.GET("/permissions", [svc](http::Context& c) {
    answerErrors(c, {.internal = "failed to list permissions"}, [&] {
      auto perms = svc->ListPermissions();
      c.res.json(200, {{"permissions", perms}, {"count", perms.size()}});
    });
  });
}

void Handler::RegisterPermissionRoutes(const http::RouteGroup& g) const {
  auto svc = svc_;
  g.POST("/permissions", [svc](http::Context& c) {
    answerErrors(c, {.conflict = "permission already exists", .internal = "failed to create permission"}, [&] {
      Body b(c.req.body);
      // The required key is read before the call, so its absence is reported ahead of a problem
      // with the optional description.
      std::string key = b.str("key", true);
      c.res.json(201, svc->CreatePermission(key, b.str("description")));
    });
  });
}

void Handler::RegisterRoleRoutes(const http::RouteGroup& g) const {
  auto svc = svc_;
  g.POST("/roles", [svc](http::Context& c) {
    auto* u = caller(c);
    if (!u) return;
    answerErrors(c, {.conflict = "role already exists", .internal = "failed to create role"}, [&] {
      Body b(c.req.body);
      std::string name = b.str("name", true);
      // The caller's ID goes along with the requested keys, so the service knows who is granting
      // them.
      c.res.json(201, svc->CreateRole(name, b.str("description"), u->UserID, b.strings("permission_keys")));
    });
  });
  g.PUT("/roles/:id", [svc](http::Context& c) {
    auto* u = caller(c);
    if (!u) return;
    // Checks run in the order caller, path, body: a request with no user and a bad ID gets 401,
    // and a bad ID gets 400 without the body being looked at.
    auto id = pathId(c, "id", "invalid role id");
    if (!id) return;
    // Conflicts: a name another role holds, the last administrator's rights.
    answerErrors(c, {.notFound = "role not found", .conflictDetail = true, .internal = "failed to update role"}, [&] {
      Body b(c.req.body);
      std::string name = b.str("name", true);
      svc->UpdateRole(*id, name, b.str("description"), b.strings("permission_keys"), u->UserID);
      c.res.json(200, {{"status", "updated"}});
    });
  });
  g.DELETE("/roles/:id", [svc](http::Context& c) {
    auto id = pathId(c, "id", "invalid role id");
    if (!id) return;
    answerErrors(c, {.notFound = "role not found", .conflictDetail = true, .internal = "failed to delete role"}, [&] {
      svc->DeleteRole(*id);
      c.res.json(200, {{"status", "deleted"}});
    });
  });
}

void Handler::RegisterUserRoutes(const http::RouteGroup& g) const {
  auto svc = svc_;
  g.POST("/users/onboard", [svc](http::Context& c) {
    auto* u = caller(c);
    if (!u) return;
    answerErrors(c, {.notFound = "one or more roles not found", .conflict = "user already exists",
                     .internal = "failed to onboard user"}, [&] {
      Body b(c.req.body);
      std::string email = requiredEmail(b);
      std::string name = b.str("name", true);
      auto roles = b.ids("role_ids", true);
      auto r = svc->OnboardUser(email, name, b.str("phone"), roles, u->UserID);
      // The temporary password is part of this answer, so the client has to show it or pass it on
      // to the new user.
      c.res.json(201, {{"user", r.user}, {"temp_password", r.temp_password}});
    });
  });
  g.PUT("/users/:id", [svc](http::Context& c) {
    auto id = pathId(c, "id", "invalid user id");
    if (!id) return;
    answerErrors(c, {.notFound = "user not found", .internal = "failed to update user"}, [&] {
      Body b(c.req.body);
      std::string name = b.str("name", true);
      svc->UpdateUser(*id, name, b.str("phone"));
      c.res.json(200, {{"status", "updated"}});
    });
  });
  g.DELETE("/users/:id", [svc](http::Context& c) {
    auto* by = caller(c);
    if (!by) return;
    auto id = pathId(c, "id", "invalid user id");
    if (!id) return;
    answerErrors(c, {.notFound = "user not found", .conflictDetail = true, .internal = "failed to delete user"}, [&] {
      // Both IDs are passed, the account to delete and the one asking, so the service can tell
      // when they are the same.
      svc->DeleteUser(*id, by->UserID);
      c.res.json(200, {{"status", "deleted"}});
    });
  });
}

void Handler::RegisterUserRoleRoutes(const http::RouteGroup& g) const {
  auto svc = svc_;
  // Reads both path IDs for the two routes below. It stops at the first bad one, so with
  // "/users/x/roles/y" only "invalid user id" is answered and the response is written once. It
  // captures nothing, so each handler can hold its own copy.
  auto ids = [](http::Context& c) -> std::optional<std::pair<uint64_t, uint64_t>> {
    auto user = pathId(c, "id", "invalid user id");
    if (!user) return std::nullopt;
    auto role = pathId(c, "roleId", "invalid role id");
    if (!role) return std::nullopt;
    return std::make_pair(*user, *role);
  };
  g.POST("/users/:id/roles/:roleId", [svc, ids](http::Context& c) {
    auto* u = caller(c);
    if (!u) return;
    auto p = ids(c);
    if (!p) return;
    answerErrors(c, {.notFound = "user or role not found", .internal = "failed to assign role"}, [&] {
      svc->AssignRoleToUser(p->first, p->second, u->UserID);
      c.res.json(200, {{"status", "assigned"}});
    });
  });
  g.DELETE("/users/:id/roles/:roleId", [svc, ids](http::Context& c) {
    auto p = ids(c);
    if (!p) return;
    answerErrors(c, {.notFound = "user or role not found", .conflictDetail = true,
                     .internal = "failed to remove role"}, [&] {
      svc->RemoveRoleFromUser(p->first, p->second);
      c.res.json(200, {{"status", "removed"}});
    });
  });
}

// Gives each registrar its own name, so that the routes can be attached group by group, each with
// the middleware its group carries.
http::ModuleRoutes Routes(std::shared_ptr<Service> service) {
  auto h = std::make_shared<const Handler>(std::move(service));
  // Turns a member function pointer into a plain callback on a group. The callback holds h, so the
  // Handler lives as long as any of the returned entries, even after Routes has returned. The call
  // is spelled (*h).*add because shared_ptr has no ->* operator.
  auto on = [h](void (Handler::*add)(const http::RouteGroup&) const) {
    return [h, add](const http::RouteGroup& g) { ((*h).*add)(g); };
  };
  return http::ModuleRoutes{"identity"}
      .on("identity.public", on(&Handler::RegisterPublicRoutes))
      .on("identity.recover", on(&Handler::RegisterRecoverRoute))
      .on("identity.self", on(&Handler::RegisterSelfRoutes))
      .on("identity.recovery-key", on(&Handler::RegisterRecoveryKeyRoute))
      .on("identity.read", on(&Handler::RegisterReadRoutes))
      .on("identity.permissions", on(&Handler::RegisterPermissionRoutes))
      .on("identity.roles", on(&Handler::RegisterRoleRoutes))
      .on("identity.users", on(&Handler::RegisterUserRoutes))
      .on("identity.user-roles", on(&Handler::RegisterUserRoleRoutes));
}

}  // namespace tovrel::auth
