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
#include "db/hotel_zone.h"

namespace tovrel::billing {

// Tells the cashbook that today's takings changed; returns at once.
using CashbookRefreshFn = std::function<void()>;
// The restaurant's orders that have no bill, as rows of the unified list, read on
// the connection it is given.
using UnbilledOrdersFn = std::function<UnifiedRows(db::Conn&, const UnifiedQuery&)>;

class Service {
 public:
  // zone: the hotel's, whose calendar days the date filters name.
  explicit Service(std::shared_ptr<db::Pool> pool,
                   std::shared_ptr<const db::HotelZone> zone = std::make_shared<const db::HotelZone>());

  // Called after every recorded payment and every void; never empty.
  CashbookRefreshFn refreshCashbook = [] {};
  // Empty: the unified list holds bills only.
  UnbilledOrdersFn unbilledOrders;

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
  // The same on the caller's connection, inside the caller's transaction, so the
  // bill and its advance payment stand or fall with the caller's work. The advance
  // is checked as AddPayment checks a payment; the cashbook hears of it once the
  // caller's transaction commits.
  bool OpenGuestBill(db::Conn& c, const GuestBillRequest& req);
  // Posts every line and the tax to the reservation's open bill, opening one when
  // it has none, and recalculates once: all on the caller's connection, inside
  // the caller's transaction, serialised per reservation like OpenGuestBill, so
  // the posting stands or falls whole and concurrent postings for one stay make
  // one bill. Returns the bill's id.
  std::string PostToGuestBill(db::Conn& c, const GuestBillPosting& p);
  Bill FinalizeBill(const std::string& billId);
  Bill VoidBill(const std::string& billId);
  std::vector<Bill> ListBills(const BillFilter& f);
  UnifiedPage ListUnified(const UnifiedFilter& f);

 private:
  Bill load(db::Conn& c, const std::string& id);
  CreateBillInput normalized(const CreateBillInput& raw);
  // Checks and stores one charge line, priced by the database; a line that comes
  // to less than a cent is refused unless allowFree.
  void insertLine(db::Conn& c, BillItem line, bool allowFree);
  // The line as stored: codes normalised, the quantity 1 when not above 0;
  // throws the text of the first check it fails.
  static BillItem checkedLine(BillItem line);
  // Checks and stores one payment on the bill b.
  void insertPayment(db::Conn& c, const Bill& b, Payment p);
  // Runs change on the locked, existing bill and recalculates, all in one transaction.
  template <typename F>
  Bill changeLocked(const std::string& billId, F&& change);

  std::shared_ptr<db::Pool> pool_;
  std::shared_ptr<const db::HotelZone> zone_;
  Repository repo_;
};

}  // namespace tovrel::billing
