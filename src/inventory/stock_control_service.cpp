/*
 * Applies the rules for requisitions, adjustment tickets and replenishment suggestions on top of
 * the repository. A requisition goes from PENDING to APPROVED or REJECTED, and from APPROVED to
 * FULFILLED; a ticket goes from PENDING to APPLIED or REJECTED. Each of these steps locks the
 * document's row and checks its status inside one transaction, so that it happens once. Stock
 * moves when a requisition is fulfilled or a ticket approved, with item rows locked before stock
 * rows and batches. A new document is announced to staff after it is stored, and a failed
 * announcement doesn't undo it.
 */
#include "inventory/stock_control_service.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "base/log.h"
#include "base/money.h"
#include "base/random.h"
#include "base/strings.h"
#include "base/validate.h"
#include "inventory/checks.h"
#include "inventory/document_number.h"

namespace tovrel::inventory {

namespace {

// Quantities within this of each other count as equal.
constexpr double kQtyTolerance = 0.0001;

// A quantity that rounds to 0 at 3 places counts as 0.
bool zeroQuantity(double q) { return q > -0.0005 && q < 0.0005; }

// Compares the code without regard to case or outer blanks, so " main " counts. moveLine uses the
// answer to decide whether it may reverse a transfer.
bool isMainLocation(const Location& l) { return toUpper(trim(l.code)) == "MAIN"; }

// A reference to a location or item that does not exist is the caller's input.
[[noreturn]] void rethrowUnknownReference(const std::exception& e) {
  // Must run inside a catch block: the bare throw below passes on the exception being handled,
  // with its type intact, and would end the program if there were none.
  if (db::isForeignKeyViolation(e)) throw invalidInput("unknown location or item");
  throw;
}

// Looks at the constraint's name because another unique violation, such as one on an id, wouldn't
// be cured by a new number and must not be retried.
bool clashesOnRequisitionNumber(const std::exception& e) {
  if (!db::isUniqueViolation(e)) return false;
  const auto* err = dynamic_cast<const Error*>(&e);
  return err && err->constraint().find("requisition_no") != std::string::npos;
}

}  // namespace

void StockControlService::announce(const notify::StaffNotice& n, const std::string& what) {
  if (!notifyStaff) return;
  try {
    notifyStaff(n);
  } catch (const std::exception& e) {
    // The document stands; a message that could not be handed over is only logged.
    log::line("[inventory] " + what + " not announced: " + e.what());
  }
}

// ---- requisitions ----

InternalRequisition StockControlService::CreateRequisition(CreateRequisitionRequest in) {
  if (in.requested_by == 0) throw invalidInput("requested_by is required");
  in.from_location_id = trim(in.from_location_id);
  in.to_location_id = trim(in.to_location_id);
  if (in.from_location_id == in.to_location_id) throw invalidInput("from and to locations must be different");
  if (in.lines.empty()) throw invalidInput("at least one line is required");
  for (auto& l : in.lines) {
    // Written as a negation so that NaN, for which the comparison is false, is refused too.
    if (!(l.requested_qty > 0)) throw invalidInput("requested quantity must be positive");
    l.requested_qty = checkQuantity(roundQty(l.requested_qty), "requested_qty");
    // Rounding can turn a small positive quantity such as 0.0004 into 0, so the sign is checked
    // again.
    if (l.requested_qty <= 0) throw invalidInput("requested quantity must be positive");
    l.item_id = trim(l.item_id);
    requireId(l.item_id, "item_id");
  }
  requireId(in.from_location_id, "from_location_id");
  requireId(in.to_location_id, "to_location_id");

  InternalRequisition q;
  // The ids are made once, outside the retry loop: an attempt that clashes is rolled back whole,
  // so the next can reuse them. Each line needs its own id at the same index.
  q.id = newUuid();
  q.from_location_id = in.from_location_id;
  q.to_location_id = in.to_location_id;
  q.status = "PENDING";
  q.requested_by = in.requested_by;
  q.notes = trim(in.notes);
  std::vector<std::string> lineIds;
  for (size_t i = 0; i < in.lines.size(); ++i) lineIds.push_back(newUuid());

  // A number already taken shows only when the insert fails. Clashes on attempts 1 to 4 draw a new
  // number and start a new transaction; the fifth gives up with a conflict. Any other error leaves
  // at once through rethrowUnknownReference. Both inserts share the transaction, so a requisition
  // is never stored without its lines.
  for (int attempt = 1;; ++attempt) {
    q.requisition_no = documentNumber("REQ-");
    try {
      pool_->transaction([&](db::Tx& tx) {
        repo_.insertRequisition(tx.conn(), q);
        repo_.insertRequisitionLines(tx.conn(), q.id, lineIds, in.lines);
      });
      break;
    } catch (const std::exception& e) {
      if (clashesOnRequisitionNumber(e)) {
        if (attempt < 5) continue;
        throw conflict("requisition number conflict");
      }
      rethrowUnknownReference(e);
    }
  }

  // Read back after the commit to get what the database added: created_at, the items of the lines
  // and both locations.
  InternalRequisition out = GetRequisition(q.id);
  notify::StaffNotice n;
  n.permission = kApproveRequisitions;
  n.subject = "New Requisition: " + out.requisition_no;
  n.html = newRequisitionEmail ? newRequisitionEmail(hotelName, out.requisition_no, out.lines.size()) : "";
  n.sms = fmt::format("[{}] New requisition {} requires your review. Please log in to the dashboard.", hotelName,
                      out.requisition_no);
  announce(n, "new requisition " + out.requisition_no);
  return out;
}

std::vector<InternalRequisition> StockControlService::ListRequisitions(RequisitionFilter f) {
  if (f.offset < 0) throw invalidInput("invalid pagination");
  if (f.limit <= 0) f.limit = 100;
  f.limit = std::min(f.limit, 500);
  f.status = toUpper(trim(f.status));
  f.location_id = trim(f.location_id);
  if (!f.location_id.empty()) requireId(f.location_id, "location_id");
  auto c = pool_->acquire();
  return repo_.listRequisitions(*c, f);
}

// Takes its own connection and no lock, so it sees committed data only. The methods that change a
// requisition call it after their transaction, not inside it.
InternalRequisition StockControlService::GetRequisition(const std::string& id) {
  auto c = pool_->acquire();
  auto q = repo_.requisition(*c, id, false);
  if (!q) throw notFound("requisition not found");
  return *q;
}

InternalRequisition StockControlService::ApproveRequisition(const std::string& id, uint64_t approver) {
  if (approver == 0) throw invalidInput("approver_id is required");
  pool_->transaction([&](db::Tx& tx) {
    // The row is locked before its status is read. Of two approvals at the same time the second
    // waits, then finds APPROVED and is refused.
    auto q = withContext("load requisition for approve", [&] { return repo_.requisition(tx.conn(), id, true); });
    if (!q) throw notFound("requisition not found");
    if (q->status != "PENDING") throw invalidInput("requisition cannot be approved from status " + q->status);
    repo_.approveRequisition(tx.conn(), id, approver);
  });
  return GetRequisition(id);
}

InternalRequisition StockControlService::RejectRequisition(const std::string& id) {
  pool_->transaction([&](db::Tx& tx) {
    auto q = withContext("load requisition for reject", [&] { return repo_.requisition(tx.conn(), id, true); });
    if (!q) throw notFound("requisition not found");
    if (q->status != "PENDING") throw invalidInput("requisition cannot be rejected from status " + q->status);
    repo_.rejectRequisition(tx.conn(), id);
  });
  return GetRequisition(id);
}

// One call closes the requisition. Lines not listed are left as they are, and since the status is
// then FULFILLED a second call is refused. Every listed line moves in the same transaction, so one
// that fails undoes those before it.
InternalRequisition StockControlService::FulfilRequisition(const std::string& id, FulfilRequisitionRequest in) {
  if (in.fulfilled_by == 0) throw invalidInput("fulfiller_id is required");
  if (in.lines.empty()) throw invalidInput("at least one line is required");
  std::set<std::string> seen;
  for (auto& l : in.lines) {
    if (!(l.fulfilled_qty > 0)) throw invalidInput("fulfilled_qty must be positive");
    l.fulfilled_qty = checkQuantity(roundQty(l.fulfilled_qty), "fulfilled_qty");
    l.line_id = trim(l.line_id);
    // Listed twice, a line would move its stock twice and record it once.
    if (!seen.insert(l.line_id).second) throw invalidInput("line listed more than once");
  }

  pool_->transaction([&](db::Tx& tx) {
    db::Conn& c = tx.conn();
    auto q = withContext("load requisition for fulfil", [&] { return repo_.requisition(c, id, true); });
    if (!q) throw notFound("requisition not found");
    if (q->status != "APPROVED") throw invalidInput("requisition cannot be fulfilled from status " + q->status);

    // Every item row first, in id order, before any stock row or batch: the
    // order every stock change of the inventory takes.
    std::vector<std::string> itemIds;
    for (const auto& l : in.lines)
      for (const auto& line : q->lines)
        if (line.id == l.line_id) itemIds.push_back(line.item_id);
    std::sort(itemIds.begin(), itemIds.end());
    // Two lines for one item need its lock only once; unique drops only neighbours, so it relies
    // on the sort.
    itemIds.erase(std::unique(itemIds.begin(), itemIds.end()), itemIds.end());
    std::map<std::string, Item> items;
    for (const auto& itemId : itemIds) {
      auto locked = withContext("load item for orphan stock check", [&] { return stock_.lockItem(c, itemId, false); });
      if (!locked) throw notFound("inventory item not found");
      items.emplace(itemId, locked->item);
    }

    for (const auto& l : in.lines) {
      auto line = std::find_if(q->lines.begin(), q->lines.end(), [&](const auto& x) { return x.id == l.line_id; });
      if (line == q->lines.end()) throw invalidInput("line not found in requisition");
      if (l.fulfilled_qty <= 0) throw invalidInput("fulfilled quantity must be positive");
      // The tolerance only absorbs floating-point noise: against a requested 5, a fulfilled 5
      // passes and 5.001 is refused.
      if (l.fulfilled_qty > line->requested_qty + kQtyTolerance)
        throw invalidInput("fulfilled quantity exceeds requested quantity");
      moveLine(c, *q, *line, items.at(line->item_id), l.fulfilled_qty, in.fulfilled_by);
    }
    repo_.finishRequisition(c, id, in.fulfilled_by);
  });
  return GetRequisition(id);
}

// Moves qty of one line and records it. The caller must hold the locks on the requisition and the
// item row. It first settles on a source row that covers qty, then deducts, adds, moves the
// batches, writes both movements and sets the line's fulfilled quantity. The item's total isn't
// touched, since the goods only change place.
void StockControlService::moveLine(db::Conn& c, const InternalRequisition& q, const RequisitionLine& line,
                                   const Item& item, double qty, uint64_t user) {
  const bool towardsMain = isMainLocation(*q.to_location);
  const Location* source = &*q.from_location;
  const Location* destination = &*q.to_location;
  auto shortOf = [] { return insufficientStock("the source location's stock cannot cover the transfer"); };
  // Towards the main store, goods the department lacks come from the main
  // store to the department instead.
  auto swapToMain = [&] {
    auto row = withContext("load fallback stock when source insufficient",
                           [&] { return stock_.lockStockRow(c, item.id, q.to_location->id, user, false); });
    // The roles are exchanged only after this check, so a shortage throws before source and
    // destination change. With qty 5, a row holding 4.99995 still passes.
    if (!row || row->current_stock + kQtyTolerance < qty) throw shortOf();
    source = &*q.to_location;
    destination = &*q.from_location;
    return *row;
  };

  auto sourceRow =
      withContext("load from-location stock", [&] { return stock_.lockStockRow(c, item.id, source->id, user, false); });
  if (!sourceRow) {
    if (!towardsMain) {
      // Stock the item holds but no location does is placed at the source first.
      const double unplaced = repo_.unplacedStock(c, item.id);
      // Example: 8 unplaced and qty 5. All 8 go onto a new row at the source, 5 leave again and 3
      // stay there.
      if (unplaced + kQtyTolerance < qty) throw shortOf();
      sourceRow = withContext("create location stock for orphan sync",
                              [&] { return stock_.lockStockRow(c, item.id, source->id, user, true); });
      if (!sourceRow || !stock_.addToStockRow(c, sourceRow->id, unplaced, user)) throw shortOf();
      // Keeps the copy in step with the database; the cover check below would otherwise see the
      // amount from before the placing.
      sourceRow->current_stock += unplaced;
    } else {
      sourceRow = swapToMain();
    }
  }
  // Outside transfers to the main store a short row ends the matter here; unplaced stock is used
  // only where the source had no row. A source that is already the main store can't be swapped
  // again.
  if (qty > sourceRow->current_stock + kQtyTolerance) {
    if (!towardsMain || source == &*q.to_location) throw shortOf();
    sourceRow = swapToMain();
  }

  if (!withContext("deduct from-location stock", [&] { return stock_.addToStockRow(c, sourceRow->id, -qty, user); }))
    throw shortOf();
  // The source row is locked before the destination one. Two opposite fulfilments of an item can't
  // block each other here, because each must first hold the item row.
  auto destRow = withContext("load to-location stock",
                             [&] { return stock_.lockStockRow(c, item.id, destination->id, user, true); });
  if (!destRow) throw Error("add to-location stock: the stock row was not created");
  withContext("add to-location stock", [&] { stock_.addToStockRow(c, destRow->id, qty, user); });
  withContext("transfer batches", [&] { stock_.transferBatches(c, qty, item.id, source->id, destination->id); });

  // The item row is locked, and a transfer never changes its average cost.
  const double cost = item.moving_average_cost;
  // The two movements mirror each other: for qty 5 they record -5 at the source and +5 at the
  // destination, with the same cost and reference, so together they leave the item's total as it
  // was.
  StockMovement out{.item_id = item.id,
                    .location_id = source->id,
                    .quantity_change = -qty,
                    .unit_cost = cost,
                    .movement_type = "TRANSFER_OUT",
                    .reference_id = q.id,
                    .remarks = "transfer to " + destination->code,
                    .logged_by = user};
  withContext("create transfer-out movement", [&] { stock_.insertMovement(c, out); });
  StockMovement in = out;
  in.location_id = destination->id;
  in.quantity_change = qty;
  in.movement_type = "TRANSFER_IN";
  in.remarks = "transfer from " + source->code;
  withContext("create transfer-in movement", [&] { stock_.insertMovement(c, in); });
  repo_.setFulfilledQty(c, line.id, qty);
}

// ---- adjustment tickets ----

StockAdjustmentTicket StockControlService::CreateAdjustmentTicket(CreateAdjustmentTicketRequest in) {
  if (in.requested_by == 0) throw invalidInput("requested_by is required");
  // Tested before rounding: 0.0004 and -0.0004 are both refused. A negative change is allowed and
  // means stock taken away.
  if (zeroQuantity(in.quantity_change)) throw invalidInput("quantity_change cannot be zero");
  in.reason = toUpper(trim(in.reason));
  if (!isAdjustmentReason(in.reason)) throw invalidInput("unsupported adjustment reason");
  in.quantity_change = checkQuantity(roundQty(in.quantity_change), "quantity_change");
  in.reason_note = trim(in.reason_note);
  in.item_id = trim(in.item_id);
  requireId(in.item_id, "item_id");
  requireOptionalId(in.location_id, "location_id");

  StockAdjustmentTicket t;
  try {
    auto c = pool_->acquire();
    t = repo_.insertTicket(*c, in);
  } catch (const std::exception& e) {
    rethrowUnknownReference(e);
  }
  notify::StaffNotice n;
  n.permission = kApproveStock;
  n.subject = "Stock Adjustment Pending Approval";
  n.html = newAdjustmentEmail ? newAdjustmentEmail(hotelName, t.item_id, t.reason, t.quantity_change) : "";
  n.sms = fmt::format("[{}] Stock adjustment pending approval. Reason: {}. Please log in to review.", hotelName,
                      t.reason);
  announce(n, "adjustment ticket " + t.id);
  return t;
}

std::vector<StockAdjustmentTicket> StockControlService::ListAdjustmentTickets(AdjustmentTicketFilter f) {
  if (f.offset < 0) throw invalidInput("invalid pagination");
  f.status = toUpper(trim(f.status));
  if (!f.status.empty() && !isAdjustmentStatus(f.status)) throw invalidInput("unsupported adjustment status");
  f.location_id = trim(f.location_id);
  if (!f.location_id.empty()) requireId(f.location_id, "location_id");
  if (f.limit <= 0) f.limit = 100;
  f.limit = std::min(f.limit, 500);
  auto c = pool_->acquire();
  return repo_.listTickets(*c, f);
}

StockAdjustmentTicket StockControlService::ReviewAdjustmentTicket(const std::string& id,
                                                                  ReviewAdjustmentTicketRequest in) {
  if (in.reviewer == 0) throw invalidInput("reviewer id is required");
  if (!isUuid(id)) throw invalidInput("invalid uuid");
  in.approval_comment = trim(in.approval_comment);

  return pool_->transaction([&](db::Tx& tx) {
    db::Conn& c = tx.conn();
    auto t = repo_.lockTicket(c, id);
    if (!t) throw notFound("adjustment ticket not found");
    if (t->status != "PENDING") throw invalidInput("adjustment ticket already processed");
    if (!in.approve) return repo_.finishTicket(c, id, "REJECTED", in.reviewer, in.approval_comment);

    // q is passed to lockItem, whose answer in covers tells whether the item's total can take the
    // change. It is checked further down, after the location, so that a location shortage is
    // reported as such.
    const double q = t->quantity_change;
    // The item row first, then its stock row, then its batches.
    auto item = withContext("load item for approved adjustment", [&] { return stock_.lockItem(c, t->item_id, false, q); });
    if (!item) throw notFound("inventory item not found");
    if (t->location_id) {
      // Only an increase may create the missing stock row; for a decrease a missing row means
      // there is nothing to take.
      auto row = withContext(q > 0 ? "create location stock for approval" : "load location stock for approval",
                             [&] { return stock_.lockStockRow(c, t->item_id, *t->location_id, in.reviewer, q > 0); });
      if (!row) throw insufficientStock("the location holds none of the item");
      if (!withContext("apply approved location stock change",
                       [&] { return stock_.addToStockRow(c, row->id, q, in.reviewer); }))
        throw insufficientStock("the location's stock cannot cover the change");
    } else if (q < 0 && !stock_.unplacedCovers(c, t->item_id, q)) {
      // Without a location a ticket may take only what no location holds.
      throw insufficientStock("the item's unplaced stock cannot cover the change");
    }
    // Throwing here also undoes the location change made above, as both are in one transaction.
    if (!item->covers) throw insufficientStock("the item's stock cannot cover the change");
    withContext("apply approved item stock change", [&] { stock_.addToItemStock(c, t->item_id, q, 0); });
    // consumeFromBatches takes a positive amount: a change of -3 draws 3. An increase, or a ticket
    // without a location, skips this step.
    if (q < 0 && t->location_id) {
      try {
        stock_.consumeFromBatches(c, -q, t->item_id, *t->location_id);
      } catch (const std::exception& e) {
        // Batches that hold less than the books are drawn as far as they go.
        const auto* err = dynamic_cast<const Error*>(&e);
        if (!err || err->kind() != ErrorKind::InsufficientStock) throw wrap("consume batches for adjustment", e);
      }
    }
    StockMovement m{.item_id = t->item_id,
                    .location_id = t->location_id,
                    .quantity_change = q,
                    .unit_cost = item->item.moving_average_cost,
                    .movement_type = movementTypeOfReason(t->reason),
                    .reference_id = t->id,
                    .remarks = t->reason_note,
                    .logged_by = in.reviewer};
    withContext("create movement for approved adjustment", [&] { stock_.insertMovement(c, m); });
    // Comes last, so that APPLIED is written only after the stock change and its movement have
    // gone through.
    return repo_.finishTicket(c, id, "APPLIED", in.reviewer, in.approval_comment);
  });
}

// ---- replenishment ----

std::vector<ReplenishmentSuggestion> StockControlService::ListReplenishmentSuggestions(const std::string& locationId,
                                                                                      int limit) {
  std::string location = trim(locationId);
  if (!location.empty() && !isUuid(location)) throw invalidInput("invalid uuid");
  if (limit <= 0) limit = 100;
  // A limit of 0 or below has become 100 by now, and 2000 is cut to 500.
  limit = std::min(limit, 500);
  auto c = pool_->acquire();
  return repo_.suggestions(*c, location, limit);
}

}  // namespace tovrel::inventory
