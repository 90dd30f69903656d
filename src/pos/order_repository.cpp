/*
 * Builds and runs the SQL behind OrderService's reads and writes of orders. Fixed column lists are
 * spliced into query templates, and the row mappers then read each result by the aliases those
 * lists declare, so a list and its mapper must change together. For a new order, nextOrderNumber
 * and insert run in the same transaction, since the lock behind the number lasts only that long.
 * Later status changes are single conditional updates that report whether a row moved. Values
 * reach the database as bound parameters, never as SQL text.
 */
#include "pos/order_repository.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <unordered_map>

#include "base/error.h"

namespace tovrel::pos {

namespace {

// These aliases are the names orderFrom looks up, and the "o." prefix ties the list to queries
// that call pos_orders "o". COALESCE undoes the NULLIF of the insert, so blank text is stored as
// NULL yet read back as ''. reservation_id, bill_id and location_id stay NULL when absent, which
// the mapper turns into an empty optional.
constexpr const char* kOrderColumns =
    "o.id::text AS id, o.order_number, o.order_type, o.status, o.reservation_id::text AS reservation_id, "
    "COALESCE(o.guest_name, '') AS guest_name, o.bill_id::text AS bill_id, o.sub_total, o.discount_total, "
    "o.charge_total, o.tax_amount, o.grand_total, o.pay_later, o.location_id::text AS location_id, "
    "COALESCE(o.payment_method, '') AS payment_method, o.tender_amount, o.change_amount, o.is_complimentary, "
    "COALESCE(o.comp_reason, '') AS comp_reason, COALESCE(o.booking_type, '') AS booking_type, "
    "COALESCE(o.notes, '') AS notes, o.created_by, o.created_at, o.updated_at";
// Shared by the query for one order's lines and the one for many orders, so both can be read by
// orderItemFrom.
constexpr const char* kOrderLineColumns =
    "i.id::text AS id, i.order_id::text AS order_id, i.menu_item_id::text AS menu_item_id, i.name, i.quantity, "
    "i.unit_price, i.amount, i.is_package, COALESCE(i.notes, '') AS notes, i.created_at";
constexpr const char* kOrderChargeColumns =
    "c.id::text AS id, c.order_id::text AS order_id, c.charge_config_id::text AS charge_config_id, c.name, "
    "c.charge_type, c.amount_type, c.rate, c.amount, c.created_at";

// Serialises order numbering: the key is fixed for the orders table.
constexpr const char* kLockOrderNumbers = "SELECT pg_advisory_xact_lock(hashtext('tovrel.pos_orders.order_number'))";
// A statement separate from the lock on purpose: under READ COMMITTED it takes its snapshot after
// the lock is granted and so sees the order committed by the previous holder. Numbers stay
// distinct only while rows are kept, because the count drives them.
constexpr const char* kCountOrders = "SELECT COUNT(*) FROM pos_orders";

// One statement stores the order, its lines and its charges. The lines arrive
// as a JSON list (in order); the database rounds each quantity to 3 places and
// price to cents, prices the line (0 for a package line or a complimentary
// order), sums the sub-total and computes the grand total from the rounded
// parts. Lines and charges are stamped a microsecond apart after the order, so
// reading them by created_at gives them back in the order given.
// $1 number, $2 order_type, $3 reservation_id, $4 guest_name, $5 pay_later,
// $6 location_id, $7 payment_method, $8 discount_total, $9 charge_total,
// $10 tax_amount, $11 tender_amount, $12 change_amount, $13 is_complimentary,
// $14 comp_reason, $15 booking_type, $16 notes, $17 created_by, $18 lines, $19 charges.
constexpr const char* kInsertOrder =
    "WITH l AS ("
    "  SELECT e.n, (e.v->>'menu_item_id')::uuid AS menu_item_id, e.v->>'name' AS name, "
    "    round((e.v->>'quantity')::numeric, 3) AS quantity, round((e.v->>'unit_price')::numeric, 2) AS unit_price, "
    "    (e.v->>'is_package')::boolean AS is_package, NULLIF(e.v->>'notes', '') AS notes "
    "  FROM jsonb_array_elements($18::jsonb) WITH ORDINALITY AS e(v, n)), "
    "p AS (SELECT l.*, CASE WHEN $13::boolean OR l.is_package THEN 0 ELSE round(l.quantity * l.unit_price, 2) END "
    "  AS amount FROM l), "
    "o AS ("
    "  INSERT INTO pos_orders (order_number, order_type, status, reservation_id, guest_name, sub_total, "
    "    discount_total, charge_total, tax_amount, grand_total, pay_later, location_id, payment_method, "
    "    tender_amount, change_amount, is_complimentary, comp_reason, booking_type, notes, created_by) "
    "  SELECT $1, $2, 'OPEN', $3::uuid, NULLIF($4, ''), s.sub, d.disc, d.chg, d.tax, "
    "    round(s.sub - d.disc + d.chg + d.tax, 2), $5, $6::uuid, NULLIF($7, ''), round($11::numeric, 2), "
    "    round($12::numeric, 2), $13, NULLIF($14, ''), NULLIF($15, ''), NULLIF($16, ''), $17 "
    "  FROM (SELECT COALESCE(SUM(amount), 0) AS sub FROM p) s, "
    "    (SELECT round($8::numeric, 2) AS disc, round($9::numeric, 2) AS chg, round($10::numeric, 2) AS tax) d "
    "  RETURNING id, created_at, discount_total > sub_total + charge_total + tax_amount AS over), "
    "i AS ("
    "  INSERT INTO pos_order_items (order_id, menu_item_id, name, quantity, unit_price, amount, is_package, notes, "
    "    created_at) "
    "  SELECT o.id, p.menu_item_id, p.name, p.quantity, p.unit_price, p.amount, p.is_package, p.notes, "
    "    o.created_at + p.n * interval '1 microsecond' FROM o, p), "
    "c AS ("
    "  INSERT INTO pos_applied_charges (order_id, charge_config_id, name, charge_type, amount_type, rate, amount, "
    "    created_at) "
    "  SELECT o.id, (e.v->>'charge_config_id')::uuid, e.v->>'name', e.v->>'charge_type', e.v->>'amount_type', "
    "    round((e.v->>'rate')::numeric, 2), round((e.v->>'amount')::numeric, 2), "
    "    o.created_at + e.n * interval '1 microsecond' "
    "  FROM o, jsonb_array_elements($19::jsonb) WITH ORDINALITY AS e(v, n)) "
    "SELECT o.id::text, o.over FROM o";

constexpr const char* kOneOrder = "SELECT {} FROM pos_orders o WHERE o.id = $1::uuid";
constexpr const char* kOrderLines =
    "SELECT {} FROM pos_order_items i WHERE i.order_id = $1::uuid ORDER BY i.created_at, i.id";
// Takes a whole page of order ids as one array. Within an order, the created_at stamps keep the
// lines in the sequence they were entered.
constexpr const char* kLinesOfOrders =
    "SELECT {} FROM pos_order_items i WHERE i.order_id = ANY($1::uuid[]) ORDER BY i.order_id, i.created_at, i.id";
constexpr const char* kOrderCharges =
    "SELECT {} FROM pos_applied_charges c WHERE c.order_id = $1::uuid ORDER BY c.created_at, c.id";
// An empty string switches its filter off, so one statement serves all four combinations of status
// and type. order_number settles the order of rows created at the same instant, which keeps paging
// steady.
constexpr const char* kListOrders =
    "SELECT {} FROM pos_orders o WHERE ($1::text = '' OR o.status = $1::text) "
    "AND ($2::text = '' OR o.order_type = $2::text) "
    "ORDER BY o.created_at DESC, o.order_number DESC LIMIT $3 OFFSET $4";

// The status test sits in the UPDATE itself, so check and change are one step. If one terminal
// completes an order while another cancels it, the second finds it no longer OPEN and changes no
// row.
constexpr const char* kCloseOpen =
    "UPDATE pos_orders SET status = $2, updated_at = now() WHERE id = $1::uuid AND status = 'OPEN'";
constexpr const char* kCompleteOnBill =
    "UPDATE pos_orders SET bill_id = $2::uuid, status = 'COMPLETED', updated_at = now() "
    "WHERE id = $1::uuid AND status = 'OPEN'";

// fmt::runtime is needed because the template arrives as a pointer that cannot be checked at
// compile time. Each template holds one {} for the column list; a literal brace in the SQL would
// have to be doubled.
std::string orderSql(const char* format, const char* columns) {
  return fmt::format(fmt::runtime(format), columns);
}

// Maps the order row alone: items and applied_charges are left for the caller to fill. Columns
// that can be NULL are read with opt, the rest with get.
POSOrder orderFrom(const db::Row& r) {
  POSOrder o;
  o.id = r.get<std::string>("id");
  o.order_number = r.get<std::string>("order_number");
  o.order_type = r.get<std::string>("order_type");
  o.status = r.get<std::string>("status");
  o.reservation_id = r.opt<std::string>("reservation_id");
  o.guest_name = r.get<std::string>("guest_name");
  o.bill_id = r.opt<std::string>("bill_id");
  o.sub_total = r.get<double>("sub_total");
  o.discount_total = r.get<double>("discount_total");
  o.charge_total = r.get<double>("charge_total");
  o.tax_amount = r.get<double>("tax_amount");
  o.grand_total = r.get<double>("grand_total");
  o.pay_later = r.get<bool>("pay_later");
  o.location_id = r.opt<std::string>("location_id");
  o.payment_method = r.get<std::string>("payment_method");
  o.tender_amount = r.get<double>("tender_amount");
  o.change_amount = r.get<double>("change_amount");
  o.is_complimentary = r.get<bool>("is_complimentary");
  o.comp_reason = r.get<std::string>("comp_reason");
  o.booking_type = r.get<std::string>("booking_type");
  o.notes = r.get<std::string>("notes");
  o.created_by = r.get<uint64_t>("created_by");
  o.created_at = r.time("created_at");
  o.updated_at = r.time("updated_at");
  return o;
}

POSOrderItem orderItemFrom(const db::Row& r) {
  POSOrderItem i;
  i.id = r.get<std::string>("id");
  i.order_id = r.get<std::string>("order_id");
  i.menu_item_id = r.get<std::string>("menu_item_id");
  i.name = r.get<std::string>("name");
  i.quantity = r.get<double>("quantity");
  i.unit_price = r.get<double>("unit_price");
  i.amount = r.get<double>("amount");
  i.is_package = r.get<bool>("is_package");
  i.notes = r.get<std::string>("notes");
  i.created_at = r.time("created_at");
  return i;
}

POSAppliedCharge appliedChargeFrom(const db::Row& r) {
  POSAppliedCharge c;
  c.id = r.get<std::string>("id");
  c.order_id = r.get<std::string>("order_id");
  c.charge_config_id = r.get<std::string>("charge_config_id");
  c.name = r.get<std::string>("name");
  c.charge_type = r.get<std::string>("charge_type");
  c.amount_type = r.get<std::string>("amount_type");
  c.rate = r.get<double>("rate");
  c.amount = r.get<double>("amount");
  c.created_at = r.time("created_at");
  return c;
}

}  // namespace

// Turns the row count into the next number: 41 stored orders give POS-00042. Five digits is a
// minimum width, so 99999 orders give POS-100000. The lock is held until the caller's transaction
// ends, and a rolled-back order leaves the count unchanged, so its number is drawn again.
std::string OrderRepository::nextOrderNumber(db::Conn& c) {
  return withContext("count POS orders", [&] {
    // The count runs as soon as the lock is granted, without a round trip between.
    auto r = c.pipeline({{kLockOrderNumbers, {}}, {kCountOrders, {}}});
    // r[0] is the lock's own result and is ignored; r[1] holds the count.
    return fmt::format("POS-{:05d}", r[1].front().get<int64_t>(0) + 1);
  });
}

// line_names and line_prices run parallel to fields.items and must be at least as long, as they
// are indexed together without a check.
OrderRepository::Inserted OrderRepository::insert(db::Conn& c, const NewOrder& o, const std::string& number) {
  const CreatePOSOrderRequest& f = o.fields;
  // Numbers go to the database as their shortest decimal text, which numeric
  // reads exactly.
  nlohmann::json lines = nlohmann::json::array();
  // Name and price come from the menu item CreateOrder looked up, not from the request. The array
  // position becomes the line's ordinality in SQL, and with it the line's created_at offset.
  for (size_t k = 0; k < f.items.size(); ++k) {
    const OrderLineInput& l = f.items[k];
    lines.push_back({{"menu_item_id", l.menu_item_id},
                     {"name", o.line_names[k]},
                     {"quantity", l.quantity},
                     {"unit_price", o.line_prices[k]},
                     {"is_package", l.is_package},
                     {"notes", l.notes}});
  }
  // Starts as an explicit array so that an order without charges sends [] and inserts no charge
  // rows; a default json value would dump as null, which jsonb_array_elements rejects.
  nlohmann::json charges = nlohmann::json::array();
  for (const auto& ch : f.applied_charges)
    charges.push_back({{"charge_config_id", ch.charge_config_id},
                       {"name", ch.name},
                       {"charge_type", ch.charge_type},
                       {"amount_type", ch.amount_type},
                       {"rate", ch.rate},
                       {"amount", ch.amount}});
  // The arguments follow $1 to $19 in order. For example, 2.5 at 3.99 is 9.975, stored as 9.98;
  // with discount 1.00, charges 0.50 and tax 0.95 the grand total is 10.43. The sub-total is an
  // aggregate without grouping, so one order row comes back even for an empty line list and
  // front() has a row to read.
  return withContext("create POS order", [&] {
    auto row = c.exec(kInsertOrder, number, f.order_type, f.reservation_id, f.guest_name, f.pay_later, f.location_id,
                      f.payment_method, f.discount_total, f.charge_total, f.tax_amount, f.tender_amount,
                      f.change_amount, f.is_complimentary, f.comp_reason, o.booking_type, f.notes,
                      static_cast<int64_t>(f.created_by), lines.dump(), charges.dump())
                   .front();
    // The flag only reports an excessive discount; the row is already inserted by then.
    // CreateOrder throws on it inside the transaction, which rolls the order back.
    return Inserted{row.get<std::string>(0), row.get<bool>(1)};
  });
}

std::optional<POSOrder> OrderRepository::order(db::Conn& c, const std::string& id) {
  return withContext("get POS order", [&]() -> std::optional<POSOrder> {
    auto r = c.exec(orderSql(kOneOrder, kOrderColumns), id);
    if (r.empty()) return std::nullopt;
    return orderFrom(r.front());
  });
}

// An order that does not exist gives an empty list, not an error, which is why load reads the
// order row first.
std::vector<POSOrderItem> OrderRepository::items(db::Conn& c, const std::string& orderId) {
  return withContext("get POS order", [&] {
    std::vector<POSOrderItem> out;
    for (auto row : c.exec(orderSql(kOrderLines, kOrderLineColumns), orderId)) out.push_back(orderItemFrom(row));
    return out;
  });
}

std::vector<POSAppliedCharge> OrderRepository::charges(db::Conn& c, const std::string& orderId) {
  return withContext("get POS order", [&] {
    std::vector<POSAppliedCharge> out;
    for (auto row : c.exec(orderSql(kOrderCharges, kOrderChargeColumns), orderId)) out.push_back(appliedChargeFrom(row));
    return out;
  });
}

// Uses two queries however many orders are on the page. Applied charges are not loaded here.
// ListOrders has already brought limit into 1 to 200 and offset to 0 or more.
std::vector<POSOrder> OrderRepository::list(db::Conn& c, const OrderFilter& f) {
  return withContext("list POS orders", [&] {
    std::vector<POSOrder> out;
    for (auto row : c.exec(orderSql(kListOrders, kOrderColumns), f.status, f.order_type, static_cast<int64_t>(f.limit),
                           static_cast<int64_t>(f.offset)))
      out.push_back(orderFrom(row));
    // With no orders there are no lines to look up, so the second query is skipped.
    if (out.empty()) return out;
    std::vector<std::string> ids;
    std::unordered_map<std::string, size_t> at;
    // Remembers each order's position so lines can be attached without disturbing the newest-first
    // order. The list is created here for every order, so one without lines shows an empty list
    // and the push_back below has something to write to.
    for (size_t k = 0; k < out.size(); ++k) {
      ids.push_back(out[k].id);
      at[out[k].id] = k;
      out[k].items.emplace();
    }
    const std::string sql = orderSql(kLinesOfOrders, kOrderLineColumns);
    for (auto row : c.exec(db::Unprepared{sql}, db::uuidArray(ids))) {
      POSOrderItem i = orderItemFrom(row);
      out[at.at(i.order_id)].items->push_back(std::move(i));
    }
    return out;
  });
}

// Adds no context to a database error: close wraps the call in its own, and cancelAfterFailure
// logs it.
bool OrderRepository::closeOpen(db::Conn& c, const std::string& id, const std::string& status) {
  return c.exec(kCloseOpen, id, status).affected() > 0;
}

// Sets the bill and the status in one update. CreateOrder throws when this returns false, so the
// bill posting made earlier in the same transaction is undone as well.
bool OrderRepository::completeOnBill(db::Conn& c, const std::string& id, const std::string& billId) {
  return withContext("update POS order bill_id", [&] { return c.exec(kCompleteOnBill, id, billId).affected() > 0; });
}

}  // namespace tovrel::pos
