/*
 * Reads and writes supplier bills and their payments with fixed SQL statements. Money goes in as
 * decimal text and is rounded, summed and compared as numeric by PostgreSQL, not in C++ doubles. A
 * payment goes through lockBill, exceedsBalance and recordPayment on one connection, and the row
 * lock keeps the balance steady between those steps. Reads build a bill from a row joined with its
 * supplier, then attach the purchase order and, for a single bill, the payments.
 */
#include "inventory/supplier_bill_repository.h"

#include <fmt/format.h>

#include <map>

#include "base/error.h"
#include "cashbook/repository.h"

namespace tovrel::inventory {

namespace {

// Serialises bill numbering: the key is fixed for the bills table.
constexpr const char* kLockBillNumbers = "SELECT pg_advisory_xact_lock(hashtext('tovrel.supplier_bills.bill_number'))";
constexpr const char* kCountBills = "SELECT COUNT(*) FROM supplier_bills";
// $7 is used twice so that total and balance start out equal, with nothing paid. An empty supplier
// invoice is stored as NULL, which the reading statements turn back into an empty string.
constexpr const char* kInsertBill =
    "INSERT INTO supplier_bills (bill_number, supplier_id, purchase_order_id, supplier_invoice, bill_date, due_date, "
    "total_amount, paid_amount, balance, status, payment_type, notes, created_by) VALUES ($1, $2::uuid, $3::uuid, "
    "NULLIF($4, ''), $5::date, $6::date, round($7::numeric, 2), 0, round($7::numeric, 2), 'OPEN', $8, $9, $10) "
    "RETURNING id::text";
// The sum has no GROUP BY, so it gives one row even for an order without lines, and the bill is
// then written with total 0. Lines of 3 × 2.50 and 1.5 × 4.10 give 13.65. The date and total come
// back as stored, so that a payment made at once can use exactly these values.
constexpr const char* kInsertReceiptBill =
    "INSERT INTO supplier_bills (bill_number, supplier_id, purchase_order_id, bill_date, total_amount, paid_amount, "
    "balance, status, payment_type, notes, created_by) SELECT $1, $2::uuid, $3::uuid, "
    "(now() AT TIME ZONE $7)::date, t.total, 0, t.total, 'OPEN', $4, $5, $6 FROM (SELECT "
    "COALESCE(round(SUM(unit_cost * received_qty), 2), 0) AS total FROM purchase_order_lines "
    "WHERE purchase_order_id = $3::uuid) t RETURNING id::text, to_char(bill_date, 'YYYY-MM-DD'), total_amount::text";
constexpr const char* kOrderHasBill = "SELECT 1 FROM supplier_bills WHERE purchase_order_id = $1::uuid LIMIT 1";
// FOR UPDATE holds the row until the transaction ends: a second payment of the same bill waits
// here and then reads the balance the first one left.
constexpr const char* kLockBill =
    "SELECT id::text, status, supplier_id::text, COALESCE(supplier_invoice, ''), balance::text "
    "FROM supplier_bills WHERE id = $1::uuid FOR UPDATE";
// With a balance of 100.00, a payment of 100.004 rounds to 100.00 and passes, while 100.01 is
// above 100.005 and is refused.
constexpr const char* kExceeds =
    "SELECT round($2::numeric, 2) > balance + 0.005, round($2::numeric, 2)::text FROM supplier_bills "
    "WHERE id = $1::uuid";
// The condition on the stored invoice makes this a no-op once a bill has one, so a later payment
// cannot overwrite it.
constexpr const char* kStoreInvoice =
    "UPDATE supplier_bills SET supplier_invoice = $2, updated_at = now() WHERE id = $1::uuid "
    "AND COALESCE(supplier_invoice, '') = ''";
constexpr const char* kSupplierName =
    "SELECT s.name FROM supplier_bills b JOIN suppliers s ON s.id = b.supplier_id WHERE b.id = $1::uuid";
constexpr const char* kPaymentColumns =
    "p.id::text AS id, p.bill_id::text AS bill_id, p.amount, p.payment_method, COALESCE(p.reference, '') AS "
    "reference, to_char(p.payment_date, 'YYYY-MM-DD') AS payment_date, COALESCE(p.notes, '') AS notes, "
    "p.cashbook_entry_id::text AS cashbook_entry_id, p.recorded_by, p.created_at";
// The alias p lets RETURNING use the same column list as the payment query, so paymentFrom can
// read both results.
constexpr const char* kInsertPayment =
    "INSERT INTO supplier_payments AS p (bill_id, amount, payment_method, reference, payment_date, notes, "
    "cashbook_entry_id, recorded_by) VALUES ($1::uuid, round($2::numeric, 2), $3, NULLIF($4, ''), $5::date, $6, "
    "$7::uuid, $8) RETURNING {}";
constexpr const char* kApplyPayment =
    "UPDATE supplier_bills b SET paid_amount = b.paid_amount + v.a, "
    "balance = GREATEST(b.total_amount - (b.paid_amount + v.a), 0), "
    "status = CASE WHEN GREATEST(b.total_amount - (b.paid_amount + v.a), 0) < 0.005 THEN 'PAID' ELSE 'PARTIAL' END, "
    "updated_at = now() FROM (SELECT round($2::numeric, 2) AS a) v WHERE b.id = $1::uuid";
constexpr const char* kBillColumns =
    "b.id::text AS id, b.bill_number, b.supplier_id::text AS supplier_id, "
    "b.purchase_order_id::text AS purchase_order_id, COALESCE(b.supplier_invoice, '') AS supplier_invoice, "
    "to_char(b.bill_date, 'YYYY-MM-DD') AS bill_date, to_char(b.due_date, 'YYYY-MM-DD') AS due_date, "
    "b.total_amount, b.paid_amount, b.balance, b.status, b.payment_type, COALESCE(b.notes, '') AS notes, "
    "b.created_by, b.created_at, b.updated_at";
constexpr const char* kBill = "SELECT {} FROM supplier_bills b JOIN suppliers s ON s.id = b.supplier_id "
                              "WHERE b.id = $1::uuid";
constexpr const char* kPaymentsOf =
    "SELECT {} FROM supplier_payments p WHERE p.bill_id = $1::uuid ORDER BY p.created_at, p.id";
// Shared by the count and the list, so the total is counted under the same conditions as the rows;
// a macro, because it is joined to the neighbouring literals. An empty parameter switches its
// condition off. NULLIF is needed as well, since SQL does not promise to skip the cast after a
// true OR, and casting '' to uuid or date fails. The text must stay free of braces because the
// list statement goes through fmt.
#define BILL_FILTER                                                                                  \
  "WHERE ($1 = '' OR b.status = $1) AND ($2 = '' OR b.supplier_id = NULLIF($2, '')::uuid) "          \
  "AND ($3 = '' OR b.bill_date >= NULLIF($3, '')::date) AND ($4 = '' OR b.bill_date <= NULLIF($4, '')::date) "
const std::string kCountFilteredBills = "SELECT COUNT(*) FROM supplier_bills b " BILL_FILTER;
// The id as last sort key settles ties, so bills with equal dates keep one order from page to
// page.
constexpr const char* kListBills =
    "SELECT {} FROM supplier_bills b JOIN suppliers s ON s.id = b.supplier_id " BILL_FILTER
    "ORDER BY b.bill_date DESC, b.created_at DESC, b.id DESC LIMIT $5 OFFSET $6";
#undef BILL_FILTER
// A NULL parameter keeps the column's value. The due date can also be cleared, which NULL alone
// could not express, so $4 says whether it was given and an empty $5 then stores NULL.
constexpr const char* kUpdateBill =
    "UPDATE supplier_bills SET supplier_invoice = COALESCE($2, supplier_invoice), "
    "payment_type = COALESCE($3, payment_type), "
    "due_date = CASE WHEN $4::boolean THEN NULLIF($5, '')::date ELSE due_date END, notes = COALESCE($6, notes), "
    "updated_at = now() WHERE id = $1::uuid";
constexpr const char* kSetBillStatus =
    "UPDATE supplier_bills SET status = $2, updated_at = now() WHERE id = $1::uuid";
constexpr const char* kOrderSupplier = "SELECT supplier_id::text FROM purchase_orders WHERE id = $1::uuid";

// Puts a column list in place of the {} in a statement. Values do not go in this way; they stay $n
// parameters. fmt::runtime is needed because the format is not a compile-time constant here.
std::string apSql(const char* format, const char* columns) { return fmt::format(fmt::runtime(format), columns); }

// A bill's columns beside its supplier's.
std::string billWithSupplierColumns() { return std::string(kBillColumns) + ", " + supplierSelectColumns(); }

// Reads by name, so the aliases in kPaymentColumns must match these keys. Nullable texts are
// already coalesced there; cashbook_entry_id is not, hence opt.
SupplierPayment paymentFrom(const db::Row& r) {
  SupplierPayment p;
  p.id = r.get<std::string>("id");
  p.bill_id = r.get<std::string>("bill_id");
  p.amount = r.get<double>("amount");
  p.payment_method = r.get<std::string>("payment_method");
  p.reference = r.get<std::string>("reference");
  p.payment_date = r.get<std::string>("payment_date");
  p.notes = r.get<std::string>("notes");
  p.cashbook_entry_id = r.opt<std::string>("cashbook_entry_id");
  p.recorded_by = r.get<uint64_t>("recorded_by");
  p.created_at = r.time("created_at");
  return p;
}

// Expects the supplier's columns in the same row. The purchase order and the payments stay unset
// here and are added by the callers.
SupplierBill billFrom(const db::Row& r) {
  SupplierBill b;
  b.id = r.get<std::string>("id");
  b.bill_number = r.get<std::string>("bill_number");
  b.supplier_id = r.get<std::string>("supplier_id");
  b.purchase_order_id = r.opt<std::string>("purchase_order_id");
  b.supplier_invoice = r.get<std::string>("supplier_invoice");
  b.bill_date = r.get<std::string>("bill_date");
  b.due_date = r.opt<std::string>("due_date");
  b.total_amount = r.get<double>("total_amount");
  b.paid_amount = r.get<double>("paid_amount");
  b.balance = r.get<double>("balance");
  b.status = r.get<std::string>("status");
  b.payment_type = r.get<std::string>("payment_type");
  b.notes = r.get<std::string>("notes");
  b.created_by = r.get<uint64_t>("created_by");
  b.created_at = r.time("created_at");
  b.updated_at = r.time("updated_at");
  b.supplier = supplierOfRow(r);
  return b;
}

// Fills in the purchase orders of the bills (one query for all).
void attachBillOrders(db::Conn& c, std::vector<SupplierBill>& bills, PurchasingRepository& orders) {
  std::vector<std::string> ids;
  for (const auto& b : bills)
    if (b.purchase_order_id) ids.push_back(*b.purchase_order_id);
  // Without linked orders there is nothing to fetch, so the query is skipped.
  if (ids.empty()) return;
  std::map<std::string, PurchaseOrder> byId;
  for (auto& o : orders.ordersByIds(c, ids)) byId.emplace(o.id, std::move(o));
  for (auto& b : bills)
    if (b.purchase_order_id) {
      auto it = byId.find(*b.purchase_order_id);
      // Copied, not moved, because two bills on a page may name the same order. An order that was
      // not found leaves the bill's purchase_order unset.
      if (it != byId.end()) b.purchase_order = it->second;
    }
}

}  // namespace

std::string APRepository::nextBillNumber(db::Conn& c) {
  // The lock is taken in its own statement before the count and lasts until the transaction ends.
  // A waiting transaction therefore counts after the holder has committed, at the default
  // isolation level, and sees its new bill. With 41 rows the next number is SB-00042; past 99999
  // the number simply grows wider.
  return withContext("count supplier bills", [&] {
    c.exec(kLockBillNumbers);
    return fmt::format("SB-{:05d}", c.exec(kCountBills).front().get<int64_t>(0) + 1);
  });
}

std::string APRepository::insertBill(db::Conn& c, const NewBill& b) {
  return withContext("create supplier bill", [&] {
    return c
        .exec(kInsertBill, b.bill_number, b.supplier_id, b.purchase_order_id, b.supplier_invoice, b.bill_date,
              b.due_date, b.total_amount, b.payment_type, b.notes, b.created_by)
        .front()
        .get<std::string>(0);
  });
}

APRepository::OpenedBill APRepository::insertReceiptBill(db::Conn& c, const NewBill& b, const std::string& zone) {
  return withContext("auto-create supplier bill", [&] {
    auto r = c.exec(kInsertReceiptBill, b.bill_number, b.supplier_id, b.purchase_order_id, b.payment_type, b.notes,
                    b.created_by, zone)
                 .front();
    return OpenedBill{r.get<std::string>(0), r.get<std::string>(1), r.get<std::string>(2)};
  });
}

// Looks at no status, so a voided bill also counts as the order's bill.
bool APRepository::orderHasBill(db::Conn& c, const std::string& orderId) {
  return withContext("check existing bills", [&] { return !c.exec(kOrderHasBill, orderId).empty(); });
}

std::optional<LockedBill> APRepository::lockBill(db::Conn& c, const std::string& id) {
  return withContext("get supplier bill", [&]() -> std::optional<LockedBill> {
    auto r = c.exec(kLockBill, id);
    if (r.empty()) return std::nullopt;
    auto row = r.front();
    return LockedBill{row.get<std::string>(0), row.get<std::string>(1), row.get<std::string>(2),
                      row.get<std::string>(3), row.get<std::string>(4)};
  });
}

std::pair<bool, std::string> APRepository::exceedsBalance(db::Conn& c, const std::string& billId,
                                                          const std::string& amount) {
  // Takes the first row unchecked, so the bill must exist; pay calls this after lockBill has found
  // it.
  auto r = c.exec(kExceeds, billId, amount).front();
  return {r.get<bool>(0), r.get<std::string>(1)};
}

void APRepository::storeInvoiceOnce(db::Conn& c, const std::string& billId, const std::string& invoice) {
  withContext("update supplier invoice", [&] { c.exec(kStoreInvoice, billId, invoice); });
}

// Checks neither status nor balance: the caller must have locked the bill and compared the amount,
// or have created the bill in the same transaction.
SupplierPayment APRepository::recordPayment(db::Conn& c, const std::string& categoryId, const NewBillPayment& p) {
  cashbook::Repository book;
  cashbook::NewEntry e;
  e.entry_number = book.NextEntryNumber(c);
  e.category_id = categoryId;
  e.type = "EXPENSE";
  e.account_type = accountOfMethod(p.method);
  e.amount = p.amount;
  e.description = p.description;
  e.reference = p.reference;
  e.entry_date = p.payment_date;
  e.is_auto = true;
  // The entry is written first because the payment row stores its id.
  const std::string entryId = book.insertEntry(c, e);
  static const std::string insertPayment = apSql(kInsertPayment, kPaymentColumns);
  SupplierPayment out = withContext("create supplier payment", [&] {
    return paymentFrom(c.exec(insertPayment, p.bill_id, p.amount, p.method, p.reference, p.payment_date, p.notes,
                              entryId, p.recorded_by)
                           .front());
  });
  // Runs last and adds the payment to the bill's own figures, so calling it twice for one payment
  // would count it twice.
  withContext("update supplier bill", [&] { c.exec(kApplyPayment, p.bill_id, p.amount); });
  return out;
}

std::optional<SupplierBill> APRepository::bill(db::Conn& c, const std::string& id, PurchasingRepository& orders) {
  static const std::string q = apSql(kBill, billWithSupplierColumns().c_str());
  static const std::string payments = apSql(kPaymentsOf, kPaymentColumns);
  return withContext("get supplier bill", [&]() -> std::optional<SupplierBill> {
    auto r = c.exec(q, id);
    if (r.empty()) return std::nullopt;
    // A vector of one, so that the single bill can use the same order lookup as the list.
    std::vector<SupplierBill> one{billFrom(r.front())};
    attachBillOrders(c, one, orders);
    for (auto row : c.exec(payments, id)) one.front().payments.push_back(paymentFrom(row));
    // The explicit move avoids copying the bill with its payments, since a vector element is not
    // moved on return by itself.
    return std::move(one.front());
  });
}

SupplierBillPage APRepository::listBills(db::Conn& c, const SupplierBillFilter& f, PurchasingRepository& orders) {
  static const std::string q = apSql(kListBills, billWithSupplierColumns().c_str());
  return withContext("list supplier bills", [&] {
    SupplierBillPage page;
    // Counted without limit and offset, so it is the number of matches over all pages. It is a
    // separate statement, so a bill committed in between can show in one and not in the other, at
    // the default isolation level.
    page.total = c.exec(kCountFilteredBills, f.status, f.supplier_id, f.from, f.to).front().get<int64_t>(0);
    for (auto r : c.exec(q, f.status, f.supplier_id, f.from, f.to, f.limit, f.offset))
      page.bills.push_back(billFrom(r));
    attachBillOrders(c, page.bills, orders);
    return page;
  });
}

bool APRepository::updateBill(db::Conn& c, const std::string& id, const UpdateSupplierBillRequest& in) {
  return withContext("update supplier bill", [&] {
    // An absent due date sends false and the column stays; an empty one sends true with '' and
    // clears it; a date sends true and is stored. PostgreSQL counts matched rows even when their
    // values do not change, so zero affected rows means that the id was not found.
    return c.exec(kUpdateBill, id, in.supplier_invoice, in.payment_type, in.due_date.has_value(),
                  in.due_date.value_or(""), in.notes)
               .affected() > 0;
  });
}

// Writes whatever status it is given; the rules on which bills may be voided are the caller's,
// checked under the row lock.
void APRepository::setStatus(db::Conn& c, const std::string& id, const std::string& status) {
  withContext("void supplier bill", [&] { c.exec(kSetBillStatus, id, status); });
}

std::optional<std::string> APRepository::orderSupplier(db::Conn& c, const std::string& orderId) {
  auto r = c.exec(kOrderSupplier, orderId);
  if (r.empty()) return std::nullopt;
  return r.front().get<std::string>(0);
}

std::optional<std::string> APRepository::cashbookCategory(db::Conn& c, const std::string& code) {
  try {
    return cashbook::Repository().GetCategoryByCode(c, code).id;
  } catch (const Error& e) {
    // Turns just the missing category into an empty answer. Other errors go on, so that a failed
    // query is not mistaken for a category that does not exist.
    if (e.kind() == ErrorKind::NotFound) return std::nullopt;
    throw;
  }
}

}  // namespace tovrel::inventory
