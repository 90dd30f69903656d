/*
 * Issues and checks HS256 tokens made of three base64url parts joined by dots. The constructor
 * keys one HMAC context, and sign works on a duplicate of it, so signing leaves the shared context
 * as it was. Generate writes the payload, signs the encoded text and appends the signature. Parse
 * looks in a cache kept per thread, calls verify on a miss, and applies the time checks in both
 * cases. verify recomputes the signature with sign and reads the claims after it matches.
 */
#include "security/token_manager.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/core_names.h>
#include <openssl/params.h>

#include <algorithm>
#include <atomic>
#include <unordered_map>
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/json_parse.h"
#include "base/json_text.h"
#include "base/random.h"

namespace tovrel::security {

namespace {
// Encodes the header once: {"alg":"HS256","typ":"JWT"}.
const std::string& encodedHeader() {
  static const std::string h = base64Url(R"({"alg":"HS256","typ":"JWT"})");
  return h;
}

Error invalidToken() { return Error("invalid token"); }

// Bound on one thread's cache. With 256 tokens held, the next new one empties the map and becomes
// its first entry.
constexpr size_t kVerifiedPerThread = 256;
// Starts at 1 because 0 in a thread's cache means that no manager has used it yet.
std::atomic<uint64_t> nextManagerId{1};

int64_t seconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}
}  // namespace

std::vector<std::string> normalizePermissions(std::vector<std::string> permissions) {
  std::erase_if(permissions, [](const std::string& p) { return p.empty(); });
  std::sort(permissions.begin(), permissions.end());
  // unique removes adjacent equals only, hence the sort before it: {"b", "", "a", "b"} becomes
  // {"a", "b"}.
  permissions.erase(std::unique(permissions.begin(), permissions.end()), permissions.end());
  return permissions;
}

TokenManager::TokenManager(std::string secret, std::chrono::nanoseconds accessTtl, Clock clock)
    : secret_(std::move(secret)), id_(nextManagerId++), ttl_(accessTtl), clock_(std::move(clock)) {
  // Checked before any OpenSSL object exists, so this throw has nothing to release.
  if (ttl_ <= std::chrono::nanoseconds::zero()) throw Error("JWT_ACCESS_TOKEN_TTL must be greater than zero");
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (!mac) throw Error("token signer: HMAC unavailable");
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  // The context holds its own reference to the algorithm, so this one can go at once, even when no
  // context was made.
  EVP_MAC_free(mac);
  // A writable array, since the parameter constructor takes a char*; the length 0 passed with it
  // means "use strlen".
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end()};
  if (!ctx || !EVP_MAC_init(ctx, reinterpret_cast<const unsigned char*>(secret_.data()), secret_.size(), params)) {
    EVP_MAC_CTX_free(ctx);
    throw Error("token signer: HMAC init failed");
  }
  // Held as void with a deleter that casts back, which keeps OpenSSL types out of the header.
  macTemplate_ = std::shared_ptr<void>(ctx, [](void* p) { EVP_MAC_CTX_free(static_cast<EVP_MAC_CTX*>(p)); });
}

std::chrono::system_clock::time_point TokenManager::now() const {
  return clock_ ? clock_() : std::chrono::system_clock::now();
}

// Returns the raw MAC, 32 bytes for SHA-256, not text. Finalising uses a context up, so the
// template itself must never be passed to update or final.
std::string TokenManager::sign(std::string_view input) const {
  unsigned char mac[EVP_MAX_MD_SIZE];
  size_t len = 0;
  std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(
      EVP_MAC_CTX_dup(static_cast<EVP_MAC_CTX*>(macTemplate_.get())), EVP_MAC_CTX_free);
  if (!ctx || !EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(input.data()), input.size()) ||
      !EVP_MAC_final(ctx.get(), mac, &len, sizeof mac))
    throw Error("sign token: HMAC failed");
  return std::string(reinterpret_cast<char*>(mac), len);
}

std::string TokenManager::Generate(uint64_t userId, const std::string& email, bool passwordChangeRequired,
                                   std::vector<std::string> permissions) const {
  auto t = now();
  int64_t issued = seconds(t);
  // The lifetime is added before the fraction is cut off: issued at 100.6 s with a lifetime of 1.5
  // s, iat is 100 and exp is 102. The cast is needed because seconds takes the system clock's own
  // time_point.
  int64_t expires = seconds(t + std::chrono::duration_cast<std::chrono::system_clock::duration>(ttl_));
  // Members in their fixed order; the generic encoder would sort them.
  std::string payload = "{\"uid\":" + std::to_string(userId) + ",\"email\":";
  appendJsonString(payload, email);
  payload += ",\"permissions\":[";
  bool first = true;
  for (const auto& p : normalizePermissions(std::move(permissions))) {
    if (!first) payload += ',';
    first = false;
    appendJsonString(payload, p);
  }
  payload += "],\"password_change_required\":";
  payload += passwordChangeRequired ? "true" : "false";
  // nbf is the issue time rounded down to the second, so a new token is valid at once by the same
  // clock.
  payload += ",\"exp\":" + std::to_string(expires) + ",\"nbf\":" + std::to_string(issued) +
             ",\"iat\":" + std::to_string(issued) + "}";
  // The signature covers the encoded text, not the JSON, so verify can recompute it from the token
  // as received.
  std::string input = encodedHeader() + "." + base64Url(payload);
  return input + "." + base64Url(sign(input));
}

Claims TokenManager::Parse(const std::string& token) const {
  // Tokens this thread has verified lately, for one token manager at a time: a
  // client sends the same token with every request until it expires, and the
  // signature check and decoding need not be repeated. The time checks are
  // made on every use.
  thread_local struct {
    uint64_t manager = 0;
    std::unordered_map<std::string, Verified> tokens;
  } cache;
  auto nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(now().time_since_epoch()).count();
  // Compares in nanoseconds so that fractions count: exp 102 passes at 101.999999999 s and fails
  // at 102 s. An absent claim sets no limit.
  auto checkTimes = [nowNs](const Verified& v) {
    constexpr int64_t kNs = 1000000000;
    // Valid while now is before exp and not before nbf; no leeway either way.
    if (v.hasExp && !(nowNs < v.claims.exp * kNs)) throw Error("token is expired");
    if (v.hasNbf && nowNs < v.claims.nbf * kNs) throw Error("token is not valid yet");
  };
  if (cache.manager == id_) {
    if (auto it = cache.tokens.find(token); it != cache.tokens.end()) {
      checkTimes(it->second);
      return it->second.claims;
    }
  } else {
    // Another manager may have another secret, so tokens verified by the previous one must not be
    // found here.
    cache.manager = id_;
    cache.tokens.clear();
  }
  // Either call may throw, and then nothing is cached; a token refused by its signature is checked
  // afresh next time.
  Verified v = verify(token);
  checkTimes(v);
  if (cache.tokens.size() >= kVerifiedPerThread) cache.tokens.clear();
  // The map gets a copy; the claims are moved out only after that.
  cache.tokens.emplace(token, v);
  return std::move(v.claims);
}

TokenManager::Verified TokenManager::verify(const std::string& token) const {
  // Exactly two dots are required: "a.b.c" passes, "a.b" and "a.b.c.d" do not.
  size_t d1 = token.find('.');
  size_t d2 = d1 == std::string::npos ? std::string::npos : token.find('.', d1 + 1);
  if (d2 == std::string::npos || token.find('.', d2 + 1) != std::string::npos) throw invalidToken();
  nlohmann::json header, body;
  std::string sig;
  // Both parts are read before the signature is checked: anyone may send them.
  auto part = [](std::string_view encoded) {
    std::string text = base64UrlDecode(encoded);
    // Nesting is measured on the raw text, before a tree is built from it.
    if (jsonNestedDeeperThan(text)) throw invalidToken();
    return nlohmann::json::parse(text);
  };
  try {
    header = part(std::string_view(token).substr(0, d1));
    body = part(std::string_view(token).substr(d1 + 1, d2 - d1 - 1));
    sig = base64UrlDecode(std::string_view(token).substr(d2 + 1));
  } catch (const std::exception&) {
    throw invalidToken();
  }
  if (!header.is_object() || !body.is_object()) throw invalidToken();
  auto alg = header.find("alg");
  // The match is exact, so "hs256" is refused. A value that is not a string is shown as JSON: 5
  // gives "unexpected signing method: 5".
  if (alg == header.end() || !alg->is_string() || alg->get<std::string>() != "HS256") {
    std::string shown = alg == header.end() ? "<nil>" : alg->is_string() ? alg->get<std::string>() : alg->dump();
    throw Error("unexpected signing method: " + shown);
  }
  std::string expected = sign(std::string_view(token).substr(0, d2));
  // Lengths must agree before CRYPTO_memcmp, which reads the same count from both buffers and
  // takes the same time wherever they differ.
  if (sig.size() != expected.size() || CRYPTO_memcmp(sig.data(), expected.data(), sig.size()) != 0)
    throw invalidToken();

  Verified v;
  Claims& c = v.claims;
  // Returns whether the claim is present; if not, out keeps its 0. Fractions are cut off, so 102.9
  // is stored as 102.
  auto timeClaim = [&](const char* name, int64_t& out) -> bool {
    auto it = body.find(name);
    if (it == body.end()) return false;
    if (!it->is_number()) throw invalidToken();
    out = static_cast<int64_t>(it->get<double>());
    return true;
  };
  v.hasExp = timeClaim("exp", c.exp);
  v.hasNbf = timeClaim("nbf", c.nbf);
  timeClaim("iat", c.iat);
  try {
    auto uid = body.at("uid");
    // Accepts 7 but refuses -1, 7.0 and "7". A missing uid makes at() throw, which ends as
    // "invalid token" below.
    if (!uid.is_number_unsigned() && !(uid.is_number_integer() && uid.get<int64_t>() >= 0)) throw invalidToken();
    c.uid = uid.get<uint64_t>();
    if (auto e = body.find("email"); e != body.end()) c.email = e->get<std::string>();
    // A null list counts as no permissions, while a null email or flag fails its conversion and
    // refuses the token.
    if (auto p = body.find("permissions"); p != body.end() && !p->is_null())
      c.permissions = p->get<std::vector<std::string>>();
    if (auto f = body.find("password_change_required"); f != body.end())
      c.passwordChangeRequired = f->get<bool>();
  } catch (const Error&) {
    throw;
  } catch (const std::exception&) {
    throw invalidToken();
  }
  return v;
}

}  // namespace tovrel::security
