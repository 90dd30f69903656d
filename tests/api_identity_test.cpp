// Identity and access over HTTP against the assembled server and a real database.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/random.h"
#include "support/api_server.h"

namespace tovrel {
namespace {

using nlohmann::json;
using testing::ApiServer;

// Reads the claims from the middle of a token's three dot-separated parts; for "h.p.s" the dots
// are at 1 and 3, so it decodes "p". The signature is not checked, which is enough for tests that
// look into tokens the server has just issued. The token must have both dots.
json claimsOf(const std::string& token) {
  auto first = token.find('.'), second = token.find('.', first + 1);
  return json::parse(base64UrlDecode(token.substr(first + 1, second - first - 1)));
}

TEST(IdentityApi, GuardsOnASampleOfRoutes) {
  ApiServer s;
  std::string admin = s.adminToken();
  std::string nobody = s.tokenWith({});
  std::string reader = s.tokenWith({"users:assign_role"});
  // A missing token and an unreadable one are both 401 but with different texts, while a valid
  // token without the permission is 403. The user with no permissions still gets 200 from
  // /auth/me, which needs only a signed-in user.
  struct Case {
    const char* method;
    const char* path;
    std::string token;
    int status;
    const char* message;
  } cases[] = {
      {"GET", "/api/v1/users", "", 401, "missing or invalid authorization header"},
      {"GET", "/api/v1/users", "not-a-token", 401, "invalid or expired token"},
      {"GET", "/api/v1/users", nobody, 403, "forbidden"},
      {"POST", "/api/v1/roles", nobody, 403, "forbidden"},
      {"GET", "/api/v1/permissions", reader, 200, ""},
      {"POST", "/api/v1/roles", reader, 403, "forbidden"},
      {"POST", "/api/v1/users/onboard", reader, 403, "forbidden"},
      {"GET", "/api/v1/auth/me", nobody, 200, ""},
      {"GET", "/api/v1/roles", admin, 200, ""},
      {"POST", "/api/v1/auth/recover", "", 404, "route not found"},  // only on the desktop
  };
  for (auto& c : cases) {
    // Requests expected to be refused carry an empty object. A POST that lacks its required fields
    // must still answer 403, so the permission refusal wins over any complaint about the body.
    auto r = s.call(c.method, c.path, c.status == 200 ? json(nullptr) : json::object(), c.token);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << r.raw;
    EXPECT_EQ(r.message(), c.message) << c.method << " " << c.path;
  }
  auto roles = s.call("GET", "/api/v1/roles", nullptr, admin);
  EXPECT_EQ(roles.data()["count"], 5);  // admin, POS Operator, Front Desk, and two test roles
  EXPECT_EQ(roles.data()["roles"][0]["name"], "admin");
}

TEST(IdentityApi, OnboardingLogInAndTheForcedPasswordChange) {
  ApiServer s;
  std::string admin = s.adminToken();
  // Tests here pick roles by position: 0 is admin, 1 is POS Operator, 2 is Front Desk. The name is
  // asserted first so that a change of order fails here and not further down in some puzzling way.
  auto frontDesk = s.call("GET", "/api/v1/roles", nullptr, admin).data()["roles"][2];
  ASSERT_EQ(frontDesk["name"], "Front Desk");
  // The input is careless on purpose: spaces and capitals in the address, and the same role twice.
  // The account must come out with a trimmed, lower-case address and a single role.
  auto onboard = s.call("POST", "/api/v1/users/onboard",
                        {{"email", " Clerk@Hotel.Test "}, {"name", "Clerk"}, {"role_ids", {frontDesk["id"], frontDesk["id"]}}},
                        admin);
  ASSERT_EQ(onboard.status, 201) << onboard.raw;
  EXPECT_EQ(onboard.data()["user"]["email"], "clerk@hotel.test");
  EXPECT_EQ(onboard.data()["user"]["roles"].size(), 1u);
  EXPECT_FALSE(onboard.data()["user"].contains("password_hash"));
  std::string temp = onboard.data()["temp_password"];

  auto login = s.call("POST", "/api/v1/auth/login", {{"email", "clerk@hotel.test"}, {"password", temp}});
  ASSERT_EQ(login.status, 200);
  // Compares the whole object, so a field added to the log-in answer fails here too.
  EXPECT_EQ(login.data()["user"], (json{{"id", onboard.data()["user"]["id"]}, {"email", "clerk@hotel.test"}, {"name", "Clerk"}}));
  std::string token = login.data()["access_token"];
  EXPECT_TRUE(claimsOf(token)["password_change_required"].get<bool>());

  // Each row breaks one rule: "short77" has 7 characters where 8 are needed, the second pair
  // differs only in the case of its first letter, and the third has a good new password but a
  // wrong current one. None of them may use up the temporary password, which the successful change
  // below still needs.
  struct Case {
    json body;
    int status;
    const char* message;
  } bad[] = {
      {{{"current_password", temp}, {"new_password", "short77"}, {"confirm_password", "short77"}}, 400,
       "new_password must be at least 8 characters"},
      {{{"current_password", temp}, {"new_password", "Password-1"}, {"confirm_password", "password-1"}}, 400,
       "passwords do not match"},
      {{{"current_password", "wrong-one"}, {"new_password", "password-1"}, {"confirm_password", "password-1"}}, 401,
       "invalid current password"},
  };
  for (auto& c : bad) {
    auto r = s.call("POST", "/api/v1/auth/change-password", c.body, token);
    EXPECT_EQ(r.status, c.status) << r.raw;
    EXPECT_EQ(r.message(), c.message);
  }
  auto changed = s.call("POST", "/api/v1/auth/change-password",
                        {{"current_password", temp}, {"new_password", "password-1"}, {"confirm_password", "password-1"}},
                        token);
  ASSERT_EQ(changed.status, 200) << changed.raw;
  // The flag lives in the token's claims, so the change has to hand out a new token. The calls
  // that follow use that one, since the token from the log-in still says a change is required.
  EXPECT_FALSE(claimsOf(changed.data()["access_token"])["password_change_required"].get<bool>());
  auto me = s.call("GET", "/api/v1/auth/me", nullptr, changed.data()["access_token"]);
  EXPECT_FALSE(me.data()["password_change_required"].get<bool>());
  EXPECT_EQ(me.data()["roles"][0]["permissions"].size(), 8u);

  auto again = s.call("POST", "/api/v1/users/onboard",
                      {{"email", "CLERK@hotel.test"}, {"name", "Clerk"}, {"role_ids", {frontDesk["id"]}}}, admin);
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.message(), "user already exists");
}

TEST(IdentityApi, AdministrationTexts) {
  ApiServer s;
  std::string admin = s.adminToken();
  auto roles = s.call("GET", "/api/v1/roles", nullptr, admin).data()["roles"];
  uint64_t pos = roles[1]["id"], fd = roles[2]["id"];
  auto u = s.call("POST", "/api/v1/users/onboard",
                  {{"email", "one@hotel.test"}, {"name", "One"}, {"role_ids", {pos}}}, admin);
  uint64_t uid = u.data()["user"]["id"];
  std::string user = "/api/v1/users/" + std::to_string(uid);
  // The rows run in order on one server and build on each other. The user starts with the POS role
  // alone, so taking it away is 422; once Front Desk is added, the same removal succeeds. Front
  // Desk is then in use and cannot be deleted, and the second delete of the user finds nobody. Ids
  // such as "abc" and "-1" fail as input with 400, while 999999 is a proper id without a record
  // and gives 404.
  struct Case {
    const char* method;
    std::string path;
    json body;
    int status;
    const char* message;
  } cases[] = {
      {"PUT", "/api/v1/users/abc", {{"name", "x"}}, 400, "invalid user id"},
      {"PUT", "/api/v1/users/-1", {{"name", "x"}}, 400, "invalid user id"},
      {"PUT", "/api/v1/users/999999", {{"name", "x"}}, 404, "user not found"},
      {"PUT", "/api/v1/roles/x", {{"name", "x"}}, 400, "invalid role id"},
      {"DELETE", "/api/v1/roles/999999", nullptr, 404, "role not found"},
      {"DELETE", user + "/roles/" + std::to_string(pos), nullptr, 422, "user must have at least one role"},
      {"POST", user + "/roles/999999", nullptr, 404, "user or role not found"},
      {"POST", "/api/v1/users/onboard", {{"email", "two@hotel.test"}, {"name", "Two"}, {"role_ids", {0}}}, 400,
       "role_ids must hold ids greater than 0"},
      {"POST", "/api/v1/users/onboard", {{"email", "two@hotel.test"}, {"name", "Two"}, {"role_ids", {999999}}}, 404,
       "one or more roles not found"},
      {"POST", "/api/v1/users/onboard", {{"email", "not-an-email"}, {"name", "Two"}, {"role_ids", {pos}}}, 400,
       "email must be a valid e-mail address"},
      {"POST", "/api/v1/roles", {{"name", "admin"}}, 409, "role already exists"},
      {"POST", "/api/v1/roles", {{"name", "Sneaky"}, {"permission_keys", {"ai:credits:manage"}}}, 400,
       "permission \"ai:credits:manage\" is reserved for the software vendor"},
      {"POST", "/api/v1/roles", {{"name", "Typo"}, {"permission_keys", {"billing:viw"}}}, 400,
       "permission \"billing:viw\" does not exist"},
      {"POST", "/api/v1/permissions", {{"key", " Billing:View "}}, 409, "permission already exists"},
      {"POST", user + "/roles/" + std::to_string(fd), nullptr, 200, ""},
      {"DELETE", user + "/roles/" + std::to_string(pos), nullptr, 200, ""},
      {"PUT", "/api/v1/roles/" + std::to_string(fd), {{"name", "POS Operator"}}, 409, "role name already exists"},
      {"DELETE", "/api/v1/roles/" + std::to_string(fd), nullptr, 409, "role is assigned to users"},
      {"DELETE", user, nullptr, 200, ""},
      {"DELETE", user, nullptr, 404, "user not found"},
  };
  for (auto& c : cases) {
    auto r = s.call(c.method, c.path, c.body, admin);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << r.raw;
    if (c.message) { EXPECT_EQ(r.message(), c.message) << c.method << " " << c.path; }
  }
  // The refused rename and delete changed nothing: the role keeps its name and permissions.
  auto after = s.call("GET", "/api/v1/roles", nullptr, admin).data()["roles"][2];
  EXPECT_EQ(after["name"], "Front Desk");
  // The refused rename sent no permission_keys, so this also shows that leaving them out did not
  // empty the role.
  EXPECT_EQ(after["permissions"].size(), 8u);
}

// Tries each way of losing the last administrator: deleting the user, taking the role away, and
// weakening the role itself. Then it adds a second administrator and shows that the protection
// moves to whoever is left.
TEST(IdentityApi, TheLastAdministratorCannotBeRemoved) {
  ApiServer s;
  std::string admin = s.adminToken();
  const std::string adminId = std::to_string(claimsOf(admin)["uid"].get<uint64_t>());
  // Staff who may each do one of the removals, none an administrator themselves.
  std::string deleter = s.tokenWith({"users:create"});
  std::string assigner = s.tokenWith({"users:assign_role"});
  std::string roleEditor = s.tokenWith({"roles:create"});
  auto roles = s.call("GET", "/api/v1/roles", nullptr, admin).data()["roles"];
  ASSERT_EQ(roles[0]["name"], "admin");
  const std::string adminRole = std::to_string(roles[0]["id"].get<uint64_t>());
  // With a second role, taking the administrator role away is not refused for leaving no role.
  ASSERT_EQ(s.call("POST", "/api/v1/users/" + adminId + "/roles/" + roles[2]["id"].dump(), nullptr, admin).status, 200);
  admin = s.adminToken();  // a change of roles signs the user out of the tokens issued before it
  // Keeps the name "admin" and every permission except users:create. Such an edit only takes
  // rights away, so the editor, who holds just roles:create, meets the last-administrator refusal
  // and not the one for granting permissions they lack.
  json weakerAdmin = {{"name", "admin"}, {"permission_keys", json::array()}};
  for (auto& p : roles[0]["permissions"])
    if (p["key"] != "users:create") weakerAdmin["permission_keys"].push_back(p["key"]);

  const char* last = "the last administrator cannot be removed";
  // Deleting oneself has its own answer, 400, even for the last administrator. The other rows use
  // staff tokens, so the 409 comes from the administrator rule and not from acting on one's own
  // account.
  struct Case {
    const char* method;
    std::string path;
    json body;
    std::string token;
    int status;
    const char* message;
  } refused[] = {
      {"DELETE", "/api/v1/users/" + adminId, nullptr, admin, 400, "invalid input: you cannot delete your own account"},
      {"DELETE", "/api/v1/users/" + adminId, nullptr, deleter, 409, last},
      {"DELETE", "/api/v1/users/" + adminId + "/roles/" + adminRole, nullptr, assigner, 409, last},
      {"PUT", "/api/v1/roles/" + adminRole, weakerAdmin, roleEditor, 409, last},
  };
  for (auto& c : refused) {
    auto r = s.call(c.method, c.path, c.body, c.token);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << r.raw;
    EXPECT_EQ(r.message(), c.message) << c.method << " " << c.path;
  }
  // A fresh administrator token still lists users:create, so the refused edit of the role left
  // nothing behind.
  auto still = claimsOf(s.adminToken())["permissions"];
  EXPECT_TRUE(std::find(still.begin(), still.end(), "users:create") != still.end()) << still;

  // With a second administrator the first can go; the second is then the last.
  auto second = s.call("POST", "/api/v1/users/onboard",
                       {{"email", "second@hotel.test"}, {"name", "Second"}, {"role_ids", {roles[0]["id"]}}}, admin);
  ASSERT_EQ(second.status, 201) << second.raw;
  const std::string secondId = std::to_string(second.data()["user"]["id"].get<uint64_t>());
  // From here the calls use the staff tokens, because losing the role ends the first
  // administrator's own tokens. Once the role is gone that user is an ordinary account and can be
  // deleted, which leaves the second administrator as the last one.
  EXPECT_EQ(s.call("DELETE", "/api/v1/users/" + adminId + "/roles/" + adminRole, nullptr, assigner).status, 200);
  EXPECT_EQ(s.call("DELETE", "/api/v1/users/" + adminId, nullptr, deleter).status, 200);
  auto lastOne = s.call("DELETE", "/api/v1/users/" + secondId, nullptr, deleter);
  EXPECT_EQ(lastOne.status, 409);
  EXPECT_EQ(lastOne.message(), last);
}

TEST(IdentityApi, SessionsAndResets) {
  ApiServer s;
  auto login = s.call("POST", "/api/v1/auth/login", {{"email", ApiServer::kAdminEmail}, {"password", ApiServer::kAdminPassword}});
  std::string refresh = login.data()["refresh_token"];
  // A refresh token works once. The first call spends it, and the same token sent again is refused
  // with 401.
  auto first = s.call("POST", "/api/v1/auth/refresh", {{"refresh_token", refresh}});
  EXPECT_EQ(first.status, 200);
  auto reuse = s.call("POST", "/api/v1/auth/refresh", {{"refresh_token", refresh}});
  EXPECT_EQ(reuse.status, 401);
  EXPECT_EQ(reuse.message(), "invalid or expired refresh token");
  // An unknown address gets the general "invalid credentials", which does not say that the account
  // is missing.
  auto wrong = s.call("POST", "/api/v1/auth/login", {{"email", "nobody@hotel.test"}, {"password", "whatever-1"}});
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.message(), "invalid credentials");
  // Logging out with a token the server never issued still answers "logged out", so a client can
  // repeat the call without handling an error.
  auto out = s.call("POST", "/api/v1/auth/logout", {{"refresh_token", "never-issued"}});
  EXPECT_EQ(out.data(), (json{{"status", "logged out"}}));

  auto known = s.call("POST", "/api/v1/auth/password-reset/request", {{"email", ApiServer::kAdminEmail}});
  auto unknown = s.call("POST", "/api/v1/auth/password-reset/request", {{"email", "nobody@hotel.test"}});
  EXPECT_EQ(known.status, 200);
  EXPECT_EQ(unknown.raw, known.raw);  // the answer never tells whether the account exists
  // Answered for the differing passwords and not for the code, so it is not among the wrong codes
  // counted below.
  auto mismatch = s.call("POST", "/api/v1/auth/password-reset/confirm",
                         {{"token", "123456"}, {"new_password", "password-2"}, {"confirm_password", "Password-2"}});
  EXPECT_EQ(mismatch.message(), "passwords do not match");
  auto bogus = s.call("POST", "/api/v1/auth/password-reset/confirm",
                      {{"token", "000000x"}, {"new_password", "password-2"}, {"confirm_password", "password-2"}});
  EXPECT_EQ(bogus.status, 401);
  EXPECT_EQ(bogus.message(), "invalid or expired reset token");

  // Guessing: however the guesses arrive, wrong codes stop being looked at after a
  // few hundred per code's life, far below the million a guesser would need.
  int tries = 1;  // the bogus code above
  testing::ApiResponse guess;
  // With the bogus code already counted as 1, guesses 1 to 199 bring the wrong codes to 200, each
  // answered 401. The next request, at tries 200, gets 429 and ends the loop. The bound of 1000
  // only stops the test from running on if no limit ever comes.
  for (; tries < 1000; ++tries) {
    guess = s.call("POST", "/api/v1/auth/password-reset/confirm",
                   {{"token", "guess " + std::to_string(tries)}, {"new_password", "password-2"},
                    {"confirm_password", "password-2"}});
    // Any answer other than 401 ends the loop, so an unexpected status is reported by the checks
    // below and not skipped over.
    if (guess.status != 401) break;
  }
  EXPECT_EQ(guess.status, 429) << guess.raw;
  EXPECT_EQ(guess.message(), "too many wrong reset codes, try again later");
  EXPECT_EQ(tries, 200);
}

struct Onboarded {
  uint64_t id = 0;
  std::string email, password;  // the temporary password
};
// Creates a user, with the address doubling as the name, and returns what a later log-in needs.
// ASSERT macros cannot be used in a function that returns a value, so a failed call is recorded
// with EXPECT and an empty result comes back before missing fields are read.
Onboarded onboard(ApiServer& s, const std::string& admin, const std::string& email, const json& roleIds) {
  auto r = s.call("POST", "/api/v1/users/onboard", {{"email", email}, {"name", email}, {"role_ids", roleIds}}, admin);
  EXPECT_EQ(r.status, 201) << r.raw;
  if (r.status != 201) return {};
  return {r.data()["user"]["id"], email, r.data()["temp_password"]};
}

// Each part follows one pattern: obtain a token, change something about its user or session, and
// expect the very next request with that token to fail, without waiting for it to expire.
TEST(IdentityApi, TokensOfDeletedDemotedAndSignedOutUsersAreRefusedAtOnce) {
  ApiServer s;
  std::string admin = s.adminToken();
  auto roles = s.call("GET", "/api/v1/roles", nullptr, admin).data()["roles"];
  uint64_t pos = roles[1]["id"], frontDesk = roles[2]["id"];
  // The probe for whether a token is accepted. The users here still have their temporary
  // passwords, and this route serves them all the same.
  auto rooms = [&](const std::string& token) { return s.call("GET", "/api/v1/rooms", nullptr, token); };
  auto refused = [&](const std::string& token, const char* what) {
    auto r = rooms(token);
    EXPECT_EQ(r.status, 401) << what << " " << r.raw;
    EXPECT_EQ(r.message(), "invalid or expired token") << what;
  };

  Onboarded gone = onboard(s, admin, "gone@hotel.test", {frontDesk});
  std::string goneToken = s.login(gone.email, gone.password);
  // The 200 before the change matters: without it, the 401 afterwards could come from a token that
  // never worked.
  ASSERT_EQ(rooms(goneToken).status, 200);
  ASSERT_EQ(s.call("DELETE", "/api/v1/users/" + std::to_string(gone.id), nullptr, admin).status, 200);
  refused(goneToken, "deleted");

  // Two roles, so that removing Front Desk is not refused for leaving the user with none.
  Onboarded demoted = onboard(s, admin, "demoted@hotel.test", {frontDesk, pos});
  std::string before = s.login(demoted.email, demoted.password);
  ASSERT_EQ(rooms(before).status, 200);
  const std::string link = "/api/v1/users/" + std::to_string(demoted.id) + "/roles/" + std::to_string(frontDesk);
  ASSERT_EQ(s.call("DELETE", link, nullptr, admin).status, 200);
  // The user still holds the POS role, yet the answer is 401 and not 403: a token issued before
  // the change is refused as a whole, not cut down to the remaining rights.
  refused(before, "demoted");
  std::string after = s.login(demoted.email, demoted.password);  // within the same second, too
  EXPECT_EQ(rooms(after).status, 200) << "a token issued after the change";
  // The new token carries the 10 permissions of the one role left, POS Operator.
  EXPECT_EQ(claimsOf(after)["permissions"].size(), 10u);

  Onboarded clerk = onboard(s, admin, "clerk@hotel.test", {frontDesk});
  // Returns the whole log-in answer because the refresh token is needed as well. Each call logs in
  // again and so opens a session of its own.
  auto session = [&] {
    return s.call("POST", "/api/v1/auth/login", {{"email", clerk.email}, {"password", clerk.password}}).data();
  };
  json out = session();
  // Only the refresh token is sent, yet the access token from the same log-in must stop working
  // too.
  ASSERT_EQ(s.call("POST", "/api/v1/auth/logout", {{"refresh_token", out["refresh_token"]}}).status, 200);
  refused(out["access_token"], "logged out");

  // Both sessions have to be opened before the change, since they log in with the temporary
  // password that the change replaces.
  json here = session(), elsewhere = session();
  auto changed = s.call("POST", "/api/v1/auth/change-password",
                        {{"current_password", clerk.password}, {"new_password", "password-9"},
                         {"confirm_password", "password-9"}},
                        here["access_token"]);
  ASSERT_EQ(changed.status, 200) << changed.raw;
  // The other session loses both its access token and its refresh token, while the one that made
  // the change goes on with the new pair from the answer.
  refused(elsewhere["access_token"], "other session after a password change");
  EXPECT_EQ(s.call("POST", "/api/v1/auth/refresh", {{"refresh_token", elsewhere["refresh_token"]}}).status, 401);
  EXPECT_EQ(rooms(changed.data()["access_token"]).status, 200);
  EXPECT_EQ(s.call("POST", "/api/v1/auth/refresh", {{"refresh_token", changed.data()["refresh_token"]}}).status, 200);
}

TEST(IdentityApi, NobodyGrantsPermissionsTheyDoNotHold) {
  ApiServer s;
  std::string admin = s.adminToken();
  uint64_t adminRole = s.call("GET", "/api/v1/roles", nullptr, admin).data()["roles"][0]["id"];
  std::string assigner = s.tokenWith({"users:assign_role"});
  std::string creator = s.tokenWith({"users:create"});
  std::string roleMaker = s.tokenWith({"roles:create"});
  // Finds the role behind a token by looking up its uid in the user list. It takes the first role,
  // which is enough because tokenWith gives a user one role. 0 means not found and cannot be
  // mistaken for a role, since role ids are greater than 0.
  auto roleOf = [&](const std::string& token) -> uint64_t {
    uint64_t uid = claimsOf(token)["uid"];
    auto users = s.call("GET", "/api/v1/users", nullptr, admin);
    for (auto& u : users.data()["users"])
      if (u["id"] == uid) return u["roles"][0]["id"];
    return 0;
  };
  const std::string self = "/api/v1/users/" + claimsOf(assigner)["uid"].dump();
  // The admin role holds this permission, and neither the assigner nor the creator does, so both
  // are refused with the same text.
  const std::string notHeld = "you cannot grant permission \"permissions:create\", which you do not hold";
  // The PUT keeps the role's name and the permission its editor holds, so only the added
  // users:create is at fault. The creator may hand out their own role, as it holds nothing beyond
  // their rights. The last row repeats the first with an administrator's token to show that the
  // granter decides the outcome; it stays last because a change of roles ends the assigner's
  // token.
  struct Case {
    const char* what;
    const char* method;
    std::string path;
    json body;
    std::string token;
    int status;
    std::string message;
  } cases[] = {
      {"the admin role to oneself", "POST", self + "/roles/" + std::to_string(adminRole), nullptr, assigner, 403,
       notHeld},
      {"a new administrator", "POST", "/api/v1/users/onboard",
       {{"email", "boss@hotel.test"}, {"name", "Boss"}, {"role_ids", {adminRole}}}, creator, 403, notHeld},
      {"more rights for a held role", "PUT", "/api/v1/roles/" + std::to_string(roleOf(roleMaker)),
       {{"name", "test role 3"}, {"permission_keys", {"roles:create", "users:create"}}}, roleMaker, 403,
       "you cannot grant permission \"users:create\", which you do not hold"},
      {"a role within one's own rights", "POST", "/api/v1/users/onboard",
       {{"email", "peer@hotel.test"}, {"name", "Peer"}, {"role_ids", {roleOf(creator)}}}, creator, 201, ""},
      {"the admin role by an administrator", "POST", self + "/roles/" + std::to_string(adminRole), nullptr, admin,
       200, ""},
  };
  for (auto& c : cases) {
    auto r = s.call(c.method, c.path, c.body, c.token);
    EXPECT_EQ(r.status, c.status) << c.what << " " << r.raw;
    EXPECT_EQ(r.message(), c.message) << c.what;
  }
}

TEST(IdentityApi, RecoveryRoutesOnTheDesktop) {
  // This computer's own pages send no Origin, or their own.
  ApiServer s([](app::Options& o) {
    o.Local = [](const http::Request& r) {
      std::string origin = r.headers.get("Origin");
      return origin.empty() || origin == "http://" + r.headers.get("Host");
    };
  });
  std::string admin = s.adminToken();
  // Issuing a key takes an administrator's token. The recover calls below send none, as they are
  // meant for someone who can no longer log in.
  auto key = s.call("POST", "/api/v1/auth/recovery-key", nullptr, admin);
  ASSERT_EQ(key.status, 200) << key.raw;
  std::string k = key.data()["recovery_key"];
  // The key is right and only the password is too short, at 7 characters. The key has to survive
  // this refusal, because the successful recovery below uses it again.
  auto shortPw = s.call("POST", "/api/v1/auth/recover",
                        {{"email", ApiServer::kAdminEmail}, {"recovery_key", k}, {"new_password", "short77"}});
  EXPECT_EQ(shortPw.status, 400);
  EXPECT_EQ(shortPw.message(), "password must be at least 8 characters");
  auto wrong = s.call("POST", "/api/v1/auth/recover",
                      {{"email", ApiServer::kAdminEmail}, {"recovery_key", "AAAA-BBBB-CCCC-DDDD-EEEE-FFFF"},
                       {"new_password", "recovered-1"}});
  EXPECT_EQ(wrong.status, 401);
  // One text covers both a wrong address and a wrong key, so the answer does not tell which of
  // them was right.
  EXPECT_EQ(wrong.message(), "email or recovery key is wrong");
  std::string lower;
  // The key is sent in lower case further down, to show that its case does not matter to someone
  // typing it in.
  for (char c : k) lower += static_cast<char>(std::tolower(c));
  // A script on another site never reaches recovery, not even with the right key.
  auto foreign = s.call("POST", "/api/v1/auth/recover",
                        {{"email", ApiServer::kAdminEmail}, {"recovery_key", k}, {"new_password", "hijacked-1"}}, "",
                        {{"Origin", "https://evil.example"}});
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(foreign.message(), "account recovery is only available on the main computer");
  auto ok = s.call("POST", "/api/v1/auth/recover",
                   {{"email", ApiServer::kAdminEmail}, {"recovery_key", lower}, {"new_password", "recovered-1"}});
  ASSERT_EQ(ok.status, 200) << ok.raw;
  // A successful recovery replaces the key, so the answer must carry a different one. It also
  // signs the user in, which is why an access token is expected with it.
  EXPECT_NE(ok.data()["recovery_key"], k);
  EXPECT_FALSE(ok.data()["access_token"].get<std::string>().empty());
}

}  // namespace
}  // namespace tovrel
