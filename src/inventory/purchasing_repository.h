// The purchasing tables: suppliers, purchase_orders and purchase_order_lines.
// Every function runs on the connection it is given, so the service decides
// what shares a transaction. Quantities and costs are rounded by the statements
// (3 and 4 places). Stateless.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db/db.h"
#include "inventory/purchasing_types.h"

namespace tovrel::inventory {

// Constraints the service tells apart.
inline constexpr const char* kOrderNumberUnique = "idx_purchase_orders_order_number";
inline constexpr const char* kOrderSupplierKey = "fk_purchase_orders_supplier_id";
inline constexpr const char* kOrderDestinationKey = "fk_purchase_orders_destination_id";
inline constexpr const char* kLineItemKey = "fk_purchase_order_lines_item_id";

// The columns of a supplier row aliased "s", each prefixed "s_", and the
// supplier of a row that holds them: for the records shown with their supplier.
const char* supplierSelectColumns();
Supplier supplierOfRow(const db::Row& r);

// A line after a receipt changed it: what the stock routines take from it.
struct ReceivedLine {
  std::string item_id{};
  double unit_cost = 0;  // as stored, 4 places
  std::optional<std::string> expiry_date{};
  std::optional<std::string> manufacture_date{};
};

class PurchasingRepository {
 public:
  // ---- suppliers ----
  Supplier insertSupplier(db::Conn& c, const SupplierFields& in);
  std::vector<Supplier> listSuppliers(db::Conn& c, bool includeInactive);
  std::optional<Supplier> lockSupplier(db::Conn& c, const std::string& id);
  std::optional<Supplier> supplier(db::Conn& c, const std::string& id);
  // Writes the given members and answers the row.
  Supplier updateSupplier(db::Conn& c, const std::string& id, const SupplierFields& in);
  bool deactivateSupplier(db::Conn& c, const std::string& id);

  // ---- orders ----
  // Writes the order (status REQUESTED, requested now) and its lines with the
  // ids given; line figures rounded (negative ones become 0) by the statement.
  void insertOrder(db::Conn& c, const std::string& id, const CreatePurchaseOrderRequest& in,
                   const std::vector<std::string>& lineIds);
  // The order with its lines (their items) and its supplier; lock takes the
  // order row FOR UPDATE first.
  std::optional<PurchaseOrder> order(db::Conn& c, const std::string& id, bool lock = false);
  // The page, newest first, each with lines, items, supplier, the users' names
  // and its oldest bill. The filter is checked; limit and offset are final.
  std::vector<PurchaseOrder> listOrders(db::Conn& c, const PurchaseOrderFilter& f);
  // The orders (no lines), by id, with their suppliers.
  std::vector<PurchaseOrder> ordersByIds(db::Conn& c, const std::vector<std::string>& ids);
  // status "APPROVED"/"REJECTED" with who and when (now).
  void decide(db::Conn& c, const std::string& id, const std::string& status, uint64_t user);

  // ---- receipts ----
  // Adds quantity to the line unless that passes what is left to receive
  // (ordered - received + 0.0001); sets the unit cost (when above 0), the batch
  // number and the dates given. nullopt when the line would pass it.
  std::optional<ReceivedLine> receiveOnLine(db::Conn& c, const std::string& lineId, double quantity, double unitCost,
                                            const std::string& batchNo, const std::optional<std::string>& expiry,
                                            const std::optional<std::string>& manufacture);
  void setLastSupplier(db::Conn& c, const std::string& itemId, const std::string& supplierId);
  void insertReceivedBatch(db::Conn& c, const PurchaseOrder& o, const ReceivedLine& l, const std::string& batchNo,
                           double quantity, const std::string& note);
  // Sets the status from the lines, received_at now and the GRN number unless
  // the order has one; answers the order's GRN number.
  std::string finishReceipt(db::Conn& c, const std::string& id, const std::string& grn);

  // Instants of RFC 3339 texts; a text without a zone is a wall-clock time of
  // zone. A text the database cannot read throws its error (SQLSTATE class 22).
  std::vector<std::optional<std::string>> instants(db::Conn& c, const std::vector<std::optional<std::string>>& texts,
                                                   const std::string& zone);
};

}  // namespace tovrel::inventory
