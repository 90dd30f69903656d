// The stores' controls: requisitions that move stock between locations once
// approved, adjustment tickets that change stock once reviewed, and the
// replenishment suggestions. Every stock change follows the inventory's lock
// order: the item rows (by id), then their location-stock rows, then their
// batches, inside db::Pool::transaction, which retries a deadlock. Staff
// messages go out after the commit. Shared by all requests; safe for
// concurrent use.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/db.h"
#include "inventory/repository.h"
#include "inventory/stock_control_repository.h"
#include "inventory/stock_control_types.h"
#include "notify/messages.h"

namespace tovrel::inventory {

// The e-mail body of a new requisition: (hotel name, requisition number, number of lines).
using NewRequisitionEmailFn = std::function<std::string(const std::string&, const std::string&, size_t)>;
// The e-mail body of a new adjustment ticket: (hotel name, item id, reason, quantity).
using NewAdjustmentEmailFn =
    std::function<std::string(const std::string&, const std::string&, const std::string&, double)>;

inline constexpr const char* kApproveRequisitions = "inventory:requisitions:approve";
inline constexpr const char* kApproveStock = "inventory:stock:approve";

class StockControlService {
 public:
  explicit StockControlService(std::shared_ptr<db::Pool> pool) : pool_(std::move(pool)) {}

  // Hooks wired by the assembly; each may be empty, and then its step is skipped.
  notify::NotifyStaffFn notifyStaff;
  NewRequisitionEmailFn newRequisitionEmail;
  NewAdjustmentEmailFn newAdjustmentEmail;
  std::string hotelName;

  // ---- requisitions ----
  InternalRequisition CreateRequisition(CreateRequisitionRequest in);
  std::vector<InternalRequisition> ListRequisitions(RequisitionFilter f);
  InternalRequisition GetRequisition(const std::string& id);
  InternalRequisition ApproveRequisition(const std::string& id, uint64_t approver);
  InternalRequisition RejectRequisition(const std::string& id);
  // Moves the fulfilled quantities from the source to the destination, with
  // their batches and a TRANSFER_OUT and TRANSFER_IN movement per line; all
  // or nothing.
  InternalRequisition FulfilRequisition(const std::string& id, FulfilRequisitionRequest in);

  // ---- adjustment tickets ----
  StockAdjustmentTicket CreateAdjustmentTicket(CreateAdjustmentTicketRequest in);
  std::vector<StockAdjustmentTicket> ListAdjustmentTickets(AdjustmentTicketFilter f);
  // Applies the ticket's change to the stock, or rejects it; a failure leaves it PENDING.
  StockAdjustmentTicket ReviewAdjustmentTicket(const std::string& id, ReviewAdjustmentTicketRequest in);

  // ---- replenishment ----
  std::vector<ReplenishmentSuggestion> ListReplenishmentSuggestions(const std::string& locationId, int limit);

 private:
  // One fulfil line inside the transaction; the item row is already locked.
  void moveLine(db::Conn& c, const InternalRequisition& q, const RequisitionLine& line, const Item& item, double qty,
                uint64_t user);
  void announce(const notify::StaffNotice& n, const std::string& what);

  std::shared_ptr<db::Pool> pool_;
  StockControlRepository repo_;
  Repository stock_;
};

}  // namespace tovrel::inventory
