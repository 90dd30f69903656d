// The accounts-payable tables: supplier_bills and supplier_payments, and the
// cashbook entry booked for every payment (through the cashbook's repository,
// which numbers entries). Every function runs on the connection it is given,
// inside the caller's transaction. Amounts are rounded to cents by the
// statements. Stateless.
//
// Bill numbers are "SB-%05d" from the row count plus one, counted under a
// transaction-level advisory lock (nextBillNumber), so two bills never draw one
// number. Lock order of a payment: the bill row, then the cashbook numbering.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db/db.h"
#include "inventory/purchasing_repository.h"
#include "inventory/purchasing_types.h"

namespace tovrel::inventory {

inline constexpr const char* kBillNumberUnique = "idx_supplier_bills_bill_number";

// What a bill row holds when locked for a payment or a void.
struct LockedBill {
  std::string id{};
  std::string status{};
  std::string supplier_id{};
  std::string supplier_invoice{};
  std::string balance{};  // decimal text, two places
};

// A bill to write; texts already checked and trimmed.
struct NewBill {
  std::string bill_number{};
  std::string supplier_id{};
  std::optional<std::string> purchase_order_id{};
  std::string supplier_invoice{};
  std::string bill_date{};  // YYYY-MM-DD
  std::optional<std::string> due_date{};
  std::string total_amount{};  // decimal text, rounded by the statement
  std::string payment_type{};
  std::string notes{};
  uint64_t created_by = 0;
};

// A payment to book; the amount is decimal text (rounded to cents by the
// statements), the date YYYY-MM-DD.
struct NewBillPayment {
  std::string bill_id{};
  std::string amount{};
  std::string method{};
  std::string reference{};
  std::string payment_date{};
  std::string notes{};
  uint64_t recorded_by = 0;
  std::string description{};  // the cashbook entry's
};

class APRepository {
 public:
  std::string nextBillNumber(db::Conn& c);
  // Writes the bill (OPEN, balance = total) and answers its id.
  std::string insertBill(db::Conn& c, const NewBill& b);
  // The first receipt's bill of an order: its total is Σ unit_cost × received_qty
  // of the order's lines, its date the hotel's today. Answers id, date and total.
  struct OpenedBill {
    std::string id, bill_date, total;
  };
  OpenedBill insertReceiptBill(db::Conn& c, const NewBill& b, const std::string& zone);
  bool orderHasBill(db::Conn& c, const std::string& orderId);
  std::optional<LockedBill> lockBill(db::Conn& c, const std::string& id);
  // Whether round(amount, 2) passes the balance by more than half a cent, and
  // the amount as rounded (decimal text).
  std::pair<bool, std::string> exceedsBalance(db::Conn& c, const std::string& billId, const std::string& amount);
  // Stores the supplier's invoice when the bill has none yet.
  void storeInvoiceOnce(db::Conn& c, const std::string& billId, const std::string& invoice);
  // The cashbook entry (category given), the payment row and the bill's new
  // amounts and status, in the caller's transaction.
  SupplierPayment recordPayment(db::Conn& c, const std::string& categoryId, const NewBillPayment& p);
  // The bill with its supplier, purchase order and payments.
  std::optional<SupplierBill> bill(db::Conn& c, const std::string& id, PurchasingRepository& orders);
  // The filter is checked; limit and offset final. Newest bill date first.
  SupplierBillPage listBills(db::Conn& c, const SupplierBillFilter& f, PurchasingRepository& orders);
  // Writes the given members; false when there is no such bill.
  bool updateBill(db::Conn& c, const std::string& id, const UpdateSupplierBillRequest& in);
  void setStatus(db::Conn& c, const std::string& id, const std::string& status);
  // The supplier of an order, or nullopt when there is no such order.
  std::optional<std::string> orderSupplier(db::Conn& c, const std::string& orderId);
  // The id of the cashbook category with this code, or nullopt.
  std::optional<std::string> cashbookCategory(db::Conn& c, const std::string& code);
};

}  // namespace tovrel::inventory
