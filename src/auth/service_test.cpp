/*
 * Runs the identity service against a PostgreSQL test database and checks its rules from bootstrap
 * to account recovery. The fixture builds a service with one bootstrapped administrator, a signer
 * that writes claims as JSON and a hook that keeps the last reset code. Tests act through the
 * service's public methods, then look at the result through thrown error kinds, decoded claims or
 * direct SQL, which also sees what the service hides. Steps within a test build on each other,
 * since passwords, codes and tokens are spent or replaced along the way. Tests that need other
 * limits, an empty database or a restart build a second service.
 */
#include "auth/service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "auth/catalogue.h"
#include "auth/password.h"
#include "security/revocations.h"
#include "support/pg_harness.h"

namespace tovrel::auth {
namespace {

using testing::TestDatabase;
using nlohmann::json;

// Access tokens in these tests are the claims as JSON, so tests can read them back.
std::string fakeSign(uint64_t uid, const std::string& email, bool pcr, const std::vector<std::string>& perms) {
  // The tests read the claims back by these names, so a changed key here must change in the tests
  // that parse tokens too.
  return json{{"uid", uid}, {"email", email}, {"pcr", pcr}, {"perms", perms}}.dump();
}

// GoogleTest constructs a new Fixture for each test, so passwords, codes and tokens changed by one
// test do not carry over through these members to the next.
struct Fixture : ::testing::Test {
  // Declared before svc because members are initialised in this order and svc takes its pool from
  // db.
  TestDatabase db;
  Service svc{db.sharedPool(), fakeSign, std::chrono::hours(168)};
  std::string lastResetCode;
  Fixture() {
    // RequestPasswordReset calls this hook before it returns, so a test can read lastResetCode on
    // the next line. An unknown address leaves the old value in place.
    svc.sendPasswordReset = [this](const PasswordResetMessage& m) { lastResetCode = m.code; };
    svc.BootstrapAdmin("  Admin@Hotel.LK ", "Admin", "admin-password", "0771234567");
  }
  // Asks the database directly rather than ListRoles, so it also finds super_admin, which the
  // service leaves out of its lists. The role must exist, as the first row is read without a
  // check.
  uint64_t roleId(const std::string& name) {
    return db.pool().exec("SELECT id FROM roles WHERE name = $1", name).front().get<uint64_t>(0);
  }
  int64_t count(const std::string& sql) { return db.pool().exec(sql).front().get<int64_t>(0); }
  // Joins the contents of five tables into one string, so that two states can be compared at once.
  // The password hash is included, so even setting the same password again with a new salt would
  // show. In SQL a NULL part makes the whole result NULL, so each table needs at least one row;
  // coalesce keeps permissions without a description from being skipped.
  std::string snapshot() {
    return db.pool()
        .exec("SELECT (SELECT string_agg(id || key || coalesce(description,''), '|' ORDER BY id) FROM permissions) || "
              "(SELECT string_agg(id || name || is_system::text, '|' ORDER BY id) FROM roles) || "
              "(SELECT string_agg(role_id || '-' || permission_id, '|' ORDER BY 1) FROM role_permissions) || "
              "(SELECT string_agg(user_id || '-' || role_id, '|' ORDER BY 1) FROM user_roles) || "
              "(SELECT string_agg(id || email || password_hash || phone, '|' ORDER BY id) FROM users)")
        .front()
        .get<std::string>(0);
  }
};

std::vector<std::string> keysOf(const Role& r) {
  std::vector<std::string> out;
  for (auto& p : r.permissions) out.push_back(p.key);
  return out;
}

// The catalogue has 40 permissions but the admin role gets 39: ai:credits:manage, the last one, is
// reserved for the vendor. The fixture passed the e-mail with blanks and capitals, so logging in
// with the plain lower-case form also shows that it is normalised before it is stored.
TEST_F(Fixture, BootstrapSeedsCatalogueAndRolesOnce) {
  auto perms = svc.ListPermissions();
  ASSERT_EQ(perms.size(), 40u);
  EXPECT_EQ(perms[0].key, "permissions:create");
  EXPECT_EQ(perms[0].id, 1u);
  EXPECT_EQ(perms[39].key, "ai:credits:manage");
  auto roles = svc.ListRoles();
  ASSERT_EQ(roles.size(), 3u);
  EXPECT_EQ(roles[0].name, "admin");
  EXPECT_EQ(roles[0].permissions.size(), 39u);
  EXPECT_EQ(roles[1].name, "POS Operator");
  EXPECT_EQ(roles[2].name, "Front Desk");
  EXPECT_EQ(roles[2].description, "reservations and billing \xE2\x80\x94 check-in, check-out, payments (no approve)");
  std::vector<std::string> fd = keysOf(roles[2]);
  // Sorted so that the comparison depends on which keys the role has and not on the order in which
  // they are returned.
  std::sort(fd.begin(), fd.end());
  EXPECT_EQ(fd, (std::vector<std::string>{"billing:manage", "billing:view", "page:billing", "page:reservations",
                                          "page:rooms", "reservations:manage", "reservations:view", "rooms:manage"}));
  auto admin = svc.Login("admin@hotel.lk", "admin-password");
  EXPECT_EQ(admin.user.phone, "0771234567");
  auto claims = json::parse(admin.access_token);
  EXPECT_EQ(claims["perms"].size(), 39u);
  EXPECT_FALSE(claims["pcr"].get<bool>());

  std::string before = snapshot();
  // A different password is passed on purpose: the unchanged hash in the snapshot and the login
  // below show that a restart with new settings does not overwrite a password in use.
  svc.BootstrapAdmin("admin@hotel.lk", "Admin", "another-password", "0771234567");
  EXPECT_EQ(snapshot(), before);  // idempotent; the existing password is kept
  EXPECT_NO_THROW(svc.Login("admin@hotel.lk", "admin-password"));
}

TEST_F(Fixture, EmptyBootstrapSettingsDoNothing) {
  // The fixture's own database is already seeded, so only a second, empty one can show that
  // nothing was written. One call lacks the e-mail and the other the name; either gap skips the
  // whole bootstrap, permissions included.
  TestDatabase fresh;
  Service s{fresh.sharedPool(), fakeSign, std::chrono::hours(1)};
  s.BootstrapAdmin("", "Admin", "pw", "");
  s.BootstrapSuperAdmin("vendor@x", "", "pw");
  EXPECT_EQ(fresh.pool().exec("SELECT count(*) FROM permissions").front().get<int>(0), 0);
  EXPECT_EQ(fresh.pool().exec("SELECT count(*) FROM users").front().get<int>(0), 0);
}

TEST_F(Fixture, OnboardingLoginAndForcedPasswordChange) {
  // The same role is passed twice and must end up as one link, while blanks around the e-mail and
  // name are removed.
  auto r = svc.OnboardUser(" Clerk@Hotel.LK ", " Nimal ", "077", {roleId("Front Desk"), roleId("Front Desk")});
  EXPECT_EQ(r.user.email, "clerk@hotel.lk");
  EXPECT_EQ(r.user.name, "Nimal");
  ASSERT_EQ(r.user.roles.size(), 1u);
  EXPECT_TRUE(std::regex_match(r.temp_password, std::regex("^[A-Za-z0-9_-]{16}$")));
  EXPECT_TRUE(r.user.password_change_required);

  auto s = svc.Login("clerk@hotel.lk", r.temp_password);
  // The claim pcr is true while the temporary password is in use. ChangePassword returns a new
  // session whose token carries false, so the user can go on without another login.
  EXPECT_TRUE(json::parse(s.access_token)["pcr"].get<bool>());
  auto changed = svc.ChangePassword(s.user.id, r.temp_password, "new-secret-1");
  EXPECT_FALSE(json::parse(changed.access_token)["pcr"].get<bool>());
  EXPECT_FALSE(svc.GetUser(s.user.id).password_change_required);
  EXPECT_THROW(svc.Login("clerk@hotel.lk", r.temp_password), Error);
  EXPECT_NO_THROW(svc.Login("CLERK@hotel.lk ", "new-secret-1"));

  try {
    // The address differs from the stored one only in its capitals, so the conflict shows that
    // uniqueness applies to the normalised form. FAIL leaves the test at once if nothing is
    // thrown.
    svc.OnboardUser("clerk@HOTEL.lk", "Again", "", {roleId("Front Desk")});
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Conflict);
  }
}

TEST_F(Fixture, OnboardingTheEmailOfADeletedUserRestoresTheSameRow) {
  auto first = svc.OnboardUser("gone@hotel.lk", "Gone", "", {roleId("Front Desk")});
  svc.DeleteUser(first.user.id);
  EXPECT_THROW(svc.Login("gone@hotel.lk", first.temp_password), Error);
  // The deleted user's row is taken up again under its old ID, but nothing else survives: the
  // name, role and temporary password all come from the second call.
  auto again = svc.OnboardUser("gone@hotel.lk", "Back", "", {roleId("POS Operator")});
  EXPECT_EQ(again.user.id, first.user.id);
  EXPECT_EQ(again.user.name, "Back");
  ASSERT_EQ(again.user.roles.size(), 1u);
  EXPECT_EQ(again.user.roles[0].name, "POS Operator");
  EXPECT_NE(again.temp_password, first.temp_password);
}

TEST_F(Fixture, RoleRulesAndTheLastRole) {
  auto u = svc.OnboardUser("two@hotel.lk", "Two", "", {roleId("Front Desk")});
  try {
    // The user holds just this one role. The same removal succeeds a few lines below, once a
    // second role has been assigned.
    svc.RemoveRoleFromUser(u.user.id, roleId("Front Desk"));
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::NoRole);
    EXPECT_STREQ(e.what(), "user must have at least one role");
  }
  svc.AssignRoleToUser(u.user.id, roleId("POS Operator"));
  svc.AssignRoleToUser(u.user.id, roleId("POS Operator"));  // already held: no change
  svc.RemoveRoleFromUser(u.user.id, roleId("Front Desk"));
  EXPECT_EQ(svc.GetUser(u.user.id).roles.size(), 1u);

  // The three entries reduce to one key: blanks are trimmed, capitals lowered, the empty entry
  // dropped and the duplicate merged.
  auto role = svc.CreateRole(" Night Audit ", "audits", 7, {" Billing:VIEW ", "", "billing:view"});
  EXPECT_EQ(role.name, "Night Audit");
  EXPECT_EQ(keysOf(role), std::vector<std::string>{"billing:view"});
  EXPECT_EQ(role.created_by_id, 7u);
  // The key list replaces the role's permissions instead of adding to them, so an empty list takes
  // them all away. The check below relies on the newest role being listed last.
  svc.UpdateRole(role.id, "Night Audit", "", {});
  EXPECT_TRUE(svc.ListRoles().back().permissions.empty());

  struct Case {
    std::vector<std::string> keys;
    const char* text;
  } bad[] = {{{"no:such"}, "permission \"no:such\" does not exist"},
             {{"ai:credits:manage"}, "permission \"ai:credits:manage\" is reserved for the software vendor"}};
  for (auto& c : bad) {
    try {
      // The pointer difference gives the index of the case, so the roles are named R0 and R1. With
      // names that are free, a conflict cannot hide the error expected for the key.
      svc.CreateRole("R" + std::to_string(&c - bad), "", 1, c.keys);
      FAIL() << c.text;
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), c.text);
      EXPECT_EQ(e.kind(), ErrorKind::InvalidInput);
    }
  }
  EXPECT_THROW(svc.UpdateRole(role.id, "Night Audit", "", {"ai:credits:manage"}), Error);
  try {
    svc.CreateRole("admin", "", 1, {});
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Conflict);
  }
  // A role that users hold cannot be deleted.
  EXPECT_THROW(svc.DeleteRole(roleId("POS Operator")), Error);
  // The user above still holds this role, so the deletion was refused. Its 10 permission links
  // must all remain, which shows that a refused deletion leaves nothing half removed.
  EXPECT_EQ(count("SELECT count(*) FROM role_permissions WHERE role_id = " + std::to_string(roleId("POS Operator"))),
            10);
}

TEST_F(Fixture, VendorAccountIsHiddenAndToppedUp) {
  svc.BootstrapSuperAdmin("vendor@tovrel.example", "Vendor", "vendor-password");
  // Tests need this ID from the database to try the hidden role by number: knowing the ID must not
  // reveal that the role exists.
  uint64_t sa = roleId("super_admin");
  auto vendorId = db.pool().exec("SELECT id FROM users WHERE email = 'vendor@tovrel.example'").front().get<uint64_t>(0);
  for (auto& r : svc.ListRoles()) EXPECT_NE(r.name, "super_admin");
  for (auto& u : svc.ListUsers()) EXPECT_NE(u.id, vendorId);
  EXPECT_EQ(svc.CountUsers(), 1);
  // Accepts only the NotFound kind. A "forbidden" or "conflict" answer would tell the caller that
  // the hidden account or role is there.
  auto notFound = [](auto f) {
    try {
      f();
      ADD_FAILURE();
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::NotFound) << e.what();
    }
  };
  notFound([&] { svc.UpdateUser(vendorId, "X", ""); });
  notFound([&] { svc.DeleteUser(vendorId); });
  notFound([&] { svc.UpdateRole(sa, "x", "", {}); });
  notFound([&] { svc.DeleteRole(sa); });
  notFound([&] { svc.OnboardUser("n@x.lk", "N", "", {sa}); });
  auto s = svc.Login("vendor@tovrel.example", "vendor-password");
  EXPECT_EQ(json::parse(s.access_token)["perms"].size(), 40u);

  // Both spellings name one location: the key uses the lower-case form and the description the
  // upper-case one, so the second call adds no row.
  svc.CreateLocationPermission(" bar ");
  svc.CreateLocationPermission("BAR");
  EXPECT_EQ(count("SELECT count(*) FROM permissions WHERE key = 'inventory:location:bar' AND description = 'manage "
                  "BAR inventory department'"),
            1);
  // A new location permission does not reach the vendor role at once. It still has its 40 links
  // here, and the next BootstrapSuperAdmin below tops it up to 41.
  EXPECT_EQ(count("SELECT count(*) FROM role_permissions WHERE role_id = " + std::to_string(sa)), 40);
  // The administrators hold each location's permission, so they can give it to department staff.
  uint64_t admin = svc.Login("admin@hotel.lk", "admin-password").user.id;
  auto bar = svc.CreateRole("Bar Staff", "", admin, {"inventory:location:bar"});
  EXPECT_EQ(keysOf(bar), std::vector<std::string>{"inventory:location:bar"});
  svc.BootstrapSuperAdmin("vendor@tovrel.example", "Vendor", "changed");
  EXPECT_EQ(count("SELECT count(*) FROM role_permissions WHERE role_id = " + std::to_string(sa)), 41);
  EXPECT_NO_THROW(svc.Login("vendor@tovrel.example", "vendor-password"));
}

// Two administrators removing each other at the same moment: one of them stays.
TEST_F(Fixture, ConcurrentRemovalsKeepOneAdministrator) {
  // Both removals take role links away; a pause as each commits makes them overlap
  // every time, so each checks while the other's change is not yet committed.
  db.pool().acquire()->execScript(
      "CREATE FUNCTION test_pause() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN PERFORM pg_sleep(0.3); "
      "RETURN NULL; END $$; "
      "CREATE CONSTRAINT TRIGGER test_pause AFTER DELETE ON user_roles DEFERRABLE INITIALLY DEFERRED "
      "FOR EACH ROW EXECUTE FUNCTION test_pause()");
  uint64_t stays = svc.Login("admin@hotel.lk", "admin-password").user.id;
  svc.AssignRoleToUser(stays, roleId("Front Desk"));  // so the administrator role is not its last
  for (int round = 0; round < 3; ++round) {
    // Front Desk is given as well because this account may be the survivor. In the next round it
    // can then lose the administrator role without being refused for having no role left.
    uint64_t other = svc.OnboardUser("admin" + std::to_string(round) + "@hotel.lk", "Admin", "",
                                     {roleId("admin"), roleId("Front Desk")})
                         .user.id;
    uint64_t pair[2] = {stays, other};
    std::atomic<int> ready{0};
    std::atomic<int> removed{0}, refused{0};
    auto remove = [&](int i) {
      // Each thread waits until both have arrived, so neither removal can finish before the other
      // thread has started.
      ++ready;
      while (ready.load() < 2) std::this_thread::yield();
      try {
        // One deletes the other; the other takes the first's administrator role away.
        if (i == 0) svc.DeleteUser(pair[1], pair[0]);
        else svc.RemoveRoleFromUser(pair[0], roleId("admin"));
        ++removed;
      } catch (const Error& e) {
        // Only a conflict counts as a refusal. An error of another kind, such as NoRole, leaves
        // the count at 0 and fails the check below.
        if (e.kind() == ErrorKind::Conflict) ++refused;
      }
    };
    std::thread a(remove, 0), b(remove, 1);
    a.join();
    b.join();
    // Either removal alone leaves one administrator; both would leave none.
    EXPECT_EQ(removed.load(), 1) << "round " << round;
    EXPECT_EQ(refused.load(), 1) << "round " << round;
    auto admins = db.pool().exec(
        "SELECT u.id FROM users u JOIN user_roles ur ON ur.user_id = u.id JOIN roles r ON r.id = ur.role_id "
        "WHERE r.name = 'admin' AND u.deleted_at IS NULL");
    ASSERT_EQ(admins.size(), 1) << "round " << round;
    // Either account can win. If the deletion went through, the first one stays; if the role
    // removal did, the second one does. The next round must start from the actual survivor.
    stays = admins.front().get<uint64_t>(0);
  }
}

TEST_F(Fixture, RefreshTokensWorkExactlyOnce) {
  auto s = svc.Login("admin@hotel.lk", "admin-password");
  EXPECT_EQ(s.refresh_token.size(), 43u);
  auto r = svc.RefreshAccessToken(s.refresh_token);
  EXPECT_NE(r.refresh_token, s.refresh_token);
  EXPECT_THROW(svc.RefreshAccessToken(s.refresh_token), Error);
  // The database never holds a usable token.
  EXPECT_EQ(count("SELECT count(*) FROM refresh_tokens WHERE token_hash = '" + s.refresh_token + "'"), 0);

  // Many requests presenting one token at once: exactly one refresh.
  auto t = svc.Login("admin@hotel.lk", "admin-password");
  std::atomic<int> ok{0}, refused{0};
  std::vector<std::thread> threads;
  // All eight threads present the same token. The counters are atomic, and ok is raised only after
  // the call returns, so the expected result is 1 success and 7 refusals.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      try {
        svc.RefreshAccessToken(t.refresh_token);
        ++ok;
      } catch (const Error& e) {
        if (e.kind() == ErrorKind::InvalidCredentials) ++refused;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok.load(), 1);
  EXPECT_EQ(refused.load(), 7);

  svc.Logout(r.refresh_token);
  svc.Logout(r.refresh_token);  // already revoked: still fine
  svc.Logout("unknown");
  EXPECT_THROW(svc.RefreshAccessToken(r.refresh_token), Error);
  // None of these tokens is past its 168 hours, so the cleanup must also remove used and revoked
  // ones. There are three: the first login's, the one that was logged out and the one the threads
  // competed for.
  EXPECT_GE(svc.DeleteExpiredRefreshTokens(), 3);
}

TEST_F(Fixture, PasswordResetByCode) {
  auto session = svc.Login("admin@hotel.lk", "admin-password");
  // For an unknown address the call returns without an error, but no code is sent or stored.
  svc.RequestPasswordReset("nobody@hotel.lk");
  EXPECT_TRUE(lastResetCode.empty());
  EXPECT_EQ(count("SELECT count(*) FROM password_reset_tokens"), 0);

  svc.RequestPasswordReset("ADMIN@hotel.lk");
  std::string first = lastResetCode;
  svc.RequestPasswordReset("admin@hotel.lk");
  std::string second = lastResetCode;
  EXPECT_TRUE(std::regex_match(second, std::regex("^[0-9]{6}$")));
  // A second request replaces the first code instead of adding one, so an account has a single
  // code to guess at.
  EXPECT_EQ(count("SELECT count(*) FROM password_reset_tokens"), 1);
  // Codes are random, so the two can happen to be equal; the first would then rightly be accepted.
  if (first != second) {
    EXPECT_THROW(svc.ConfirmPasswordReset(first, "brand-new-pw"), Error);
  }
  // A password that is too short is refused without using up the code, which is why the same code
  // works on the next line.
  EXPECT_THROW(svc.ConfirmPasswordReset(second, "short"), Error);
  svc.ConfirmPasswordReset(second, "brand-new-pw");
  EXPECT_NO_THROW(svc.Login("admin@hotel.lk", "brand-new-pw"));
  try {
    svc.ConfirmPasswordReset(second, "another-pw-9");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::InvalidCredentials);
  }
  // Whoever had a session before the reset is signed out.
  EXPECT_THROW(svc.RefreshAccessToken(session.refresh_token), Error);

  svc.resetCodeTtl = std::chrono::seconds(0);  // a code that has already expired
  svc.RequestPasswordReset("admin@hotel.lk");
  EXPECT_THROW(svc.ConfirmPasswordReset(lastResetCode, "brand-new-pw2"), Error);
}

// A six-digit code that is not `code`.
std::string otherCode(const std::string& code) {
  char buf[8];
  // Adds one and wraps around, so 999999 becomes 000000. The zero padding keeps six digits: 000041
  // is read as 41 and gives 000042.
  std::snprintf(buf, sizeof buf, "%06d", (std::stoi(code) + 1) % 1000000);
  return buf;
}

TEST_F(Fixture, WrongResetCodesAreLimitedForEveryoneTogether) {
  // A pool of its own: once it is closed, whatever still answers never asked the database.
  auto pool = db::Pool::connect(db.url());
  Service s{pool, fakeSign, std::chrono::hours(1)};
  std::string code;
  s.sendPasswordReset = [&](const PasswordResetMessage& m) { code = m.code; };
  s.resetFailureLimit = 3;
  // Turns the outcome into text: empty when the reset succeeded, "too many" for the shared limit,
  // otherwise the name of the error kind. The sentinel is tested first to tell the limit apart
  // from an ordinary wrong code.
  auto refusal = [&](const std::string& c) -> std::string {
    try {
      s.ConfirmPasswordReset(c, "brand-new-pw");
    } catch (const Error& e) {
      return e.is(kTooManyResetCodes) ? "too many" : std::string(markerText(e.kind()));
    }
    return "";
  };
  s.RequestPasswordReset("admin@hotel.lk");
  EXPECT_EQ(refusal(otherCode(code)), "invalid credentials");
  EXPECT_EQ(refusal(otherCode(code)), "invalid credentials");
  // A right code neither counts as a failure nor clears the earlier ones. With a limit of 3, two
  // wrong codes, this success and one more wrong code make exactly 3, so the following call is
  // refused.
  EXPECT_EQ(refusal(code), "");  // the right code within the limit
  s.RequestPasswordReset("admin@hotel.lk");
  EXPECT_EQ(refusal(otherCode(code)), "invalid credentials");  // the limit is reached
  pool->close();
  EXPECT_EQ(refusal(otherCode(code)), "too many");
  // Even the right code is refused now, so the answer tells a guesser nothing about it.
  EXPECT_EQ(refusal(code), "too many");
}

TEST_F(Fixture, ResetCodeNamedForItsAccountStopsAfterFiveWrongTries) {
  svc.RequestPasswordReset("admin@hotel.lk");
  const std::string code = lastResetCode;
  EXPECT_THROW(svc.ConfirmPasswordReset(code, "brand-new-pw", "someone.else@hotel.lk"), Error);
  // Five wrong codes reach kResetCodeAttempts. The address is written with a blank and capitals to
  // show that the tries count for the same account however it is typed.
  for (int i = 0; i < 5; ++i)
    EXPECT_THROW(svc.ConfirmPasswordReset(otherCode(code), "brand-new-pw", " Admin@Hotel.LK"), Error);
  EXPECT_THROW(svc.ConfirmPasswordReset(code, "brand-new-pw", "admin@hotel.lk"), Error);  // spent
  // Leaving out the e-mail does not bring a spent code back.
  EXPECT_THROW(svc.ConfirmPasswordReset(code, "brand-new-pw"), Error);

  svc.RequestPasswordReset("admin@hotel.lk");
  // The new code starts with a fresh count, and four wrong tries stay one below the limit. The
  // whole test has 12 refused calls, far from the shared limit of 200, so that limit cannot cause
  // the refusals.
  for (int i = 0; i < 4; ++i)
    EXPECT_THROW(svc.ConfirmPasswordReset(otherCode(lastResetCode), "brand-new-pw", "admin@hotel.lk"), Error);
  svc.ConfirmPasswordReset(lastResetCode, "brand-new-pw", "admin@hotel.lk");
  EXPECT_NO_THROW(svc.Login("admin@hotel.lk", "brand-new-pw"));
}

TEST_F(Fixture, PasswordChangeEndsEveryOtherSession) {
  auto here = svc.Login("admin@hotel.lk", "admin-password");
  auto elsewhere = svc.Login("admin@hotel.lk", "admin-password");
  auto changed = svc.ChangePassword(here.user.id, "admin-password", "changed-pw-1");
  EXPECT_THROW(svc.RefreshAccessToken(elsewhere.refresh_token), Error);
  EXPECT_THROW(svc.RefreshAccessToken(here.refresh_token), Error);  // replaced by the tokens of the change
  // The new refresh token must outlive the revocation of all the older ones, so the change has to
  // revoke first and issue afterwards.
  EXPECT_NO_THROW(svc.RefreshAccessToken(changed.refresh_token));
}

TEST_F(Fixture, SignOutsAreKeptAcrossARestart) {
  using Clock = std::chrono::system_clock;
  svc.revocations = std::make_shared<security::TokenRevocations>();
  auto gone = svc.OnboardUser("gone@hotel.lk", "Gone", "", {roleId("Front Desk")});
  auto stays = svc.OnboardUser("stays@hotel.lk", "Stays", "", {roleId("Front Desk")});
  // Five seconds back, in whole seconds, so the token's issue time lies clearly before the
  // deletion below.
  const int64_t issued = std::chrono::floor<std::chrono::seconds>(Clock::now()).time_since_epoch().count() - 5;
  svc.DeleteUser(gone.user.id);
  EXPECT_FALSE(svc.revocations->allows(gone.user.id, issued, "t"));

  // Stands in for a restarted server: a new service with an empty registry on the same database,
  // so whatever it refuses must come from the stored moments.
  auto restart = [&](std::chrono::seconds window) {
    Service again{db.sharedPool(), fakeSign, std::chrono::hours(1)};
    again.revocations = std::make_shared<security::TokenRevocations>();
    again.LoadTokenRevocations(window);
    return again.revocations;
  };
  auto loaded = restart(std::chrono::minutes(15));
  EXPECT_FALSE(loaded->allows(gone.user.id, issued, "t"));
  // A user who was never signed out has no stored moment, so loading must not affect tokens issued
  // at the same time.
  EXPECT_TRUE(loaded->allows(stays.user.id, issued, "t"));
  // A moment older than a token's life refuses nothing still valid: not loaded.
  db.pool().exec("UPDATE users SET tokens_not_before = now() - interval '1 hour' "
                 "WHERE tokens_not_before IS NOT NULL");
  EXPECT_TRUE(restart(std::chrono::minutes(15))->allows(gone.user.id, issued, "t"));
}

TEST_F(Fixture, RecoveryKeys) {
  auto admin = svc.Login("admin@hotel.lk", "admin-password");
  std::string key = svc.IssueRecoveryKey(admin.user.id);
  EXPECT_TRUE(std::regex_match(key, std::regex("^([A-HJKMNP-Z2-9]{4}-){5}[A-HJKMNP-Z2-9]{4}$"))) << key;
  std::string typed;
  // Types the key as a person might, in lower case with blanks for dashes: ABCD-EF23 becomes "abcd
  // ef23". Recovery must accept it because both sides are normalised.
  for (char c : key) typed += c == '-' ? ' ' : char(std::tolower(c));

  try {
    // The refused password must not use up the key, as the same typed key is needed for the
    // successful recovery below.
    svc.RecoverWithKey("admin@hotel.lk", typed, "short");
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "password must be at least 8 characters");
  }
  auto r = svc.RecoverWithKey(" Admin@hotel.lk", typed, "recovered-pw");
  // Each recovery hands out a new key and ends the old one, so the first key is refused below even
  // though its account and form are right.
  EXPECT_NE(r.recovery_key, key);
  EXPECT_NO_THROW(svc.Login("admin@hotel.lk", "recovered-pw"));
  EXPECT_THROW(svc.RefreshAccessToken(admin.refresh_token), Error);
  try {
    svc.RecoverWithKey("admin@hotel.lk", key, "recovered-again");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::InvalidCredentials);
  }
  EXPECT_THROW(svc.RecoverWithKey("nobody@hotel.lk", key, "recovered-again"), Error);
}

TEST_F(Fixture, PasswordsOverBcryptsLimitAreRefused) {
  std::string longPw(73, 'a');
  try {
    // The current password is correct, so the length of the new one, 73 bytes, is the only reason
    // for a refusal.
    svc.ChangePassword(svc.Login("admin@hotel.lk", "admin-password").user.id, "admin-password", longPw);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::InvalidInput);
    EXPECT_STREQ(e.what(), "password must be at most 72 bytes");
  }
  // 72 bytes is fine, and a 73rd byte is not ignored.
  std::string pw72(72, 'b');
  std::string h = hashPassword(pw72);
  EXPECT_TRUE(checkPassword(h, pw72));
  // bcrypt itself reads only the first 72 bytes, so without a length check this longer password
  // would match the hash.
  EXPECT_FALSE(checkPassword(h, pw72 + "c"));
}

}  // namespace
}  // namespace tovrel::auth
