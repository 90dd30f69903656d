/*
 * Turns requisitions, adjustment tickets and replenishment suggestions into JSON, and holds the
 * fixed words for adjustment reasons and statuses. nlohmann::json finds the to_json overloads by
 * argument-dependent lookup, so a requisition's lines convert through the line overload. An absent
 * value takes one of three forms: null, an empty string, or a key left out. The word checks are
 * exact matches, so "waste" or " WASTE" is refused.
 */
#include "inventory/stock_control_types.h"

#include <algorithm>
#include <array>

namespace tovrel::inventory {

namespace {

// Keeps the key in the object when the value is absent: an empty optional becomes null, so a
// reader can tell an approved_by that is not set from one that is 0.
template <typename T>
nlohmann::json nullableValue(const std::optional<T>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

constexpr std::array<std::string_view, 6> kAdjustmentReasons = {"THEFT",   "WASTE",    "DAMAGE",
                                                                  "RECOUNT", "BREAKAGE", "SPOILAGE"};
constexpr std::array<std::string_view, 4> kAdjustmentStatuses = {"PENDING", "APPROVED", "APPLIED", "REJECTED"};

}  // namespace

void to_json(nlohmann::json& j, const RequisitionLine& l) {
  j = {{"id", l.id},
       {"requisition_id", l.requisition_id},
       {"item_id", l.item_id},
       {"requested_qty", l.requested_qty},
       {"fulfilled_qty", l.fulfilled_qty},
       {"created_at", l.created_at},
       {"updated_at", l.updated_at}};
  // Comes after the assignment above because that replaces the whole of j; a key set earlier would
  // be lost.
  if (l.item) j["item"] = *l.item;
}

void to_json(nlohmann::json& j, const InternalRequisition& r) {
  j = {{"id", r.id},
       {"requisition_no", r.requisition_no},
       {"from_location_id", r.from_location_id},
       {"to_location_id", r.to_location_id},
       {"status", r.status},
       {"requested_by", r.requested_by},
       {"approved_by", nullableValue(r.approved_by)},
       {"fulfilled_by", nullableValue(r.fulfilled_by)},
       {"notes", r.notes},
       {"created_at", r.created_at},
       {"approved_at", nullableValue(r.approved_at)},
       {"fulfilled_at", nullableValue(r.fulfilled_at)},
       {"lines", r.lines},
       {"from_location", nullableValue(r.from_location)},
       {"to_location", nullableValue(r.to_location)}};
}

// An absent approved_by_name becomes null, but the requester's name, the item name and the unit
// type fall back to an empty string, so a ticket read without them still carries these keys as
// text.
void to_json(nlohmann::json& j, const StockAdjustmentTicket& t) {
  j = {{"id", t.id},
       {"item_id", t.item_id},
       {"location_id", nullableValue(t.location_id)},
       {"quantity_change", t.quantity_change},
       {"reason", t.reason},
       {"reason_note", t.reason_note},
       {"status", t.status},
       {"requested_by", t.requested_by},
       {"approved_by", nullableValue(t.approved_by)},
       {"approval_comment", t.approval_comment},
       {"approved_at", nullableValue(t.approved_at)},
       {"applied_at", nullableValue(t.applied_at)},
       {"created_at", t.created_at},
       {"updated_at", t.updated_at},
       {"requested_by_name", t.requested_by_name.value_or("")},
       {"approved_by_name", nullableValue(t.approved_by_name)},
       {"item_name", t.item_name.value_or("")},
       {"item_unit_type", t.item_unit_type.value_or("")}};
}

void to_json(nlohmann::json& j, const ReplenishmentSuggestion& s) {
  j = {{"item_id", s.item_id},
       {"item_name", s.item_name},
       {"location_id", s.location_id},
       {"location_code", s.location_code},
       {"current_stock", s.current_stock},
       {"par_level", s.par_level},
       {"reorder_level", s.reorder_level},
       {"suggested_qty", s.suggested_qty}};
}

bool isAdjustmentReason(std::string_view s) {
  return std::find(kAdjustmentReasons.begin(), kAdjustmentReasons.end(), s) != kAdjustmentReasons.end();
}

bool isAdjustmentStatus(std::string_view s) {
  return std::find(kAdjustmentStatuses.begin(), kAdjustmentStatuses.end(), s) != kAdjustmentStatuses.end();
}

// Does not check the word: "WASTE" comes back as "WASTE" and an unknown reason passes through
// unchanged, so isAdjustmentReason has to be asked separately.
std::string movementTypeOfReason(std::string_view reason) {
  return reason == "RECOUNT" ? "MANUAL_COUNT" : std::string(reason);
}

}  // namespace tovrel::inventory
