#include "auth/password.h"

#include <crypt.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <semaphore>
#include <thread>

#include "base/error.h"
#include "base/random.h"

namespace tovrel::auth {

namespace {

// bcrypt is deliberately slow. A burst of log-ins must not take every core, or
// every other request waits behind them; one core always stays free for the rest.
std::counting_semaphore<64>& bcryptSlots() {
  static std::counting_semaphore<64> slots(
      std::clamp<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(std::thread::hardware_concurrency()) - 1, 1, 64));
  return slots;
}

const char* cryptLimited(const char* phrase, const char* setting, crypt_data* data) {
  bcryptSlots().acquire();
  const char* out = crypt_r(phrase, setting, data);
  bcryptSlots().release();
  return out;
}

}  // namespace

std::string hashPassword(std::string_view password) {
  if (password.size() > kBcryptMaxBytes) throw invalidInput("password must be at most 72 bytes");
  if (password.find('\0') != std::string_view::npos) throw invalidInput("password must not contain NUL characters");
  std::string rnd = randomBytes(16);
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  if (!crypt_gensalt_rn("$2b$", kBcryptCost, rnd.data(), static_cast<int>(rnd.size()), salt, sizeof salt))
    throw Error("bcrypt: cannot make a salt");
  auto data = std::make_unique<crypt_data>();
  std::string pw(password);
  const char* out = cryptLimited(pw.c_str(), salt, data.get());
  if (!out || out[0] == '*') throw Error("bcrypt: hashing failed");
  return out;
}

bool checkPassword(std::string_view hash, std::string_view password) {
  if (password.size() > kBcryptMaxBytes || password.find('\0') != std::string_view::npos) return false;
  std::string h(hash), pw(password);
  auto data = std::make_unique<crypt_data>();
  const char* out = cryptLimited(pw.c_str(), h.c_str(), data.get());
  if (!out || out[0] == '*') return false;
  size_t n = std::strlen(out);
  return n == h.size() && CRYPTO_memcmp(out, h.data(), n) == 0;
}

void burnPasswordCheck(std::string_view password) {
  // A hash of a random password, made once, with the same cost as real ones.
  static const std::string dummy = hashPassword(base64Url(randomBytes(18)));
  (void)checkPassword(dummy, password);
}

}  // namespace tovrel::auth
