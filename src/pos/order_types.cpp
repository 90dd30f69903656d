/*
 * Builds nlohmann JSON trees from order records. The library picks a to_json overload by argument
 * type, so converting an order also converts its loaded lines and charges through the two smaller
 * overloads. Absent optionals are written as null, not left out, so a record's set of members
 * never varies.
 */
#include "pos/order_types.h"

#include <nlohmann/json.hpp>

namespace tovrel::pos {

namespace {

template <typename T>
nlohmann::json orderFieldOrNull(const std::optional<T>& v) {
  // Both branches are json so that the conditional has one type. An empty vector still counts as a
  // value: items not loaded give null, zero items loaded give [].
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

}  // namespace

void to_json(nlohmann::json& j, const POSOrderItem& i) {
  // Each inner pair starts with a string, which makes the library build an object here and not an
  // array of arrays.
  j = {{"id", i.id},
       {"order_id", i.order_id},
       {"menu_item_id", i.menu_item_id},
       {"name", i.name},
       {"quantity", i.quantity},
       {"unit_price", i.unit_price},
       {"amount", i.amount},
       {"is_package", i.is_package},
       {"notes", i.notes},
       {"created_at", i.created_at}};
}

void to_json(nlohmann::json& j, const POSAppliedCharge& c) {
  j = {{"id", c.id},
       {"order_id", c.order_id},
       {"charge_config_id", c.charge_config_id},
       {"name", c.name},
       {"charge_type", c.charge_type},
       {"amount_type", c.amount_type},
       {"rate", c.rate},
       {"amount", c.amount},
       {"created_at", c.created_at}};
}

void to_json(nlohmann::json& j, const POSOrder& o) {
  // Plain strings have no null form: an unset guest_name is written as "", an unset bill_id as
  // null.
  j = {{"id", o.id},
       {"order_number", o.order_number},
       {"order_type", o.order_type},
       {"status", o.status},
       {"reservation_id", orderFieldOrNull(o.reservation_id)},
       {"guest_name", o.guest_name},
       {"bill_id", orderFieldOrNull(o.bill_id)},
       {"sub_total", o.sub_total},
       {"discount_total", o.discount_total},
       {"charge_total", o.charge_total},
       {"tax_amount", o.tax_amount},
       {"grand_total", o.grand_total},
       {"pay_later", o.pay_later},
       {"location_id", orderFieldOrNull(o.location_id)},
       {"payment_method", o.payment_method},
       {"tender_amount", o.tender_amount},
       {"change_amount", o.change_amount},
       {"is_complimentary", o.is_complimentary},
       {"comp_reason", o.comp_reason},
       {"booking_type", o.booking_type},
       {"notes", o.notes},
       {"created_by", o.created_by},
       {"created_at", o.created_at},
       {"updated_at", o.updated_at},
       {"items", orderFieldOrNull(o.items)},
       {"applied_charges", orderFieldOrNull(o.applied_charges)}};
}

}  // namespace tovrel::pos
