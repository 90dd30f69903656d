/*
 * Checks how access tokens are signed and parsed, and how they are refused after a user is signed
 * out. Tokens come from a TokenManager or from helpers that build them by hand with a chosen
 * algorithm and secret, so a test can vary one thing at a time. The revocation test passes its own
 * instants and needs no clock; it follows one user through a first moment, an earlier one and a
 * later one.
 */
#include <gtest/gtest.h>
#include <openssl/hmac.h>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/random.h"
#include "security/revocations.h"
#include "security/token_manager.h"

namespace tovrel::security {
namespace {

using namespace std::chrono;
// A whole second, so the times in the expected payloads are exact: with 15 minutes of life, exp is
// 1700000000 + 900 = 1700000900.
const system_clock::time_point kT0 = system_clock::time_point(seconds(1'700'000'000));

// The time sits behind a shared pointer. The function given to a TokenManager copies the pointer,
// so setting *now moves the clock of a manager that already exists.
struct FixedClock {
  std::shared_ptr<system_clock::time_point> now = std::make_shared<system_clock::time_point>(kT0);
  TokenManager::Clock fn() const {
    return [n = now] { return *n; };
  }
};

// Returns raw MAC bytes, not text. HMAC sets len to the digest's size, 32 for SHA-256, and the
// string takes just that many.
std::string signWith(const EVP_MD* md, const std::string& secret, const std::string& input) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  HMAC(md, secret.data(), static_cast<int>(secret.size()), reinterpret_cast<const unsigned char*>(input.data()),
       input.size(), mac, &len);
  return std::string(reinterpret_cast<char*>(mac), len);
}

// With a null digest the signature is empty but its dot stays, so the token still has three parts.
std::string forge(const std::string& headerJson, const std::string& payloadJson, const EVP_MD* md,
                  const std::string& secret) {
  std::string input = base64Url(headerJson) + "." + base64Url(payloadJson);
  return input + "." + (md ? base64Url(signWith(md, secret, input)) : "");
}

TEST(TokenManager, PayloadCarriesClaimsInOrderAndNormalisedPermissions) {
  FixedClock clock;
  TokenManager tm("s3cret", minutes(15), clock.fn());
  // The empty name and the second rooms:view are dropped and the rest is sorted, so four inputs
  // leave two permissions.
  std::string tok = tm.Generate(7, "ann@hotel.lk", true, {"rooms:view", "", "billing:view", "rooms:view"});
  auto parts = tok.substr(0, tok.rfind('.'));
  EXPECT_EQ(base64UrlDecode(parts.substr(0, parts.find('.'))), R"({"alg":"HS256","typ":"JWT"})");
  EXPECT_EQ(base64UrlDecode(parts.substr(parts.find('.') + 1)),
            R"({"uid":7,"email":"ann@hotel.lk","permissions":["billing:view","rooms:view"],)"
            R"("password_change_required":true,"exp":1700000900,"nbf":1700000000,"iat":1700000000})");
  Claims c = tm.Parse(tok);
  EXPECT_EQ(c.uid, 7u);
  EXPECT_EQ(c.email, "ann@hotel.lk");
  EXPECT_EQ(c.permissions, (std::vector<std::string>{"billing:view", "rooms:view"}));
  EXPECT_TRUE(c.passwordChangeRequired);

  // An empty list must be written as [], not left out; the expression cuts the payload from
  // between the two dots.
  std::string none = tm.Generate(8, "b@x", false, {});
  EXPECT_NE(base64UrlDecode(none.substr(none.find('.') + 1, none.rfind('.') - none.find('.') - 1))
                .find(R"("permissions":[])"),
            std::string::npos);
}

// A token holds from nbf up to, but not including, exp. One token serves all the cases and the
// first succeeds, so a token verified before must still be held to the time checks.
TEST(TokenManager, TimeChecksHaveNoLeeway) {
  FixedClock clock;
  TokenManager tm("s3cret", seconds(60), clock.fn());
  std::string tok = tm.Generate(1, "a@b", false, {"x"});
  struct Case {
    system_clock::duration at;
    bool valid;
  } cases[] = {
      {seconds(0), true},          // at issue time (nbf)
      {-nanoseconds(1), false},    // a moment before nbf
      {seconds(59), true},         // just before exp
      {seconds(60), false},        // exactly exp
      {seconds(61), false},        // one second after exp
  };
  for (const auto& c : cases) {
    *clock.now = kT0 + c.at;
    if (c.valid) EXPECT_NO_THROW(tm.Parse(tok)) << c.at.count();
    else EXPECT_THROW(tm.Parse(tok), Error) << c.at.count();
  }
}

TEST(TokenManager, RefusesOtherAlgorithmsAndBadSignatures) {
  FixedClock clock;
  TokenManager tm("s3cret", minutes(15), clock.fn());
  // These times fit the clock, so no token below can be refused for its age.
  const std::string payload = R"({"uid":1,"email":"a@b","permissions":[],"password_change_required":false,)"
                              R"("exp":1700000900,"nbf":1700000000,"iat":1700000000})";
  // The HS384 and HS512 tokens are correctly signed with the right secret, so only the algorithm
  // can be the reason for refusing them.
  struct Case {
    std::string name, token, error;
  } cases[] = {
      {"HS384", forge(R"({"alg":"HS384","typ":"JWT"})", payload, EVP_sha384(), "s3cret"),
       "unexpected signing method: HS384"},
      {"HS512", forge(R"({"alg":"HS512","typ":"JWT"})", payload, EVP_sha512(), "s3cret"),
       "unexpected signing method: HS512"},
      {"none", forge(R"({"alg":"none","typ":"JWT"})", payload, nullptr, ""), "unexpected signing method: none"},
      {"wrong secret", forge(R"({"alg":"HS256","typ":"JWT"})", payload, EVP_sha256(), "other"), "invalid token"},
      {"garbage", "a.b", "invalid token"},
      {"four parts", "a.b.c.d", "invalid token"},
  };
  for (const auto& c : cases) {
    try {
      tm.Parse(c.token);
      ADD_FAILURE() << c.name << " accepted";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.error) << c.name;
    }
  }
  // The same payload with the right algorithm and secret passes: the cases above
  // fail for the reason they name.
  EXPECT_EQ(tm.Parse(forge(R"({"alg":"HS256","typ":"JWT"})", payload, EVP_sha256(), "s3cret")).uid, 1u);
}

TEST(TokenManager, TamperedPayloadIsRefused) {
  TokenManager tm("s3cret", minutes(15));
  std::string tok = tm.Generate(1, "a@b", false, {"rooms:view"});
  size_t d1 = tok.find('.'), d2 = tok.rfind('.');
  std::string body = base64UrlDecode(tok.substr(d1 + 1, d2 - d1 - 1));
  body.replace(body.find("rooms:view"), 10, "rooms:edit");
  // Keeps the original signature, dot included, behind the changed payload, so the two no longer
  // match.
  std::string forged = tok.substr(0, d1 + 1) + base64Url(body) + tok.substr(d2);
  EXPECT_THROW(tm.Parse(forged), Error);
}

TEST(TokenManager, NormalizePermissions) {
  // Sorting goes by byte value: "A" (65) comes before "a" (97), and names that differ only in case
  // stay apart.
  EXPECT_EQ(normalizePermissions({"b", "", "a", "b", "A"}), (std::vector<std::string>{"A", "a", "b"}));
  EXPECT_TRUE(normalizePermissions({"", ""}).empty());
}

}  // namespace
}  // namespace tovrel::security

namespace tovrel::security {
namespace {

// Verified tokens are remembered per thread and per manager: another key must
// still refuse them, even one made where an earlier manager lived.
TEST(TokenManager, RememberedTokensStayBoundToTheirKey) {
  std::string tok;
  {
    TokenManager a("key-a", std::chrono::minutes(5));
    tok = a.Generate(7, "a@b", false, {"x"});
    EXPECT_EQ(a.Parse(tok).uid, 7u);
    EXPECT_EQ(a.Parse(tok).permissions, std::vector<std::string>{"x"});  // now from memory
  }
  // Each b is destroyed before the next is made, so they may share an address; a memory keyed on
  // the address alone could mix them up.
  for (int i = 0; i < 3; ++i) {
    TokenManager b("key-b", std::chrono::minutes(5));
    EXPECT_THROW(b.Parse(tok), Error);
  }
  // A new manager with the first key accepts the token: the key counts, not the instance.
  TokenManager a2("key-a", std::chrono::minutes(5));
  EXPECT_EQ(a2.Parse(tok).uid, 7u);
  std::string forged = tok;
  // A 32-byte signature takes 43 characters and the last holds only 4 bits of it, so a change
  // there could decode to the same bytes.
  char& c = forged[forged.size() - 5];  // inside the signature, all six bits used
  c = c == 'A' ? 'B' : 'A';
  EXPECT_THROW(a2.Parse(forged), Error);
}

TEST(TokenRevocations, RefusesTokensIssuedBeforeTheUsersMomentAndOnlyThose) {
  TokenRevocations r;
  const int64_t second = 1'700'000'100;
  // 1700000100.5, so instants on both sides of it share the whole second that a token carries.
  const auto at = system_clock::time_point(seconds(second)) + milliseconds(500);
  EXPECT_TRUE(r.allows(7, second - 1, "h.p.old"));  // nobody signed out yet
  r.revoke(7, at);
  EXPECT_FALSE(r.allows(7, second - 1, "h.p.old"));
  // Issued in the moment's own second: refused unless handed out after it.
  EXPECT_FALSE(r.allows(7, second, "h.p.before"));
  EXPECT_FALSE(r.admit(7, at - milliseconds(1), "h.p.stale"));  // read before the change
  // This read is after the mark and in its second, so admit() notes the signature "fresh", the
  // text after the last dot, and allows() finds it.
  EXPECT_TRUE(r.admit(7, at + milliseconds(1), "h.p.fresh"));
  EXPECT_TRUE(r.allows(7, second, "h.p.fresh"));
  EXPECT_FALSE(r.allows(7, second, "h.p.before"));
  // A later second passes by comparison alone, without admit().
  EXPECT_TRUE(r.allows(7, second + 1, "h.p.later"));
  EXPECT_TRUE(r.allows(8, second - 1, "h.p.other"));  // other users untouched
  // An earlier moment never moves it back; a later one refuses what came before.
  r.revoke(7, at - seconds(10));
  // Had the mark moved back to 1700000090.5, this token of second 1700000099 would pass.
  EXPECT_FALSE(r.allows(7, second - 1, "h.p.old"));
  // The mark moves to 1700000100.7 and its list of signatures starts empty again, so "fresh" is
  // refused although the second is the same.
  r.revoke(7, at + milliseconds(200));
  EXPECT_FALSE(r.allows(7, second, "h.p.fresh"));
}

}  // namespace
}  // namespace tovrel::security
