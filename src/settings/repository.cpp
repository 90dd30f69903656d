/*
 * Holds the SQL for the single settings row, whose id is 1, and for the charges. Functions take
 * the caller's connection and open no transaction, so the service decides which calls commit
 * together. Rows become structs through settingsFrom and chargeFrom, and a lookup that finds
 * nothing gives an empty optional instead of an error. withContext names the operation around each
 * statement.
 */
#include "settings/repository.h"

#include "base/error.h"

namespace tovrel::settings {

namespace {

// Shared by the SELECT and RETURNING clauses so that their rows carry what chargeFrom reads by
// name. A field added there needs its column here.
constexpr const char* kChargeColumns =
    "id, name, charge_type, amount_type, amount, is_active, created_at, updated_at";

// Leaves time_zone unset, as it is not a column of this row; Service::read fills it in.
BusinessSettings settingsFrom(const db::Row& r) {
  BusinessSettings s;
  s.id = r.get<int64_t>("id");
  s.business_name = r.get<std::string>("business_name");
  s.tax_rate = r.get<double>("tax_rate");
  s.tax_enabled = r.get<bool>("tax_enabled");
  s.discount_enabled = r.get<bool>("discount_enabled");
  s.discount_rate = r.get<double>("discount_rate");
  s.discount_min_amount = r.get<double>("discount_min_amount");
  s.logo_url = r.get<std::string>("logo_url");
  s.receipt_header_mode = r.get<std::string>("receipt_header_mode");
  s.updated_at = r.time("updated_at");
  return s;
}

ChargeConfig chargeFrom(const db::Row& r) {
  ChargeConfig c;
  c.id = r.get<std::string>("id");
  c.name = r.get<std::string>("name");
  c.charge_type = r.get<std::string>("charge_type");
  c.amount_type = r.get<std::string>("amount_type");
  c.amount = r.get<double>("amount");
  c.is_active = r.get<bool>("is_active");
  c.created_at = r.time("created_at");
  c.updated_at = r.time("updated_at");
  return c;
}

}  // namespace

std::optional<BusinessSettings> Repository::get(db::Conn& c, bool forUpdate) {
  // The return type is spelled out because the lambda returns both nullopt and a BusinessSettings,
  // from which none could be deduced.
  return withContext("get settings", [&]() -> std::optional<BusinessSettings> {
    // COALESCE turns a NULL logo_url into "", so callers see one form of "no logo". FOR UPDATE
    // holds the lock past this statement only inside a transaction.
    auto r = c.exec(std::string("SELECT id, business_name, tax_rate, tax_enabled, discount_enabled, discount_rate, "
                                "discount_min_amount, COALESCE(logo_url, '') AS logo_url, receipt_header_mode, "
                                "updated_at FROM business_settings WHERE id = 1") +
                    (forUpdate ? " FOR UPDATE" : ""));
    if (r.empty()) return std::nullopt;
    return settingsFrom(r.front());
  });
}

void Repository::ensureDefaults(db::Conn& c) {
  withContext("create default settings", [&] {
    // Columns not listed take the defaults of the table. If another connection inserts row 1
    // first, the conflict clause makes this do nothing instead of failing.
    c.exec("INSERT INTO business_settings (id, updated_at) VALUES (1, now()) ON CONFLICT (id) DO NOTHING");
  });
}

// Overwrites all the columns it lists, so s must come from a fresh read of the row with the
// changes applied. logo_url is left out: a changed s.logo_url is not stored here but through
// setLogoUrl.
void Repository::save(db::Conn& c, const BusinessSettings& s) {
  withContext("update settings", [&] {
    c.exec("UPDATE business_settings SET business_name = $1, tax_rate = $2, tax_enabled = $3, discount_enabled = $4, "
           "discount_rate = $5, discount_min_amount = $6, receipt_header_mode = $7, updated_at = now() WHERE id = 1",
           s.business_name, s.tax_rate, s.tax_enabled, s.discount_enabled, s.discount_rate, s.discount_min_amount,
           s.receipt_header_mode);
  });
}

void Repository::setLogoUrl(db::Conn& c, const std::string& url) {
  withContext(url.empty() ? "clear logo url" : "save logo url", [&] {
    // An empty url is stored as an empty string, not NULL; get reads both the same way.
    c.exec("UPDATE business_settings SET logo_url = $1, updated_at = now() WHERE id = 1", url);
  });
}

std::vector<ChargeConfig> Repository::listCharges(db::Conn& c) {
  return withContext("list charge configs", [&] {
    std::vector<ChargeConfig> out;
    // The id breaks ties between equal creation times, which keeps the order the same from call to
    // call.
    for (auto row : c.exec(std::string("SELECT ") + kChargeColumns + " FROM charge_configs ORDER BY created_at, id"))
      out.push_back(chargeFrom(row));
    return out;
  });
}

std::optional<ChargeConfig> Repository::chargeById(db::Conn& c, const std::string& id) {
  return withContext("get charge config", [&]() -> std::optional<ChargeConfig> {
    auto r = c.exec(std::string("SELECT ") + kChargeColumns + " FROM charge_configs WHERE id = $1", id);
    if (r.empty()) return std::nullopt;
    return chargeFrom(r.front());
  });
}

ChargeConfig Repository::insertCharge(db::Conn& c, const CreateChargeInput& in) {
  return withContext("create charge config", [&] {
    // clock_timestamp() reads the clock at the call, whereas now() stays at the start of the
    // transaction. RETURNING brings back the id and times the database set, without a second
    // query.
    return chargeFrom(c.exec(std::string("INSERT INTO charge_configs (name, charge_type, amount_type, amount, "
                                         "is_active, created_at, updated_at) VALUES ($1, $2, $3, $4, TRUE, "
                                         "clock_timestamp(), clock_timestamp()) RETURNING ") +
                                 kChargeColumns,
                             in.name, in.charge_type, in.amount_type, in.amount)
                          .front());
  });
}

ChargeConfig Repository::saveCharge(db::Conn& c, const ChargeConfig& ch) {
  return withContext("update charge config", [&] {
    // The id is $1, so the new values start at $2. created_at is not written, and the returned row
    // carries the new updated_at.
    return chargeFrom(c.exec(std::string("UPDATE charge_configs SET name = $2, charge_type = $3, amount_type = $4, "
                                         "amount = $5, is_active = $6, updated_at = now() WHERE id = $1 RETURNING ") +
                                 kChargeColumns,
                             ch.id, ch.name, ch.charge_type, ch.amount_type, ch.amount, ch.is_active)
                          .front());
  });
}

void Repository::deleteCharge(db::Conn& c, const std::string& id) {
  // Deleting an unknown id removes no row and raises no error, which is why the service looks the
  // charge up first.
  withContext("delete charge config", [&] { c.exec("DELETE FROM charge_configs WHERE id = $1", id); });
}

}  // namespace tovrel::settings
