// The guests and nic_upload_tokens tables. Every function runs on the connection
// it is given; failures are wrapped with the operation. Upload links are kept only
// as the SHA-256 of their token. Stateless.
#pragma once

#include <optional>
#include <string>

#include "db/db.h"
#include "reservations/guest_types.h"

namespace tovrel::reservations {

// The LIKE pattern that finds text containing s anywhere; its own % and _ match
// only themselves.
std::string containsPattern(const std::string& s);

class GuestRepository {
 public:
  Guest insert(db::Conn& c, const CreateGuestInput& in);
  std::optional<Guest> byId(db::Conn& c, const std::string& id, bool forUpdate = false);
  std::optional<Guest> byPhone(db::Conn& c, const std::string& phone);
  // search "" lists everyone; otherwise name, NIC or phone containing it.
  GuestPage list(db::Conn& c, const std::string& search, int64_t limit, int64_t offset);
  std::optional<Guest> update(db::Conn& c, const std::string& id, const UpdateGuestInput& in);
  bool remove(db::Conn& c, const std::string& id);

  void setFrontPhoto(db::Conn& c, const std::string& guestId, const std::string& key);
  void setBackPhoto(db::Conn& c, const std::string& guestId, const std::string& key);

  void insertUploadToken(db::Conn& c, const std::string& guestId, const std::string& tokenHash,
                         const std::string& expiresAt);
  struct TokenRow {
    NICUploadToken token;
    bool used = false;
    bool expired = false;  // expires_at before `now`
  };
  std::optional<TokenRow> uploadToken(db::Conn& c, const std::string& tokenHash, const std::string& now,
                                      bool forUpdate = false);
  void markUploadTokenUsed(db::Conn& c, const std::string& id, const std::string& now);
};

}  // namespace tovrel::reservations
