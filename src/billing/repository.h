// The billing tables: bills, bill_items and payments. Every function runs on the
// connection it is given, so the service decides what shares a transaction. Stateless.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "billing/types.h"
#include "db/db.h"
#include "db/hotel_zone.h"

namespace tovrel::billing {

class Repository {
 public:
  // "BILL-%05d" from the row count plus one. Takes a transaction-level advisory
  // lock first, so it must run inside the transaction that inserts the bill: two
  // creators then draw distinct, consecutive numbers.
  std::string nextBillNumber(db::Conn& c);
  // Serialises work on one reservation's bills until the transaction ends.
  void lockReservationBills(db::Conn& c, const std::string& reservationId);
  std::string insertBill(db::Conn& c, const CreateBillInput& in, const std::string& number);

  // The bill row alone; forUpdate locks it until the transaction ends.
  std::optional<Bill> bill(db::Conn& c, const std::string& id, bool forUpdate = false);
  // The first open bill of a reservation (oldest first).
  std::optional<Bill> openBillByReservation(db::Conn& c, const std::string& reservationId);
  // Fills items, payments and the names of the users involved.
  void loadDetails(db::Conn& c, Bill& b);

  // Stores the line with its amount computed from quantity and unit price.
  // True when the line, priced by the database, charges at least a cent.
  bool insertItem(db::Conn& c, const BillItem& item);
  // Amounts are stored rounded to cents.
  void insertPayment(db::Conn& c, const Payment& p);
  void addTax(db::Conn& c, const std::string& billId, double amount);
  // Recomputes the stored totals from the bill's lines and payments in one statement.
  void recalculate(db::Conn& c, const std::string& billId);
  // insertItem for each line (free ones kept), then addTax when tax is above
  // 0, then recalculate: sent together, so the bill waits on the database's
  // work alone.
  void postItems(db::Conn& c, const std::string& billId, const std::vector<BillItem>& lines, double tax);

  bool finalize(db::Conn& c, const std::string& billId);  // false when missing or not OPEN
  bool voidBill(db::Conn& c, const std::string& billId);  // false when missing

  std::vector<Bill> list(db::Conn& c, const BillFilter& f);
  // The bills of the unified list.
  UnifiedRows unifiedBills(db::Conn& c, const UnifiedQuery& q);
};

// The unified list's filter as every source applies it: unreadable dates are
// ignored, a day is the hotel's, from its midnight to the last microsecond
// before the next.
UnifiedQuery unifiedQuery(db::Conn& c, const db::HotelZone& zone, const UnifiedFilter& f, int64_t first);

}  // namespace tovrel::billing
