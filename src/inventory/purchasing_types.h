// Records of purchasing and accounts payable (suppliers, purchase orders and
// their lines, supplier bills and their payments) with their JSON form, and
// the requests their services take. Plain values.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "inventory/types.h"

namespace tovrel::inventory {

// Callers fill these records with designated initialisers, which C++ accepts only in declaration
// order, so moving a field can break them.
struct Supplier {
  std::string id{};
  std::string name{};
  std::string contact_name{};
  std::string contact_email{};
  std::string contact_phone{};
  std::string address{};
  // Starts as true, so a supplier that was never loaded also reads as active.
  bool is_active = true;
  std::string created_at{};
  std::string updated_at{};
};

// Quantities (3 places) and costs (4 places) as read back.
struct PurchaseOrderLine {
  std::string id{};
  std::string purchase_order_id{};
  std::string item_id{};
  double ordered_qty = 0;
  double received_qty = 0;
  double unit_cost = 0;
  // Absent is written as null, whereas a missing batch_no is just an empty string.
  std::optional<std::string> expiry_date{};
  std::string batch_no{};
  std::optional<std::string> manufacture_date{};
  double pkg_qty = 0;
  double pkg_size = 0;
  double pkg_unit_cost = 0;
  std::string created_at{};
  std::string updated_at{};
  std::optional<Item> item{};  // left out of the JSON when absent
};

struct PurchaseOrder {
  std::string id{};
  std::string order_number{};
  std::optional<std::string> grn_number{};
  std::optional<std::string> supplier_invoice{};
  std::string supplier_id{};
  std::string destination_id{};
  std::string status{};
  uint64_t requested_by = 0;
  // Nothing in the type ties the approval and rejection fields to each other or to status; the
  // code that fills the record has to keep them consistent.
  std::optional<uint64_t> approved_by{};
  std::optional<uint64_t> rejected_by{};
  std::string notes{};
  std::optional<std::string> requested_at{};
  std::optional<std::string> approved_at{};
  std::optional<std::string> rejected_at{};
  std::optional<std::string> received_at{};
  std::string created_at{};
  std::string updated_at{};
  Supplier supplier{};  // empty values unless loaded
  std::vector<PurchaseOrderLine> lines{};
  std::string requested_by_name{};
  std::optional<std::string> approved_by_name{};
  std::optional<std::string> rejected_by_name{};
  // Both stay absent, and null in the JSON, when no bill is attached to the record.
  std::optional<std::string> linked_bill_number{};
  std::optional<std::string> linked_bill_status{};
};

struct SupplierPayment {
  std::string id{};
  std::string bill_id{};
  double amount = 0;
  std::string payment_method{};
  std::string reference{};
  std::string payment_date{};  // YYYY-MM-DD
  std::string notes{};
  // Optional because the record can exist without a cashbook entry set; it is then null in the
  // JSON.
  std::optional<std::string> cashbook_entry_id{};
  uint64_t recorded_by = 0;
  std::string created_at{};
};

struct SupplierBill {
  std::string id{};
  std::string bill_number{};
  std::string supplier_id{};
  // Absent for a bill that was entered by hand without an order.
  std::optional<std::string> purchase_order_id{};
  std::string supplier_invoice{};
  std::string bill_date{};  // YYYY-MM-DD
  // Needs the same bare day form as bill_date, since the JSON adds midnight to both.
  std::optional<std::string> due_date{};
  double total_amount = 0;
  double paid_amount = 0;
  // A stored value of its own: changing paid_amount in memory does not move it.
  double balance = 0;
  std::string status{};
  std::string payment_type{};
  std::string notes{};
  uint64_t created_by = 0;
  std::string created_at{};
  std::string updated_at{};
  Supplier supplier{};
  std::optional<PurchaseOrder> purchase_order{};  // left out of the JSON when absent
  std::vector<SupplierPayment> payments{};        // left out of the JSON when empty
};

// ---- requests ----

struct SupplierFields {
  // Creating and updating a supplier share this struct, so the type cannot insist on a name; being
  // optional, each field can tell "not sent" from "sent blank".
  std::optional<std::string> name{};
  std::optional<std::string> contact_name{};
  std::optional<std::string> contact_email{};
  std::optional<std::string> contact_phone{};
  std::optional<std::string> address{};
};

struct PurchaseOrderLineInput {
  std::string item_id{};
  double ordered_qty = 0;
  double unit_cost = 0;
  std::string batch_no{};
  std::optional<std::string> expiry_date{};  // RFC 3339; without a zone, the hotel's
  std::optional<std::string> manufacture_date{};
  double pkg_qty = 0;
  double pkg_size = 0;
  double pkg_unit_cost = 0;
};

struct CreatePurchaseOrderRequest {
  // May be left blank. A number that is given comes back upper-cased, and one already in use is
  // refused.
  std::string order_number{};
  std::string supplier_id{};
  std::string destination_id{};
  std::string notes{};
  std::vector<PurchaseOrderLineInput> lines{};
  uint64_t requested_by = 0;
};

struct PurchaseOrderFilter {
  std::string status{};
  std::string location_id{};
  std::string supplier_id{};
  std::string search{};
  int limit = 0;
  int offset = 0;
};

struct ReceiveLineInput {
  // The id of the order's line, not of the item: an order may list one item twice, say 10 at cost
  // 5 and 2 at cost 6, and the item alone would not tell which line was delivered.
  std::string line_id{};
  double received_qty = 0;
  double unit_cost = 0;
  std::string batch_no{};
  std::optional<std::string> expiry_date{};
  std::optional<std::string> manufacture_date{};
  std::string received_note{};
};

struct ReceivePurchaseOrderRequest {
  // Need not cover the whole order: a receipt may name a single line and part of its quantity,
  // with the rest following in later receipts.
  std::vector<ReceiveLineInput> lines{};
  // When absent, the first receipt opens a CREDIT bill. With "CASH" the payment is booked as part
  // of the receipt, so a failure to book it undoes the receipt too.
  std::optional<std::string> payment_type{};
  uint64_t received_by = 0;
};

struct CreateSupplierBillRequest {
  std::string supplier_id{};
  std::optional<std::string> purchase_order_id{};
  std::string supplier_invoice{};
  std::string bill_date{};
  std::optional<std::string> due_date{};
  double total_amount = 0;
  // Takes the bill types, CREDIT included, unlike the method of a payment.
  std::string payment_type{};
  std::string notes{};
  uint64_t created_by = 0;
};

struct UpdateSupplierBillRequest {
  // Supplier, order, bill date and total have no field here, so an update cannot change them.
  std::optional<std::string> supplier_invoice{};
  std::optional<std::string> payment_type{};
  std::optional<std::string> due_date{};  // blank clears
  std::optional<std::string> notes{};
};

struct PaySupplierBillRequest {
  // An amount far beyond what the bill is worth is refused as an error, and the bill stays as it
  // was.
  double amount = 0;
  // Lower case is accepted here, although isPaymentMethod itself knows only the upper-case codes.
  std::string payment_method{};
  std::string supplier_invoice{};
  std::string reference{};
  std::string payment_date{};
  std::string notes{};
  uint64_t recorded_by = 0;
};

struct SupplierBillFilter {
  std::string status{};
  std::string supplier_id{};
  std::string from{};
  std::string to{};
  // Left at 0 it does not mean an empty page: a filter with nothing set still returns bills.
  int limit = 0;
  int offset = 0;
};

struct SupplierBillPage {
  std::vector<SupplierBill> bills{};
  int64_t total = 0;
};

// These must stay in the namespace of the records, or the library will not find them. Only the
// forward header is included above, so code that converts a record has to include the full
// nlohmann/json.hpp itself.
void to_json(nlohmann::json& j, const Supplier& s);
void to_json(nlohmann::json& j, const PurchaseOrderLine& l);
void to_json(nlohmann::json& j, const PurchaseOrder& o);
void to_json(nlohmann::json& j, const SupplierPayment& p);
void to_json(nlohmann::json& j, const SupplierBill& b);

// The payment types of a bill, and the methods of a payment (already upper-cased).
bool isBillPaymentType(const std::string& s);
bool isPaymentMethod(const std::string& s);
// The cashbook account a payment method books into: "BANK" for transfers and cheques.
std::string accountOfMethod(const std::string& method);

}  // namespace tovrel::inventory
