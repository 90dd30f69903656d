// The rules of the business settings: the row created with its defaults on first
// read, partial updates, the logo image in the uploads folder, and the named
// charges. Shared by all requests; holds no request state.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/db.h"
#include "db/hotel_zone.h"
#include "settings/repository.h"
#include "settings/types.h"
#include "storage/storage.h"

namespace tovrel::settings {

inline constexpr size_t kMaxLogoBytes = 2 * 1024 * 1024;

class Service {
 public:
  // uploads: the local store of the uploads folder; the logo goes to "branding/".
  // zone: the hotel's time zone, shown with the settings.
  Service(std::shared_ptr<db::Pool> pool, std::shared_ptr<const storage::Client> uploads,
          std::shared_ptr<const db::HotelZone> zone = std::make_shared<const db::HotelZone>())
      : pool_(std::move(pool)), uploads_(std::move(uploads)), zone_(std::move(zone)) {}

  // The upload time that names logo files; tests replace it.
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };

  BusinessSettings Get();
  BusinessSettings Update(const UpdateSettingsInput& in);

  // Stores a JPEG or PNG logo and answers its URL ("/uploads/branding/logo_<ms>.png").
  // The new file and its URL are in place before the old file is removed, so a
  // failure never leaves the settings pointing at nothing. Throws invalid input
  // "only JPEG and PNG files are allowed" for anything else.
  std::string UploadLogo(std::string_view contentType, std::string_view data);
  // Clears the logo and removes its file; without a logo it changes nothing.
  void DeleteLogo();

  std::vector<ChargeConfig> ListCharges();
  ChargeConfig CreateCharge(const CreateChargeInput& in);
  ChargeConfig UpdateCharge(const std::string& id, const UpdateChargeInput& in);
  void DeleteCharge(const std::string& id);

 private:
  BusinessSettings read(db::Conn& c, bool forUpdate);
  // The storage key of a logo URL this service wrote, or "" for anything else.
  static std::string logoKey(const std::string& url);

  std::shared_ptr<db::Pool> pool_;
  std::shared_ptr<const storage::Client> uploads_;
  std::shared_ptr<const db::HotelZone> zone_;
  Repository repo_;
};

}  // namespace tovrel::settings
