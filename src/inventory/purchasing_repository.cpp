/*
 * Reads and writes suppliers, purchase orders and order lines with parameterised PostgreSQL
 * statements, and does the table work of receiving goods. Statements with a {} get their column
 * list once, on first use, and the row readers find the columns by name, so list and reader change
 * together. An order is read in two steps: its row with the supplier, then the lines of the orders
 * at hand in one query. An operation may span several statements but opens no transaction here, so
 * the caller supplies one. In a receipt, what receiveOnLine returns feeds insertReceivedBatch, and
 * finishReceipt comes last.
 */
#include "inventory/purchasing_repository.h"

#include <fmt/format.h>

#include <map>

#include "base/error.h"
#include "inventory/repository.h"

namespace tovrel::inventory {

namespace {

// ---- suppliers ----
constexpr const char* kSupplierColumns =
    "s.id::text AS s_id, s.name AS s_name, COALESCE(s.contact_name, '') AS s_contact_name, "
    "COALESCE(s.contact_email, '') AS s_contact_email, COALESCE(s.contact_phone, '') AS s_contact_phone, "
    "COALESCE(s.address, '') AS s_address, s.is_active AS s_is_active, s.created_at AS s_created_at, "
    "s.updated_at AS s_updated_at";
constexpr const char* kInsertSupplier =
    "INSERT INTO suppliers AS s (name, contact_name, contact_email, contact_phone, address) "
    "VALUES ($1, $2, $3, $4, $5) RETURNING {}";
constexpr const char* kListSuppliers =
    "SELECT {} FROM suppliers s WHERE $1::boolean OR s.is_active ORDER BY s.name";
constexpr const char* kSupplier = "SELECT {} FROM suppliers s WHERE s.id = $1::uuid";
constexpr const char* kLockSupplier = "SELECT {} FROM suppliers s WHERE s.id = $1::uuid FOR UPDATE";
// COALESCE makes an absent (NULL) parameter keep the stored value, while an empty text is not NULL
// and overwrites it. So '' clears a phone number, and no parameter sets a column back to NULL.
constexpr const char* kUpdateSupplier =
    "UPDATE suppliers s SET name = COALESCE($2, s.name), contact_name = COALESCE($3, s.contact_name), "
    "contact_email = COALESCE($4, s.contact_email), contact_phone = COALESCE($5, s.contact_phone), "
    "address = COALESCE($6, s.address), updated_at = now() WHERE s.id = $1::uuid RETURNING {}";
constexpr const char* kDeactivateSupplier =
    "UPDATE suppliers SET is_active = false, updated_at = now() WHERE id = $1::uuid";

// ---- orders ----
constexpr const char* kOrderColumns =
    "o.id::text AS id, o.order_number, o.grn_number, o.supplier_invoice, o.supplier_id::text AS supplier_id, "
    "o.destination_id::text AS destination_id, o.status, o.requested_by, o.approved_by, o.rejected_by, "
    "COALESCE(o.notes, '') AS notes, o.requested_at, o.approved_at, o.rejected_at, o.received_at, o.created_at, "
    "o.updated_at";
constexpr const char* kInsertOrder =
    "INSERT INTO purchase_orders (id, order_number, supplier_id, destination_id, status, requested_by, notes, "
    "requested_at) VALUES ($1::uuid, $2, $3::uuid, $4::uuid, 'REQUESTED', $5, $6, now())";
// All the lines of an order in one statement, in the order given.
constexpr const char* kInsertLines =
    "INSERT INTO purchase_order_lines (id, purchase_order_id, item_id, ordered_qty, unit_cost, batch_no, "
    "expiry_date, manufacture_date, pkg_qty, pkg_size, pkg_unit_cost, created_at) "
    "SELECT l.id, $1::uuid, l.item_id, round(l.q, 3), GREATEST(round(l.c, 4), 0), l.b, l.e, l.m, "
    "GREATEST(round(l.pq, 3), 0), GREATEST(round(l.ps, 3), 0), GREATEST(round(l.pc, 4), 0), "
    "now() + l.k * interval '1 microsecond' "
    "FROM unnest($2::uuid[], $3::uuid[], $4::numeric[], $5::numeric[], $6::text[], $7::timestamptz[], "
    "$8::timestamptz[], $9::numeric[], $10::numeric[], $11::numeric[]) WITH ORDINALITY "
    "AS l(id, item_id, q, c, b, e, m, pq, ps, pc, k)";
constexpr const char* kOrder = "SELECT {} FROM purchase_orders o JOIN suppliers s ON s.id = o.supplier_id "
                               "WHERE o.id = $1::uuid";
constexpr const char* kLockOrder = "SELECT 1 FROM purchase_orders WHERE id = $1::uuid FOR UPDATE";
// A line's own columns prefixed "l_", its item's unprefixed.
constexpr const char* kLineColumns =
    "pl.id::text AS l_id, pl.purchase_order_id::text AS l_order_id, pl.item_id::text AS l_item_id, "
    "pl.ordered_qty AS l_ordered_qty, pl.received_qty AS l_received_qty, pl.unit_cost AS l_unit_cost, "
    "pl.expiry_date AS l_expiry_date, COALESCE(pl.batch_no, '') AS l_batch_no, "
    "pl.manufacture_date AS l_manufacture_date, pl.pkg_qty AS l_pkg_qty, pl.pkg_size AS l_pkg_size, "
    "pl.pkg_unit_cost AS l_pkg_unit_cost, pl.created_at AS l_created_at, pl.updated_at AS l_updated_at";
constexpr const char* kLinesOf =
    "SELECT {} FROM purchase_order_lines pl JOIN items i ON i.id = pl.item_id "
    "WHERE pl.purchase_order_id = ANY($1::uuid[]) ORDER BY pl.purchase_order_id, pl.created_at, pl.id";
// The list's filters: an empty value filters nothing; the search is a
// ready LIKE pattern, matched without regard to case. The page is chosen
// first and only its orders are joined to the people named on them: the
// planner cannot size the optional filters, and would otherwise join every
// order in the table before sorting.
constexpr const char* kListOrders =
    "SELECT {}, COALESCE(ru.name, '') AS requested_by_name, au.name AS approved_by_name, "
    "xu.name AS rejected_by_name FROM (SELECT o.* FROM purchase_orders o "
    "JOIN suppliers s ON s.id = o.supplier_id "
    "WHERE ($1 = '' OR o.status = $1) AND ($2 = '' OR o.destination_id = NULLIF($2, '')::uuid) "
    "AND ($3 = '' OR o.supplier_id = NULLIF($3, '')::uuid) AND ($4 = '' OR o.order_number ILIKE $4 "
    "OR o.grn_number ILIKE $4 OR s.name ILIKE $4) ORDER BY o.created_at DESC, o.id DESC LIMIT $5 OFFSET $6) o "
    "JOIN suppliers s ON s.id = o.supplier_id "
    "LEFT JOIN users ru ON ru.id = o.requested_by LEFT JOIN users au ON au.id = o.approved_by "
    "LEFT JOIN users xu ON xu.id = o.rejected_by ORDER BY o.created_at DESC, o.id DESC";
// The oldest bill of each order.
constexpr const char* kLinkedBills =
    "SELECT DISTINCT ON (purchase_order_id) purchase_order_id::text, bill_number, status FROM supplier_bills "
    "WHERE purchase_order_id = ANY($1::uuid[]) ORDER BY purchase_order_id, created_at, id";
constexpr const char* kOrdersByIds =
    "SELECT {} FROM purchase_orders o JOIN suppliers s ON s.id = o.supplier_id WHERE o.id = ANY($1::uuid[])";
// The deciding user is $3 in either case; the status picks the pair of columns that takes it. The
// WHERE clause tests the id alone, so the caller checks the old status first, under the row lock.
constexpr const char* kDecide =
    "UPDATE purchase_orders SET status = $2::text, "
    "approved_by = CASE WHEN $2::text = 'APPROVED' THEN $3 ELSE approved_by END, "
    "approved_at = CASE WHEN $2::text = 'APPROVED' THEN now() ELSE approved_at END, "
    "rejected_by = CASE WHEN $2::text = 'REJECTED' THEN $3 ELSE rejected_by END, "
    "rejected_at = CASE WHEN $2::text = 'REJECTED' THEN now() ELSE rejected_at END, updated_at = now() "
    "WHERE id = $1::uuid";

// ---- receipts ----
constexpr const char* kReceiveOnLine =
    "UPDATE purchase_order_lines SET received_qty = received_qty + round($2::numeric, 3), "
    "unit_cost = CASE WHEN round($3::numeric, 4) > 0 THEN round($3::numeric, 4) ELSE unit_cost END, "
    "batch_no = $4, expiry_date = COALESCE($5::timestamptz, expiry_date), "
    "manufacture_date = COALESCE($6::timestamptz, manufacture_date), updated_at = now() "
    "WHERE id = $1::uuid AND round($2::numeric, 3) <= ordered_qty - received_qty + 0.0001 "
    "RETURNING item_id::text, unit_cost, expiry_date, manufacture_date";
constexpr const char* kSetLastSupplier =
    "UPDATE items SET last_supplier_id = $2::uuid, updated_at = now() WHERE id = $1::uuid";
constexpr const char* kInsertReceivedBatch =
    "INSERT INTO inventory_batches (item_id, location_id, supplier_id, purchase_order_id, batch_no, "
    "quantity_on_hand, unit_cost, received_at, expiry_date, manufacture_date, notes) VALUES ($1::uuid, $2::uuid, "
    "$3::uuid, $4::uuid, $5, round($6::numeric, 3), round($7::numeric, 4), now(), $8::timestamptz, "
    "$9::timestamptz, $10)";
// Compares all lines of the order, so it is right only after the last receiveOnLine of the
// receipt. Ordered 10 and received 9.999 is still partial, as 10 > 9.9991. A GRN number already on
// the order wins over $2.
constexpr const char* kFinishReceipt =
    "UPDATE purchase_orders o SET status = CASE WHEN EXISTS (SELECT 1 FROM purchase_order_lines pl "
    "WHERE pl.purchase_order_id = o.id AND pl.ordered_qty > pl.received_qty + 0.0001) THEN 'PARTIAL_RECEIVED' "
    "ELSE 'RECEIVED' END, received_at = now(), grn_number = COALESCE(o.grn_number, $2), updated_at = now() "
    "WHERE o.id = $1::uuid RETURNING o.grn_number";
// A text without an offset is read as a plain timestamp and placed in zone $3, because a direct
// cast to timestamptz would use the session's time zone. One with an offset takes the direct cast,
// as the timestamp cast would silently drop the offset. With Asia/Kolkata, '2025-03-01' becomes
// 2025-02-28 18:30 UTC. The rows keep the order of the input, which instants relies on.
constexpr const char* kInstants =
    "SELECT CASE WHEN t.z THEN t.v::timestamptz ELSE t.v::timestamp AT TIME ZONE $3 END "
    "FROM unnest($1::text[], $2::boolean[]) WITH ORDINALITY AS t(v, z, k) ORDER BY t.k";

// fmt::runtime is needed because the format is not a compile-time constant. Only column lists are
// put in this way; values travel as $n parameters.
std::string purchasingSql(const char* format, const std::string& columns) {
  return fmt::format(fmt::runtime(format), columns);
}

std::optional<std::string> optionalTime(const db::Row& r, const char* name) {
  if (r.isNull(name)) return std::nullopt;
  return r.time(name);
}

// The s_ prefix lets one row hold an order and its supplier, whose id, created_at and updated_at
// would otherwise clash.
Supplier supplierFrom(const db::Row& r) {
  Supplier s;
  s.id = r.get<std::string>("s_id");
  s.name = r.get<std::string>("s_name");
  s.contact_name = r.get<std::string>("s_contact_name");
  s.contact_email = r.get<std::string>("s_contact_email");
  s.contact_phone = r.get<std::string>("s_contact_phone");
  s.address = r.get<std::string>("s_address");
  s.is_active = r.get<bool>("s_is_active");
  s.created_at = r.time("s_created_at");
  s.updated_at = r.time("s_updated_at");
  return s;
}

// Expects the order's and the supplier's columns in one row. Lines, people's names and the linked
// bill are left for attachOrderLines and listOrders to fill.
PurchaseOrder orderFrom(const db::Row& r) {
  PurchaseOrder o;
  o.id = r.get<std::string>("id");
  o.order_number = r.get<std::string>("order_number");
  o.grn_number = r.opt<std::string>("grn_number");
  o.supplier_invoice = r.opt<std::string>("supplier_invoice");
  o.supplier_id = r.get<std::string>("supplier_id");
  o.destination_id = r.get<std::string>("destination_id");
  o.status = r.get<std::string>("status");
  o.requested_by = r.get<uint64_t>("requested_by");
  o.approved_by = r.opt<uint64_t>("approved_by");
  o.rejected_by = r.opt<uint64_t>("rejected_by");
  o.notes = r.get<std::string>("notes");
  o.requested_at = optionalTime(r, "requested_at");
  o.approved_at = optionalTime(r, "approved_at");
  o.rejected_at = optionalTime(r, "rejected_at");
  o.received_at = optionalTime(r, "received_at");
  o.created_at = r.time("created_at");
  o.updated_at = r.time("updated_at");
  o.supplier = supplierFrom(r);
  return o;
}

PurchaseOrderLine orderLineFrom(const db::Row& r) {
  PurchaseOrderLine l;
  l.id = r.get<std::string>("l_id");
  l.purchase_order_id = r.get<std::string>("l_order_id");
  l.item_id = r.get<std::string>("l_item_id");
  l.ordered_qty = r.get<double>("l_ordered_qty");
  l.received_qty = r.get<double>("l_received_qty");
  l.unit_cost = r.get<double>("l_unit_cost");
  l.expiry_date = optionalTime(r, "l_expiry_date");
  l.batch_no = r.get<std::string>("l_batch_no");
  l.manufacture_date = optionalTime(r, "l_manufacture_date");
  l.pkg_qty = r.get<double>("l_pkg_qty");
  l.pkg_size = r.get<double>("l_pkg_size");
  l.pkg_unit_cost = r.get<double>("l_pkg_unit_cost");
  l.created_at = r.time("l_created_at");
  l.updated_at = r.time("l_updated_at");
  l.item = itemOfRow(r);
  return l;
}

// Fills in the lines, with their items, of the orders (one query for all).
void attachOrderLines(db::Conn& c, std::vector<PurchaseOrder>& orders) {
  if (orders.empty()) return;
  // The map points into the caller's vector, so nothing may be added to orders while it is in use.
  // Keys and l_order_id both come from a uuid cast to text, so their spelling agrees.
  std::vector<std::string> ids;
  std::map<std::string, PurchaseOrder*> byId;
  for (auto& o : orders) {
    ids.push_back(o.id);
    byId[o.id] = &o;
  }
  static const std::string q = purchasingSql(kLinesOf, std::string(kLineColumns) + ", " + itemSelectColumns());
  for (auto row : c.exec(q, db::uuidArray(ids))) {
    PurchaseOrderLine l = orderLineFrom(row);
    byId[l.purchase_order_id]->lines.push_back(std::move(l));
  }
}

// "{a,b}" of texts, each quoted, NULL for an absent one: a text[] parameter.
std::string textArrayOf(const std::vector<std::optional<std::string>>& values) {
  // Quotes keep commas and braces inside an element and make the word NULL an ordinary text; a
  // bare NULL marks an absent one. Within quotes only the quote and the backslash need an escape:
  // the values x,1 then absent then 5" pipe give {"x,1",NULL,"5\" pipe"}.
  std::string s = "{";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) s += ",";
    if (!values[i]) {
      s += "NULL";
      continue;
    }
    s += '"';
    for (char ch : *values[i]) {
      if (ch == '"' || ch == '\\') s += '\\';
      s += ch;
    }
    s += '"';
  }
  return s + "}";
}

std::string numbersArray(const std::vector<double>& values) {
  std::string s = "{";
  for (size_t i = 0; i < values.size(); ++i) s += (i ? "," : "") + *db::toParam(values[i]).value;
  return s + "}";
}

// Whether an RFC 3339 text names its offset ("Z", "+05:30", "-0800").
bool namesOffset(const std::string& t) {
  if (t.size() <= 10) return false;  // a date alone
  if (t.back() == 'Z' || t.back() == 'z') return true;
  // The dashes of the date sit at positions 4 and 7, so only a sign beyond 10 can open an offset.
  // In 2025-03-01T10:00-0800 the last sign is at 16, which names one; in 2025-03-01T10:00 it is at
  // 7, which does not.
  size_t sign = t.find_last_of("+-");
  return sign != std::string::npos && sign > 10;
}

}  // namespace

const char* supplierSelectColumns() { return kSupplierColumns; }

Supplier supplierOfRow(const db::Row& r) { return supplierFrom(r); }

// ---- suppliers ----

Supplier PurchasingRepository::insertSupplier(db::Conn& c, const SupplierFields& in) {
  static const std::string q = purchasingSql(kInsertSupplier, kSupplierColumns);
  return withContext("create supplier", [&] {
    // An absent name is stored as '', so the caller checks for one beforehand; the other members
    // may be absent and read back as ''.
    return supplierFrom(
        c.exec(q, in.name.value_or(""), in.contact_name, in.contact_email, in.contact_phone, in.address).front());
  });
}

std::vector<Supplier> PurchasingRepository::listSuppliers(db::Conn& c, bool includeInactive) {
  static const std::string q = purchasingSql(kListSuppliers, kSupplierColumns);
  return withContext("list suppliers", [&] {
    std::vector<Supplier> out;
    for (auto r : c.exec(q, includeInactive)) out.push_back(supplierFrom(r));
    return out;
  });
}

// The row lock lasts until the caller's transaction ends, so outside a transaction it would be
// gone as soon as the statement finished.
std::optional<Supplier> PurchasingRepository::lockSupplier(db::Conn& c, const std::string& id) {
  static const std::string q = purchasingSql(kLockSupplier, kSupplierColumns);
  return withContext("load supplier for update", [&]() -> std::optional<Supplier> {
    auto r = c.exec(q, id);
    if (r.empty()) return std::nullopt;
    return supplierFrom(r.front());
  });
}

std::optional<Supplier> PurchasingRepository::supplier(db::Conn& c, const std::string& id) {
  static const std::string q = purchasingSql(kSupplier, kSupplierColumns);
  return withContext("load supplier", [&]() -> std::optional<Supplier> {
    auto r = c.exec(q, id);
    if (r.empty()) return std::nullopt;
    return supplierFrom(r.front());
  });
}

// Needs an existing supplier, since front() is taken without a test; lockSupplier in the same
// transaction establishes that and keeps the row in place.
Supplier PurchasingRepository::updateSupplier(db::Conn& c, const std::string& id, const SupplierFields& in) {
  static const std::string q = purchasingSql(kUpdateSupplier, kSupplierColumns);
  return withContext("update supplier", [&] {
    return supplierFrom(c.exec(q, id, in.name, in.contact_name, in.contact_email, in.contact_phone, in.address).front());
  });
}

// The row stays, because orders reach their supplier through a join. False means that no supplier
// has this id; one already inactive is matched again and answers true.
bool PurchasingRepository::deactivateSupplier(db::Conn& c, const std::string& id) {
  return withContext("deactivate supplier", [&] { return c.exec(kDeactivateSupplier, id).affected() > 0; });
}

// ---- orders ----

void PurchasingRepository::insertOrder(db::Conn& c, const std::string& id, const CreatePurchaseOrderRequest& in,
                                       const std::vector<std::string>& lineIds) {
  withContext("create purchase order", [&] {
    c.exec(kInsertOrder, id, in.order_number, in.supplier_id, in.destination_id, in.requested_by, in.notes);
  });
  // One array per column keeps the statement at eleven parameters however many lines there are.
  // unnest pairs the arrays by position, so each gets one entry per line, absent dates included.
  // lineIds must be as long as in.lines, as unnest fills a shorter array up with NULL.
  std::vector<std::string> items;
  std::vector<double> qty, cost, pq, ps, pc;
  std::vector<std::optional<std::string>> batch, expiry, made;
  for (const auto& l : in.lines) {
    items.push_back(l.item_id);
    qty.push_back(l.ordered_qty);
    cost.push_back(l.unit_cost);
    batch.push_back(l.batch_no);
    expiry.push_back(l.expiry_date);
    made.push_back(l.manufacture_date);
    pq.push_back(l.pkg_qty);
    ps.push_back(l.pkg_size);
    pc.push_back(l.pkg_unit_cost);
  }
  // now() is fixed for the whole transaction, so the statement adds k microseconds for line k. The
  // third line is stamped now() + 3 microseconds, and sorting by created_at gives the entered
  // order back.
  withContext("create purchase order lines", [&] {
    c.exec(kInsertLines, id, db::uuidArray(lineIds), db::uuidArray(items), numbersArray(qty), numbersArray(cost),
           textArrayOf(batch), textArrayOf(expiry), textArrayOf(made), numbersArray(pq), numbersArray(ps),
           numbersArray(pc));
  });
}

std::optional<PurchaseOrder> PurchasingRepository::order(db::Conn& c, const std::string& id, bool lock) {
  static const std::string q = purchasingSql(kOrder, std::string(kOrderColumns) + ", " + kSupplierColumns);
  // The lock is a statement of its own so that, at READ COMMITTED, the read after it takes a fresh
  // snapshot and sees what the previous holder committed. FOR UPDATE on the joined query would
  // also lock the supplier row and make orders of one supplier wait for each other.
  if (lock && c.exec(kLockOrder, id).empty()) return std::nullopt;
  auto r = c.exec(q, id);
  if (r.empty()) return std::nullopt;
  std::vector<PurchaseOrder> one{orderFrom(r.front())};
  attachOrderLines(c, one);
  return std::move(one.front());
}

// NULLIF in the statement keeps an empty id away from the uuid cast, which would raise an error,
// as SQL does not promise to test for '' first. The outer ORDER BY repeats the inner one because
// joins need not keep the page's order; the id breaks ties between equal created_at.
std::vector<PurchaseOrder> PurchasingRepository::listOrders(db::Conn& c, const PurchaseOrderFilter& f) {
  static const std::string q = purchasingSql(kListOrders, std::string(kOrderColumns) + ", " + kSupplierColumns);
  return withContext("list purchase orders", [&] {
    std::vector<PurchaseOrder> out;
    const std::string pattern = f.search.empty() ? "" : containsPattern(f.search);
    for (auto r : c.exec(q, f.status, f.location_id, f.supplier_id, pattern, f.limit, f.offset)) {
      PurchaseOrder o = orderFrom(r);
      o.requested_by_name = r.get<std::string>("requested_by_name");
      o.approved_by_name = r.opt<std::string>("approved_by_name");
      o.rejected_by_name = r.opt<std::string>("rejected_by_name");
      out.push_back(std::move(o));
    }
    attachOrderLines(c, out);
    if (out.empty()) return out;
    std::vector<std::string> ids;
    // Built only once out is complete, since push_back may move the orders and leave earlier
    // pointers dangling.
    std::map<std::string, PurchaseOrder*> byId;
    for (auto& o : out) {
      ids.push_back(o.id);
      byId[o.id] = &o;
    }
    // DISTINCT ON keeps the first row of each group, so an order is met here once at most; one
    // without a bill is not met.
    for (auto r : c.exec(kLinkedBills, db::uuidArray(ids))) {
      PurchaseOrder* o = byId[r.get<std::string>(0)];
      o->linked_bill_number = r.get<std::string>(1);
      o->linked_bill_status = r.get<std::string>(2);
    }
    return out;
  });
}

// Unknown ids yield nothing, and without an ORDER BY the result need not follow ids, so match by
// id and not by position.
std::vector<PurchaseOrder> PurchasingRepository::ordersByIds(db::Conn& c, const std::vector<std::string>& ids) {
  static const std::string q = purchasingSql(kOrdersByIds, std::string(kOrderColumns) + ", " + kSupplierColumns);
  std::vector<PurchaseOrder> out;
  if (ids.empty()) return out;
  for (auto r : c.exec(q, db::uuidArray(ids))) out.push_back(orderFrom(r));
  return out;
}

void PurchasingRepository::decide(db::Conn& c, const std::string& id, const std::string& status, uint64_t user) {
  const char* what = status == "APPROVED" ? "approve purchase order" : "reject purchase order";
  withContext(what, [&] { c.exec(kDecide, id, status, user); });
}

// ---- receipts ----

std::optional<ReceivedLine> PurchasingRepository::receiveOnLine(db::Conn& c, const std::string& lineId,
                                                                double quantity, double unitCost,
                                                                const std::string& batchNo,
                                                                const std::optional<std::string>& expiry,
                                                                const std::optional<std::string>& manufacture) {
  // The test for what is left and the addition are one UPDATE, so no other receipt can come
  // between them. With 10 ordered and 7.5 received, 2.5 passes, while 2.501 fails against 2.5001
  // and changes nothing. The cost is rounded before it is compared with 0, so 0.00004 counts as
  // none and the stored cost stays.
  return withContext("update purchase order line receive quantity", [&]() -> std::optional<ReceivedLine> {
    auto r = c.exec(kReceiveOnLine, lineId, quantity, unitCost, batchNo, expiry, manufacture);
    if (r.empty()) return std::nullopt;
    auto row = r.front();
    ReceivedLine l;
    // These are the values after the update: when the receipt gave no cost or date, the line's
    // earlier ones come back for the caller to book with.
    l.item_id = row.get<std::string>(0);
    l.unit_cost = row.get<double>(1);
    l.expiry_date = optionalTime(row, "expiry_date");
    l.manufacture_date = optionalTime(row, "manufacture_date");
    return l;
  });
}

void PurchasingRepository::setLastSupplier(db::Conn& c, const std::string& itemId, const std::string& supplierId) {
  withContext("update item last supplier", [&] { c.exec(kSetLastSupplier, itemId, supplierId); });
}

// Cost and dates come from the updated line in l, not from the request, so the batch agrees with
// the line; batch number, quantity and note are the receipt's own.
void PurchasingRepository::insertReceivedBatch(db::Conn& c, const PurchaseOrder& o, const ReceivedLine& l,
                                               const std::string& batchNo, double quantity, const std::string& note) {
  withContext("create inventory batch", [&] {
    c.exec(kInsertReceivedBatch, l.item_id, o.destination_id, o.supplier_id, o.id, batchNo, quantity, l.unit_cost,
           l.expiry_date, l.manufacture_date, note);
  });
}

// The answer may differ from grn: a second receipt of an order gets the number of the first. The
// order must exist, as front() is taken without a test.
std::string PurchasingRepository::finishReceipt(db::Conn& c, const std::string& id, const std::string& grn) {
  return withContext("update purchase order status after receiving",
                     [&] { return c.exec(kFinishReceipt, id, grn).front().get<std::string>(0); });
}

std::vector<std::optional<std::string>> PurchasingRepository::instants(
    db::Conn& c, const std::vector<std::optional<std::string>>& texts, const std::string& zone) {
  // Only the given texts are sent, and at remembers where they stood. For absent, 2025-01-05,
  // absent, 2025-01-06T08:00Z the flags are {f,t} and at holds 1 and 3; row 0 then goes to out[1]
  // and row 1 to out[3].
  std::vector<std::optional<std::string>> out(texts.size());
  std::vector<std::optional<std::string>> given;
  std::vector<size_t> at;
  std::string zoned = "{";
  for (size_t i = 0; i < texts.size(); ++i) {
    if (!texts[i]) continue;
    zoned += std::string(given.empty() ? "" : ",") + (namesOffset(*texts[i]) ? "t" : "f");
    given.push_back(texts[i]);
    at.push_back(i);
  }
  if (given.empty()) return out;
  auto r = c.exec(kInstants, textArrayOf(given), zoned + "}", zone);
  for (int k = 0; k < r.size(); ++k) out[at[k]] = r[k].time(0);
  return out;
}

}  // namespace tovrel::inventory
