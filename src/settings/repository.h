// The business_settings row and the charge_configs table. Every function runs on
// the connection it is given. Failures are wrapped with the operation. Stateless.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db/db.h"
#include "settings/types.h"

namespace tovrel::settings {

class Repository {
 public:
  // Row 1; forUpdate locks it until the transaction ends.
  std::optional<BusinessSettings> get(db::Conn& c, bool forUpdate = false);
  // Writes the default row unless one exists; two first readers never collide.
  void ensureDefaults(db::Conn& c);
  void save(db::Conn& c, const BusinessSettings& s);
  void setLogoUrl(db::Conn& c, const std::string& url);  // "" clears it

  std::vector<ChargeConfig> listCharges(db::Conn& c);
  std::optional<ChargeConfig> chargeById(db::Conn& c, const std::string& id);
  ChargeConfig insertCharge(db::Conn& c, const CreateChargeInput& in);
  ChargeConfig saveCharge(db::Conn& c, const ChargeConfig& ch);
  void deleteCharge(db::Conn& c, const std::string& id);
};

}  // namespace tovrel::settings
