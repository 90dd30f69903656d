// Records of the business settings (the single row with id 1 and the named
// charges cashiers apply to orders), their JSON form and the service inputs.
// Plain values.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace tovrel::settings {

struct BusinessSettings {
  int64_t id = 1;
  std::string business_name;
  double tax_rate = 0;
  bool tax_enabled = false;
  bool discount_enabled = false;
  double discount_rate = 0;
  double discount_min_amount = 0;
  std::string logo_url;
  std::string receipt_header_mode;
  std::string updated_at;
  // The hotel's time zone, which the program takes from its environment; not stored.
  std::string time_zone;
};

struct ChargeConfig {
  std::string id;
  std::string name;
  std::string charge_type;  // "DISCOUNT" or "SERVICE_CHARGE"
  std::string amount_type;  // "PERCENTAGE" or "FIXED"
  double amount = 0;
  bool is_active = true;
  std::string created_at, updated_at;
};

void to_json(nlohmann::json& j, const BusinessSettings& s);
void to_json(nlohmann::json& j, const ChargeConfig& c);

struct UpdateSettingsInput {
  std::optional<std::string> business_name{};
  std::optional<double> tax_rate{};
  std::optional<bool> tax_enabled{}, discount_enabled{};
  std::optional<double> discount_rate{}, discount_min_amount{};
  std::optional<std::string> receipt_header_mode{};
};

struct CreateChargeInput {
  std::string name, charge_type, amount_type;
  double amount = 0;
};

struct UpdateChargeInput {
  std::optional<std::string> name{}, charge_type{}, amount_type{};
  std::optional<double> amount{};
  std::optional<bool> is_active{};
};

}  // namespace tovrel::settings
