#include "security/revocations.h"

#include <algorithm>
#include <mutex>

namespace tovrel::security {

namespace {

int64_t wholeSeconds(TokenRevocations::Clock::time_point t) {
  return std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
}

// The part of a token that tells it from any other: its signature.
std::string_view signature(std::string_view token) {
  auto dot = token.rfind('.');
  return dot == std::string_view::npos ? token : token.substr(dot + 1);
}

}  // namespace

void TokenRevocations::revoke(uint64_t userId, Clock::time_point at) {
  std::unique_lock lk(mu_);
  auto [it, fresh] = marks_.try_emplace(userId, Mark{at, {}});
  if (!fresh && at > it->second.at) it->second = Mark{at, {}};
  any_.store(true, std::memory_order_release);
}

bool TokenRevocations::allows(uint64_t userId, int64_t issuedAt, std::string_view token) const {
  if (!any_.load(std::memory_order_acquire)) return true;
  std::shared_lock lk(mu_);
  auto it = marks_.find(userId);
  if (it == marks_.end()) return true;
  const int64_t second = wholeSeconds(it->second.at);
  if (issuedAt != second) return issuedAt > second;
  const auto& after = it->second.issuedAfter;
  return std::find(after.begin(), after.end(), signature(token)) != after.end();
}

bool TokenRevocations::admit(uint64_t userId, Clock::time_point readAt, std::string_view token) {
  if (!any_.load(std::memory_order_acquire)) return true;
  std::unique_lock lk(mu_);
  auto it = marks_.find(userId);
  if (it == marks_.end()) return true;
  if (readAt < it->second.at) return false;
  // Read in the mark's second, so possibly issued in it: remember it. Read in a
  // later second, its issue second is later too and needs no note.
  if (wholeSeconds(readAt) == wholeSeconds(it->second.at)) it->second.issuedAfter.emplace_back(signature(token));
  return true;
}

}  // namespace tovrel::security
