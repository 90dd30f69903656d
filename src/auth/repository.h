// The identity tables: users, roles, permissions, their links, refresh tokens,
// password-reset codes and recovery keys. Every function runs on the connection
// it is given, so the service decides what shares a transaction. Stateless.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/types.h"
#include "db/db.h"

namespace tovrel::auth {

// Constraints whose violation the service answers in words of its own.
inline constexpr std::string_view kRoleNameUnique = "idx_roles_name";
inline constexpr std::string_view kRoleHeldByUser = "fk_user_roles_role_id";

class Repository {
 public:
  // Users (active rows only unless the name says otherwise).
  std::optional<User> userByEmail(db::Conn& c, const std::string& email);
  std::optional<User> userById(db::Conn& c, uint64_t id);
  std::optional<User> userWithAccessByEmail(db::Conn& c, const std::string& email);
  std::optional<User> userWithAccessById(db::Conn& c, uint64_t id);
  std::optional<User> deletedUserByEmail(db::Conn& c, const std::string& email);
  std::vector<User> listUsersWithAccess(db::Conn& c);
  uint64_t insertUser(db::Conn& c, const std::string& email, const std::string& name, const std::string& phone,
                      const std::string& hash, bool changeRequired, bool isSystem);
  void restoreUser(db::Conn& c, uint64_t id, const std::string& name, const std::string& phone,
                   const std::string& hash);
  bool updateUser(db::Conn& c, uint64_t id, const std::string& name, const std::string& phone);
  void updateUserPhone(db::Conn& c, uint64_t id, const std::string& phone);
  bool updatePassword(db::Conn& c, uint64_t id, const std::string& hash);  // clears the change flag
  void markUserSystem(db::Conn& c, uint64_t id);
  void softDeleteUser(db::Conn& c, uint64_t id);
  int64_t countUsers(db::Conn& c);
  // Administrators: active hotel users holding both "users:create" and
  // "users:assign_role", the rights that let one manage everyone else. The lock
  // takes their rows in id order and returns how many there are.
  int64_t lockAdministrators(db::Conn& c);
  int64_t countAdministrators(db::Conn& c);
  std::vector<std::string> emailsByPermission(db::Conn& c, const std::string& key);
  std::vector<std::string> phonesByPermission(db::Conn& c, const std::string& key);

  // Roles and permissions.
  std::optional<Role> roleById(db::Conn& c, uint64_t id);
  std::optional<Role> roleByName(db::Conn& c, const std::string& name);
  std::optional<Role> roleWithPermissions(db::Conn& c, uint64_t id);
  std::vector<Role> listRolesWithPermissions(db::Conn& c);
  uint64_t insertRole(db::Conn& c, const std::string& name, const std::string& description, uint64_t creator,
                      bool isSystem);
  void updateRole(db::Conn& c, uint64_t id, const std::string& name, const std::string& description);
  void deleteRole(db::Conn& c, uint64_t id);
  void markRoleSystem(db::Conn& c, uint64_t id);
  std::optional<Permission> permissionByKey(db::Conn& c, const std::string& key);
  std::vector<Permission> listPermissions(db::Conn& c);
  Permission insertPermission(db::Conn& c, const std::string& key, const std::string& description);
  std::vector<uint64_t> rolePermissionIds(db::Conn& c, uint64_t roleId);
  void linkRolePermission(db::Conn& c, uint64_t roleId, uint64_t permissionId);
  void clearRolePermissions(db::Conn& c, uint64_t roleId);

  // User-role links.
  std::vector<uint64_t> userRoleIds(db::Conn& c, uint64_t userId);
  void linkUserRole(db::Conn& c, uint64_t userId, uint64_t roleId);
  bool unlinkUserRole(db::Conn& c, uint64_t userId, uint64_t roleId);  // false: the user did not hold it
  void clearUserRoles(db::Conn& c, uint64_t userId);

  // Refresh tokens (only their SHA-256 is stored).
  void insertRefreshToken(db::Conn& c, uint64_t userId, const std::string& hash, std::chrono::seconds ttl);
  // Revokes a valid token in one statement and returns its owner; nullopt when the
  // token is unknown, expired or already used (two concurrent uses: one wins).
  std::optional<uint64_t> consumeRefreshToken(db::Conn& c, const std::string& hash);
  void revokeAllRefreshTokens(db::Conn& c, uint64_t userId);
  void deleteRefreshTokens(db::Conn& c, uint64_t userId);
  int64_t deleteExpiredRefreshTokens(db::Conn& c);

  // The moment before which the users' access tokens are refused ("not valid
  // before"), as microseconds since 1970.
  void setTokensNotBefore(db::Conn& c, uint64_t userId, int64_t micros);
  // For every holder of the role; returns their IDs.
  std::vector<uint64_t> setRoleHoldersTokensNotBefore(db::Conn& c, uint64_t roleId, int64_t micros);
  // Users whose moment lies within the last `window`, with that moment.
  std::vector<std::pair<uint64_t, int64_t>> tokensNotBeforeSince(db::Conn& c, std::chrono::seconds window);

  // Granting: the first permission (key) of the roles, or among the permission
  // IDs, that the grantor does not hold through any role; nullopt when none.
  std::optional<std::string> roleKeyNotHeld(db::Conn& c, uint64_t grantor, const std::vector<uint64_t>& roleIds);
  std::optional<std::string> keyNotHeld(db::Conn& c, uint64_t grantor, const std::vector<uint64_t>& permissionIds);

  // Password-reset codes. With an e-mail, the code counts only for that account.
  void replaceResetToken(db::Conn& c, uint64_t userId, const std::string& hash, std::chrono::seconds ttl);
  std::optional<uint64_t> consumeResetToken(db::Conn& c, const std::string& hash,
                                            const std::optional<std::string>& email = std::nullopt);
  // Counts a wrong code against the account's live code and spends that code at
  // the maxAttempts-th wrong try.
  void countWrongResetCode(db::Conn& c, const std::string& email, int64_t maxAttempts);

  // Recovery keys.
  void replaceRecoveryKey(db::Conn& c, uint64_t userId, const std::string& hash);
  std::optional<std::string> recoveryKeyHash(db::Conn& c, uint64_t userId);

 private:
  void loadAccess(db::Conn& c, std::vector<User>& users);
  void loadPermissions(db::Conn& c, std::vector<Role>& roles);
};

}  // namespace tovrel::auth
