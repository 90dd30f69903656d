// The tables of the stores' controls: internal_requisitions with
// requisition_lines, stock_adjustment_tickets, and the read behind replenishment
// suggestions. Every function runs on the connection it is given, so the
// service decides what shares a transaction; stock itself changes only through
// the inventory Repository and its lock order. Stateless.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db/db.h"
#include "inventory/stock_control_types.h"

namespace tovrel::inventory {

class StockControlRepository {
 public:
  // ---- requisitions ----
  // Inserts the requisition (its id and number as given) without its lines.
  void insertRequisition(db::Conn& c, const InternalRequisition& r);
  // One line per input with the ids given, in the order given (their
  // created_at keeps that order).
  void insertRequisitionLines(db::Conn& c, const std::string& requisitionId, const std::vector<std::string>& lineIds,
                              const std::vector<RequisitionLineInput>& lines);
  // Newest first, with lines, their items and both locations. The filter is final.
  std::vector<InternalRequisition> listRequisitions(db::Conn& c, const RequisitionFilter& f);
  // The requisition with lines, items and both locations; lock takes its row FOR UPDATE.
  std::optional<InternalRequisition> requisition(db::Conn& c, const std::string& id, bool lock);
  void approveRequisition(db::Conn& c, const std::string& id, uint64_t user);
  void rejectRequisition(db::Conn& c, const std::string& id);
  void finishRequisition(db::Conn& c, const std::string& id, uint64_t user);
  void setFulfilledQty(db::Conn& c, const std::string& lineId, double quantity);
  // The item's stock that no location row holds, rounded to 3 places, 0 when negative.
  double unplacedStock(db::Conn& c, const std::string& itemId);

  // ---- adjustment tickets ----
  StockAdjustmentTicket insertTicket(db::Conn& c, const CreateAdjustmentTicketRequest& in);
  // Newest first, with the names of the requester, the reviewer and the item.
  std::vector<StockAdjustmentTicket> listTickets(db::Conn& c, const AdjustmentTicketFilter& f);
  std::optional<StockAdjustmentTicket> lockTicket(db::Conn& c, const std::string& id);
  // Writes the review: status, reviewer, the transaction's time and comment
  // (applied_at too, the same time, when APPLIED).
  StockAdjustmentTicket finishTicket(db::Conn& c, const std::string& id, const std::string& status, uint64_t reviewer,
                                     const std::string& comment);

  // ---- replenishment ----
  // Active items at active locations at or below GREATEST(par, reorder), by
  // location code then item name; locationId empty for every location.
  std::vector<ReplenishmentSuggestion> suggestions(db::Conn& c, const std::string& locationId, int limit);
};

}  // namespace tovrel::inventory
