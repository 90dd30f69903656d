/*
 * Turns the purchasing and payables records into JSON objects and classifies payment codes. The
 * library finds each to_json by the namespace of its argument, so converting a bill also runs the
 * conversions of its supplier, order and payments, and an order those of its supplier and lines.
 * Absent optional values are mostly written as null so that their keys remain, while a few nested
 * parts are left out altogether. The functions keep no state, but the payment codes must be
 * upper-cased before they are tested.
 */
#include "inventory/purchasing_types.h"

#include <nlohmann/json.hpp>

namespace tovrel::inventory {

namespace {

// Both branches are wrapped as json because the conditional needs one common type. An order nobody
// has approved thus gives "approved_by": null.
template <typename T>
nlohmann::json nullIfAbsent(const std::optional<T>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

// A calendar day as JSON: its midnight in UTC, as the cashbook writes its days.
std::string dayJson(const std::string& day) { return day + "T00:00:00Z"; }

}  // namespace

// A braced list becomes an object only while every element is a pair that starts with a string;
// one entry of another shape would turn the whole into an array.
void to_json(nlohmann::json& j, const Supplier& s) {
  j = {{"id", s.id},
       {"name", s.name},
       {"contact_name", s.contact_name},
       {"contact_email", s.contact_email},
       {"contact_phone", s.contact_phone},
       {"address", s.address},
       {"is_active", s.is_active},
       {"created_at", s.created_at},
       {"updated_at", s.updated_at}};
}

void to_json(nlohmann::json& j, const PurchaseOrderLine& l) {
  j = {{"id", l.id},
       {"purchase_order_id", l.purchase_order_id},
       {"item_id", l.item_id},
       {"ordered_qty", l.ordered_qty},
       {"received_qty", l.received_qty},
       {"unit_cost", l.unit_cost},
       {"expiry_date", nullIfAbsent(l.expiry_date)},
       {"batch_no", l.batch_no},
       {"manufacture_date", nullIfAbsent(l.manufacture_date)},
       {"pkg_qty", l.pkg_qty},
       {"pkg_size", l.pkg_size},
       {"pkg_unit_cost", l.pkg_unit_cost},
       {"created_at", l.created_at},
       {"updated_at", l.updated_at}};
  // Added after the assignment above, which replaces j entirely.
  if (l.item) j["item"] = *l.item;
}

// The supplier is written even when it was not loaded, as blank strings with is_active true, and
// an order without lines gives an empty array.
void to_json(nlohmann::json& j, const PurchaseOrder& o) {
  j = {{"id", o.id},
       {"order_number", o.order_number},
       {"grn_number", nullIfAbsent(o.grn_number)},
       {"supplier_invoice", nullIfAbsent(o.supplier_invoice)},
       {"supplier_id", o.supplier_id},
       {"destination_id", o.destination_id},
       {"status", o.status},
       {"requested_by", o.requested_by},
       {"approved_by", nullIfAbsent(o.approved_by)},
       {"rejected_by", nullIfAbsent(o.rejected_by)},
       {"notes", o.notes},
       {"requested_at", nullIfAbsent(o.requested_at)},
       {"approved_at", nullIfAbsent(o.approved_at)},
       {"rejected_at", nullIfAbsent(o.rejected_at)},
       {"received_at", nullIfAbsent(o.received_at)},
       {"created_at", o.created_at},
       {"updated_at", o.updated_at},
       {"supplier", o.supplier},
       {"lines", o.lines},
       {"requested_by_name", o.requested_by_name},
       {"approved_by_name", nullIfAbsent(o.approved_by_name)},
       {"rejected_by_name", nullIfAbsent(o.rejected_by_name)},
       {"linked_bill_number", nullIfAbsent(o.linked_bill_number)},
       {"linked_bill_status", nullIfAbsent(o.linked_bill_status)}};
}

// dayJson only appends text, so payment_date must be a bare day: "2026-03-01" becomes
// "2026-03-01T00:00:00Z".
void to_json(nlohmann::json& j, const SupplierPayment& p) {
  j = {{"id", p.id},
       {"bill_id", p.bill_id},
       {"amount", p.amount},
       {"payment_method", p.payment_method},
       {"reference", p.reference},
       {"payment_date", dayJson(p.payment_date)},
       {"notes", p.notes},
       {"cashbook_entry_id", nullIfAbsent(p.cashbook_entry_id)},
       {"recorded_by", p.recorded_by},
       {"created_at", p.created_at}};
}

// The balance is written as held, not worked out from total and paid amounts. The due date cannot
// go through nullIfAbsent because the day has to be extended first.
void to_json(nlohmann::json& j, const SupplierBill& b) {
  j = {{"id", b.id},
       {"bill_number", b.bill_number},
       {"supplier_id", b.supplier_id},
       {"purchase_order_id", nullIfAbsent(b.purchase_order_id)},
       {"supplier_invoice", b.supplier_invoice},
       {"bill_date", dayJson(b.bill_date)},
       {"due_date", b.due_date ? nlohmann::json(dayJson(*b.due_date)) : nlohmann::json(nullptr)},
       {"total_amount", b.total_amount},
       {"paid_amount", b.paid_amount},
       {"balance", b.balance},
       {"status", b.status},
       {"payment_type", b.payment_type},
       {"notes", b.notes},
       {"created_by", b.created_by},
       {"created_at", b.created_at},
       {"updated_at", b.updated_at},
       {"supplier", b.supplier}};
  if (b.purchase_order) j["purchase_order"] = *b.purchase_order;
  // Unlike the lines of an order, an empty list here drops the key.
  if (!b.payments.empty()) j["payments"] = b.payments;
}

// The comparison is exact, so "cash" is refused. CREDIT is allowed for a bill but is no way of
// paying one, hence the separate check below.
bool isBillPaymentType(const std::string& s) {
  return s == "CASH" || s == "BANK_TRANSFER" || s == "CHEQUE" || s == "CREDIT";
}

bool isPaymentMethod(const std::string& s) { return s == "CASH" || s == "BANK_TRANSFER" || s == "CHEQUE"; }

// Whatever is not a transfer or cheque falls to "CASH", even "CREDIT" or "cheque", so check the
// method first. A new method that books into the bank must be added here as well as to both
// checks.
std::string accountOfMethod(const std::string& method) {
  return method == "BANK_TRANSFER" || method == "CHEQUE" ? "BANK" : "CASH";
}

}  // namespace tovrel::inventory
