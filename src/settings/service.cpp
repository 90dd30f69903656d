/*
 * Applies the rules for settings, logo and charges between the HTTP handler and the repository.
 * Changes to the settings row lock it through read inside a transaction, so they run one after
 * another. Logo files lie outside the database: a new file is stored before the row names it, and
 * an old one is removed after the row has let go of it. Charge input is brought to a standard form
 * and checked before it is saved.
 */
#include "settings/service.h"

#include "base/error.h"
#include "base/validate.h"
#include "base/log.h"
#include "base/random.h"
#include "base/strings.h"
#include "storage/image.h"

namespace tovrel::settings {

namespace {

constexpr std::string_view kLogoPrefix = "/uploads/branding/";

Error notFoundErr() { return marker(ErrorKind::NotFound); }

// A value for a numeric(precision,2) column; beyond it the database would refuse
// the row with an internal error.
void checkRange(const std::optional<double>& v, int precision, const char* field) {
  // An empty optional is a field that was not sent, and passes. Precision 5 with 2 decimals leaves
  // three digits before the point, so such a column holds at most 999.99.
  if (v) checkNumeric(*v, precision, 2, field);
}

// Both kind checks are case-sensitive, so callers upper-case the text first.
bool isChargeType(std::string_view s) { return s == "DISCOUNT" || s == "SERVICE_CHARGE"; }
bool isAmountType(std::string_view s) { return s == "PERCENTAGE" || s == "FIXED"; }

}  // namespace

// Creates the row on first use. The second get is needed to load the defaults and, with forUpdate,
// to lock the new row. The time zone comes from zone_, not from the table.
BusinessSettings Service::read(db::Conn& c, bool forUpdate) {
  std::optional<BusinessSettings> s = repo_.get(c, forUpdate);
  if (!s) {
    repo_.ensureDefaults(c);
    s = repo_.get(c, forUpdate);
  }
  s->time_zone = zone_->name();
  return *s;
}

BusinessSettings Service::Get() {
  auto c = pool_->acquire();
  return read(*c, false);
}

BusinessSettings Service::Update(const UpdateSettingsInput& in) {
  // Input is checked before the transaction, so a refused request never locks the row.
  checkRange(in.tax_rate, 5, "tax_rate");
  checkRange(in.discount_rate, 5, "discount_rate");
  checkRange(in.discount_min_amount, 12, "discount_min_amount");
  std::optional<std::string> name;
  if (in.business_name) {
    name = trim(*in.business_name);
    checkMaxChars(*name, 150, "business_name");
  }
  if (in.receipt_header_mode) checkMaxChars(*in.receipt_header_mode, 20, "receipt_header_mode");
  return pool_->transaction([&](db::Tx& tx) {
    // The lock is taken before the merge: without it, two partial updates could both start from
    // the old row, and the later save would undo the earlier one.
    BusinessSettings s = read(tx.conn(), true);
    if (name) s.business_name = *name;
    if (in.tax_rate) s.tax_rate = *in.tax_rate;
    if (in.tax_enabled) s.tax_enabled = *in.tax_enabled;
    if (in.discount_enabled) s.discount_enabled = *in.discount_enabled;
    if (in.discount_rate) s.discount_rate = *in.discount_rate;
    if (in.discount_min_amount) s.discount_min_amount = *in.discount_min_amount;
    if (in.receipt_header_mode) s.receipt_header_mode = *in.receipt_header_mode;
    repo_.save(tx.conn(), s);
    // Read again because the database sets updated_at during the save.
    return read(tx.conn(), false);
  });
}

// Turns a stored URL into its storage key, or "" when there is no file to delete:
// "/uploads/branding/logo_5.png" gives "branding/logo_5.png", while "/uploads/branding/../x" gives
// "".
std::string Service::logoKey(const std::string& url) {
  if (!startsWith(url, kLogoPrefix)) return "";
  // Only a plain file name inside the branding folder: nothing a stored URL says
  // can point the deletion at another file.
  std::string file = url.substr(kLogoPrefix.size());
  // The explicit length 3 keeps the NUL byte in the set; without it the view would end before that
  // byte.
  if (file.empty() || file == "." || file == ".." || file.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
    return "";
  return "branding/" + file;
}

std::string Service::UploadLogo(std::string_view contentType, std::string_view data) {
  auto ext = storage::acceptedImageExtension(contentType, data);
  if (!ext) throw invalidInput("only JPEG and PNG files are allowed");
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
  const std::string file = "logo_" + std::to_string(ms) + *ext;
  const std::string key = "branding/" + file;
  const std::string url = std::string(kLogoPrefix) + file;

  // Stored first, so a committed URL does not name a file still to be written. If this throws, the
  // row has not been touched.
  uploads_->Upload(key, contentType, data);
  // Declared outside the transaction because both the failure path and the clean-up below need the
  // previous URL.
  std::string old;
  try {
    pool_->transaction([&](db::Tx& tx) {
      old = read(tx.conn(), true).logo_url;
      repo_.setLogoUrl(tx.conn(), url);
    });
  } catch (...) {
    // The settings still name the old logo, whose file is untouched.
    if (logoKey(old) != key) uploads_->Delete(key);
    throw;
  }
  // Only now is the old file unused. Another upload in the same millisecond
  // reuses the name: that file is the new logo and stays.
  std::string oldKey = logoKey(old);
  if (!oldKey.empty() && oldKey != key) {
    try {
      uploads_->Delete(oldKey);
    } catch (const std::exception& e) {
      // Logged and not rethrown: the new logo is already committed, so the upload has succeeded.
      log::printf("remove old logo {}: {}", oldKey, e.what());
    }
  }
  return url;
}

void Service::DeleteLogo() {
  // The file is deleted after the transaction returns, so a failed update leaves the logo and its
  // file in place. Unlike in UploadLogo, a failed deletion reaches the caller.
  std::string old = pool_->transaction([&](db::Tx& tx) {
    std::string url = read(tx.conn(), true).logo_url;
    if (!url.empty()) repo_.setLogoUrl(tx.conn(), "");
    return url;
  });
  std::string key = logoKey(old);
  if (!key.empty()) uploads_->Delete(key);
}

std::vector<ChargeConfig> Service::ListCharges() {
  auto c = pool_->acquire();
  return repo_.listCharges(*c);
}

ChargeConfig Service::CreateCharge(const CreateChargeInput& raw) {
  CreateChargeInput in;
  in.name = trim(raw.name);
  if (in.name.empty()) throw invalidInput("name is required");
  checkMaxChars(in.name, 100, "name");
  // Trimmed and upper-cased before the check, so " service_charge " is stored as "SERVICE_CHARGE".
  in.charge_type = toUpper(trim(raw.charge_type));
  if (!isChargeType(in.charge_type)) throw invalidInput("charge_type must be DISCOUNT or SERVICE_CHARGE");
  in.amount_type = toUpper(trim(raw.amount_type));
  if (!isAmountType(in.amount_type)) throw invalidInput("amount_type must be PERCENTAGE or FIXED");
  // Zero is allowed.
  if (raw.amount < 0) throw invalidInput("amount cannot be negative");
  checkRange(raw.amount, 1e8, "amount");
  in.amount = raw.amount;
  auto c = pool_->acquire();
  return repo_.insertCharge(*c, in);
}

ChargeConfig Service::UpdateCharge(const std::string& id, const UpdateChargeInput& in) {
  // A malformed id is refused here, before any query runs.
  requireUuid(id, "invalid id");
  return pool_->transaction([&](db::Tx& tx) {
    auto found = repo_.chargeById(tx.conn(), id);
    if (!found) throw notFoundErr();
    // Changes go to a copy of the stored charge, so fields that were not sent are saved back as
    // they were. A failed check throws before saveCharge, and nothing is written.
    ChargeConfig ch = *found;
    if (in.name) {
      ch.name = trim(*in.name);
      if (ch.name.empty()) throw invalidInput("name cannot be empty");
      checkMaxChars(ch.name, 100, "name");
    }
    // Kinds arrive from a fixed menu in the client; they are upper-cased but not trimmed.
    if (in.charge_type) {
      ch.charge_type = toUpper(*in.charge_type);
      if (!isChargeType(ch.charge_type)) throw invalidInput("invalid charge_type");
    }
    if (in.amount_type) {
      ch.amount_type = toUpper(*in.amount_type);
      if (!isAmountType(ch.amount_type)) throw invalidInput("invalid amount_type");
    }
    if (in.amount) {
      if (*in.amount < 0) throw invalidInput("amount cannot be negative");
      checkRange(in.amount, 1e8, "amount");
      ch.amount = *in.amount;
    }
    if (in.is_active) ch.is_active = *in.is_active;
    return repo_.saveCharge(tx.conn(), ch);
  });
}

void Service::DeleteCharge(const std::string& id) {
  requireUuid(id, "invalid id");
  pool_->transaction([&](db::Tx& tx) {
    // The delete itself does not report a missing row, so this lookup is what produces the
    // not-found error.
    if (!repo_.chargeById(tx.conn(), id)) throw notFoundErr();
    repo_.deleteCharge(tx.conn(), id);
  });
}

}  // namespace tovrel::settings
