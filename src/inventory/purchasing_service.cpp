/*
 * Checks and normalises requests about suppliers and purchase orders, runs the repository calls on
 * a pooled connection or in one transaction, and turns database errors into input, conflict and
 * not-found errors. An order starts as REQUESTED, is decided once to APPROVED or REJECTED, and an
 * approved one is received in one or more steps until it is RECEIVED. Deciding and receiving lock
 * the order row before testing its status, so they do not act on a stale one. A receipt books
 * lines, stock, batches, movements and the bill in a single transaction; refreshes and notices
 * follow once it is over.
 */
#include "inventory/purchasing_service.h"

#include <fmt/format.h>

#include <map>
#include <regex>

#include "base/error.h"
#include "base/log.h"
#include "base/random.h"
#include "base/strings.h"
#include "base/validate.h"
#include "inventory/checks.h"
#include "inventory/document_number.h"

namespace tovrel::inventory {

namespace {

constexpr int kOrderNumberAttempts = 5;

// An RFC 3339 date-time, or a date or date-time without a zone (the hotel's).
bool looksLikeTime(const std::string& s) {
  // Checks the shape only, over the whole text: 2025-03-01, 2025-03-01T10:00 and 2025-03-01
  // 10:00:00+0530 pass, and so does 2025-13-45, which is refused later when the database converts
  // it. Static, so the pattern is compiled once.
  static const std::regex form(
      R"(\d{4}-\d{2}-\d{2}([Tt ]\d{2}:\d{2}(:\d{2}(\.\d{1,9})?)?([Zz]|[+-]\d{2}(:?\d{2})?)?)?)");
  return std::regex_match(s, form);
}

// A given date-time, trimmed; blank is absent.
void checkTime(std::optional<std::string>& v, const std::string& field) {
  if (!v) return;
  v = trim(*v);
  if (v->empty()) {
    v.reset();
    return;
  }
  if (!looksLikeTime(*v)) throw invalidInput(field + " must be an RFC 3339 date-time");
}

// A value the database could not read as what it stands for (SQLSTATE class 22).
bool isBadValue(const std::exception& e) {
  const auto* d = dynamic_cast<const db::DbError*>(&e);
  // rfind with position 0 is a prefix test; 22007 and 22008, PostgreSQL's codes for malformed and
  // out-of-range dates, both match.
  return d && d->sqlstate().rfind("22", 0) == 0;
}

// Turns the dates of fields into instants on c; an impossible date is the caller's input.
void placeTimes(PurchasingRepository& repo, db::Conn& c, const std::string& zone,
                const std::vector<std::optional<std::string>*>& fields) {
  // Pointers let the dates of many lines go through a single query and be written back in place;
  // when it fails, none is changed. PostgreSQL refuses further statements in a transaction after
  // an error, so the exception has to leave the transaction body rather than be handled inside it.
  std::vector<std::optional<std::string>> texts;
  for (auto* f : fields) texts.push_back(*f);
  std::vector<std::optional<std::string>> out;
  try {
    out = repo.instants(c, texts, zone);
  } catch (const std::exception& e) {
    if (isBadValue(e)) throw invalidInput("a date of the lines is not a valid date-time");
    throw;
  }
  for (size_t i = 0; i < fields.size(); ++i) *fields[i] = out[i];
}

// An absent member stays absent and a blank one becomes an empty text, a difference that matters
// on update: the first keeps the stored value, the second clears it.
void trimFields(SupplierFields& in) {
  for (auto* f : {&in.name, &in.contact_name, &in.contact_email, &in.contact_phone, &in.address})
    if (*f) *f = trim(**f);
}

}  // namespace

// ---- suppliers ----

std::vector<Supplier> PurchasingService::ListSuppliers(bool includeInactive) {
  auto c = pool_->acquire();
  return repo_.listSuppliers(*c, includeInactive);
}

Supplier PurchasingService::CreateSupplier(SupplierFields in) {
  trimFields(in);
  if (!in.name || in.name->empty()) throw invalidInput("supplier name is required");
  try {
    auto c = pool_->acquire();
    return repo_.insertSupplier(*c, in);
  } catch (const std::exception& e) {
    if (db::isUniqueViolation(e)) throw conflict("supplier already exists");
    throw;
  }
}

Supplier PurchasingService::UpdateSupplier(const std::string& id, SupplierFields in) {
  requireId(id, "uuid");
  trimFields(in);
  if (in.name && in.name->empty()) throw invalidInput("supplier name cannot be empty");
  try {
    return pool_->transaction([&](db::Tx& tx) {
      // Locking first tells an unknown id apart and guarantees updateSupplier the row it expects.
      auto s = repo_.lockSupplier(tx.conn(), id);
      if (!s) throw notFound("supplier not found");
      // A request that names nothing gets the row as it is, with updated_at left alone.
      if (!in.name && !in.contact_name && !in.contact_email && !in.contact_phone && !in.address) return *s;
      return repo_.updateSupplier(tx.conn(), id, in);
    });
  } catch (const std::exception& e) {
    if (db::isUniqueViolation(e)) throw conflict("supplier already exists");
    throw;
  }
}

void PurchasingService::DeleteSupplier(const std::string& id) {
  requireId(id, "uuid");
  auto c = pool_->acquire();
  if (!repo_.deactivateSupplier(*c, id)) throw notFound("supplier not found");
}

// ---- purchase orders ----

PurchaseOrder PurchasingService::CreatePurchaseOrder(CreatePurchaseOrderRequest in) {
  if (in.requested_by == 0) throw invalidInput("requested_by is required");
  in.order_number = toUpper(trim(in.order_number));
  // Noted before the loop fills in a number, because afterwards a generated number looks the same
  // as a given one.
  const bool generated = in.order_number.empty();
  if (in.lines.empty()) throw invalidInput("at least one order line is required");
  in.supplier_id = trim(in.supplier_id);
  in.destination_id = trim(in.destination_id);
  requireId(in.supplier_id, "supplier_id");
  requireId(in.destination_id, "destination_id");
  for (size_t i = 0; i < in.lines.size(); ++i) {
    auto& l = in.lines[i];
    const std::string at = "lines[" + std::to_string(i) + "].";
    // Written as a negation so that NaN is refused too: it compares false with 0 either way and
    // would slip past a test for <= 0.
    if (!(l.ordered_qty > 0)) throw invalidInput("ordered quantity must be positive");
    l.item_id = trim(l.item_id);
    requireId(l.item_id, (at + "item_id").c_str());
    checkQuantity(l.ordered_qty, at + "ordered_qty");
    checkNumeric(l.unit_cost, 12, 4, at + "unit_cost");
    checkQuantity(l.pkg_qty, at + "pkg_qty");
    checkQuantity(l.pkg_size, at + "pkg_size");
    checkNumeric(l.pkg_unit_cost, 12, 4, at + "pkg_unit_cost");
    l.batch_no = trim(l.batch_no);
    checkTime(l.expiry_date, at + "expiry_date");
    checkTime(l.manufacture_date, at + "manufacture_date");
  }
  in.notes = trim(in.notes);

  std::string id;
  for (int attempt = 1;; ++attempt) {
    // A number already taken shows only as a unique violation at the insert, so a generated one is
    // drawn anew on each attempt, five at most. A number the caller gave is tried once and
    // reported as a conflict.
    if (generated) in.order_number = documentNumber("PO-");
    id = newUuid();
    std::vector<std::string> lineIds;
    for (size_t i = 0; i < in.lines.size(); ++i) lineIds.push_back(newUuid());
    try {
      // Each attempt needs a transaction of its own, since one that has met an error cannot go on.
      // It also takes the order row back when the lines fail.
      pool_->transaction([&](db::Tx& tx) {
        std::vector<std::optional<std::string>*> times;
        for (auto& l : in.lines) {
          times.push_back(&l.expiry_date);
          times.push_back(&l.manufacture_date);
        }
        placeTimes(repo_, tx.conn(), zone_, times);
        repo_.insertOrder(tx.conn(), id, in, lineIds);
      });
      break;
    } catch (const std::exception& e) {
      if (db::violates(e, kOrderNumberUnique)) {
        if (generated && attempt < kOrderNumberAttempts) continue;
        throw conflict("purchase order number already exists");
      }
      // Unknown references are the caller's input, named by their field.
      if (db::violates(e, kOrderSupplierKey)) throw invalidInput("supplier_id names no supplier");
      if (db::violates(e, kOrderDestinationKey)) throw invalidInput("destination_id names no location");
      if (db::violates(e, kLineItemKey)) throw invalidInput("item_id of a line names no item");
      if (db::isUniqueViolation(e)) throw wrap("create purchase order unique conflict", e);
      throw;
    }
  }
  // Read back after the transaction, so the caller gets the figures as stored and rounded, and
  // staff hear only of an order that exists.
  PurchaseOrder o = GetPurchaseOrder(id);
  announce(o);
  return o;
}

void PurchasingService::announce(const PurchaseOrder& o) {
  if (!notifyStaff) return;
  try {
    notify::StaffNotice n;
    n.permission = kApprovePurchaseOrders;
    n.subject = "New Purchase Order: " + o.order_number;
    n.html = newPurchaseOrderEmail ? newPurchaseOrderEmail(hotelName, o.order_number, o.lines.size()) : "";
    n.sms = fmt::format("[{}] New PO {} requires your approval. Please log in to the dashboard to review.", hotelName,
                        o.order_number);
    notifyStaff(n);
  } catch (const std::exception& e) {
    // The order stands; a message that could not be handed over is only logged.
    log::line("[inventory] new purchase order " + o.order_number + " not announced: " + e.what());
  }
}

std::vector<PurchaseOrder> PurchasingService::ListPurchaseOrders(PurchaseOrderFilter f) {
  if (f.offset < 0) throw invalidInput("invalid pagination");
  // A limit of 0 or less means the default of 100, and 1000 is cut to 500; only a negative offset
  // is an error.
  if (f.limit <= 0) f.limit = 100;
  f.limit = std::min(f.limit, 500);
  f.status = toUpper(trim(f.status));
  f.location_id = trim(f.location_id);
  if (!f.location_id.empty()) requireId(f.location_id, "location_id");
  f.supplier_id = trim(f.supplier_id);
  if (!f.supplier_id.empty()) requireId(f.supplier_id, "supplier_id");
  f.search = toLower(trim(f.search));
  auto c = pool_->acquire();
  return repo_.listOrders(*c, f);
}

PurchaseOrder PurchasingService::GetPurchaseOrder(const std::string& id) {
  // An unreadable id fails like any other failure of this route.
  if (!isUuid(id)) throw Error("get purchase order by id: invalid uuid " + quote(id));
  auto c = pool_->acquire();
  auto o = withContext("get purchase order by id", [&] { return repo_.order(*c, id); });
  if (!o) throw notFound("purchase order not found");
  return *o;
}

// User 0 stands for nobody and is refused before the database is touched.
PurchaseOrder PurchasingService::ApprovePurchaseOrder(const std::string& id, uint64_t user) {
  if (user == 0) throw invalidInput("approved_by is required");
  return decide(id, user, true);
}

PurchaseOrder PurchasingService::RejectPurchaseOrder(const std::string& id, uint64_t user) {
  if (user == 0) throw invalidInput("rejected_by is required");
  return decide(id, user, false);
}

PurchaseOrder PurchasingService::decide(const std::string& id, uint64_t user, bool approve) {
  requireId(id, "uuid");
  const char* verb = approve ? "approved" : "rejected";
  return pool_->transaction([&](db::Tx& tx) {
    // The lock makes two decisions on one order take turns: the second waits, reads the status the
    // first one wrote and is refused below.
    auto o = withContext(approve ? "load purchase order for approve" : "load purchase order for reject",
                         [&] { return repo_.order(tx.conn(), id, true); });
    if (!o) throw notFound("purchase order not found");
    if (o->status != "REQUESTED")
      throw invalidInput(fmt::format("purchase order cannot be {} from status {}", verb, o->status));
    repo_.decide(tx.conn(), id, approve ? "APPROVED" : "REJECTED", user);
    // Read again on the same connection, which sees the update before it is committed.
    return *repo_.order(tx.conn(), id);
  });
}

PurchaseOrder PurchasingService::ReceivePurchaseOrder(const std::string& id, ReceivePurchaseOrderRequest in) {
  if (in.received_by == 0) throw invalidInput("received_by is required");
  if (in.lines.empty()) throw invalidInput("at least one receive line is required");
  for (size_t i = 0; i < in.lines.size(); ++i) {
    auto& l = in.lines[i];
    const std::string at = "lines[" + std::to_string(i) + "].";
    if (!(l.received_qty > 0)) throw invalidInput("received_qty must be positive");
    checkQuantity(l.received_qty, at + "received_qty");
    // A cost of 0 means none given: receiveOnLine then keeps the cost on the order line, so a
    // negative one has the same effect.
    if (l.unit_cost < 0) l.unit_cost = 0;
    checkNumeric(l.unit_cost, 12, 4, at + "unit_cost");
    l.batch_no = trim(l.batch_no);
    l.received_note = trim(l.received_note);
    l.line_id = trim(l.line_id);
    checkTime(l.expiry_date, at + "expiry_date");
    checkTime(l.manufacture_date, at + "manufacture_date");
  }
  requireId(id, "uuid");

  bool billOpened = false;
  PurchaseOrder out = pool_->transaction([&](db::Tx& tx) {
    db::Conn& c = tx.conn();
    // Cleared inside the body as well, so the flag speaks only of the run that set it.
    billOpened = false;
    auto o = withContext("load purchase order for receiving", [&] { return repo_.order(c, id, true); });
    if (!o) throw notFound("purchase order not found");
    if (o->status != "APPROVED" && o->status != "PARTIAL_RECEIVED")
      throw invalidInput(fmt::format("purchase order cannot be received from status {}", o->status));

    // Every line named must be the order's; their items are locked first, in
    // id order, so receipts of orders that share items never wait in a circle.
    std::map<std::string, PurchaseOrderLine*> lines;
    // The pointers lead into o->lines, which keeps its size until the transaction body ends.
    for (auto& l : o->lines) lines[l.id] = &l;
    std::vector<ItemNeed> items;
    for (const auto& r : in.lines) {
      auto it = lines.find(r.line_id);
      if (it == lines.end()) throw invalidInput("line not found in purchase order");
      items.push_back({it->second->item_id, 0});
    }
    stock_.lockItems(c, items);
    std::vector<std::optional<std::string>*> times;
    for (auto& r : in.lines) {
      times.push_back(&r.expiry_date);
      times.push_back(&r.manufacture_date);
    }
    placeTimes(repo_, c, zone_, times);

    for (const auto& r : in.lines) {
      PurchaseOrderLine& line = *lines[r.line_id];
      // The request's batch, else the line's, else the next number.
      std::string batch = r.batch_no;
      if (batch.empty()) batch = trim(line.batch_no);
      if (batch.empty()) batch = stock_.nextBatchNumber(c);
      // The line's remaining quantity is checked by the update itself, so a
      // line named twice is held to what the first use left.
      auto got = repo_.receiveOnLine(c, line.id, r.received_qty, r.unit_cost, batch, r.expiry_date,
                                     r.manufacture_date);
      // With 10 ordered and one request naming the line for 6 and again for 5, the first use
      // leaves 4 and the second ends here. The exception rolls the whole receipt back, the first
      // use included.
      if (!got) throw invalidInput("received quantity exceeds remaining quantity");
      // Remembered on the loaded line, so a later request line for the same order line without a
      // batch number takes this one instead of drawing another.
      line.batch_no = batch;
      withContext("apply inbound stock", [&] {
        // Stock, batch and movement take the item and unit cost from got, the line as updated, so
        // they agree when the request named no cost.
        stock_.applyInboundStock(c, in.received_by, r.received_qty, got->unit_cost, got->item_id, o->destination_id);
      });
      repo_.setLastSupplier(c, got->item_id, o->supplier_id);
      repo_.insertReceivedBatch(c, *o, *got, batch, r.received_qty, r.received_note);
      withContext("create purchase stock movement", [&] {
        stock_.insertMovement(c, StockMovement{.item_id = got->item_id,
                                               .location_id = o->destination_id,
                                               .quantity_change = r.received_qty,
                                               .unit_cost = got->unit_cost,
                                               .movement_type = "PURCHASE",
                                               .reference_id = o->id,
                                               .remarks = "purchase order receiving",
                                               .logged_by = in.received_by});
      });
    }
    // Comes after the loop because the status is worked out from the received quantities. A
    // further receipt of a partly received order keeps the GRN number it already has.
    const std::string grn = repo_.finishReceipt(c, id, o->grn_number.value_or(documentNumber("GRN-")));
    // Runs on the same connection, so the bill and the receipt stand or fall together. Without ap_
    // no bill is opened and the receipt goes through all the same.
    billOpened = ap_ && ap_->openReceiptBill(c, *o, grn, in.payment_type, in.received_by);
    return *repo_.order(c, id);
  });
  // Outside the transaction, so that whoever reloads now finds the receipt committed and a receipt
  // that failed triggers nothing.
  if (refreshCashbook) refreshCashbook();
  // billOpened can be true only when ap_ is set, so the pointer needs no second test.
  if (billOpened) ap_->notifyChanged();
  return out;
}

}  // namespace tovrel::inventory
