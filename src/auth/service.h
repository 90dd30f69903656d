// The rules of identity and access: users, roles, the permission catalogue, log-in
// and refresh, password reset, recovery keys and the bootstrap accounts. Shared by
// all requests; holds no request state, so it is safe for concurrent use.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "auth/attempts.h"
#include "auth/repository.h"
#include "auth/types.h"
#include "db/db.h"
#include "security/revocations.h"

namespace tovrel::auth {

// Signs an access token: (user ID, e-mail, password-change flag, permission keys).
using GenerateAccessTokenFn =
    std::function<std::string(uint64_t, const std::string&, bool, const std::vector<std::string>&)>;
// The temporary password of a new account, for its e-mail address and phone.
struct TemporaryPasswordMessage {
  std::string email, phone, password;
};
using SendTemporaryPasswordFn = std::function<void(const TemporaryPasswordMessage&)>;
// A password-reset code for an account's e-mail address.
struct PasswordResetMessage {
  std::string email, code;
};
using SendPasswordResetFn = std::function<void(const PasswordResetMessage&)>;

struct OnboardResult {
  User user;
  std::string temp_password;
};

struct RecoverResult {
  Session session;
  std::string recovery_key;
};

// Wrong reset codes accepted from everyone together during any period of a
// code's life: a guesser then hits a given live code (one in 10^6) with a chance
// of at most 200 / 10^6, and even with five codes live at once stays below 0.1%.
constexpr int64_t kResetFailureLimit = 200;
// Wrong codes tried for one named account before its code stops working.
constexpr int64_t kResetCodeAttempts = 5;

// Refusing a reset code without looking at it: too many wrong codes lately.
extern const Sentinel kTooManyResetCodes;

class Service {
 public:
  Service(std::shared_ptr<db::Pool> pool, GenerateAccessTokenFn generate, std::chrono::seconds refreshTtl);
  ~Service();

  // Hooks wired by the server assembly; empty means the message is not sent.
  SendTemporaryPasswordFn sendTemporaryPassword;
  SendPasswordResetFn sendPasswordReset;
  std::chrono::seconds resetCodeTtl{30 * 60};
  int64_t resetFailureLimit = kResetFailureLimit;
  // Where access tokens of users signed out of them (deleted, roles or password
  // changed, logged out) are refused at once. Empty: the moment is only stored
  // with the user, for the server that loads it at its next start.
  std::shared_ptr<security::TokenRevocations> revocations;

  // Permissions and roles.
  Permission CreatePermission(const std::string& key, const std::string& description);
  void EnsurePermission(const std::string& key, const std::string& description);
  void CreateLocationPermission(const std::string& code);
  Role CreateRole(const std::string& name, const std::string& description, uint64_t creator,
                  const std::vector<std::string>& keys);
  // A name another role holds: "resource conflict". changedBy (0: the program
  // itself) may add only permissions they hold.
  void UpdateRole(uint64_t id, const std::string& name, const std::string& description,
                  const std::vector<std::string>& keys, uint64_t changedBy = 0);
  // A role that users still hold: "resource conflict", and nothing changes.
  void DeleteRole(uint64_t id);
  std::vector<Role> ListRoles();
  std::vector<Permission> ListPermissions();
  void AddPermissionsToRole(uint64_t roleId, const std::vector<std::string>& keys);

  // Users. grantedBy (0: the program itself) may grant only roles whose
  // permissions they hold themselves; anything more is "forbidden".
  OnboardResult OnboardUser(const std::string& email, const std::string& name, const std::string& phone,
                            const std::vector<uint64_t>& roleIds, uint64_t grantedBy = 0);
  void UpdateUser(uint64_t id, const std::string& name, const std::string& phone);
  // byUserId: the caller, who may not delete their own account (0: not a person).
  void DeleteUser(uint64_t id, uint64_t byUserId = 0);
  void AssignRoleToUser(uint64_t userId, uint64_t roleId, uint64_t grantedBy = 0);
  void RemoveRoleFromUser(uint64_t userId, uint64_t roleId);
  std::vector<User> ListUsers();
  User GetUser(uint64_t id);  // with roles and permissions; "not found" when missing or deleted
  int64_t CountUsers();
  std::vector<std::string> GetEmailsByPermission(const std::string& key);
  std::vector<std::string> GetPhonesByPermission(const std::string& key);

  // Sessions. A password change ends every other session of the user.
  Session Login(const std::string& email, const std::string& password);
  Session RefreshAccessToken(const std::string& refreshToken);
  void Logout(const std::string& refreshToken);
  Session ChangePassword(uint64_t userId, const std::string& current, const std::string& next);
  int64_t DeleteExpiredRefreshTokens();
  // Puts into revocations the moments stored within the last `window` (the
  // access-token lifetime: older ones refuse nothing that has not expired).
  void LoadTokenRevocations(std::chrono::seconds window);

  // Getting back into an account.
  void RequestPasswordReset(const std::string& email);
  // RequestPasswordReset on the service's own thread: returns at once, alike for
  // known and unknown addresses, so neither the answer nor its time tells them
  // apart. Failures go to the log.
  void RequestPasswordResetLater(const std::string& email);
  // Without an e-mail the code alone names the account; with one, the code must
  // be that account's, and wrong codes count against it. Throws kTooManyResetCodes,
  // without looking the code up, once the wrong codes of everyone reach the limit.
  void ConfirmPasswordReset(const std::string& code, const std::string& newPassword,
                            const std::optional<std::string>& email = std::nullopt);
  std::string IssueRecoveryKey(uint64_t userId);
  RecoverResult RecoverWithKey(const std::string& email, const std::string& key, const std::string& newPassword);
  User ResetPasswordByEmail(const std::string& email, const std::string& newPassword);

  // Accounts that must exist before anyone can log in.
  User Register(const std::string& email, const std::string& name, const std::string& password);
  void BootstrapAdmin(const std::string& email, const std::string& name, const std::string& password,
                      const std::string& phone);
  void BootstrapSuperAdmin(const std::string& email, const std::string& name, const std::string& password);

 private:
  using Clock = security::TokenRevocations::Clock;
  // Signs the tokens of u, whose account was read at readAt; refused (invalid
  // credentials) when the user was signed out after that read.
  Session issue(db::Conn& c, const User& u, Clock::time_point readAt);
  std::string newRefreshToken(db::Conn& c, uint64_t userId);
  std::vector<uint64_t> resolveKeys(db::Conn& c, const std::vector<std::string>& keys);
  Role guardSystemRole(db::Conn& c, uint64_t id);
  User guardSystemUser(db::Conn& c, uint64_t id);
  // Runs change on c (inside its transaction) unless it leaves the hotel without
  // an administrator; "--reset-admin" stays the way back into a locked-out hotel.
  void keepAnAdministrator(db::Conn& c, const std::function<void()>& change);
  // Sets the new password and ends every session: revokes the refresh tokens and
  // signs the user out of its access tokens (publishRevoked after the commit).
  void setPassword(db::Conn& c, uint64_t userId, const std::string& password);
  // Signs users out of their access tokens: the moment is stored on c (in the
  // caller's transaction); publishRevoked, after the commit, makes the guard refuse them.
  void storeRevoked(db::Conn& c, uint64_t userId);
  void publishRevoked(const std::vector<uint64_t>& userIds);
  // Refuses (forbidden) a grant of permissions the grantor does not hold.
  void checkGrant(db::Conn& c, uint64_t grantor, const std::vector<uint64_t>& roleIds);
  void resetWorker();

  std::shared_ptr<db::Pool> pool_;
  GenerateAccessTokenFn generate_;
  std::chrono::seconds refreshTtl_;
  Repository repo_;
  FailureBudget resetFailures_;

  // Reset requests waiting for the service's thread (started on first use).
  std::mutex laterMu_;
  std::condition_variable laterCv_;
  std::deque<std::string> later_;
  bool stopping_ = false;
  std::thread laterThread_;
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
