// First-run setup: while no hotel user exists, creates the hotel's name, its first
// administrator (logged in at once) and a recovery key. One setup runs at a time;
// safe for concurrent requests.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "auth/service.h"
#include "setup/types.h"

namespace tovrel::setup {

class Service {
 public:
  Service(std::shared_ptr<auth::Service> identity, SaveHotelNameFn saveHotelName, std::string backupKey)
      : identity_(std::move(identity)), saveHotelName_(std::move(saveHotelName)), backupKey_(std::move(backupKey)) {}

  // True once any hotel user exists (system users and deleted users do not count).
  bool SetupComplete();

  // Validates (invalid input), then under the setup lock: refuses when a user
  // exists (errAlreadyComplete), saves the hotel name, creates and logs in the
  // administrator and issues the recovery key. A failure after the name was saved
  // leaves the name; setup can be repeated while no user exists.
  Result Run(Request req);

 private:
  std::shared_ptr<auth::Service> identity_;
  SaveHotelNameFn saveHotelName_;
  std::string backupKey_;
  std::mutex mu_;
};

// The address of a main computer as typed: blanks and trailing "/" removed, and
// "http://" put in front when it names no scheme.
std::string normalizeMainComputerURL(std::string_view url);

}  // namespace tovrel::setup
