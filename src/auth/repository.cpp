/*
 * Runs the SQL for users, roles, permissions, their links, and the tokens and recovery keys that
 * belong to users. The caller passes the connection and no method here opens a transaction, so
 * calls that must succeed or fail together need one around them. Rows become structs through
 * shared column lists and mappers, and a user's access is filled in by two further queries, roles
 * first and then their permissions. Token expiry is set and checked on the database's clock.
 * Lookups answer nullopt when no row matches, and most failures are rethrown with the name of the
 * operation.
 */
#include "auth/repository.h"

#include <map>

#include "base/error.h"

namespace tovrel::auth {

namespace {

// The aliases matter: userFrom reads by name, and PostgreSQL would otherwise call both results
// "coalesce". A null phone reads as empty and a null flag as false.
constexpr const char* kUserColumns =
    "id, email, name, COALESCE(phone, '') AS phone, password_hash, COALESCE(password_change_required, false) AS "
    "password_change_required, is_system, created_at, updated_at";
// Needs a query that names the roles table r. A role without a creator reads as creator 0.
constexpr const char* kRoleColumns =
    "r.id, r.name, COALESCE(r.description, '') AS description, COALESCE(r.created_by_id, 0) AS created_by_id, "
    "r.is_system, r.created_at, r.updated_at";
// Needs a query that names the permissions table p.
constexpr const char* kPermissionColumns =
    "p.id, p.key, COALESCE(p.description, '') AS description, p.created_at, p.updated_at";

User userFrom(const db::Row& r) {
  User u;
  u.id = r.get<uint64_t>("id");
  u.email = r.get<std::string>("email");
  u.name = r.get<std::string>("name");
  u.phone = r.get<std::string>("phone");
  u.password_hash = r.get<std::string>("password_hash");
  u.password_change_required = r.get<bool>("password_change_required");
  u.is_system = r.get<bool>("is_system");
  u.created_at = r.time("created_at");
  u.updated_at = r.time("updated_at");
  return u;
}

// Reads by column name, so the user_id that loadAccess selects in front does no harm. Leaves
// permissions empty; loadPermissions fills them.
Role roleFrom(const db::Row& r) {
  Role x;
  x.id = r.get<uint64_t>("id");
  x.name = r.get<std::string>("name");
  x.description = r.get<std::string>("description");
  x.created_by_id = r.get<uint64_t>("created_by_id");
  x.is_system = r.get<bool>("is_system");
  x.created_at = r.time("created_at");
  x.updated_at = r.time("updated_at");
  return x;
}

Permission permissionFrom(const db::Row& r) {
  Permission p;
  p.id = r.get<uint64_t>("id");
  p.key = r.get<std::string>("key");
  p.description = r.get<std::string>("description");
  p.created_at = r.time("created_at");
  p.updated_at = r.time("updated_at");
  return p;
}

// A list of IDs as a PostgreSQL array literal for "= ANY($1::bigint[])".
std::string idArray(const std::vector<uint64_t>& ids) {
  std::string s = "{";
  // IDs 3 and 7 give "{3,7}"; no IDs give "{}", which matches no row.
  for (size_t i = 0; i < ids.size(); ++i) s += (i ? "," : "") + std::to_string(ids[i]);
  return s + "}";
}

// Returns what f returns, and works for void too because the return type is taken from f itself.
// An exception derived from std::exception is replaced by the one wrap builds from it and the
// context.
template <typename F>
auto withContext(const char* context, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::exception& e) {
    throw wrap(context, e);
  }
}

// The condition becomes part of the SQL text, so it must be fixed text with its values passed in
// p. It may end in ORDER BY, because only LIMIT 1 follows it.
std::optional<User> oneUser(db::Conn& c, const char* context, const std::string& where, const db::Params& p) {
  return withContext(context, [&]() -> std::optional<User> {
    auto r = c.execParams(std::string("SELECT ") + kUserColumns + " FROM users WHERE " + where + " LIMIT 1", p);
    if (r.empty()) return std::nullopt;
    return userFrom(r.front());
  });
}

}  // namespace

// Should several live rows share the address, the one with the lowest ID is taken each time.
// System users are found too.
std::optional<User> Repository::userByEmail(db::Conn& c, const std::string& email) {
  return oneUser(c, "get user by email", "email = $1 AND deleted_at IS NULL ORDER BY id", db::params(email));
}

std::optional<User> Repository::userById(db::Conn& c, uint64_t id) {
  return oneUser(c, "get user by id", "id = $1 AND deleted_at IS NULL", db::params(id));
}

// Looks only at soft-deleted rows, the ones restoreUser can bring back; the lowest ID wins if
// there are several.
std::optional<User> Repository::deletedUserByEmail(db::Conn& c, const std::string& email) {
  return oneUser(c, "find deleted user by email", "email = $1 AND deleted_at IS NOT NULL ORDER BY id",
                 db::params(email));
}

std::optional<User> Repository::userWithAccessByEmail(db::Conn& c, const std::string& email) {
  auto u = oneUser(c, "get user with access by email", "email = $1 AND deleted_at IS NULL ORDER BY id",
                   db::params(email));
  if (!u) return u;
  // loadAccess fills a list, so the single user travels in a list of one. It adds no context of
  // its own, hence the wrapper around the call.
  std::vector<User> one{*u};
  withContext("get user with access by email", [&] { loadAccess(c, one); });
  return one[0];
}

std::optional<User> Repository::userWithAccessById(db::Conn& c, uint64_t id) {
  auto u = oneUser(c, "get user with access by id", "id = $1 AND deleted_at IS NULL", db::params(id));
  if (!u) return u;
  std::vector<User> one{*u};
  withContext("get user with access by id", [&] { loadAccess(c, one); });
  return one[0];
}

// Leaves out system users and deleted ones; the lookups by ID and e-mail leave out only the
// deleted.
std::vector<User> Repository::listUsersWithAccess(db::Conn& c) {
  return withContext("list users with access", [&] {
    std::vector<User> users;
    for (auto row : c.exec(std::string("SELECT ") + kUserColumns +
                           " FROM users WHERE deleted_at IS NULL AND NOT is_system ORDER BY id"))
      users.push_back(userFrom(row));
    loadAccess(c, users);
    return users;
  });
}

// Fills in the roles and their permissions with two queries, however many users there are. Roles
// are appended, so the users must come with empty role lists, and their IDs must be distinct
// because each ID maps to one position.
void Repository::loadAccess(db::Conn& c, std::vector<User>& users) {
  if (users.empty()) return;
  std::vector<uint64_t> ids;
  std::map<uint64_t, size_t> at;
  for (size_t i = 0; i < users.size(); ++i) {
    ids.push_back(users[i].id);
    at[users[i].id] = i;
  }
  const std::string sql = std::string("SELECT ur.user_id, ") + kRoleColumns +
                          " FROM user_roles ur JOIN roles r ON r.id = ur.role_id "
                          "WHERE ur.user_id = ANY($1::bigint[]) ORDER BY ur.user_id, r.id";
  auto rows = c.exec(db::Unprepared{sql}, idArray(ids));
  // The two lists run in parallel: owner[i] is the user who holds roles[i]. A role held by three
  // users appears three times.
  std::vector<Role> roles;
  std::vector<uint64_t> owner;
  for (auto row : rows) {
    roles.push_back(roleFrom(row));
    owner.push_back(row.get<uint64_t>("user_id"));
  }
  loadPermissions(c, roles);
  // Comes after loadPermissions because the roles are moved away here. Rows are sorted by user and
  // then role, so each user's roles end up in ID order.
  for (size_t i = 0; i < roles.size(); ++i) users[at[owner[i]]].roles.push_back(std::move(roles[i]));
}

// Replaces the permissions of each role in the list. The same role may appear more than once, as
// it does when loadAccess passes the roles of several users.
void Repository::loadPermissions(db::Conn& c, std::vector<Role>& roles) {
  if (roles.empty()) return;
  std::vector<uint64_t> ids;
  // Repeated IDs are harmless: "= ANY" still matches each link row once.
  for (auto& r : roles) ids.push_back(r.id);
  const std::string sql = std::string("SELECT rp.role_id, ") + kPermissionColumns +
                          " FROM role_permissions rp JOIN permissions p ON p.id = rp.permission_id "
                          "WHERE rp.role_id = ANY($1::bigint[]) ORDER BY rp.role_id, p.id";
  auto rows = c.exec(db::Unprepared{sql}, idArray(ids));
  std::map<uint64_t, std::vector<Permission>> byRole;
  for (auto row : rows) byRole[row.get<uint64_t>("role_id")].push_back(permissionFrom(row));
  // Copies rather than moves: if users 1 and 2 both hold role 5, its permissions are needed twice.
  // A role with no permissions gets an empty list.
  for (auto& r : roles) r.permissions = byRole[r.id];
}

// RETURNING hands back the new ID in the same statement, so a successful insert has exactly one
// row to read.
uint64_t Repository::insertUser(db::Conn& c, const std::string& email, const std::string& name,
                                const std::string& phone, const std::string& hash, bool changeRequired,
                                bool isSystem) {
  return withContext("create user", [&] {
    return c
        .exec("INSERT INTO users (email, name, phone, password_hash, password_change_required, is_system, "
              "created_at, updated_at) VALUES ($1, $2, $3, $4, $5, $6, now(), now()) RETURNING id",
              email, name, phone, hash, changeRequired, isSystem)
        .front()
        .get<uint64_t>(0);
  });
}

// Brings the old row back under its old ID and e-mail with a new password, which the user must
// then change; updatePassword lifts that demand. The statement does not test deleted_at, so the ID
// should come from deletedUserByEmail.
void Repository::restoreUser(db::Conn& c, uint64_t id, const std::string& name, const std::string& phone,
                             const std::string& hash) {
  withContext("restore user", [&] {
    c.exec("UPDATE users SET deleted_at = NULL, name = $2, phone = $3, password_hash = $4, "
           "password_change_required = true, updated_at = now() WHERE id = $1",
           id, name, phone, hash);
  });
}

// False means that no live user has this ID. PostgreSQL counts matched rows, so saving unchanged
// values still gives true.
bool Repository::updateUser(db::Conn& c, uint64_t id, const std::string& name, const std::string& phone) {
  return withContext("update user", [&] {
    return c.exec("UPDATE users SET name = $2, phone = $3, updated_at = now() WHERE id = $1 AND deleted_at IS NULL",
                  id, name, phone)
               .affected() > 0;
  });
}

// Unlike updateUser, this also reaches deleted users and does not report whether a row matched.
void Repository::updateUserPhone(db::Conn& c, uint64_t id, const std::string& phone) {
  withContext("update user phone",
              [&] { c.exec("UPDATE users SET phone = $2, updated_at = now() WHERE id = $1", id, phone); });
}

// Also clears the demand to change the password. Sessions are not touched: ending them takes
// revokeAllRefreshTokens and setTokensNotBefore as well.
bool Repository::updatePassword(db::Conn& c, uint64_t id, const std::string& hash) {
  return withContext("update user password", [&] {
    return c.exec("UPDATE users SET password_hash = $2, password_change_required = false, updated_at = now() "
                  "WHERE id = $1 AND deleted_at IS NULL",
                  id, hash)
               .affected() > 0;
  });
}

// From then on the user is missing from the user list, the user and administrator counts, and the
// lookups of permission holders, but can still be found by ID or e-mail.
void Repository::markUserSystem(db::Conn& c, uint64_t id) {
  withContext("mark user system",
              [&] { c.exec("UPDATE users SET is_system = true, updated_at = now() WHERE id = $1", id); });
}

// The row stays and only gets a deletion time; a second call keeps the first time. Role links and
// tokens are left for the caller to clear.
void Repository::softDeleteUser(db::Conn& c, uint64_t id) {
  withContext("deactivate user", [&] {
    c.exec("UPDATE users SET deleted_at = now(), updated_at = now() WHERE id = $1 AND deleted_at IS NULL", id);
  });
}

int64_t Repository::countUsers(db::Conn& c) {
  return withContext("count users", [&] {
    return c.exec("SELECT count(*) FROM users WHERE deleted_at IS NULL AND NOT is_system").front().get<int64_t>(0);
  });
}

// An administrator holds both keys, perhaps through different roles. DISTINCT is needed: if one
// role grants users:create and another grants both, the join gives three rows but two different
// keys, and only the latter equals 2.
static constexpr const char* kAdministrators =
    " FROM users u WHERE u.deleted_at IS NULL AND NOT u.is_system AND ("
    "SELECT count(DISTINCT p.key) FROM user_roles ur JOIN role_permissions rp ON rp.role_id = ur.role_id "
    "JOIN permissions p ON p.id = rp.permission_id "
    "WHERE ur.user_id = u.id AND p.key IN ('users:create', 'users:assign_role')) = 2";

// Locks the administrators' user rows until the transaction ends, so a second caller waits for the
// first; outside a transaction the lock would be gone at once. Taking the rows in ID order keeps
// two callers from deadlocking on each other. The role links themselves are not locked, so code
// that changes them must call this first to be covered.
int64_t Repository::lockAdministrators(db::Conn& c) {
  return withContext("lock administrators", [&] {
    return static_cast<int64_t>(
        c.exec(std::string("SELECT u.id") + kAdministrators + " ORDER BY u.id FOR NO KEY UPDATE OF u").size());
  });
}

// Takes no lock. Within a transaction it sees that transaction's own changes, so called after a
// change it tells how many administrators would be left.
int64_t Repository::countAdministrators(db::Conn& c) {
  return withContext("count administrators", [&] {
    return c.exec(std::string("SELECT count(*)") + kAdministrators).front().get<int64_t>(0);
  });
}

// Gives one row for each role that brings the user the key, so a user with two such roles appears
// twice; the queries built on it use DISTINCT.
static constexpr const char* kHoldersOf =
    " FROM users u JOIN user_roles ur ON ur.user_id = u.id JOIN role_permissions rp ON rp.role_id = ur.role_id "
    "JOIN permissions p ON p.id = rp.permission_id WHERE p.key = $1 AND u.deleted_at IS NULL AND NOT u.is_system";

std::vector<std::string> Repository::emailsByPermission(db::Conn& c, const std::string& key) {
  return withContext("get emails by permission", [&] {
    std::vector<std::string> out;
    for (auto r : c.exec(std::string("SELECT DISTINCT u.email") + kHoldersOf + " ORDER BY 1", key))
      out.push_back(r.get<std::string>(0));
    return out;
  });
}

// Users with a null or empty phone are left out, and a number shared by two users is returned
// once.
std::vector<std::string> Repository::phonesByPermission(db::Conn& c, const std::string& key) {
  return withContext("get phones by permission", [&] {
    std::vector<std::string> out;
    for (auto r : c.exec(std::string("SELECT DISTINCT u.phone") + kHoldersOf +
                             " AND COALESCE(u.phone, '') <> '' ORDER BY 1",
                         key))
      out.push_back(r.get<std::string>(0));
    return out;
  });
}

// The role comes without its permissions: an empty list here means not loaded, not that the role
// grants nothing. System roles are found as well.
std::optional<Role> Repository::roleById(db::Conn& c, uint64_t id) {
  return withContext("get role by id", [&]() -> std::optional<Role> {
    auto r = c.exec(std::string("SELECT ") + kRoleColumns + " FROM roles r WHERE r.id = $1", id);
    if (r.empty()) return std::nullopt;
    return roleFrom(r.front());
  });
}

std::optional<Role> Repository::roleByName(db::Conn& c, const std::string& name) {
  return withContext("get role by name", [&]() -> std::optional<Role> {
    auto r = c.exec(std::string("SELECT ") + kRoleColumns + " FROM roles r WHERE r.name = $1", name);
    if (r.empty()) return std::nullopt;
    return roleFrom(r.front());
  });
}

// An unknown ID returns before the second query. loadPermissions adds no context, so it is wrapped
// here.
std::optional<Role> Repository::roleWithPermissions(db::Conn& c, uint64_t id) {
  auto r = roleById(c, id);
  if (!r) return r;
  std::vector<Role> one{*r};
  withContext("get role by id", [&] { loadPermissions(c, one); });
  return one[0];
}

// Leaves out system roles. Permissions come from a query of their own, so a role that has none is
// still listed.
std::vector<Role> Repository::listRolesWithPermissions(db::Conn& c) {
  return withContext("list roles with permissions", [&] {
    std::vector<Role> roles;
    for (auto row : c.exec(std::string("SELECT ") + kRoleColumns + " FROM roles r WHERE NOT r.is_system ORDER BY r.id"))
      roles.push_back(roleFrom(row));
    loadPermissions(c, roles);
    return roles;
  });
}

// Not wrapped in withContext, so a failed insert reaches the caller as the exception the database
// layer threw.
uint64_t Repository::insertRole(db::Conn& c, const std::string& name, const std::string& description,
                                uint64_t creator, bool isSystem) {
  return c
      .exec("INSERT INTO roles (name, description, created_by_id, is_system, created_at, updated_at) "
            "VALUES ($1, $2, $3, $4, now(), now()) RETURNING id",
            name, description, creator, isSystem)
      .front()
      .get<uint64_t>(0);
}

void Repository::updateRole(db::Conn& c, uint64_t id, const std::string& name, const std::string& description) {
  withContext("update role", [&] {
    c.exec("UPDATE roles SET name = $2, description = $3, updated_at = now() WHERE id = $1", id, name, description);
  });
}

// Deletes only the row in roles; what happens to links that still point to it depends on the
// schema's foreign keys. Anything that finds users through the role, such as
// setRoleHoldersTokensNotBefore, has to run before.
void Repository::deleteRole(db::Conn& c, uint64_t id) {
  withContext("delete role", [&] { c.exec("DELETE FROM roles WHERE id = $1", id); });
}

// The role disappears from the role list but still grants its permissions, since loadAccess does
// not look at this flag.
void Repository::markRoleSystem(db::Conn& c, uint64_t id) {
  withContext("mark role system",
              [&] { c.exec("UPDATE roles SET is_system = true, updated_at = now() WHERE id = $1", id); });
}

std::optional<Permission> Repository::permissionByKey(db::Conn& c, const std::string& key) {
  return withContext("get permission by key", [&]() -> std::optional<Permission> {
    auto r = c.exec(std::string("SELECT ") + kPermissionColumns + " FROM permissions p WHERE p.key = $1", key);
    if (r.empty()) return std::nullopt;
    return permissionFrom(r.front());
  });
}

std::vector<Permission> Repository::listPermissions(db::Conn& c) {
  return withContext("list permissions", [&] {
    std::vector<Permission> out;
    for (auto row : c.exec(std::string("SELECT ") + kPermissionColumns + " FROM permissions p ORDER BY p.id"))
      out.push_back(permissionFrom(row));
    return out;
  });
}

Permission Repository::insertPermission(db::Conn& c, const std::string& key, const std::string& description) {
  return withContext("create permission", [&] {
    // The table is named p even in the insert so that RETURNING can use the shared column list,
    // which saves reading the new row back.
    return permissionFrom(c.exec(std::string("INSERT INTO permissions AS p (key, description, created_at, updated_at) "
                                             "VALUES ($1, $2, now(), now()) RETURNING ") +
                                     kPermissionColumns,
                                 key, description)
                              .front());
  });
}

// Sorted by ID, so the result can be compared directly with another sorted list.
std::vector<uint64_t> Repository::rolePermissionIds(db::Conn& c, uint64_t roleId) {
  std::vector<uint64_t> out;
  for (auto r : c.exec("SELECT permission_id FROM role_permissions WHERE role_id = $1 ORDER BY permission_id", roleId))
    out.push_back(r.get<uint64_t>(0));
  return out;
}

// Linking the same pair twice changes nothing, provided a unique constraint covers the pair. Other
// errors, such as a broken foreign key, are still thrown.
void Repository::linkRolePermission(db::Conn& c, uint64_t roleId, uint64_t permissionId) {
  c.exec("INSERT INTO role_permissions (role_id, permission_id) VALUES ($1, $2) ON CONFLICT DO NOTHING", roleId,
         permissionId);
}

// To replace a role's permissions, call this first and then link the new ones, in one transaction
// so that others never see the role half filled.
void Repository::clearRolePermissions(db::Conn& c, uint64_t roleId) {
  c.exec("DELETE FROM role_permissions WHERE role_id = $1", roleId);
}

std::vector<uint64_t> Repository::userRoleIds(db::Conn& c, uint64_t userId) {
  std::vector<uint64_t> out;
  for (auto r : c.exec("SELECT role_id FROM user_roles WHERE user_id = $1 ORDER BY role_id", userId))
    out.push_back(r.get<uint64_t>(0));
  return out;
}

// Repeating a link is harmless here too, on the same condition as in linkRolePermission.
void Repository::linkUserRole(db::Conn& c, uint64_t userId, uint64_t roleId) {
  c.exec("INSERT INTO user_roles (user_id, role_id) VALUES ($1, $2) ON CONFLICT DO NOTHING", userId, roleId);
}

// False means the user did not have the role, so nothing changed.
bool Repository::unlinkUserRole(db::Conn& c, uint64_t userId, uint64_t roleId) {
  return c.exec("DELETE FROM user_roles WHERE user_id = $1 AND role_id = $2", userId, roleId).affected() > 0;
}

void Repository::clearUserRoles(db::Conn& c, uint64_t userId) {
  withContext("clear user roles", [&] { c.exec("DELETE FROM user_roles WHERE user_id = $1", userId); });
}

// The lifetime is added to the database's time, the same clock consumeRefreshToken checks, so the
// server's own clock plays no part. A ttl of 3600 seconds expires one hour from now().
void Repository::insertRefreshToken(db::Conn& c, uint64_t userId, const std::string& hash, std::chrono::seconds ttl) {
  withContext("create refresh token", [&] {
    c.exec("INSERT INTO refresh_tokens (user_id, token_hash, expires_at, created_at) "
           "VALUES ($1, $2, now() + make_interval(secs => $3), now())",
           userId, hash, static_cast<int64_t>(ttl.count()));
  });
}

// Checks and revokes in one statement, so a token works once: of two simultaneous calls, the
// second waits for the row and then finds it revoked. An unknown, revoked or expired token gives
// the same nullopt.
std::optional<uint64_t> Repository::consumeRefreshToken(db::Conn& c, const std::string& hash) {
  return withContext("revoke old refresh token", [&]() -> std::optional<uint64_t> {
    auto r = c.exec("UPDATE refresh_tokens SET revoked_at = now() "
                    "WHERE token_hash = $1 AND revoked_at IS NULL AND expires_at > now() RETURNING user_id",
                    hash);
    if (r.empty()) return std::nullopt;
    return r.front().get<uint64_t>(0);
  });
}

// Keeps the rows and marks them revoked, leaving the time of earlier revocations alone;
// deleteExpiredRefreshTokens removes them later.
void Repository::revokeAllRefreshTokens(db::Conn& c, uint64_t userId) {
  withContext("revoke all user refresh tokens", [&] {
    c.exec("UPDATE refresh_tokens SET revoked_at = now() WHERE user_id = $1 AND revoked_at IS NULL", userId);
  });
}

// Removes the rows at once, used or not, where revokeAllRefreshTokens would only mark them.
void Repository::deleteRefreshTokens(db::Conn& c, uint64_t userId) {
  withContext("revoke refresh tokens", [&] { c.exec("DELETE FROM refresh_tokens WHERE user_id = $1", userId); });
}

// Removes only tokens that consumeRefreshToken would refuse anyway, and returns how many there
// were.
int64_t Repository::deleteExpiredRefreshTokens(db::Conn& c) {
  return withContext("delete expired refresh tokens", [&] {
    return c.exec("DELETE FROM refresh_tokens WHERE expires_at < now() OR revoked_at IS NOT NULL").affected();
  });
}

// Deleting first means that an older code stops working as soon as a new one is issued. Both
// statements belong in one transaction, so that a failed insert does not cost the user the old
// code.
void Repository::replaceResetToken(db::Conn& c, uint64_t userId, const std::string& hash, std::chrono::seconds ttl) {
  withContext("delete existing password reset tokens",
              [&] { c.exec("DELETE FROM password_reset_tokens WHERE user_id = $1", userId); });
  withContext("create password reset token", [&] {
    c.exec("INSERT INTO password_reset_tokens (user_id, token_hash, expires_at, created_at, updated_at) "
           "VALUES ($1, $2, now() + make_interval(secs => $3), now(), now())",
           userId, hash, static_cast<int64_t>(ttl.count()));
  });
}

// Marks the token as used in the same statement that checks it, so it works only once. With an
// e-mail, the token must also belong to the live user at that address; without one, $2 is null,
// that test is passed over and the hash alone decides.
std::optional<uint64_t> Repository::consumeResetToken(db::Conn& c, const std::string& hash,
                                                      const std::optional<std::string>& email) {
  return withContext("get password reset token", [&]() -> std::optional<uint64_t> {
    auto r = c.exec("UPDATE password_reset_tokens SET used_at = now(), updated_at = now() "
                    "WHERE token_hash = $1 AND used_at IS NULL AND expires_at > now() "
                    "AND ($2::text IS NULL OR user_id IN "
                    "(SELECT id FROM users WHERE email = $2 AND deleted_at IS NULL)) RETURNING user_id",
                    hash, email);
    if (r.empty()) return std::nullopt;
    return r.front().get<uint64_t>(0);
  });
}

// Counts a failed try against the open token of the user with this address; an unknown address
// matches nothing. The count is kept only if the caller's transaction commits.
void Repository::countWrongResetCode(db::Conn& c, const std::string& email, int64_t maxAttempts) {
  withContext("count wrong reset code", [&] {
    // Both expressions see the old count. With maxAttempts 5, a count of 3 becomes 4 and used_at
    // stays null; a count of 4 becomes 5 and the token is marked used, after which
    // consumeResetToken refuses it.
    c.exec("UPDATE password_reset_tokens SET failed_attempts = failed_attempts + 1, updated_at = now(), "
           "used_at = CASE WHEN failed_attempts + 1 >= $2 THEN now() END "
           "WHERE used_at IS NULL AND expires_at > now() "
           "AND user_id IN (SELECT id FROM users WHERE email = $1 AND deleted_at IS NULL)",
           email, maxAttempts);
  });
}

// Sets tokens_not_before from $2, microseconds since 1970.
constexpr const char* kSetNotBefore =
    "UPDATE users SET tokens_not_before = timestamptz 'epoch' + $2::float8 * interval '1 microsecond' ";

// The caller supplies the moment, so the same value can be used elsewhere; 1000000 stands for one
// second after the start of 1970.
void Repository::setTokensNotBefore(db::Conn& c, uint64_t userId, int64_t micros) {
  withContext("revoke access tokens",
              [&] { c.exec(std::string(kSetNotBefore) + "WHERE id = $1", userId, micros); });
}

// Finds the users through user_roles, so it must run before the role's links are removed. Returns
// the IDs of the users it changed.
std::vector<uint64_t> Repository::setRoleHoldersTokensNotBefore(db::Conn& c, uint64_t roleId, int64_t micros) {
  return withContext("revoke access tokens of role holders", [&] {
    std::vector<uint64_t> ids;
    for (auto row : c.exec(std::string(kSetNotBefore) +
                               "WHERE id IN (SELECT user_id FROM user_roles WHERE role_id = $1) RETURNING id",
                           roleId, micros))
      ids.push_back(row.get<uint64_t>(0));
    return ids;
  });
}

// Turns the stored times back into microseconds, the unit setTokensNotBefore takes: 1.5 seconds
// after the epoch gives 1500000. Users without such a time are left out, as a comparison with null
// is never true. The window must be at least as long as an access token lives, or a cutoff that
// still matters would be missed.
std::vector<std::pair<uint64_t, int64_t>> Repository::tokensNotBeforeSince(db::Conn& c, std::chrono::seconds window) {
  return withContext("load revoked access tokens", [&] {
    std::vector<std::pair<uint64_t, int64_t>> out;
    for (auto row : c.exec("SELECT id, (extract(epoch FROM tokens_not_before) * 1000000)::bigint FROM users "
                           "WHERE tokens_not_before > now() - make_interval(secs => $1)",
                           static_cast<int64_t>(window.count())))
      out.emplace_back(row.get<uint64_t>(0), row.get<int64_t>(1));
    return out;
  });
}

namespace {
// Whether the grantor holds permission p.id through any of their roles.
constexpr const char* kHeldBy =
    "EXISTS (SELECT 1 FROM user_roles ur JOIN role_permissions held ON held.role_id = ur.role_id "
    "WHERE ur.user_id = $1 AND held.permission_id = p.id)";

// Takes the result of a search for missing permissions, so nullopt is the good answer: nothing is
// missing.
std::optional<std::string> firstKey(db::Result r) {
  if (r.empty()) return std::nullopt;
  return r.front().get<std::string>(0);
}
}  // namespace

// Names the first permission, by ID, that the given roles contain and the grantor lacks. If the
// grantor holds permissions 1 and 2 and a role contains 2 and 3, the answer is the key of 3. An
// empty list of roles gives nullopt.
std::optional<std::string> Repository::roleKeyNotHeld(db::Conn& c, uint64_t grantor,
                                                      const std::vector<uint64_t>& roleIds) {
  return withContext("check granted permissions", [&] {
    return firstKey(c.exec(std::string("SELECT p.key FROM role_permissions rp JOIN permissions p ON p.id = "
                                       "rp.permission_id WHERE rp.role_id = ANY($2::bigint[]) AND NOT ") +
                               kHeldBy + " ORDER BY p.id LIMIT 1",
                           grantor, idArray(roleIds)));
  });
}

// The same test for permissions given directly. An ID that does not exist yields no row and is not
// reported, so nullopt does not prove that all the IDs are valid.
std::optional<std::string> Repository::keyNotHeld(db::Conn& c, uint64_t grantor,
                                                  const std::vector<uint64_t>& permissionIds) {
  return withContext("check granted permissions", [&] {
    return firstKey(c.exec(std::string("SELECT p.key FROM permissions p WHERE p.id = ANY($2::bigint[]) AND NOT ") +
                               kHeldBy + " ORDER BY p.id LIMIT 1",
                           grantor, idArray(permissionIds)));
  });
}

// Leaves the user with one key, the new one. Run it in a transaction, so that a failed insert
// brings the deleted key back.
void Repository::replaceRecoveryKey(db::Conn& c, uint64_t userId, const std::string& hash) {
  withContext("delete recovery key", [&] { c.exec("DELETE FROM recovery_keys WHERE user_id = $1", userId); });
  withContext("create recovery key", [&] {
    c.exec("INSERT INTO recovery_keys (user_id, key_hash, created_at, updated_at) VALUES ($1, $2, now(), now())",
           userId, hash);
  });
}

// Looks the hash up by user and leaves the row as it is: unlike the consume methods, reading does
// not use the key up. Comparing is left to the caller, and nullopt means that the user has no key.
std::optional<std::string> Repository::recoveryKeyHash(db::Conn& c, uint64_t userId) {
  return withContext("get recovery key", [&]() -> std::optional<std::string> {
    auto r = c.exec("SELECT key_hash FROM recovery_keys WHERE user_id = $1", userId);
    if (r.empty()) return std::nullopt;
    return r.front().get<std::string>(0);
  });
}

}  // namespace tovrel::auth
