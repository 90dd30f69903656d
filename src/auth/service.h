// The rules of identity and access: users, roles, the permission catalogue, log-in
// and refresh, password reset, recovery keys and the bootstrap accounts. Shared by
// all requests; holds no request state, so it is safe for concurrent use.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "auth/repository.h"
#include "auth/types.h"
#include "db/db.h"

namespace tovrel::auth {

// Signs an access token: (user ID, e-mail, password-change flag, permission keys).
using GenerateAccessTokenFn =
    std::function<std::string(uint64_t, const std::string&, bool, const std::vector<std::string>&)>;
// Sends the temporary password of a new account (e-mail, phone, password).
using SendTemporaryPasswordFn = std::function<void(const std::string&, const std::string&, const std::string&)>;
// Sends a password-reset code (e-mail, code).
using SendPasswordResetFn = std::function<void(const std::string&, const std::string&)>;

struct OnboardResult {
  User user;
  std::string temp_password;
};

struct RecoverResult {
  Session session;
  std::string recovery_key;
};

class Service {
 public:
  Service(std::shared_ptr<db::Pool> pool, GenerateAccessTokenFn generate, std::chrono::seconds refreshTtl);

  // Hooks wired by the server assembly; empty means the message is not sent.
  SendTemporaryPasswordFn sendTemporaryPassword;
  SendPasswordResetFn sendPasswordReset;
  std::chrono::seconds resetCodeTtl{30 * 60};

  // Permissions and roles.
  Permission CreatePermission(const std::string& key, const std::string& description);
  void EnsurePermission(const std::string& key, const std::string& description);
  void CreateLocationPermission(const std::string& code);
  Role CreateRole(const std::string& name, const std::string& description, uint64_t creator,
                  const std::vector<std::string>& keys);
  // A name another role holds: "resource conflict".
  void UpdateRole(uint64_t id, const std::string& name, const std::string& description,
                  const std::vector<std::string>& keys);
  // A role that users still hold: "resource conflict", and nothing changes.
  void DeleteRole(uint64_t id);
  std::vector<Role> ListRoles();
  std::vector<Permission> ListPermissions();
  void AddPermissionsToRole(uint64_t roleId, const std::vector<std::string>& keys);

  // Users.
  OnboardResult OnboardUser(const std::string& email, const std::string& name, const std::string& phone,
                            const std::vector<uint64_t>& roleIds);
  void UpdateUser(uint64_t id, const std::string& name, const std::string& phone);
  // byUserId: the caller, who may not delete their own account (0: not a person).
  void DeleteUser(uint64_t id, uint64_t byUserId = 0);
  void AssignRoleToUser(uint64_t userId, uint64_t roleId);
  void RemoveRoleFromUser(uint64_t userId, uint64_t roleId);
  std::vector<User> ListUsers();
  User GetUser(uint64_t id);  // with roles and permissions; "not found" when missing or deleted
  int64_t CountUsers();
  std::vector<std::string> GetEmailsByPermission(const std::string& key);
  std::vector<std::string> GetPhonesByPermission(const std::string& key);

  // Sessions.
  Session Login(const std::string& email, const std::string& password);
  Session RefreshAccessToken(const std::string& refreshToken);
  void Logout(const std::string& refreshToken);
  Session ChangePassword(uint64_t userId, const std::string& current, const std::string& next);
  int64_t DeleteExpiredRefreshTokens();

  // Getting back into an account.
  void RequestPasswordReset(const std::string& email);
  void ConfirmPasswordReset(const std::string& code, const std::string& newPassword);
  std::string IssueRecoveryKey(uint64_t userId);
  RecoverResult RecoverWithKey(const std::string& email, const std::string& key, const std::string& newPassword);
  User ResetPasswordByEmail(const std::string& email, const std::string& newPassword);

  // Accounts that must exist before anyone can log in.
  User Register(const std::string& email, const std::string& name, const std::string& password);
  void BootstrapAdmin(const std::string& email, const std::string& name, const std::string& password,
                      const std::string& phone);
  void BootstrapSuperAdmin(const std::string& email, const std::string& name, const std::string& password);

 private:
  Session issue(db::Conn& c, const User& u);
  std::string newRefreshToken(db::Conn& c, uint64_t userId);
  std::vector<uint64_t> resolveKeys(db::Conn& c, const std::vector<std::string>& keys);
  Role guardSystemRole(db::Conn& c, uint64_t id);
  User guardSystemUser(db::Conn& c, uint64_t id);
  // Runs change on c (inside its transaction) unless it leaves the hotel without
  // an administrator; "--reset-admin" stays the way back into a locked-out hotel.
  void keepAnAdministrator(db::Conn& c, const std::function<void()>& change);
  void setPassword(db::Conn& c, uint64_t userId, const std::string& password);

  std::shared_ptr<db::Pool> pool_;
  GenerateAccessTokenFn generate_;
  std::chrono::seconds refreshTtl_;
  Repository repo_;
};

// The fixed errors of this subsystem (their kinds map them to statuses).
Error errNotFound();
Error errConflict();
Error errInvalidCredentials();
Error errNoRole();

// 16 characters of URL-safe Base64 from 12 random bytes.
std::string GenerateTemporaryPassword();
// 24 characters from A-Z (no I, L, O) and 2-9, in six dash-joined groups of four.
std::string GenerateRecoveryKey();
// Upper case, blanks, tabs and dashes removed.
std::string normalizeRecoveryKey(std::string_view key);
// SHA-256 as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view text);

}  // namespace tovrel::auth
