// Purchasing: suppliers and purchase orders, their approval and the receipt of
// goods into stock at the order's destination as new batches with their costs,
// which opens the supplier's bill on the first receipt. A receipt locks the
// order row, then the items it names (in id order), then, through the stock
// routines, their stock rows and batches; numbers are drawn under advisory
// locks. Hooks run after the commit. Shared by all requests; safe for
// concurrent use.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/db.h"
#include "inventory/purchasing_repository.h"
#include "inventory/repository.h"
#include "inventory/service.h"
#include "inventory/supplier_bill_service.h"
#include "notify/messages.h"

namespace tovrel::inventory {

// The e-mail body of a new purchase order: (hotel name, order number, number of lines).
using NewPurchaseOrderEmailFn = std::function<std::string(const std::string&, const std::string&, size_t)>;

inline constexpr const char* kApprovePurchaseOrders = "inventory:purchase_orders:approve";

class PurchasingService {
 public:
  // zone: the hotel's time zone name; it places dates typed without a zone.
  PurchasingService(std::shared_ptr<db::Pool> pool, std::shared_ptr<APService> ap, std::string zone = "UTC")
      : pool_(std::move(pool)), ap_(std::move(ap)), zone_(std::move(zone)) {}

  // Hooks wired by the assembly; each may be empty, and then its step is skipped.
  notify::NotifyStaffFn notifyStaff;
  NewPurchaseOrderEmailFn newPurchaseOrderEmail;
  CashbookRefreshFn refreshCashbook;
  std::string hotelName;

  // ---- suppliers ----
  std::vector<Supplier> ListSuppliers(bool includeInactive);
  Supplier CreateSupplier(SupplierFields in);
  Supplier UpdateSupplier(const std::string& id, SupplierFields in);
  void DeleteSupplier(const std::string& id);

  // ---- purchase orders ----
  PurchaseOrder CreatePurchaseOrder(CreatePurchaseOrderRequest in);
  std::vector<PurchaseOrder> ListPurchaseOrders(PurchaseOrderFilter f);
  PurchaseOrder GetPurchaseOrder(const std::string& id);
  PurchaseOrder ApprovePurchaseOrder(const std::string& id, uint64_t user);
  PurchaseOrder RejectPurchaseOrder(const std::string& id, uint64_t user);
  // Puts the received quantities into stock, all or nothing; then refreshes
  // the cashbook (and the bills' list when the receipt opened a bill).
  PurchaseOrder ReceivePurchaseOrder(const std::string& id, ReceivePurchaseOrderRequest in);

 private:
  PurchaseOrder decide(const std::string& id, uint64_t user, bool approve);
  void announce(const PurchaseOrder& o);

  std::shared_ptr<db::Pool> pool_;
  std::shared_ptr<APService> ap_;
  std::string zone_;
  PurchasingRepository repo_;
  Repository stock_;
};

}  // namespace tovrel::inventory
