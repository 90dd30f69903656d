#include "setup/service.h"

#include "base/strings.h"

namespace tovrel::setup {

namespace {
constexpr size_t kMaxHotelName = 150;  // bytes
constexpr size_t kMinPassword = 8;     // bytes
}  // namespace

bool Service::SetupComplete() { return identity_->CountUsers() > 0; }

Result Service::Run(Request req) {
  req.hotel_name = trim(req.hotel_name);
  req.admin.name = trim(req.admin.name);
  req.admin.email = trim(req.admin.email);

  if (req.hotel_name.empty() || req.hotel_name.size() > kMaxHotelName)
    throw invalidInput("hotel name must be 1–150 characters");
  if (req.admin.name.empty()) throw invalidInput("admin name is required");
  if (req.admin.email.find('@') == std::string::npos)
    throw invalidInput("enter an email address (it is your login and need not be real)");
  if (req.admin.password.size() < kMinPassword) throw invalidInput("password must be at least 8 characters");
  // The account stores its password trimmed; a password that differs from its
  // trimmed form could never be typed again at the log-in, and the new hotel
  // would be locked out of its only account.
  if (trim(req.admin.password) != req.admin.password)
    throw invalidInput("password must not begin or end with a blank");

  std::lock_guard lk(mu_);
  if (identity_->CountUsers() > 0) throw errAlreadyComplete();
  withContext("save hotel name", [&] { saveHotelName_(req.hotel_name); });
  withContext("create admin", [&] {
    identity_->BootstrapAdmin(req.admin.email, req.admin.name, req.admin.password, req.admin.phone);
  });
  auto session =
      withContext("log in new admin", [&] { return identity_->Login(req.admin.email, req.admin.password); });
  Result r;
  r.recovery_key = identity_->IssueRecoveryKey(session.user.id);
  r.access_token = std::move(session.access_token);
  r.refresh_token = std::move(session.refresh_token);
  r.backup_key = backupKey_;
  return r;
}

std::string normalizeMainComputerURL(std::string_view url) {
  std::string u = trim(url);
  while (!u.empty() && u.back() == '/') u.pop_back();
  if (!startsWith(u, "http://") && !startsWith(u, "https://")) u = "http://" + u;
  return u;
}

}  // namespace tovrel::setup
