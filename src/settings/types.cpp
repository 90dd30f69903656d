/*
 * Turns the settings records into JSON objects whose keys carry the same names as the struct
 * members.
 */
#include "settings/types.h"

#include <nlohmann/json.hpp>

namespace tovrel::settings {

// nlohmann::json finds this overload by argument-dependent lookup, so it must stay in the
// namespace of BusinessSettings. The assignment replaces whatever j held before.
void to_json(nlohmann::json& j, const BusinessSettings& s) {
  j = nlohmann::json{{"id", s.id},
                     {"business_name", s.business_name},
                     {"tax_rate", s.tax_rate},
                     {"tax_enabled", s.tax_enabled},
                     {"discount_enabled", s.discount_enabled},
                     {"discount_rate", s.discount_rate},
                     {"discount_min_amount", s.discount_min_amount},
                     {"logo_url", s.logo_url},
                     {"receipt_header_mode", s.receipt_header_mode},
                     {"updated_at", s.updated_at},
                     {"time_zone", s.time_zone}};
}

// The amount goes out as a bare number; readers need amount_type to tell a percentage from a fixed
// sum.
void to_json(nlohmann::json& j, const ChargeConfig& c) {
  j = nlohmann::json{{"id", c.id},
                     {"name", c.name},
                     {"charge_type", c.charge_type},
                     {"amount_type", c.amount_type},
                     {"amount", c.amount},
                     {"is_active", c.is_active},
                     {"created_at", c.created_at},
                     {"updated_at", c.updated_at}};
}

}  // namespace tovrel::settings
