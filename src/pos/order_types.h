// Records of the point of sale's orders (orders, their lines and the charges
// applied to them) with their JSON form, and the request a new order arrives
// as. Plain values.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tovrel::pos {

// Amounts are read back from their numeric columns.
struct POSOrderItem {
  std::string id{};
  std::string order_id{};
  std::string menu_item_id{};
  std::string name{};
  double quantity = 1;
  double unit_price = 0;
  double amount = 0;
  bool is_package = false;
  std::string notes{};
  std::string created_at{};
};

struct POSAppliedCharge {
  std::string id{};
  std::string order_id{};
  std::string charge_config_id{};
  std::string name{};
  std::string charge_type{};
  std::string amount_type{};
  double rate = 0;
  double amount = 0;
  std::string created_at{};
};

struct POSOrder {
  std::string id{};
  std::string order_number{};
  std::string order_type{};
  std::string status{};
  std::optional<std::string> reservation_id{};
  std::string guest_name{};
  std::optional<std::string> bill_id{};
  double sub_total = 0;
  double discount_total = 0;
  double charge_total = 0;
  double tax_amount = 0;
  double grand_total = 0;
  bool pay_later = false;
  std::optional<std::string> location_id{};
  std::string payment_method{};
  double tender_amount = 0;
  double change_amount = 0;
  bool is_complimentary = false;
  std::string comp_reason{};
  std::string booking_type{};
  std::string notes{};
  uint64_t created_by = 0;
  std::string created_at{};
  std::string updated_at{};
  // Not loaded (null) where an answer leaves them out.
  std::optional<std::vector<POSOrderItem>> items{};
  std::optional<std::vector<POSAppliedCharge>> applied_charges{};
};

struct OrderLineInput {
  std::string menu_item_id{};
  double quantity = 0;  // 0 or less: one
  bool is_package = false;
  std::string notes{};
};

struct AppliedChargeInput {
  std::string charge_config_id{};
  std::string name{};
  std::string charge_type{};
  std::string amount_type{};
  double rate = 0;
  double amount = 0;
};

struct CreatePOSOrderRequest {
  std::string order_type{};
  std::optional<std::string> reservation_id{};
  std::string guest_name{};
  std::optional<std::string> location_id{};
  bool pay_later = false;
  std::string payment_method{};
  double discount_total = 0;
  double charge_total = 0;
  double tax_amount = 0;
  double tender_amount = 0;
  double change_amount = 0;
  bool is_complimentary = false;
  std::string comp_reason{};
  bool comp_override = false;
  std::string notes{};
  std::vector<AppliedChargeInput> applied_charges{};
  std::vector<OrderLineInput> items{};
  uint64_t created_by = 0;  // the caller
};

struct OrderFilter {
  std::string status{};      // blank: any
  std::string order_type{};  // blank: any
  int limit = 0;             // below 1: 50; above 200: 200
  int offset = 0;
};

void to_json(nlohmann::json& j, const POSOrderItem& i);
void to_json(nlohmann::json& j, const POSAppliedCharge& c);
void to_json(nlohmann::json& j, const POSOrder& o);

}  // namespace tovrel::pos
