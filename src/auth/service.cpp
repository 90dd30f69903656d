/*
 * Manages accounts, roles and sign-in sessions on top of the identity tables. A typical method
 * cleans its input, takes a pooled connection or a transaction, works through repo_ and turns
 * constraint violations into errors with a kind the caller can test. Where a change must end
 * existing access tokens, the moment is stored inside the transaction and announced to the shared
 * revocations object only after it. Log-in, refresh and password change all end in issue(), which
 * signs an access token and stores the hash of a refresh token. Queued reset requests are handled
 * by one background thread, sharing a queue and a stop flag under laterMu_. The bootstrap methods
 * create permissions before roles, because a role cannot name a key that does not exist.
 */
#include "auth/service.h"

#include <openssl/sha.h>

#include <algorithm>
#include <set>

#include "auth/catalogue.h"
#include "auth/password.h"
#include "base/error.h"
#include "base/log.h"
#include "base/random.h"
#include "base/strings.h"

namespace tovrel::auth {

// These markers carry a kind and no text of their own. Code here branches on that kind:
// EnsurePermission, for instance, takes Conflict to mean the row is already there.
Error errNotFound() { return marker(ErrorKind::NotFound); }
Error errConflict() { return marker(ErrorKind::Conflict); }
Error errInvalidCredentials() { return marker(ErrorKind::InvalidCredentials); }
Error errNoRole() { return marker(ErrorKind::NoRole); }

const Sentinel kTooManyResetCodes{"too many wrong reset codes, try again later"};

namespace {

// Reset requests that may wait for the service's thread; more are dropped (the
// requester asks again), so a flood cannot grow memory.
constexpr size_t kWaitingResetRequests = 64;

// The cast drops what is finer than a microsecond, so a stored moment is never later than the
// clock reading it came from. LoadTokenRevocations does the reverse conversion.
int64_t microsOf(security::TokenRevocations::Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

Error grantRefused(const std::string& key) {
  return forbidden("you cannot grant permission " + quote(key) + ", which you do not hold");
}

Error invalid(std::string text) { return Error(std::move(text), ErrorKind::InvalidInput); }

constexpr size_t kMinPassword = 8;
const char* kPasswordTooShort = "password must be at least 8 characters";

// Keys trimmed and lower-cased, empty ones dropped, each kept once in first order.
std::vector<std::string> normalizeKeys(const std::vector<std::string>& keys) {
  // The result keeps the caller's order, with the set used only to spot repeats: " Users:Create",
  // "users:create" and "" give the single key "users:create". UpdateRole relies on the absence of
  // repeats when it compares list sizes.
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (auto& k : keys) {
    std::string n = normalizeKey(k);
    if (!n.empty() && seen.insert(n).second) out.push_back(n);
  }
  return out;
}

// Staff may not hand out what only the vendor account holds.
void refuseVendorOnly(const std::vector<std::string>& keys) {
  // The comparison is exact, so the keys must already have been through normalizeKeys; a
  // differently cased spelling would otherwise slip past.
  for (auto& k : keys)
    if (k == kVendorOnlyPermission)
      throw invalid(std::string("permission ") + quote(k) + " is reserved for the software vendor");
}

}  // namespace

// Gives 64 hex digits for the 32-byte digest. The same text always yields the same digest, which
// lets a token or reset code be found by its hash in one query; a salted password hash could not
// be looked up that way.
std::string sha256Hex(std::string_view text) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d);
  return hexLower(std::string(reinterpret_cast<char*>(d), sizeof d));
}

// Twelve bytes are 96 random bits, and base64 turns each three bytes into four characters, so the
// password has 16 characters and meets kMinPassword.
std::string GenerateTemporaryPassword() { return base64Url(randomBytes(12)); }

std::string GenerateRecoveryKey() {
  // The 31 symbols leave out I, L, O, 0 and 1, which are easily mistaken for one another when
  // copied by hand. The bound given to randomIndex below must stay equal to the number of symbols.
  static constexpr char kAlphabet[] = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
  std::string key;
  for (int i = 0; i < 24; ++i) {
    // A dash goes before symbols 4, 8, 12, 16 and 20, which gives six groups of four, 29
    // characters in all.
    if (i && i % 4 == 0) key += '-';
    key += kAlphabet[randomIndex(31)];
  }
  return key;
}

// Undoes what a person may change when typing a key: "abcd efgh" and "ABCD-EFGH" both become
// "ABCDEFGH". IssueRecoveryKey hashes this form and RecoverWithKey checks it, so a change here
// would make the keys already stored stop matching.
std::string normalizeRecoveryKey(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c == ' ' || c == '\t' || c == '-') continue;
    out += (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
  }
  return out;
}

Service::Service(std::shared_ptr<db::Pool> pool, GenerateAccessTokenFn generate, std::chrono::seconds refreshTtl)
    : pool_(std::move(pool)), generate_(std::move(generate)), refreshTtl_(refreshTtl) {}

Service::~Service() {
  {
    // The flag is set under the mutex so that the worker cannot test it, find it false and then
    // miss the notification before it starts waiting.
    std::lock_guard lk(laterMu_);
    stopping_ = true;
  }
  laterCv_.notify_all();
  // The thread exists only once a reset request has been queued. Joining waits for the request in
  // progress, while those still queued are dropped.
  if (laterThread_.joinable()) laterThread_.join();
}

// Runs on the caller's connection, so inside a transaction the moment is saved together with the
// change that made it necessary. Pair it with publishRevoked once that transaction has ended.
void Service::storeRevoked(db::Conn& c, uint64_t userId) {
  repo_.setTokensNotBefore(c, userId, microsOf(Clock::now()));
}

// Call it after the transaction, so that a change that failed signs nobody out. The moment is read
// afresh here and is therefore slightly later than the stored one, which also covers tokens issued
// in between.
void Service::publishRevoked(const std::vector<uint64_t>& userIds) {
  if (!revocations) return;
  const auto at = Clock::now();
  for (auto id : userIds) revocations->revoke(id, at);
}

// Hands the moments kept in the database back to the revocations object, with their original times
// rather than the current one, so tokens issued since then are not caught.
void Service::LoadTokenRevocations(std::chrono::seconds window) {
  if (!revocations) return;
  auto c = pool_->acquire();
  for (auto [id, micros] : repo_.tokensNotBeforeSince(*c, window))
    revocations->revoke(id, Clock::time_point(std::chrono::microseconds(micros)));
}

// A grantor of 0 stands for the program itself, as in bootstrap, and is not checked. Otherwise one
// missing permission among all the roles is enough to refuse the whole grant.
void Service::checkGrant(db::Conn& c, uint64_t grantor, const std::vector<uint64_t>& roleIds) {
  if (grantor == 0 || roleIds.empty()) return;
  if (auto key = repo_.roleKeyNotHeld(c, grantor, roleIds)) throw grantRefused(*key);
}

// ---------------------------------------------------------------- permissions

Permission Service::CreatePermission(const std::string& key, const std::string& description) {
  std::string k = normalizeKey(key);
  if (k.empty()) throw invalid("permission key is required");
  auto c = pool_->acquire();
  // This lookup answers the ordinary duplicate. Two callers can both pass it at once, and then the
  // unique index stops the second, whose violation is turned into the same Conflict below.
  if (repo_.permissionByKey(*c, k)) throw errConflict();
  try {
    return repo_.insertPermission(*c, k, trim(description));
  } catch (const std::exception& e) {
    if (db::isUniqueViolation(e)) throw errConflict();
    throw;
  }
}

void Service::EnsurePermission(const std::string& key, const std::string& description) {
  try {
    CreatePermission(key, description);
  } catch (const Error& e) {
    if (e.kind() != ErrorKind::Conflict) throw;
  }
}

void Service::CreateLocationPermission(const std::string& code) {
  // For the code " bar " the description reads "manage BAR inventory department". The key is also
  // built in upper case, but CreatePermission and AddPermissionsToRole both normalize it, so they
  // agree on the stored spelling.
  std::string c = toUpper(trim(code));
  std::string key = kLocationPermissionPrefix + c;
  EnsurePermission(key, "manage " + c + " inventory department");
  // Only what one holds can be granted, and the hotel's administrators are the ones
  // who give department staff their locations: the administrator role holds each.
  std::optional<Role> admin;
  {
    // The inner block returns this connection to the pool before AddPermissionsToRole takes one
    // for its own transaction.
    auto conn = pool_->acquire();
    admin = repo_.roleByName(*conn, adminRole().name);
  }
  if (admin) AddPermissionsToRole(admin->id, {key});
}

std::vector<uint64_t> Service::resolveKeys(db::Conn& c, const std::vector<std::string>& keys) {
  // Ids come back in the order of the keys, and the first unknown key stops the whole call. That
  // is why a role can be created or updated only with permissions that already exist.
  std::vector<uint64_t> ids;
  for (auto& k : keys) {
    std::optional<Permission> p;
    try {
      p = repo_.permissionByKey(c, k);
    } catch (const std::exception& e) {
      throw wrap("find permission " + quote(k), e);
    }
    if (!p) throw invalid("permission " + quote(k) + " does not exist");
    ids.push_back(p->id);
  }
  return ids;
}

std::vector<Permission> Service::ListPermissions() {
  auto c = pool_->acquire();
  return repo_.listPermissions(*c);
}

// ---------------------------------------------------------------- roles

Role Service::guardSystemRole(db::Conn& c, uint64_t id) {
  // A system role is reported as missing, so callers cannot change it or learn from the error that
  // it exists. guardSystemUser does the same for accounts.
  auto r = repo_.roleById(c, id);
  if (!r || r->is_system) throw errNotFound();
  return *r;
}

User Service::guardSystemUser(db::Conn& c, uint64_t id) {
  auto u = repo_.userById(c, id);
  if (!u || u->is_system) throw errNotFound();
  return *u;
}

void Service::keepAnAdministrator(db::Conn& c, const std::function<void()>& change) {
  // The administrators' rows stay locked until the transaction ends, so a second
  // removal running at the same time waits here and then counts what this one left.
  const int64_t before = repo_.lockAdministrators(c);
  // The change is made first and its effect counted afterwards, so the rule holds however the
  // rights were lost: through a deleted user, an unlinked role or a role that lost a key. The
  // throw has to leave the enclosing transaction for the change to be undone. With no
  // administrator to begin with, before is 0 and the change is let through.
  change();
  if (before > 0 && repo_.countAdministrators(c) == 0) throw conflict("the last administrator cannot be removed");
}

Role Service::CreateRole(const std::string& name, const std::string& description, uint64_t creator,
                         const std::vector<std::string>& keys) {
  std::string n = trim(name), d = trim(description);
  auto ks = normalizeKeys(keys);
  if (n.empty()) throw invalid("role name is required");
  refuseVendorOnly(ks);
  return pool_->transaction([&](db::Tx& tx) {
    auto& c = tx.conn();
    if (repo_.roleByName(c, n)) throw errConflict();
    // Keys are resolved before the role is inserted, so an unknown key is reported without a row
    // having been written.
    auto ids = resolveKeys(c, ks);
    uint64_t id;
    try {
      id = repo_.insertRole(c, n, d, creator, false);
    } catch (const std::exception& e) {
      if (db::isUniqueViolation(e)) throw errConflict();
      throw wrap("create role", e);
    }
    for (auto pid : ids) repo_.linkRolePermission(c, id, pid);
    return *repo_.roleWithPermissions(c, id);
  });
}

void Service::UpdateRole(uint64_t id, const std::string& name, const std::string& description,
                         const std::vector<std::string>& keys, uint64_t changedBy) {
  if (id == 0) throw invalid("invalid role id");
  std::string n = trim(name), d = trim(description);
  if (n.empty()) throw invalid("role name is required");
  auto ks = normalizeKeys(keys);
  refuseVendorOnly(ks);
  // Filled inside the transaction and read after it, because the holders' tokens may be announced
  // as revoked only once the new rights are stored.
  std::vector<uint64_t> holders;
  pool_->transaction([&](db::Tx& tx) {
    auto& c = tx.conn();
    guardSystemRole(c, id);
    keepAnAdministrator(c, [&] {
      try {
        repo_.updateRole(c, id, n, d);
      } catch (const Error& e) {
        // Only the role-name index gets this wording; any other database error goes on unchanged.
        if (db::violates(e, kRoleNameUnique)) throw conflict("role name already exists");
        throw;
      }
      auto ids = resolveKeys(c, ks);
      auto had = repo_.rolePermissionIds(c, id);
      // With had {1,2} and ids {2,3}, added is {3}. With ids {2} nothing is added, yet the sizes 2
      // and 1 differ, which reveals the removal. When nothing is added and the sizes match, the
      // two sets are equal and no token needs renewing.
      std::vector<uint64_t> added;
      for (auto pid : ids)
        if (std::find(had.begin(), had.end(), pid) == had.end()) added.push_back(pid);
      holders.clear();
      // The role's holders gain or lose rights now: their tokens must be renewed,
      // and what they gain is granted to them by the caller.
      if (!added.empty() || had.size() != ids.size())
        holders = repo_.setRoleHoldersTokensNotBefore(c, id, microsOf(Clock::now()));
      // A role nobody holds may be given rights the caller lacks, since this grants them to no one
      // yet; checkGrant applies when the role is handed out. This test needs the holders, so it
      // comes after the call that returns them. Keys the role already had are not tested again.
      if (changedBy != 0 && !holders.empty() && !added.empty())
        if (auto key = repo_.keyNotHeld(c, changedBy, added)) throw grantRefused(*key);
      try {
        repo_.clearRolePermissions(c, id);
        for (auto pid : ids) repo_.linkRolePermission(c, id, pid);
      } catch (const std::exception& e) {
        throw wrap("replace role permissions", e);
      }
    });
  });
  publishRevoked(holders);
}

void Service::DeleteRole(uint64_t id) {
  if (id == 0) throw invalid("invalid role id");
  pool_->transaction([&](db::Tx& tx) {
    auto& c = tx.conn();
    guardSystemRole(c, id);
    try {
      // The permission links point at the role and go first. If a user still holds the role, the
      // delete fails on its foreign key and the error leaves the transaction, so the links are not
      // lost.
      repo_.clearRolePermissions(c, id);
    } catch (const std::exception& e) {
      throw wrap("clear role permissions", e);
    }
    try {
      repo_.deleteRole(c, id);
    } catch (const Error& e) {
      if (db::violates(e, kRoleHeldByUser)) throw conflict("role is assigned to users");
      throw;
    }
  });
}

std::vector<Role> Service::ListRoles() {
  auto c = pool_->acquire();
  return repo_.listRolesWithPermissions(*c);
}

void Service::AddPermissionsToRole(uint64_t roleId, const std::vector<std::string>& keys) {
  auto ks = normalizeKeys(keys);
  if (ks.empty()) return;
  pool_->transaction([&](db::Tx& tx) {
    auto& c = tx.conn();
    // Unlike UpdateRole this accepts system roles and only ever adds links. It revokes no tokens:
    // permissions are written into an access token when it is signed, so holders see the new keys
    // with their next one.
    if (!repo_.roleById(c, roleId)) throw errNotFound();
    auto ids = resolveKeys(c, ks);
    std::vector<uint64_t> have;
    try {
      have = repo_.rolePermissionIds(c, roleId);
    } catch (const std::exception& e) {
      throw wrap("load existing role permissions", e);
    }
    try {
      for (auto pid : ids)
        if (std::find(have.begin(), have.end(), pid) == have.end()) repo_.linkRolePermission(c, roleId, pid);
    } catch (const std::exception& e) {
      throw wrap("assign role permissions", e);
    }
  });
}

// ---------------------------------------------------------------- users

OnboardResult Service::OnboardUser(const std::string& email, const std::string& name, const std::string& phone,
                                   const std::vector<uint64_t>& roleIds, uint64_t grantedBy) {
  std::string e = normalizeKey(email), n = trim(name), p = trim(phone);
  if (e.empty() || n.empty()) throw invalid("email and name are required");
  if (roleIds.empty()) throw invalid("at least one role is required");
  std::vector<uint64_t> roles;
  {
    // These checks run in a block of their own, so the connection is back in the pool before the
    // slow password hashing. Repeated role ids are collapsed here: {3, 3, 5} becomes {3, 5}.
    auto c = pool_->acquire();
    for (auto id : roleIds) {
      if (id == 0) throw invalid("invalid role id");
      guardSystemRole(*c, id);
      if (std::find(roles.begin(), roles.end(), id) == roles.end()) roles.push_back(id);
    }
    checkGrant(*c, grantedBy, roles);
    if (repo_.userByEmail(*c, e)) throw errConflict();
  }
  std::string temp = GenerateTemporaryPassword();
  std::string hash = hashPassword(temp);
  uint64_t userId = pool_->transaction([&](db::Tx& tx) -> uint64_t {
    auto& c = tx.conn();
    // userByEmail sees only active accounts, so a deleted one with this address is looked for
    // separately. It is restored under its old id instead of being inserted a second time.
    auto deleted = repo_.deletedUserByEmail(c, e);
    uint64_t id;
    if (deleted) {
      id = deleted->id;
      repo_.restoreUser(c, id, n, p, hash);
    } else {
      try {
        // The first flag makes the user change the temporary password, the second says this is not
        // a system account.
        id = repo_.insertUser(c, e, n, p, hash, true, false);
      } catch (const Error& err) {
        // Two administrators onboarding the same address at once: one wins.
        if (db::isUniqueViolation(err)) throw errConflict();
        throw;
      }
    }
    try {
      // The roles were checked before the hashing, on another connection, and one may have been
      // deleted since. They are looked up again before links are written.
      for (auto rid : roles)
        if (!repo_.roleById(c, rid)) throw errNotFound();
      // A restored account starts with exactly the roles given now, not with any it held before.
      repo_.clearUserRoles(c, id);
      for (auto rid : roles) repo_.linkUserRole(c, id, rid);
    } catch (const Error& err) {
      // NotFound keeps its bare form so the caller can still recognize the missing role; other
      // errors gain the name of the step that failed.
      if (err.kind() == ErrorKind::NotFound) throw;
      throw wrap(deleted ? "replace user roles" : "create user with roles", err);
    }
    return id;
  });
  // Sent only after the transaction, so nobody receives a password for an account that was not
  // created.
  if (sendTemporaryPassword) sendTemporaryPassword({.email = e, .phone = p, .password = temp});
  return OnboardResult{GetUser(userId), temp};
}

void Service::UpdateUser(uint64_t id, const std::string& name, const std::string& phone) {
  if (id == 0) throw invalid("invalid user id");
  std::string n = trim(name), p = trim(phone);
  if (n.empty()) throw invalid("name is required");
  auto c = pool_->acquire();
  guardSystemUser(*c, id);
  if (!repo_.updateUser(*c, id, n, p)) throw errNotFound();
}

void Service::DeleteUser(uint64_t id, uint64_t byUserId) {
  if (id == 0) throw invalid("invalid user id");
  if (id == byUserId) throw invalidInput("you cannot delete your own account");
  pool_->transaction([&](db::Tx& tx) {
    auto& c = tx.conn();
    guardSystemUser(c, id);
    // Links and tokens are removed along with the account inside the guarded change, so deleting
    // the last administrator is refused as a whole.
    keepAnAdministrator(c, [&] {
      repo_.deleteRefreshTokens(c, id);
      repo_.clearUserRoles(c, id);
      repo_.softDeleteUser(c, id);
      storeRevoked(c, id);
    });
  });
  publishRevoked({id});
}

void Service::AssignRoleToUser(uint64_t userId, uint64_t roleId, uint64_t grantedBy) {
  if (userId == 0 || roleId == 0) throw invalid("invalid user or role id");
  bool changed = pool_->transaction([&](db::Tx& tx) {
    auto& c = tx.conn();
    guardSystemUser(c, userId);
    guardSystemRole(c, roleId);
    std::vector<uint64_t> have;
    try {
      have = repo_.userRoleIds(c, userId);
    } catch (const std::exception& e) {
      throw wrap("load existing roles", e);
    }
    // Assigning a role the user already holds does nothing: no grant check, no revoked tokens. The
    // grantor's rights matter only when something is really given.
    if (std::find(have.begin(), have.end(), roleId) != have.end()) return false;
    checkGrant(c, grantedBy, {roleId});
    try {
      repo_.linkUserRole(c, userId, roleId);
    } catch (const std::exception& e) {
      throw wrap("assign role to user", e);
    }
    storeRevoked(c, userId);
    return true;
  });
  if (changed) publishRevoked({userId});
}

void Service::RemoveRoleFromUser(uint64_t userId, uint64_t roleId) {
  if (userId == 0 || roleId == 0) throw invalid("invalid user or role id");
  bool changed = pool_->transaction([&](db::Tx& tx) {
    auto& c = tx.conn();
    guardSystemUser(c, userId);
    bool unlinked = false;
    keepAnAdministrator(c, [&] {
      // Lock the user's links so two removals at once cannot leave no role at all.
      auto have = c.exec("SELECT role_id FROM user_roles WHERE user_id = $1 ORDER BY role_id FOR UPDATE", userId);
      // This counts the roles held before looking at which one was named. A user with a single
      // role gets errNoRole even if the request names a different role.
      if (have.size() <= 1) throw errNoRole();
      if (!repo_.roleById(c, roleId)) throw errNotFound();
      unlinked = repo_.unlinkUserRole(c, userId, roleId);
    });
    // If the user did not hold the role, nothing changed and their tokens stay valid.
    if (unlinked) storeRevoked(c, userId);
    return unlinked;
  });
  if (changed) publishRevoked({userId});
}

std::vector<User> Service::ListUsers() {
  auto c = pool_->acquire();
  return repo_.listUsersWithAccess(*c);
}

User Service::GetUser(uint64_t id) {
  auto c = pool_->acquire();
  auto u = repo_.userWithAccessById(*c, id);
  if (!u) throw errNotFound();
  return *u;
}

int64_t Service::CountUsers() {
  auto c = pool_->acquire();
  return repo_.countUsers(*c);
}

std::vector<std::string> Service::GetEmailsByPermission(const std::string& key) {
  auto c = pool_->acquire();
  return repo_.emailsByPermission(*c, normalizeKey(key));
}

std::vector<std::string> Service::GetPhonesByPermission(const std::string& key) {
  auto c = pool_->acquire();
  return repo_.phonesByPermission(*c, normalizeKey(key));
}

// ---------------------------------------------------------------- sessions

std::string Service::newRefreshToken(db::Conn& c, uint64_t userId) {
  std::string token;
  try {
    // The 32 random bytes are the whole secret. Only the hash of the text goes to the database, so
    // the token returned here cannot be read back later.
    token = base64Url(randomBytes(32));
  } catch (const std::exception& e) {
    throw wrap("generate refresh token", wrap("generate random bytes", e));
  }
  try {
    repo_.insertRefreshToken(c, userId, sha256Hex(token), refreshTtl_);
  } catch (const std::exception& e) {
    throw wrap("generate refresh token", e);
  }
  return token;
}

// readAt must have been taken before u was read. Otherwise a revocation falling between the two
// would go unnoticed, and the token would carry rights that had just been withdrawn.
Session Service::issue(db::Conn& c, const User& u, Clock::time_point readAt) {
  Session s;
  try {
    s.access_token = generate_(u.id, u.email, u.password_change_required, flattenPermissions(u));
  } catch (const std::exception& e) {
    throw wrap("generate access token", e);
  }
  // Signed out while we read the account: what we read may be what was taken away.
  if (revocations && !revocations->admit(u.id, readAt, s.access_token)) throw errInvalidCredentials();
  // The refresh token comes after the admission test, so a refused session leaves no usable row
  // behind.
  s.refresh_token = newRefreshToken(c, u.id);
  s.user = u;
  return s;
}

Session Service::Login(const std::string& email, const std::string& password) {
  std::string e = normalizeKey(email);
  // No database connection is held while the password is checked: a log-in
  // waiting for its turn at hashing must not keep one from other requests.
  std::optional<User> u;
  Clock::time_point readAt;
  {
    auto c = pool_->acquire();
    // Taken before the query and kept through the password check, so a sign-out during the hashing
    // also stops this log-in.
    readAt = Clock::now();
    u = repo_.userWithAccessByEmail(*c, e);
  }
  if (!u) {
    // An unknown address still goes through a password routine and ends in the same error as a
    // wrong password, so the reply does not tell the two apart.
    burnPasswordCheck(password);
    throw errInvalidCredentials();
  }
  if (!checkPassword(u->password_hash, password)) throw errInvalidCredentials();
  auto c = pool_->acquire();
  return issue(*c, *u, readAt);
}

Session Service::RefreshAccessToken(const std::string& refreshToken) {
  std::string t = trim(refreshToken);
  if (t.empty()) throw errInvalidCredentials();
  auto c = pool_->acquire();
  // One statement finds and revokes the token, so it buys exactly one refresh even
  // when two requests present it at once.
  auto userId = repo_.consumeRefreshToken(*c, sha256Hex(t));
  if (!userId) throw errInvalidCredentials();
  const auto readAt = Clock::now();
  auto u = repo_.userWithAccessById(*c, *userId);
  // The token is already spent at this point. If its owner is no longer active, the refresh fails
  // and the token cannot be presented again.
  if (!u) throw errInvalidCredentials();
  return issue(*c, *u, readAt);
}

void Service::Logout(const std::string& refreshToken) {
  std::string t = trim(refreshToken);
  if (t.empty()) return;
  auto c = pool_->acquire();
  // Consuming the token both revokes it and names its owner. An unknown or used token makes
  // log-out a quiet no-op.
  auto userId = repo_.consumeRefreshToken(*c, sha256Hex(t));
  if (!userId) return;
  // The access tokens of the session go with it (the user's other sessions
  // renew theirs with their own refresh tokens).
  storeRevoked(*c, *userId);
  publishRevoked({*userId});
}

Session Service::ChangePassword(uint64_t userId, const std::string& current, const std::string& next) {
  if (userId == 0) throw invalid("invalid user id");
  if (current.empty() || next.empty()) throw invalid("current password and new password are required");
  if (next.size() < kMinPassword) throw invalid("new password must be at least 8 characters");
  std::optional<User> u;
  {
    // The connection is released before the old password is checked and the new one hashed, as in
    // Login.
    auto c = pool_->acquire();
    u = repo_.userWithAccessById(*c, userId);
  }
  if (!u) throw errNotFound();
  if (!checkPassword(u->password_hash, current)) throw errInvalidCredentials();
  std::string hash;
  try {
    hash = hashPassword(next);
  } catch (const Error& e) {
    if (e.kind() == ErrorKind::InvalidInput) throw invalid(e.detail());
    throw wrap("hash new password", e);
  }
  // Every session that knew the old password ends; the caller's goes on with
  // the tokens issued below.
  pool_->transaction([&](db::Tx& tx) {
    if (!repo_.updatePassword(tx.conn(), userId, hash)) throw errNotFound();
    repo_.revokeAllRefreshTokens(tx.conn(), userId);
    storeRevoked(tx.conn(), userId);
  });
  publishRevoked({userId});
  auto c = pool_->acquire();
  // Read after publishRevoked, so the new session is dated later than the revocation that ended
  // the old ones. Taken earlier, it could be refused by its own password change. The account is
  // read again so the session carries its present state.
  const auto readAt = Clock::now();
  u = repo_.userWithAccessById(*c, userId);
  if (!u) throw errNotFound();
  return issue(*c, *u, readAt);
}

int64_t Service::DeleteExpiredRefreshTokens() {
  auto c = pool_->acquire();
  return repo_.deleteExpiredRefreshTokens(*c);
}

// ---------------------------------------------------------------- getting back in

void Service::RequestPasswordResetLater(const std::string& email) {
  std::string e = normalizeKey(email);
  if (e.empty()) throw invalid("email is required");
  // The lock covers the stop flag, the queue limit and the start of the thread together. Two first
  // requests therefore cannot start two threads, and none is started once shutdown has begun.
  std::lock_guard lk(laterMu_);
  if (stopping_) return;
  if (later_.size() >= kWaitingResetRequests) {
    log::line("password reset request dropped: too many requests waiting");
    return;
  }
  later_.push_back(std::move(e));
  if (!laterThread_.joinable()) laterThread_ = std::thread([this] { resetWorker(); });
  laterCv_.notify_one();
}

void Service::resetWorker() {
  std::unique_lock lk(laterMu_);
  for (;;) {
    laterCv_.wait(lk, [&] { return stopping_ || !later_.empty(); });
    if (stopping_) return;
    std::string email = std::move(later_.front());
    later_.pop_front();
    // The lock is released while the request is served, so new requests can be queued during
    // database work and delivery. It is taken again before the next wait, which needs it held.
    lk.unlock();
    try {
      RequestPasswordReset(email);
    } catch (const std::exception& e) {
      // An exception leaving a thread's function would end the whole program, so a failed request
      // is logged and the loop goes on.
      log::printf("password reset request failed: {}", e.what());
    }
    lk.lock();
  }
}

void Service::RequestPasswordReset(const std::string& email) {
  std::string e = normalizeKey(email);
  if (e.empty()) throw invalid("email is required");
  std::string code;
  {
    auto c = pool_->acquire();
    auto u = repo_.userByEmail(*c, e);
    if (!u) return;  // the answer never tells whether the account exists
    try {
      char buf[8];
      // Leading zeros are kept, so 42 becomes "000042". Six digits and the closing zero byte need
      // 7 of the 8 bytes.
      std::snprintf(buf, sizeof buf, "%06zu", randomIndex(1000000));
      code = buf;
    } catch (const std::exception& err) {
      throw wrap("generate reset pin", err);
    }
    pool_->transaction([&](db::Tx& tx) { repo_.replaceResetToken(tx.conn(), u->id, sha256Hex(code), resetCodeTtl); });
  }
  // The plain code exists only here and in the message; the table keeps its hash.
  if (sendPasswordReset) sendPasswordReset({.email = e, .code = code});
}

// Shared by the reset and recovery paths. It ends the refresh tokens and stores the revocation on
// the caller's transaction, but does not announce it: the caller must call publishRevoked
// afterwards.
void Service::setPassword(db::Conn& c, uint64_t userId, const std::string& password) {
  std::string hash;
  try {
    hash = hashPassword(password);
  } catch (const Error& e) {
    if (e.kind() == ErrorKind::InvalidInput) throw invalid(e.detail());
    throw wrap("hash new password", e);
  }
  if (!repo_.updatePassword(c, userId, hash)) throw errNotFound();
  repo_.revokeAllRefreshTokens(c, userId);
  storeRevoked(c, userId);
}

void Service::ConfirmPasswordReset(const std::string& code, const std::string& newPassword,
                                   const std::optional<std::string>& email) {
  std::string t = trim(code);
  if (t.empty()) throw invalid("reset token is required");
  // Both length checks come before the code is consumed, so a password that is too short or too
  // long does not cost the user the code.
  if (newPassword.size() < kMinPassword) throw invalid("new password must be at least 8 characters");
  if (newPassword.size() > kBcryptMaxBytes) throw invalid("password must be at most 72 bytes");
  std::optional<std::string> account;
  // A blank address counts as none given, and the code is then accepted for whichever account it
  // belongs to.
  if (email && !normalizeKey(*email).empty()) account = normalizeKey(*email);
  // Codes are few enough to be guessed, so wrong ones are counted for everyone
  // together: past the limit, codes are refused without being looked at.
  if (!resetFailures_.begin(resetFailureLimit, resetCodeTtl))
    throw Error(kTooManyResetCodes, ErrorKind::InvalidCredentials);
  std::optional<uint64_t> userId;
  try {
    pool_->transaction([&](db::Tx& tx) {
      auto& c = tx.conn();
      // Used and checked in one statement: a code works once, even for two requests at once.
      userId = repo_.consumeResetToken(c, sha256Hex(t), account);
      // A wrong code returns normally instead of throwing, so that the count of wrong tries is
      // committed. Thrown from here, the error would take the count with it; it is raised after
      // the transaction instead.
      if (!userId) {
        if (account) repo_.countWrongResetCode(c, *account, kResetCodeAttempts);
        return;
      }
      // Whoever held the account's sessions is signed out along with the old password.
      setPassword(c, *userId, newPassword);
    });
  } catch (...) {
    // A begin that was accepted needs exactly one end. An exception such as a database error says
    // nothing about the code, so it is not counted as a wrong guess.
    resetFailures_.end(false);
    throw;
  }
  resetFailures_.end(!userId);
  if (!userId) throw errInvalidCredentials();
  publishRevoked({*userId});
}

std::string Service::IssueRecoveryKey(uint64_t userId) {
  std::string key;
  try {
    key = GenerateRecoveryKey();
  } catch (const std::exception& e) {
    throw wrap("generate recovery key", e);
  }
  std::string hash;
  try {
    // The hash is of the form without dashes, while the caller gets the readable form. That is the
    // only time the key can be shown.
    hash = hashPassword(normalizeRecoveryKey(key));
  } catch (const std::exception& e) {
    throw wrap("hash recovery key", e);
  }
  pool_->transaction([&](db::Tx& tx) { repo_.replaceRecoveryKey(tx.conn(), userId, hash); });
  return key;
}

RecoverResult Service::RecoverWithKey(const std::string& email, const std::string& key,
                                      const std::string& newPassword) {
  if (newPassword.size() < kMinPassword) throw invalid(kPasswordTooShort);
  if (newPassword.size() > kBcryptMaxBytes) throw invalid("password must be at most 72 bytes");
  std::string e = normalizeKey(email);
  std::optional<User> u;
  std::optional<std::string> hash;
  {
    auto c = pool_->acquire();
    u = repo_.userByEmail(*c, e);
    // A missing account and an account without a recovery key leave hash empty and are answered
    // alike.
    if (u) hash = repo_.recoveryKeyHash(*c, u->id);
  }
  if (!u || !hash) {
    burnPasswordCheck(key);
    throw errInvalidCredentials();
  }
  if (!checkPassword(*hash, normalizeRecoveryKey(key))) throw errInvalidCredentials();
  pool_->transaction([&](db::Tx& tx) { setPassword(tx.conn(), u->id, newPassword); });
  publishRevoked({u->id});
  RecoverResult r;
  // A recovery key works once: the new one replaces it as soon as the password is changed. Login
  // follows publishRevoked, so the session it opens is dated after the revocation.
  r.recovery_key = IssueRecoveryKey(u->id);
  r.session = Login(e, newPassword);
  return r;
}

User Service::ResetPasswordByEmail(const std::string& email, const std::string& newPassword) {
  if (newPassword.size() < kMinPassword) throw invalid(kPasswordTooShort);
  std::string e = normalizeKey(email);
  auto c = pool_->acquire();
  auto u = repo_.userByEmail(*c, e);
  if (!u) throw errNotFound();
  pool_->transaction([&](db::Tx& tx) { setPassword(tx.conn(), u->id, newPassword); });
  publishRevoked({u->id});
  return *u;
}

// ---------------------------------------------------------------- bootstrap

User Service::Register(const std::string& email, const std::string& name, const std::string& password) {
  std::string e = normalizeKey(email), n = trim(name);
  if (e.empty() || n.empty() || password.empty()) throw invalid("email, name and password are required");
  auto c = pool_->acquire();
  // An existing active account is returned as it is; its name and password are not touched.
  // BootstrapAdmin can therefore run again without resetting a password that has since been
  // changed.
  if (auto u = repo_.userByEmail(*c, e)) return *u;
  std::string hash;
  try {
    hash = hashPassword(password);
  } catch (const std::exception& err) {
    throw wrap("hash password", err);
  }
  uint64_t id = repo_.insertUser(*c, e, n, "", hash, false, false);
  return *repo_.userById(*c, id);
}

void Service::BootstrapAdmin(const std::string& email, const std::string& name, const std::string& password,
                             const std::string& phone) {
  std::string e = normalizeKey(email), n = trim(name), pw = trim(password), ph = trim(phone);
  // With any of these blank the whole bootstrap is skipped, including the permissions and roles.
  if (e.empty() || n.empty() || pw.empty()) return;
  // Safe to repeat: permissions already present answer Conflict and are passed over. They come
  // first because CreateRole below refuses keys that are not stored.
  for (auto& p : permissionCatalogue()) {
    try {
      CreatePermission(p.key, p.description);
    } catch (const Error& err) {
      if (err.kind() != ErrorKind::Conflict) throw;
    }
  }
  const RoleSpec& admin = adminRole();
  uint64_t adminId;
  try {
    adminId = CreateRole(admin.name, admin.description, 0, admin.keys).id;
  } catch (const Error& err) {
    if (err.kind() != ErrorKind::Conflict) throw;
    auto c = pool_->acquire();
    auto r = repo_.roleByName(*c, admin.name);
    if (!r) throw errNotFound();
    adminId = r->id;
  }
  try {
    // A newly created role already has these keys, so nothing is added. An older one gains
    // whatever the catalogue has acquired since, and keeps any extra keys it was given.
    AddPermissionsToRole(adminId, admin.keys);
  } catch (const Error& err) {
    if (err.kind() != ErrorKind::NotFound) throw;
  }
  User u = Register(e, n, pw);
  if (!ph.empty() && ph != u.phone) {
    auto c = pool_->acquire();
    repo_.updateUserPhone(*c, u.id, ph);
  }
  AssignRoleToUser(u.id, adminId);
  for (auto& r : staffRoles()) {
    try {
      CreateRole(r.name, r.description, 0, r.keys);
    } catch (const Error& err) {
      // A staff role that exists is left alone, so keys changed by an administrator survive the
      // next run.
      if (err.kind() != ErrorKind::Conflict) throw wrap("seed role " + quote(r.name), err);
    }
  }
}

void Service::BootstrapSuperAdmin(const std::string& email, const std::string& name, const std::string& password) {
  std::string e = normalizeKey(email), n = trim(name), pw = trim(password);
  if (e.empty() || n.empty() || pw.empty()) return;
  pool_->transaction([&](db::Tx& tx) {
    auto& c = tx.conn();
    std::vector<uint64_t> all;
    // The role receives the permissions stored at this moment. Those created later reach it only
    // when this method runs again.
    for (auto& p : repo_.listPermissions(c)) all.push_back(p.id);
    uint64_t roleId;
    // The repository is used directly because CreateRole refuses the vendor-only key and makes
    // ordinary roles. An existing role with this name is marked as a system role, which puts it
    // out of reach of guardSystemRole's callers.
    if (auto r = repo_.roleByName(c, kSuperAdminRole)) {
      roleId = r->id;
      if (!r->is_system) repo_.markRoleSystem(c, roleId);
    } else {
      try {
        roleId = repo_.insertRole(c, kSuperAdminRole, kSuperAdminDescription, 0, true);
      } catch (const std::exception& err) {
        throw wrap("create super_admin role", err);
      }
    }
    for (auto pid : all) repo_.linkRolePermission(c, roleId, pid);  // only missing links are added
    uint64_t userId;
    // An account already using this address keeps its password and becomes a system account; the
    // password given here is used only for a new one.
    if (auto u = repo_.userByEmail(c, e)) {
      userId = u->id;
      if (!u->is_system) repo_.markUserSystem(c, userId);
    } else {
      std::string hash;
      try {
        hash = hashPassword(pw);
      } catch (const std::exception& err) {
        throw wrap("hash super admin password", err);
      }
      userId = repo_.insertUser(c, e, n, "", hash, false, true);
    }
    repo_.linkUserRole(c, userId, roleId);
  });
}

}  // namespace tovrel::auth
