/*
 * Creates, lists, edits, pays and voids supplier bills, and opens a bill when goods are received.
 * Input is trimmed and checked before a connection is taken, then the work runs in one transaction
 * through the repository. Init must run before payments through pay, because it sets the cashbook
 * category they are booked under. Creation, payment and voiding notify after their transaction has
 * ended; openReceiptBill works inside its caller's transaction and does not notify.
 */
#include "inventory/supplier_bill_service.h"

#include <fmt/format.h>

#include "base/calendar.h"
#include "base/error.h"
#include "base/money.h"
#include "base/random.h"
#include "base/strings.h"
#include "base/validate.h"
#include "inventory/checks.h"

namespace tovrel::inventory {

namespace {

// Gives the amount as the text the database layer would send, so that the balance check and the
// booking get the same digits and round them alike.
std::string decimalText(double v) { return *db::toParam(v).value; }

// A trimmed calendar day, or the error.
std::string billDay(const std::string& raw, const char* error) {
  std::string s = trim(raw);
  if (!parseCalendarDay(s)) throw invalidInput(error);
  return s;
}

// Checks and normalises a payment; the amount stays as given (the statements round it).
void checkPayment(PaySupplierBillRequest& in) {
  // Normalised in place before the checks, so " cash " is accepted and stored as CASH. The caller
  // must go on with this changed request.
  in.payment_method = toUpper(trim(in.payment_method));
  if (!isPaymentMethod(in.payment_method)) throw invalidInput("payment_method must be CASH, BANK_TRANSFER, or CHEQUE");
  if (!positiveCents(in.amount)) throw invalidInput("amount must be positive");
  checkMoney(in.amount, "amount");
  in.payment_date = billDay(in.payment_date, "invalid payment_date (use YYYY-MM-DD)");
  in.reference = trim(in.reference);
  in.notes = trim(in.notes);
  in.supplier_invoice = trim(in.supplier_invoice);
}

}  // namespace

// Looks the category up once and keeps its id. A missing category and a failed connection both end
// in the same wrapped error, whose text points to the seed.
void APService::Init() {
  try {
    auto c = pool_->acquire();
    auto id = repo_.cashbookCategory(*c, kAPCategoryCode);
    if (!id) throw notFound(std::string("cashbook category ") + kAPCategoryCode + " not found");
    categoryId_ = *id;
  } catch (const std::exception& e) {
    throw wrap("resolve AP cashbook category (run seed first)", e);
  }
}

SupplierBill APService::CreateBill(CreateSupplierBillRequest in) {
  in.payment_type = toUpper(trim(in.payment_type));
  if (!isBillPaymentType(in.payment_type))
    throw invalidInput("payment_type must be CASH, BANK_TRANSFER, CHEQUE, or CREDIT");
  if (!positiveCents(in.total_amount)) throw invalidInput("total_amount must be positive");
  checkMoney(in.total_amount, "total_amount");
  in.bill_date = billDay(in.bill_date, "invalid bill_date (use YYYY-MM-DD)");
  // A blank due date counts as not given, so it is dropped here and a CREDIT bill with just spaces
  // is refused below.
  if (in.due_date) {
    in.due_date = trim(*in.due_date);
    if (in.due_date->empty())
      in.due_date.reset();
    else
      billDay(*in.due_date, "invalid due_date (use YYYY-MM-DD)");
  }
  if (in.payment_type == "CREDIT" && !in.due_date) throw invalidInput("due_date is required for CREDIT payment type");
  if (in.created_by == 0) throw invalidInput("created_by is required");
  in.supplier_id = trim(in.supplier_id);
  requireId(in.supplier_id, "supplier_id");
  requireOptionalId(in.purchase_order_id, "purchase_order_id");
  in.supplier_invoice = trim(in.supplier_invoice);
  in.notes = trim(in.notes);

  std::string id;
  try {
    id = pool_->transaction([&](db::Tx& tx) {
      db::Conn& c = tx.conn();
      if (!orders_.supplier(c, in.supplier_id)) throw notFound("supplier not found");
      // A bill may stand without an order, but a named order must exist and belong to the same
      // supplier.
      if (in.purchase_order_id) {
        auto owner = repo_.orderSupplier(c, *in.purchase_order_id);
        if (!owner) throw invalidInput("purchase_order_id names no purchase order");
        if (*owner != in.supplier_id) throw invalidInput("purchase order belongs to another supplier");
      }
      // nextBillNumber takes the numbering lock and keeps it until the transaction ends, so other
      // bill creations wait from here on. The supplier and order checks come first, and a request
      // that fails them does not take it.
      NewBill b{.bill_number = repo_.nextBillNumber(c),
                .supplier_id = in.supplier_id,
                .purchase_order_id = in.purchase_order_id,
                .supplier_invoice = in.supplier_invoice,
                .bill_date = in.bill_date,
                .due_date = in.due_date,
                .total_amount = decimalText(in.total_amount),
                .payment_type = in.payment_type,
                .notes = in.notes,
                .created_by = in.created_by};
      std::string billId = repo_.insertBill(c, b);
      // A bill paid on delivery is paid with its creation, or not created at all.
      if (in.payment_type != "CREDIT") {
        // Skips checkPayment because the values were checked above, and the bill type serves as
        // payment method once CREDIT is ruled out. pay sees the new row within this transaction: a
        // bill of 120.50 has a balance of 120.50, so the payment leaves 0 and PAID.
        PaySupplierBillRequest p{.amount = in.total_amount,
                                 .payment_method = in.payment_type,
                                 .payment_date = in.bill_date,
                                 .notes = "Paid on receipt",
                                 .recorded_by = in.created_by};
        withContext("auto-pay bill", [&] { pay(c, billId, p); });
      }
      return billId;
    });
  } catch (const std::exception& e) {
    if (db::isUniqueViolation(e)) throw conflict("supplier bill already exists");
    throw;
  }
  // Has to wait until the transaction is over: GetBill reads on another connection, which cannot
  // see an uncommitted bill.
  notifyChanged();
  return GetBill(id);
}

SupplierBillPage APService::ListBills(SupplierBillFilter f) {
  f.supplier_id = trim(f.supplier_id);
  if (!f.supplier_id.empty()) requireId(f.supplier_id, "uuid");
  f.from = trim(f.from);
  if (!f.from.empty() && !parseCalendarDay(f.from)) throw invalidInput("invalid from date");
  f.to = trim(f.to);
  if (!f.to.empty() && !parseCalendarDay(f.to)) throw invalidInput("invalid to date");
  // The status is not checked against a list; an unknown one simply matches no bills.
  f.status = toUpper(trim(f.status));
  // A limit of 0 becomes 50, 500 becomes 200, and a negative offset becomes 0, so the statement
  // gets usable paging values.
  if (f.limit <= 0) f.limit = 50;
  f.limit = std::min(f.limit, 200);
  f.offset = std::max(f.offset, 0);
  auto c = pool_->acquire();
  return repo_.listBills(*c, f, orders_);
}

SupplierBill APService::GetBill(const std::string& id) {
  requireId(id, "uuid");
  auto c = pool_->acquire();
  auto b = repo_.bill(*c, id, orders_);
  if (!b) throw notFound("supplier bill not found");
  return *b;
}

void APService::UpdateBill(const std::string& id, UpdateSupplierBillRequest in) {
  requireId(id, "uuid");
  if (in.payment_type) {
    in.payment_type = toUpper(trim(*in.payment_type));
    if (!isBillPaymentType(*in.payment_type)) throw invalidInput("invalid payment_type");
  }
  if (in.supplier_invoice) in.supplier_invoice = trim(*in.supplier_invoice);
  if (in.notes) in.notes = trim(*in.notes);
  // Unlike in CreateBill, an empty due date is kept, since here it means that the stored date is
  // to be cleared.
  if (in.due_date) {
    in.due_date = trim(*in.due_date);
    if (!in.due_date->empty() && !parseCalendarDay(*in.due_date)) throw invalidInput("invalid due_date");
  }
  // With no member given there is no write, so updated_at stays as it was, and the id is not
  // looked up.
  if (!in.payment_type && !in.supplier_invoice && !in.notes && !in.due_date) return;
  auto c = pool_->acquire();
  if (!repo_.updateBill(*c, id, in)) throw notFound("supplier bill not found");
}

SupplierPayment APService::PayBill(const std::string& id, PaySupplierBillRequest in) {
  requireId(id, "uuid");
  checkPayment(in);
  if (in.recorded_by == 0) throw invalidInput("recorded_by is required");
  SupplierPayment p = pool_->transaction([&](db::Tx& tx) { return pay(tx.conn(), id, in); });
  notifyChanged();
  return p;
}

// Needs an open transaction and a request already normalised. The bill is locked before its status
// and balance are read, so two payments made at the same moment cannot both use up the same
// balance.
SupplierPayment APService::pay(db::Conn& c, const std::string& billId, const PaySupplierBillRequest& in) {
  auto bill = repo_.lockBill(c, billId);
  if (!bill) throw notFound("supplier bill not found");
  if (bill->status == "VOIDED") throw invalidInput("bill is voided");
  if (bill->status == "PAID") throw invalidInput("bill is already fully paid");
  const std::string amount = decimalText(in.amount);
  auto [exceeds, rounded] = repo_.exceedsBalance(c, billId, amount);
  if (exceeds) throw invalidInput(fmt::format("payment {} exceeds outstanding balance {}", rounded, bill->balance));
  std::string invoice = bill->supplier_invoice;
  // An invoice already on the bill wins over the one in the request. The local copy is updated
  // too, because the locked values were read before the write and the description below needs the
  // new text.
  if (!in.supplier_invoice.empty() && invoice.empty()) {
    repo_.storeInvoiceOnce(c, billId, in.supplier_invoice);
    invoice = in.supplier_invoice;
  }
  auto supplier = orders_.supplier(c, bill->supplier_id);
  const std::string name = supplier ? supplier->name : "";
  NewBillPayment p{.bill_id = billId,
                   .amount = amount,
                   .method = in.payment_method,
                   .reference = in.reference,
                   .payment_date = in.payment_date,
                   .notes = in.notes,
                   .recorded_by = in.recorded_by,
                   .description = invoice.empty() ? "AP Payment: " + name : "AP Payment: " + name + " — " + invoice};
  return repo_.recordPayment(c, categoryId_, p);
}

// With the three refusals, an OPEN bill is what remains. The row lock keeps a payment from
// arriving between the check and the status change.
void APService::VoidBill(const std::string& id) {
  requireId(id, "uuid");
  pool_->transaction([&](db::Tx& tx) {
    db::Conn& c = tx.conn();
    auto bill = repo_.lockBill(c, id);
    if (!bill) throw notFound("supplier bill not found");
    if (bill->status == "PAID") throw invalidInput("cannot void a paid bill");
    if (bill->status == "PARTIAL") throw invalidInput("cannot void a partially paid bill — reverse the payments first");
    if (bill->status == "VOIDED") throw invalidInput("bill is already voided");
    repo_.setStatus(c, id, "VOIDED");
  });
  notifyChanged();
}

bool APService::openReceiptBill(db::Conn& c, const PurchaseOrder& o, const std::string& grn,
                                const std::optional<std::string>& paymentType, uint64_t user) {
  // Later receipts of the same order leave its bill alone; false tells the caller that no bill was
  // opened.
  if (repo_.orderHasBill(c, o.id)) return false;
  std::string type = "CREDIT";
  if (paymentType) {
    type = toUpper(trim(*paymentType));
    if (!isBillPaymentType(type)) throw invalidInput("invalid payment_type");
  }
  // Total and date stay empty on purpose: insertReceiptBill works them out from the order's lines
  // and the zone's current day. No due date is written either.
  NewBill b{.bill_number = repo_.nextBillNumber(c),
            .supplier_id = o.supplier_id,
            .purchase_order_id = o.id,
            .payment_type = type,
            .notes = "Auto-created on GRN: " + grn,
            .created_by = user};
  auto opened = repo_.insertReceiptBill(c, b, zone_);
  if (type == "CREDIT") return true;
  // Looked up on the caller's connection instead of using categoryId_, so this path does not
  // depend on Init. A missing category throws, which leaves the bill just inserted to the caller's
  // rollback.
  auto category = repo_.cashbookCategory(c, kAPCategoryCode);
  if (!category)
    throw Error("AP cashbook category missing (run startup seed): no category " + std::string(kAPCategoryCode));
  auto supplier = orders_.supplier(c, o.supplier_id);
  // Goes straight to recordPayment without pay's checks: the bill was created in this transaction,
  // so its balance equals the total returned with it.
  NewBillPayment p{.bill_id = opened.id,
                   .amount = opened.total,
                   .method = type,
                   .payment_date = opened.bill_date,
                   .notes = "Paid on receipt",
                   .recorded_by = user,
                   .description = "AP Payment on GRN: " + grn + " — " + (supplier ? supplier->name : "")};
  repo_.recordPayment(c, *category, p);
  return true;
}

}  // namespace tovrel::inventory
