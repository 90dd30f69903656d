/*
 * Normalises and checks guest input before it reaches the repository, turns missing rows and
 * constraint failures into the module's error kinds, and runs the life of an identity-card upload
 * link. A link is created for an existing guest, can be validated without being consumed, and is
 * spent when the back photo is recorded. Photo keys stay raw in the database and in what the
 * service returns; withPhotoURLs converts them separately. Recording a photo is the one operation
 * here that needs an explicit transaction, because its checks and writes span the token and the
 * guest.
 */
#include "reservations/guest_service.h"

#include <openssl/sha.h>

#include <ctime>

#include "base/error.h"
#include "base/validate.h"
#include "base/random.h"
#include "base/strings.h"

namespace tovrel::reservations {

const Sentinel ErrFrontPhotoFirst{"front photo must be uploaded before back"};

namespace {

Error notFoundErr() { return marker(ErrorKind::NotFound); }
Error conflictErr() { return marker(ErrorKind::Conflict); }

// UTC with exactly three decimals, finer parts cut off: 1007 ms after the epoch gives
// "1970-01-01T00:00:01.007Z".
std::string rfc3339(std::chrono::system_clock::time_point t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  std::time_t secs = ms / 1000;
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  char out[48];
  std::snprintf(out, sizeof out, "%s.%03dZ", buf, static_cast<int>(ms % 1000));
  return out;
}

}  // namespace

// Links are stored and looked up through this same function, so a change in its output would make
// the links already stored unfindable.
std::string sha256Hex(std::string_view text) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d);
  return hexLower(std::string(reinterpret_cast<char*>(d), sizeof d));
}

// Length is tested first, so an overlong phone gets the length message whatever it holds. An empty
// phone passes; Create and Update deal with blanks before calling.
void checkGuestPhone(const std::string& phone) {
  checkMaxChars(phone, kMaxPhoneLength, "phone");
  for (char c : phone)
    if (!((c >= '0' && c <= '9') || c == ' ' || c == '+' || c == '-' || c == '(' || c == ')'))
      throw invalidInput("phone may hold only digits, blanks and + - ( )");
}

// The "http" prefix covers https as well. A key such as "nic-photos/x.jpg" has neither prefix and
// goes to the store.
std::string resolveNICURL(const storage::Client* store, const std::string& value) {
  if (value.empty()) return value;
  if (!store || startsWith(value, "/") || startsWith(value, "http")) return value;
  return store->ObjectURL(value);
}

// Works on its own copy, so the caller's guest keeps the stored keys.
Guest withPhotoURLs(const storage::Client* store, Guest g) {
  g.nic_photo_url = resolveNICURL(store, g.nic_photo_url);
  g.nic_photo_back_url = resolveNICURL(store, g.nic_photo_back_url);
  return g;
}

GuestService::GuestService(std::shared_ptr<db::Pool> pool, std::string publicBaseUrl)
    : pool_(std::move(pool)), baseUrl_(std::move(publicBaseUrl)) {
  while (!baseUrl_.empty() && baseUrl_.back() == '/') baseUrl_.pop_back();
  // Tested after the slashes are stripped, so a base of "/" falls back as well.
  if (baseUrl_.empty()) baseUrl_ = "http://localhost:8080";
}

std::string GuestService::nowText() const { return rfc3339(now()); }

// Limits apply to the trimmed text. NIC, email, address, nationality and notes may be blank and
// are then stored as "".
Guest GuestService::Create(const CreateGuestInput& raw) {
  CreateGuestInput in;
  in.name = trim(raw.name);
  in.phone = trim(raw.phone);
  if (in.name.empty() || in.phone.empty()) throw invalidInput("name and phone are required");
  checkMaxChars(in.name, 150, "name");
  checkGuestPhone(in.phone);
  in.nic = trim(raw.nic);
  checkMaxChars(in.nic, 30, "nic");
  in.email = toLower(trim(raw.email));
  checkMaxChars(in.email, 120, "email");
  in.address = trim(raw.address);
  in.nationality = trim(raw.nationality);
  checkMaxChars(in.nationality, 60, "nationality");
  in.notes = trim(raw.notes);
  try {
    auto c = pool_->acquire();
    return repo_.insert(*c, in);
  } catch (const std::exception& e) {
    // The insert itself is the uniqueness test: of two simultaneous creates with one phone, the
    // database lets one through and the other ends here.
    if (db::isUniqueViolation(e)) throw conflictErr();
    throw;
  }
}

Guest GuestService::Get(const std::string& id) {
  requireUuid(id);
  auto c = pool_->acquire();
  auto g = repo_.byId(*c, id);
  if (!g) throw notFoundErr();
  return *g;
}

// Only the ends are trimmed, so blanks inside must match the stored phone. The phone rule is not
// applied: text that breaks it simply finds nobody.
Guest GuestService::FindByPhone(const std::string& raw) {
  std::string phone = trim(raw);
  if (phone.empty()) throw invalidInput("phone is required");
  auto c = pool_->acquire();
  auto g = repo_.byPhone(*c, phone);
  if (!g) throw notFoundErr();
  return *g;
}

GuestPage GuestService::List(const std::string& search, int64_t limit, int64_t offset) {
  // Out-of-range paging is adjusted, not refused: a limit of 0 becomes 50, 500 becomes 200, and an
  // offset of -5 becomes 0.
  if (limit < 1) limit = 50;
  if (limit > 200) limit = 200;
  if (offset < 0) offset = 0;
  auto c = pool_->acquire();
  return repo_.list(*c, trim(search), limit, offset);
}

Guest GuestService::Update(const std::string& id, const UpdateGuestInput& raw) {
  requireUuid(id);
  // Blank members are not applied: this form cannot clear a field by mistake.
  auto take = [](const std::optional<std::string>& v) -> std::optional<std::string> {
    if (!v) return std::nullopt;
    std::string t = trim(*v);
    if (t.empty()) return std::nullopt;
    return t;
  };
  UpdateGuestInput in{take(raw.name), take(raw.phone), take(raw.email), take(raw.address), take(raw.nationality),
                      take(raw.notes)};
  if (in.email) in.email = toLower(*in.email);
  // Judged after blanks were dropped, so a request holding only an empty email counts as having no
  // fields.
  if (!in.name && !in.phone && !in.email && !in.address && !in.nationality && !in.notes)
    throw invalidInput("no fields to update");
  if (in.name) checkMaxChars(*in.name, 150, "name");
  if (in.phone) checkGuestPhone(*in.phone);
  if (in.email) checkMaxChars(*in.email, 120, "email");
  if (in.nationality) checkMaxChars(*in.nationality, 60, "nationality");
  try {
    auto c = pool_->acquire();
    auto g = repo_.update(*c, id, in);
    // Passes through the catch below unchanged, since it is not a unique violation.
    if (!g) throw notFoundErr();
    return *g;
  } catch (const std::exception& e) {
    if (db::isUniqueViolation(e)) throw conflictErr();  // the phone belongs to another guest
    throw;
  }
}

void GuestService::Delete(const std::string& id) {
  requireUuid(id);
  try {
    auto c = pool_->acquire();
    if (!repo_.remove(*c, id)) throw notFoundErr();
  } catch (const std::exception& e) {
    if (db::isForeignKeyViolation(e)) throw conflictErr();  // the guest has reservations
    throw;
  }
}

// Looking the guest up first gives "not found" for an unknown ID instead of a failed insert.
// Earlier links of the same guest are left as they are.
NICUploadLink GuestService::CreateNICUploadToken(const std::string& guestId) {
  requireUuid(guestId);
  auto c = pool_->acquire();
  if (!repo_.byId(*c, guestId)) throw notFoundErr();
  std::string token;
  try {
    // 32 random bytes become 64 hexadecimal digits, which fit in a URL path without escaping.
    token = hexLower(randomBytes(32));
  } catch (const std::exception& e) {
    throw wrap("generate token", e);
  }
  NICUploadLink link;
  link.token = token;
  link.expires_at = rfc3339(now() + kNICUploadTokenTTL);
  // Only the hash is kept: whoever reads the table cannot upload to a guest.
  repo_.insertUploadToken(*c, guestId, sha256Hex(token), link.expires_at);
  link.upload_url = baseUrl_ + "/public/upload/" + token;
  return link;
}

namespace {
// Use is tested before expiry, so a spent link keeps saying "already used" after its time has run
// out.
NICUploadToken checkToken(const std::optional<GuestRepository::TokenRow>& row) {
  if (!row) throw notFoundErr();
  if (row->used) throw invalidInput("token already used");
  if (row->expired) throw invalidInput("token expired");
  return row->token;
}
}  // namespace

// Takes no lock and spends nothing, so the answer holds only for the moment of asking.
NICUploadToken GuestService::ValidateNICUploadToken(const std::string& token) {
  std::string t = trim(token);
  auto c = pool_->acquire();
  return checkToken(repo_.uploadToken(*c, sha256Hex(t), nowText()));
}

std::string GuestService::CompleteNICUpload(const std::string& token, const std::string& side,
                                            const std::string& key) {
  // Read once, so the expiry test and the recorded time of use agree.
  const std::string at = nowText();
  std::string replaced = pool_->transaction([&](db::Tx& tx) {
    auto& c = tx.conn();
    // The token row is locked before the guest row. Two uploads over one link queue here: if the
    // first spends it, the second then sees it as used. Other code locking both rows should keep
    // this order to avoid deadlock.
    NICUploadToken t = checkToken(repo_.uploadToken(c, sha256Hex(trim(token)), at, true));
    if (side != "front" && side != "back") throw invalidInput("side must be 'front' or 'back'");
    auto g = repo_.byId(c, t.guest_id, true);
    if (!g) throw notFoundErr();
    if (side == "front") {
      repo_.setFrontPhoto(c, t.guest_id, key);
      // g was read before the update, so this is still the old key.
      return g->nic_photo_url;
    }
    if (g->nic_photo_url.empty())
      throw Error(std::string(ErrFrontPhotoFirst.text) + ": invalid input",
                  ErrorParts{.kind = ErrorKind::InvalidInput, .sentinel = &ErrFrontPhotoFirst});
    repo_.setBackPhoto(c, t.guest_id, key);
    // In the same transaction as the back photo, so the photo and the spent link are committed
    // together or not at all.
    repo_.markUploadTokenUsed(c, t.id, at);
    return g->nic_photo_back_url;
  });
  // Only a photo this upload stored under its own key is ours to delete: not an
  // address recorded from elsewhere, nor the new photo itself.
  if (replaced == key || !startsWith(replaced, "nic-photos/")) return "";
  return replaced;
}

}  // namespace tovrel::reservations
