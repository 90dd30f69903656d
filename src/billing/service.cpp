/*
 * Checks and normalises billing requests, then runs the repository's statements in an order that
 * keeps a bill's stored totals in step with its lines and payments. Adding a line, tax or a
 * payment goes through changeLocked, which locks the bill, applies the change, recalculates,
 * commits and reads the bill afresh. OpenGuestBill and PostToGuestBill instead start from a
 * reservation: they take its lock, look for an open bill and create one only when there is none.
 * Both can run inside the caller's transaction, so a check that throws there undoes nothing by
 * itself and relies on that transaction rolling back.
 */
#include "billing/service.h"

#include "base/error.h"
#include "base/money.h"
#include "base/random.h"
#include "base/strings.h"
#include "base/validate.h"

namespace tovrel::billing {

namespace {

// Lengths of the bill's copies of the guest's name and phone (bills.guest_name,
// bills.guest_mobile). A guest's phone may be longer than the bill's column; the
// bill keeps what fits rather than failing to open.
constexpr size_t kGuestNameChars = 150;
constexpr size_t kGuestMobileChars = 20;

// Callers run this before their first query, so a malformed id is reported as bad input and not as
// a failed cast in the database.
void requireUuid(const std::string& id) {
  if (!isUuid(id)) throw invalidInput("invalid uuid");
}

// An absent id passes, since a bill need not belong to a reservation and a line need not refer to
// anything.
void requireUuid(const std::optional<std::string>& id) {
  if (id) requireUuid(*id);
}

// Runs f, turning a total too large for its numeric(12,2) column into bad input.
template <typename F>
auto amountsInRange(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::exception& e) {
    // Two values that fit on their own can still overflow together: a quantity of 2 at
    // 9999999999.99 passes the checks on the line and fails only when the database prices it.
    if (db::isOutOfRange(e)) throw invalidInput("amount is out of range");
    throw;
  }
}

}  // namespace

Service::Service(std::shared_ptr<db::Pool> pool, std::shared_ptr<const db::HotelZone> zone)
    : pool_(std::move(pool)), zone_(std::move(zone)) {}

// Reads on the connection it is given, so inside a transaction it also sees the rows that
// transaction has just written.
Bill Service::load(db::Conn& c, const std::string& id) {
  auto b = repo_.bill(c, id);
  if (!b) throw marker(ErrorKind::NotFound);
  repo_.loadDetails(c, *b);
  return *b;
}

CreateBillInput Service::normalized(const CreateBillInput& raw) {
  if (raw.created_by == 0) throw invalidInput("created_by is required");
  requireUuid(raw.reservation_id);
  requireUuid(raw.guest_id);
  CreateBillInput in = raw;
  // Trimmed before it is cut, so leading blanks do not use up the characters the column can hold.
  in.guest_name = cutChars(trim(raw.guest_name), kGuestNameChars);
  in.guest_mobile = cutChars(trim(raw.guest_mobile), kGuestMobileChars);
  in.notes = trim(raw.notes);
  in.bill_type = normalizeBillType(raw.bill_type);
  return in;
}

Bill Service::CreateBill(const CreateBillInput& raw) {
  CreateBillInput in = normalized(raw);
  try {
    return pool_->transaction([&](db::Tx& tx) {
      // The number and the insert must share this transaction: the lock taken while counting is
      // what stops another creator from drawing the same number before this row is committed.
      std::string number = repo_.nextBillNumber(tx.conn());
      std::string id = repo_.insertBill(tx.conn(), in, number);
      return load(tx.conn(), id);
    });
  } catch (const std::exception& e) {
    if (db::isUniqueViolation(e)) throw wrap("create bill", marker(ErrorKind::Conflict));
    throw;
  }
}

bool Service::OpenGuestBill(const GuestBillRequest& req) {
  return pool_->transaction([&](db::Tx& tx) { return OpenGuestBill(tx.conn(), req); });
}

bool Service::OpenGuestBill(db::Conn& c, const GuestBillRequest& req) {
  CreateBillInput in;
  in.reservation_id = req.reservation_id;
  in.guest_id = req.guest_id;
  in.guest_name = req.guest_name;
  in.guest_mobile = req.guest_mobile;
  in.bill_type = "GUEST";
  in.created_by = req.created_by;
  in = normalized(in);
  return amountsInRange([&] {
    // Must come before the lookup. Two callers that looked first could both find no open bill and
    // both insert one.
    repo_.lockReservationBills(c, req.reservation_id);
    // With a bill already open the advance still lands, on that bill.
    std::optional<Bill> b = repo_.openBillByReservation(c, req.reservation_id);
    if (b && !req.advance) return false;
    const bool opened = !b;
    if (opened) {
      std::string id = repo_.insertBill(c, in, repo_.nextBillNumber(c));
      for (BillItem line : req.lines) {
        line.bill_id = id;
        // Free lines are kept here, so a complimentary charge does not stop the bill from opening.
        insertLine(c, line, true);
      }
      // The insert returns only an id, while insertPayment needs the row for its status.
      b = repo_.bill(c, id);
    }
    if (req.advance) {
      insertPayment(c, *b, *req.advance);
      db::afterCommit(refreshCashbook);
    }
    // One pass after the lines and the advance is enough, because the totals are computed from the
    // stored rows and not adjusted step by step.
    repo_.recalculate(c, b->id);
    return opened;
  });
}

std::string Service::PostToGuestBill(db::Conn& c, const GuestBillPosting& p) {
  CreateBillInput in;
  in.reservation_id = p.reservation_id;
  in.guest_name = p.guest_name;
  in.bill_type = "GUEST";
  in.created_by = p.created_by;
  in = normalized(in);
  checkMoney(p.tax_amount, "tax_amount");
  if (p.tax_amount < 0) throw invalidInput("tax_amount cannot be negative");
  return amountsInRange([&] {
    repo_.lockReservationBills(c, p.reservation_id);
    std::string billId;
    // FinalizeBill does not take the reservation lock, so the bill found here can change status
    // before its row is locked. It is therefore read again under the lock and its status tested on
    // that second read.
    if (auto open = repo_.openBillByReservation(c, p.reservation_id)) {
      // The row lock keeps a finalisation or another poster from slipping in.
      auto locked = repo_.bill(c, open->id, true);
      if (!locked || locked->status != "OPEN") throw invalidInput("can only add items to OPEN bills");
      billId = locked->id;
    } else {
      // The new row needs no row lock, as other transactions cannot see it before the commit.
      billId = withContext("open guest bill", [&] { return repo_.insertBill(c, in, repo_.nextBillNumber(c)); });
    }
    std::vector<BillItem> lines;
    for (BillItem line : p.lines) {
      line.bill_id = billId;
      line.description = trim(line.description);
      line.notes = trim(line.notes);
      lines.push_back(checkedLine(std::move(line)));
    }
    // Sends the lines, the tax and the recalculation together, so no separate recalculate follows
    // as it does in OpenGuestBill.
    repo_.postItems(c, billId, lines, p.tax_amount);
    return billId;
  });
}

Bill Service::GetBill(const std::string& id) {
  requireUuid(id);
  auto lease = pool_->acquire();
  return load(*lease, id);
}

Bill Service::GetBillByReservationID(const std::string& reservationId) {
  requireUuid(reservationId);
  auto lease = pool_->acquire();
  auto b = repo_.openBillByReservation(*lease, reservationId);
  if (!b) throw marker(ErrorKind::NotFound);
  repo_.loadDetails(*lease, *b);
  return *b;
}

template <typename F>
Bill Service::changeLocked(const std::string& billId, F&& change) {
  requireUuid(billId);
  // The range check surrounds the transaction, so an overflow in the change or in the
  // recalculation has already ended the transaction when it is turned into bad input.
  amountsInRange([&] {
    pool_->transaction([&](db::Tx& tx) {
      // The row lock makes concurrent lines and payments on one bill take turns, so
      // each recalculation sees every committed line and none is lost.
      auto b = repo_.bill(tx.conn(), billId, true);
      if (!b) throw marker(ErrorKind::NotFound);
      // The change may throw to refuse the bill it is shown; that leaves the transaction before
      // the recalculation and nothing is stored.
      change(tx.conn(), *b);
      repo_.recalculate(tx.conn(), billId);
    });
  });
  // Reloaded after the commit, so the lock is not held while the whole bill is read.
  auto lease = pool_->acquire();
  return load(*lease, billId);
}

void Service::insertLine(db::Conn& c, BillItem line, bool allowFree) {
  line = checkedLine(std::move(line));
  // The database rounds the quantity and price as their columns keep them, then
  // prices the line; a line is judged by what it charges.
  if (!repo_.insertItem(c, line) && !allowFree)
    throw invalidInput(roundHalfAway(line.unit_price, 2) == 0 ? "unit_price must be at least 0.01"
                                                              : "quantity times unit_price must come to at least 0.01");
}

BillItem Service::checkedLine(BillItem line) {
  line.item_type = normalizeCode(line.item_type);
  if (!isItemType(line.item_type)) throw invalidInput("unsupported item_type");
  // A discount is also entered as a positive price; its item type is what makes it lower the
  // total.
  if (line.unit_price < 0) throw invalidInput("unit_price cannot be negative");
  // Both 0 and -3 become 1, but a positive quantity such as 0.0004 is refused below, since it
  // would round to 0.000.
  if (line.quantity <= 0) {
    line.quantity = 1;
  } else if (!fitsNumeric(line.quantity, 10, 3)) {
    throw invalidInput("quantity is out of range");
  } else if (roundHalfAway(line.quantity, 3) == 0) {
    throw invalidInput("quantity must be at least 0.001");
  }
  checkMaxChars(line.description, 200, "description");
  if (!fitsNumeric(line.unit_price, 12, 2)) throw invalidInput("unit_price is out of range");
  return line;
}

void Service::insertPayment(db::Conn& c, const Bill& b, Payment p) {
  if (p.received_by == 0) throw invalidInput("received_by is required");
  // Only a voided bill refuses money; a finalised one can still be settled.
  if (b.status == "VOIDED") throw invalidInput("cannot add payment to voided bill");
  checkMoney(p.amount, "amount");
  // Judged after rounding: 0.005 counts as one cent, 0.0049 as nothing.
  if (!positiveCents(p.amount)) throw invalidInput("amount must be positive");
  p.payment_method = normalizeCode(p.payment_method);
  if (!isPaymentMethod(p.payment_method)) throw invalidInput("unsupported payment_method");
  p.bill_id = b.id;
  p.reference = trim(p.reference);
  checkMaxChars(p.reference, 100, "reference");
  p.notes = trim(p.notes);
  repo_.insertPayment(c, p);
}

Bill Service::AddBillItem(const std::string& billId, const std::string& itemType, const std::string& description,
                          const std::optional<std::string>& referenceId, const std::string& notes, double quantity,
                          double unitPrice, bool allowFree) {
  requireUuid(referenceId);
  BillItem item;
  item.bill_id = billId;
  item.item_type = itemType;
  item.quantity = quantity;
  item.unit_price = unitPrice;
  item.description = trim(description);
  item.notes = trim(notes);
  item.reference_id = referenceId;
  return changeLocked(billId, [&](db::Conn& c, const Bill& b) {
    // Tested on the locked row, so the bill cannot be finalised between this check and the insert.
    if (b.status != "OPEN") throw invalidInput("can only add items to OPEN bills");
    insertLine(c, item, allowFree);
  });
}

Bill Service::AddTaxAmount(const std::string& billId, double amount) {
  checkMoney(amount, "amount");
  return changeLocked(billId, [&](db::Conn& c, const Bill&) { repo_.addTax(c, billId, amount); });
}

Bill Service::AddPayment(const std::string& billId, const std::string& method, const std::string& reference,
                         const std::string& notes, uint64_t receivedBy, double amount) {
  // Repeats the check in insertPayment so that a missing receiver is reported before any bill is
  // looked up or locked.
  if (receivedBy == 0) throw invalidInput("received_by is required");
  Payment p;
  p.payment_method = method;
  p.amount = amount;
  p.reference = reference;
  p.notes = notes;
  p.received_by = receivedBy;
  Bill b = changeLocked(billId, [&](db::Conn& c, const Bill& b) { insertPayment(c, b, p); });
  // Reached only once changeLocked has committed, so the cashbook can already read the payment.
  refreshCashbook();
  return b;
}

Bill Service::FinalizeBill(const std::string& billId) {
  requireUuid(billId);
  return pool_->transaction([&](db::Tx& tx) {
    // A bill that is no longer OPEN gives the same answer as a missing one, so finalising twice
    // reports "not found".
    if (!repo_.finalize(tx.conn(), billId)) throw marker(ErrorKind::NotFound);
    return load(tx.conn(), billId);
  });
}

Bill Service::VoidBill(const std::string& billId) {
  requireUuid(billId);
  Bill b = pool_->transaction([&](db::Tx& tx) {
    // There is no condition on the status: voiding a voided bill succeeds again and refreshes the
    // cashbook again.
    if (!repo_.voidBill(tx.conn(), billId)) throw marker(ErrorKind::NotFound);
    return load(tx.conn(), billId);
  });
  refreshCashbook();
  return b;
}

std::vector<Bill> Service::ListBills(const BillFilter& f) {
  auto lease = pool_->acquire();
  return repo_.list(*lease, f);
}

UnifiedPage Service::ListUnified(const UnifiedFilter& f) {
  const int64_t limit = f.limit < 1 ? 20 : (f.limit > 200 ? 200 : f.limit);
  const int64_t offset = f.offset > 0 ? f.offset : 0;
  auto lease = pool_->acquire();
  // Each source is asked for its first offset plus limit rows, because the page may be filled from
  // either one alone. Offset 6 with limit 3 asks both for 9, and the merge then cuts the page out.
  const UnifiedQuery q = unifiedQuery(*lease, *zone_, f, offset + limit);
  UnifiedRows bills = repo_.unifiedBills(*lease, q);
  // Calling an empty std::function throws, so the hook is tested first.
  UnifiedRows orders = unbilledOrders ? unbilledOrders(*lease, q) : UnifiedRows{};
  return mergeUnified(bills, orders, offset, limit);
}

}  // namespace tovrel::billing
