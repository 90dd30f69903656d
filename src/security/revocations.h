// Access tokens signed out before they expire. Per user, a moment before which
// that user's access tokens are refused ("not valid before"), set when the account
// is deleted, its roles or password change, or it logs out. Held in memory so the
// token guard needs no query; the identity service also stores each moment with
// the user so a restart keeps it. Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tovrel::security {

class TokenRevocations {
 public:
  using Clock = std::chrono::system_clock;

  // From now on, refuses the user's access tokens issued before `at` (a later
  // moment already recorded for the user stays).
  void revoke(uint64_t userId, Clock::time_point at);

  // Whether an access token of the user issued at `issuedAt` (whole seconds, as
  // the token carries it) may still be used. A token of the very second of the
  // user's moment passes only when it was handed out after it (see admit).
  bool allows(uint64_t userId, int64_t issuedAt, std::string_view token) const;

  // Called before handing out a freshly signed token whose account was read at
  // readAt: false when the account changed after that read (the token would
  // carry what the change took away). Otherwise the token is remembered when
  // it shares its issue second with the user's moment, so allows() can tell it
  // from the tokens that moment refused.
  bool admit(uint64_t userId, Clock::time_point readAt, std::string_view token);

 private:
  struct Mark {
    Clock::time_point at;
    std::vector<std::string> issuedAfter;  // signatures of tokens of at's second made after it
  };
  mutable std::shared_mutex mu_;
  std::unordered_map<uint64_t, Mark> marks_;
  std::atomic<bool> any_{false};  // lets the guard skip the lock while nobody was signed out
};

}  // namespace tovrel::security
