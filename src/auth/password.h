// Password and secret hashing with bcrypt ($2b$, cost 10) through libcrypt.
// Thread-safe (crypt_r with per-call state).
#pragma once

#include <string>
#include <string_view>

namespace tovrel::auth {

constexpr int kBcryptCost = 10;
constexpr size_t kBcryptMaxBytes = 72;

// Throws Error(InvalidInput) "password must be at most 72 bytes" rather than letting
// bcrypt ignore the rest silently.
std::string hashPassword(std::string_view password);

// True when password matches the bcrypt hash; compares in constant time.
bool checkPassword(std::string_view hash, std::string_view password);

// Spends the same time as checkPassword against a real hash, for unknown accounts,
// so the answer time does not reveal which e-mail addresses exist.
void burnPasswordCheck(std::string_view password);

}  // namespace tovrel::auth
