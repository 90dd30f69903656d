// The rules of the guest register and of identity-card photos: normalisation and
// the phone rule, search, deletion guarded by reservations, the one-time upload
// link (15 minutes, stored only as a hash) and recording the photos a guest sends.
// Shared by all requests; holds no request state.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "db/db.h"
#include "reservations/guest_repository.h"
#include "reservations/guest_types.h"
#include "storage/storage.h"

namespace tovrel::reservations {

inline constexpr std::chrono::minutes kNICUploadTokenTTL{15};
// A guest phone is at most 20 characters of digits, blanks and "+-()": it is
// copied into bills (guest_mobile) and sent to SMS gateways.
inline constexpr size_t kMaxPhoneLength = 20;
// A back photo sent before the front one.
extern const Sentinel ErrFrontPhotoFirst;

class GuestService {
 public:
  // publicBaseUrl: where guests' phones reach this server ("" for the loopback
  // address on port 8080).
  GuestService(std::shared_ptr<db::Pool> pool, std::string publicBaseUrl);

  // The clock of upload links; tests move it.
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };

  Guest Create(const CreateGuestInput& in);
  Guest Get(const std::string& id);
  Guest FindByPhone(const std::string& phone);
  GuestPage List(const std::string& search, int64_t limit, int64_t offset);
  Guest Update(const std::string& id, const UpdateGuestInput& in);
  void Delete(const std::string& id);

  NICUploadLink CreateNICUploadToken(const std::string& guestId);
  // The link's guest; "not found", "invalid input: token already used" or
  // "invalid input: token expired" otherwise.
  NICUploadToken ValidateNICUploadToken(const std::string& token);
  // Records a stored photo: "front" replaces the front key (the link stays usable);
  // "back" needs a front photo (ErrFrontPhotoFirst, "front photo must be uploaded
  // before back: invalid input") and spends the link. The link is checked again under a row lock, so a
  // link spent meanwhile is refused as in ValidateNICUploadToken. Returns the
  // storage key of the photo of that side it replaced ("" when none), for the
  // caller to delete now that the new one is recorded.
  std::string CompleteNICUpload(const std::string& token, const std::string& side, const std::string& key);

 private:
  std::string nowText() const;

  std::shared_ptr<db::Pool> pool_;
  std::string baseUrl_;
  GuestRepository repo_;
};

// The phone rule above; throws invalid input naming what is wrong.
void checkGuestPhone(const std::string& phone);

// The address of a stored photo for the client: "" stays ""; without storage, or
// for a value that is already a path or URL, the value itself; else the store's
// ObjectURL of the key.
std::string resolveNICURL(const storage::Client* store, const std::string& value);
// The guest with both photo members resolved.
Guest withPhotoURLs(const storage::Client* store, Guest g);

// SHA-256 of text as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view text);

}  // namespace tovrel::reservations
