// Accounts payable: supplier bills, their payments (each also booked as an
// expense in the cashbook under "SYS-EXP-AP-PAYMENT") and voids, and the bill a
// purchase order's first receipt opens. Every change runs in one transaction
// that locks the bill row; hooks run after the commit. Shared by all requests;
// the category id is set once by Init before serving, then only read.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "db/db.h"
#include "inventory/purchasing_repository.h"
#include "inventory/supplier_bill_repository.h"

namespace tovrel::inventory {

// Pushes the live list of unpaid bills to those who keep them; returns at once.
using BillsChangedFn = std::function<void()>;

inline constexpr const char* kAPCategoryCode = "SYS-EXP-AP-PAYMENT";

class APService {
 public:
  // zone: the hotel's time zone name, which decides the day of a receipt's bill.
  explicit APService(std::shared_ptr<db::Pool> pool, std::string zone = "UTC")
      : pool_(std::move(pool)), zone_(std::move(zone)) {}

  // Called after a bill is created, paid or voided, or opened by a receipt. Empty: skipped.
  BillsChangedFn notify;

  // Finds the cashbook category of supplier payments; throws when it is missing.
  void Init();

  SupplierBill CreateBill(CreateSupplierBillRequest in);
  SupplierBillPage ListBills(SupplierBillFilter f);
  SupplierBill GetBill(const std::string& id);
  void UpdateBill(const std::string& id, UpdateSupplierBillRequest in);
  SupplierPayment PayBill(const std::string& id, PaySupplierBillRequest in);
  void VoidBill(const std::string& id);

  // The bill of an order's first receipt, inside the receipt's transaction:
  // nothing when the order has a bill already (false); else the bill of what
  // the order's lines received, paid in full at once unless paymentType is
  // CREDIT (true). paymentType is the request's, absent for CREDIT.
  bool openReceiptBill(db::Conn& c, const PurchaseOrder& o, const std::string& grn,
                       const std::optional<std::string>& paymentType, uint64_t user);

  void notifyChanged() const {
    if (notify) notify();
  }

 private:
  // A checked payment of a bill, on c inside its transaction: locks the bill,
  // refuses what a voided or paid bill or its balance cannot take, books it.
  SupplierPayment pay(db::Conn& c, const std::string& billId, const PaySupplierBillRequest& in);

  std::shared_ptr<db::Pool> pool_;
  std::string zone_;
  std::string categoryId_;
  APRepository repo_;
  PurchasingRepository orders_;
};

}  // namespace tovrel::inventory
