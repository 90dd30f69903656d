// The rules of billing: bills and their numbers, charge lines, payments, the
// recalculation of totals, finalising and voiding, and the lists. Shared by all
// requests; holds no request state, so it is safe for concurrent use.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "billing/repository.h"
#include "billing/types.h"
#include "db/db.h"

namespace tovrel::billing {

// Tells the cashbook that today's takings changed; returns at once.
using CashbookRefreshFn = std::function<void()>;

class Service {
 public:
  explicit Service(std::shared_ptr<db::Pool> pool);

  // Called after every recorded payment and every void; never empty.
  CashbookRefreshFn refreshCashbook = [] {};

  Bill CreateBill(const CreateBillInput& in);
  Bill GetBill(const std::string& id);
  // The reservation's open bill; "not found" when it has none.
  Bill GetBillByReservationID(const std::string& reservationId);
  // A line whose rounded amount is 0.00 is refused unless allowFree.
  Bill AddBillItem(const std::string& billId, const std::string& itemType, const std::string& description,
                   const std::optional<std::string>& referenceId, const std::string& notes, double quantity,
                   double unitPrice, bool allowFree = false);
  Bill AddTaxAmount(const std::string& billId, double amount);
  Bill AddPayment(const std::string& billId, const std::string& method, const std::string& reference,
                  const std::string& notes, uint64_t receivedBy, double amount);
  // Opens the reservation's guest bill with its lines in one transaction, unless
  // it already has an open bill. Serialised per reservation, so two callers at
  // once still make one bill. True when a bill was opened.
  bool OpenGuestBill(const GuestBillRequest& req);
  // The same inside the caller's transaction on c: the bill opens with the
  // caller's change or not at all.
  bool OpenGuestBill(db::Conn& c, const GuestBillRequest& req);
  Bill FinalizeBill(const std::string& billId);
  Bill VoidBill(const std::string& billId);
  std::vector<Bill> ListBills(const BillFilter& f);
  UnifiedPage ListUnified(const UnifiedFilter& f);

 private:
  Bill load(db::Conn& c, const std::string& id);
  CreateBillInput normalized(const CreateBillInput& raw);
  // Checks, rounds and stores one charge line.
  void insertLine(db::Conn& c, BillItem line, bool allowFree);
  // Runs change on the locked, existing bill and recalculates, all in one transaction.
  template <typename F>
  Bill changeLocked(const std::string& billId, F&& change);

  std::shared_ptr<db::Pool> pool_;
  Repository repo_;
};

// Cuts text to at most n characters (not bytes), never splitting a character.
std::string cutChars(std::string_view s, size_t n);

}  // namespace tovrel::billing
