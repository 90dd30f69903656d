// Records of the stores' controls: internal requisitions between locations,
// stock adjustment tickets awaiting review, and replenishment suggestions, with
// their JSON form and the request bodies. Plain values.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/types.h"

namespace tovrel::inventory {

// ---- requisitions ----

struct RequisitionLine {
  std::string id{};
  std::string requisition_id{};
  std::string item_id{};
  double requested_qty = 0;
  double fulfilled_qty = 0;
  std::string created_at{};
  std::string updated_at{};
  std::optional<Item> item{};  // left out of the JSON when absent
};

struct InternalRequisition {
  std::string id{};
  std::string requisition_no{};
  std::string from_location_id{};
  std::string to_location_id{};
  std::string status{};
  uint64_t requested_by = 0;
  std::optional<uint64_t> approved_by{};
  std::optional<uint64_t> fulfilled_by{};
  std::string notes{};
  std::string created_at{};
  std::optional<std::string> approved_at{};
  std::optional<std::string> fulfilled_at{};
  std::vector<RequisitionLine> lines{};
  std::optional<Location> from_location{};
  std::optional<Location> to_location{};
};

struct RequisitionLineInput {
  std::string item_id{};
  double requested_qty = 0;
};

struct CreateRequisitionRequest {
  std::string from_location_id{};
  std::string to_location_id{};
  std::string notes{};
  std::vector<RequisitionLineInput> lines{};
  uint64_t requested_by = 0;
};

struct RequisitionFilter {
  std::string status{};
  std::string location_id{};
  int limit = 0;
  int offset = 0;
};

struct FulfilLineInput {
  std::string line_id{};
  double fulfilled_qty = 0;
};

struct FulfilRequisitionRequest {
  std::vector<FulfilLineInput> lines{};
  uint64_t fulfilled_by = 0;
};

// ---- adjustment tickets ----

struct StockAdjustmentTicket {
  std::string id{};
  std::string item_id{};
  std::optional<std::string> location_id{};
  double quantity_change = 0;
  std::string reason{};
  std::string reason_note{};
  std::string status{};
  uint64_t requested_by = 0;
  std::optional<uint64_t> approved_by{};
  std::string approval_comment{};
  std::optional<std::string> approved_at{};
  std::optional<std::string> applied_at{};
  std::string created_at{};
  std::string updated_at{};
  // Filled by the list only.
  std::optional<std::string> requested_by_name{};
  std::optional<std::string> approved_by_name{};
  std::optional<std::string> item_name{};
  std::optional<std::string> item_unit_type{};
};

struct CreateAdjustmentTicketRequest {
  std::string item_id{};
  std::optional<std::string> location_id{};
  double quantity_change = 0;
  std::string reason{};
  std::string reason_note{};
  uint64_t requested_by = 0;
};

struct AdjustmentTicketFilter {
  std::string status{};
  std::string location_id{};
  int limit = 0;
  int offset = 0;
};

struct ReviewAdjustmentTicketRequest {
  bool approve = false;
  std::string approval_comment{};
  uint64_t reviewer = 0;
};

// ---- replenishment ----

struct ReplenishmentSuggestion {
  std::string item_id{};
  std::string item_name{};
  std::string location_id{};
  std::string location_code{};
  double current_stock = 0;
  double par_level = 0;
  double reorder_level = 0;
  double suggested_qty = 0;
};

void to_json(nlohmann::json& j, const RequisitionLine& l);
void to_json(nlohmann::json& j, const InternalRequisition& r);
void to_json(nlohmann::json& j, const StockAdjustmentTicket& t);
void to_json(nlohmann::json& j, const ReplenishmentSuggestion& s);

// ---- vocabularies ----

// The six reasons a ticket may give (already trimmed and upper-cased).
bool isAdjustmentReason(std::string_view s);
// The statuses the ticket list filters on (already trimmed and upper-cased).
bool isAdjustmentStatus(std::string_view s);
// The movement an applied ticket writes: the reason itself, "MANUAL_COUNT" for a recount.
std::string movementTypeOfReason(std::string_view reason);

}  // namespace tovrel::inventory
