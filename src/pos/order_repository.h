// The restaurant orders' tables: pos_orders, pos_order_items and
// pos_applied_charges. Every function runs on the connection it is given, so
// the service decides what shares a transaction. Line amounts, the sub-total and
// the grand total are computed in SQL numeric. Stateless.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db/db.h"
#include "pos/order_types.h"

namespace tovrel::pos {

// An order ready to be stored: its fields checked and normalised, each line
// carrying the menu item's name and price at the time of sale.
struct NewOrder {
  CreatePOSOrderRequest fields;
  std::vector<std::string> line_names;
  std::vector<double> line_prices;
  std::string booking_type;
};

class OrderRepository {
 public:
  // "POS-%05d" from the row count plus one, under a transaction-level advisory
  // lock: it must run inside the transaction that inserts the order, so two
  // terminals draw distinct, consecutive numbers.
  std::string nextOrderNumber(db::Conn& c);
  struct Inserted {
    std::string id;
    bool discountExceedsTotal = false;  // discount_total > sub_total + charge_total + tax_amount
  };
  // The order with its lines and charges, in one statement.
  Inserted insert(db::Conn& c, const NewOrder& o, const std::string& number);

  // The order row alone.
  std::optional<POSOrder> order(db::Conn& c, const std::string& id);
  std::vector<POSOrderItem> items(db::Conn& c, const std::string& orderId);
  std::vector<POSAppliedCharge> charges(db::Conn& c, const std::string& orderId);
  // Newest first, each with its lines.
  std::vector<POSOrder> list(db::Conn& c, const OrderFilter& f);

  // Moves an OPEN order to status; false when it is missing or not OPEN.
  bool closeOpen(db::Conn& c, const std::string& id, const std::string& status);
  // Records the bill an OPEN order was posted to and completes it; false when it
  // is missing or no longer OPEN.
  bool completeOnBill(db::Conn& c, const std::string& id, const std::string& billId);
};

}  // namespace tovrel::pos
