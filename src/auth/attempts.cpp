/*
 * Keeps recent failures and running tries under one mutex; each begin that returns true needs
 * exactly one end, or its place stays taken.
 */
#include "auth/attempts.h"

namespace tovrel::auth {

bool FailureBudget::begin(int64_t limit, Clock::duration window) {
  std::lock_guard lk(mu_);
  const auto now = Clock::now();
  while (!failures_.empty() && now - failures_.front() >= window) failures_.pop_front();
  if (static_cast<int64_t>(failures_.size()) + running_ >= limit) return false;
  ++running_;
  return true;
}

void FailureBudget::end(bool failed) {
  std::lock_guard lk(mu_);
  --running_;
  if (failed) failures_.push_back(Clock::now());
}

}  // namespace tovrel::auth
