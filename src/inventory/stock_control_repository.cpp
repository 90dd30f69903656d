/*
 * Holds the SQL behind requisitions, adjustment tickets and replenishment suggestions and turns
 * the rows into their structs. Queries are put together from shared column lists, and the row
 * readers look values up by the aliases those lists give, so a list and its reader must change
 * together. A requisition is read in two steps: its own row with both locations, then the lines of
 * all requisitions found, hung on their owners. The status updates don't look at the old status;
 * the service first takes the row with requisition(lock) or lockTicket on the same connection,
 * checks it, then writes.
 */
#include "inventory/stock_control_repository.h"

#include <fmt/format.h>

#include <map>

#include "base/error.h"
#include "inventory/repository.h"

namespace tovrel::inventory {

namespace {

// The fl_ and tl_ aliases keep the two joined locations apart from each other and from the
// requisition's own id and created_at; requisitionLocationFrom builds its column names from these
// prefixes. Any query using the list must name its tables q, fl and tl. A NULL note or description
// becomes '' because both are read as plain strings.
constexpr const char* kRequisitionColumns =
    "q.id::text AS id, q.requisition_no, q.from_location_id::text AS from_location_id, "
    "q.to_location_id::text AS to_location_id, q.status, q.requested_by, q.approved_by, q.fulfilled_by, "
    "COALESCE(q.notes, '') AS notes, q.created_at, q.approved_at, q.fulfilled_at, "
    "fl.id::text AS fl_id, fl.code AS fl_code, fl.name AS fl_name, fl.type AS fl_type, "
    "COALESCE(fl.description, '') AS fl_description, fl.is_active AS fl_is_active, "
    "fl.created_at AS fl_created_at, fl.updated_at AS fl_updated_at, "
    "tl.id::text AS tl_id, tl.code AS tl_code, tl.name AS tl_name, tl.type AS tl_type, "
    "COALESCE(tl.description, '') AS tl_description, tl.is_active AS tl_is_active, "
    "tl.created_at AS tl_created_at, tl.updated_at AS tl_updated_at";
// Inner joins: a requisition comes back with both locations or not at all, which lets moveLine
// dereference them without a check.
constexpr const char* kRequisitionFrom =
    " FROM internal_requisitions q JOIN locations fl ON fl.id = q.from_location_id "
    "JOIN locations tl ON tl.id = q.to_location_id";
constexpr const char* kRequisitionLineColumns =
    "rl.id::text AS l_id, rl.requisition_id::text AS l_requisition_id, rl.item_id::text AS l_item_id, "
    "rl.requested_qty AS l_requested_qty, rl.fulfilled_qty AS l_fulfilled_qty, rl.created_at AS l_created_at, "
    "rl.updated_at AS l_updated_at";

constexpr const char* kInsertRequisition =
    "INSERT INTO internal_requisitions (id, requisition_no, from_location_id, to_location_id, status, "
    "requested_by, notes, created_at) VALUES ($1::uuid, $2, $3::uuid, $4::uuid, $5, $6, $7, now())";
// Lines share the transaction's now(); a microsecond per position keeps their order.
constexpr const char* kInsertRequisitionLines =
    "INSERT INTO requisition_lines (id, requisition_id, item_id, requested_qty, fulfilled_qty, created_at, "
    "updated_at) SELECT l.id, $1::uuid, l.item_id, round(l.qty, 3), 0, "
    "now() + (l.n - 1) * interval '1 microsecond', now() + (l.n - 1) * interval '1 microsecond' "
    "FROM unnest($2::uuid[], $3::uuid[], $4::numeric[]) WITH ORDINALITY AS l(id, item_id, qty, n)";
// The page is chosen from the requisitions alone, and only its rows are
// joined to their stores and turned to text.
constexpr const char* kListRequisitions =
    " FROM (SELECT * FROM internal_requisitions q WHERE ($1 = '' OR q.status = $1) AND ($2::uuid IS NULL OR "
    "q.from_location_id = $2::uuid OR q.to_location_id = $2::uuid) ORDER BY q.created_at DESC, q.id DESC "
    "LIMIT $3 OFFSET $4) q JOIN locations fl ON fl.id = q.from_location_id "
    "JOIN locations tl ON tl.id = q.to_location_id ORDER BY q.created_at DESC, q.id DESC";
// One query serves a whole page through ANY. Rows come grouped by requisition and, within it, by
// created_at, which carries the entry order; the id settles equal times.
constexpr const char* kRequisitionLinesOf =
    " FROM requisition_lines rl JOIN items i ON i.id = rl.item_id WHERE rl.requisition_id = ANY($1::uuid[]) "
    "ORDER BY rl.requisition_id, rl.created_at, rl.id";
// The WHERE clause names only the id, as do the two updates after it: the row must already be
// locked and its status checked in the same transaction, or two callers could both move it on.
constexpr const char* kApproveRequisition =
    "UPDATE internal_requisitions SET status = 'APPROVED', approved_by = $2, approved_at = now() "
    "WHERE id = $1::uuid";
constexpr const char* kRejectRequisition = "UPDATE internal_requisitions SET status = 'REJECTED' WHERE id = $1::uuid";
constexpr const char* kFinishRequisition =
    "UPDATE internal_requisitions SET status = 'FULFILLED', fulfilled_by = $2, fulfilled_at = now() "
    "WHERE id = $1::uuid";
// Sets the quantity rather than adding to it, so a second write for the line replaces the first.
constexpr const char* kSetFulfilledQty =
    "UPDATE requisition_lines SET fulfilled_qty = round($2::numeric, 3), updated_at = now() WHERE id = $1::uuid";
// Example: an item with 10 in stock and location rows of 4 and 3.5 gives 2.5. With no location
// rows the SUM is NULL, the COALESCE makes it 0 and the whole 10 counts. Rows adding up to 12 give
// -2, which the GREATEST lifts to 0. An unknown item gives no row, which unplacedStock reports as
// 0.
constexpr const char* kUnplacedStock =
    "SELECT GREATEST(round(i.current_stock - COALESCE((SELECT SUM(s.current_stock) FROM item_location_stocks s "
    "WHERE s.item_id = i.id), 0), 3), 0) FROM items i WHERE i.id = $1::uuid";

// Used after SELECT and after RETURNING alike, which is why the INSERT and the UPDATE below also
// give their table the alias t.
constexpr const char* kTicketColumns =
    "t.id::text AS id, t.item_id::text AS item_id, t.location_id::text AS location_id, t.quantity_change, "
    "t.reason, COALESCE(t.reason_note, '') AS reason_note, t.status, t.requested_by, t.approved_by, "
    "COALESCE(t.approval_comment, '') AS approval_comment, t.approved_at, t.applied_at, t.created_at, t.updated_at";
constexpr const char* kInsertTicket =
    "INSERT INTO stock_adjustment_tickets AS t (item_id, location_id, quantity_change, reason, reason_note, status, "
    "requested_by) VALUES ($1::uuid, $2::uuid, round($3::numeric, 3), $4, $5, 'PENDING', $6) RETURNING ";
// An empty status or a NULL location switches its condition off. The users are LEFT JOINed because
// a pending ticket has no approver yet and would otherwise vanish from the list. Ordering by id
// after created_at keeps tickets of the same time in a fixed order from page to page.
constexpr const char* kListTickets =
    "SELECT {}, ru.name AS requested_by_name, au.name AS approved_by_name, i.name AS item_name, "
    "i.unit_type AS item_unit_type FROM stock_adjustment_tickets t JOIN items i ON i.id = t.item_id "
    "LEFT JOIN users ru ON ru.id = t.requested_by LEFT JOIN users au ON au.id = t.approved_by "
    "WHERE ($1 = '' OR t.status = $1) AND ($2::uuid IS NULL OR t.location_id = $2::uuid) "
    "ORDER BY t.created_at DESC, t.id DESC LIMIT $3 OFFSET $4";
constexpr const char* kLockTicket = "SELECT {} FROM stock_adjustment_tickets t WHERE t.id = $1::uuid FOR UPDATE";
// The same update serves both outcomes: approved_by and approved_at record the reviewer even for a
// rejection, while the CASE without ELSE leaves applied_at NULL unless the status is APPLIED. Both
// uses of $2 are cast to text so that PostgreSQL settles on one type for the parameter.
constexpr const char* kFinishTicket =
    "UPDATE stock_adjustment_tickets AS t SET status = $2::text, approved_by = $3, approved_at = now(), "
    "applied_at = CASE WHEN $2::text = 'APPLIED' THEN now() END, approval_comment = $4, updated_at = now() "
    "WHERE t.id = $1::uuid RETURNING ";

// The target is the higher of par and reorder level. With par 10, reorder 4 and stock 3 the row
// suggests 7; with par 2, reorder 5 and stock 4 it suggests 1. Stock exactly at the target is
// still listed, with a suggestion of 0.
constexpr const char* kSuggestions =
    "SELECT s.item_id::text AS item_id, i.name AS item_name, s.location_id::text AS location_id, "
    "l.code AS location_code, s.current_stock, s.par_level, s.reorder_level, "
    "GREATEST(round(GREATEST(s.par_level, s.reorder_level) - s.current_stock, 3), 0) AS suggested_qty "
    "FROM item_location_stocks s JOIN items i ON i.id = s.item_id JOIN locations l ON l.id = s.location_id "
    "WHERE i.is_active AND l.is_active AND s.current_stock <= GREATEST(s.par_level, s.reorder_level) "
    "AND ($1::uuid IS NULL OR s.location_id = $1::uuid) ORDER BY l.code, i.name LIMIT $2";

std::string stockControlSql(const char* format, const char* columns) {
  return fmt::format(fmt::runtime(format), columns);
}

std::optional<std::string> requisitionTime(const db::Row& r, const char* name) {
  if (r.isNull(name)) return std::nullopt;
  return r.time(name);
}

// The location of a requisition row whose columns carry prefix ("fl_", "tl_").
Location requisitionLocationFrom(const db::Row& r, const std::string& prefix) {
  Location l;
  l.id = r.get<std::string>(prefix + "id");
  l.code = r.get<std::string>(prefix + "code");
  l.name = r.get<std::string>(prefix + "name");
  l.type = r.get<std::string>(prefix + "type");
  l.description = r.get<std::string>(prefix + "description");
  l.is_active = r.get<bool>(prefix + "is_active");
  l.created_at = r.time(prefix + "created_at");
  l.updated_at = r.time(prefix + "updated_at");
  return l;
}

// Leaves lines empty; withLines adds them. The row must hold both the fl_ and the tl_ columns,
// since both locations are read without a NULL check.
InternalRequisition requisitionFrom(const db::Row& r) {
  InternalRequisition q;
  q.id = r.get<std::string>("id");
  q.requisition_no = r.get<std::string>("requisition_no");
  q.from_location_id = r.get<std::string>("from_location_id");
  q.to_location_id = r.get<std::string>("to_location_id");
  q.status = r.get<std::string>("status");
  q.requested_by = r.get<uint64_t>("requested_by");
  q.approved_by = r.opt<uint64_t>("approved_by");
  q.fulfilled_by = r.opt<uint64_t>("fulfilled_by");
  q.notes = r.get<std::string>("notes");
  q.created_at = r.time("created_at");
  q.approved_at = requisitionTime(r, "approved_at");
  q.fulfilled_at = requisitionTime(r, "fulfilled_at");
  q.from_location = requisitionLocationFrom(r, "fl_");
  q.to_location = requisitionLocationFrom(r, "tl_");
  return q;
}

RequisitionLine requisitionLineFrom(const db::Row& r) {
  RequisitionLine l;
  l.id = r.get<std::string>("l_id");
  l.requisition_id = r.get<std::string>("l_requisition_id");
  l.item_id = r.get<std::string>("l_item_id");
  l.requested_qty = r.get<double>("l_requested_qty");
  l.fulfilled_qty = r.get<double>("l_fulfilled_qty");
  l.created_at = r.time("l_created_at");
  l.updated_at = r.time("l_updated_at");
  // itemOfRow reads the item's own columns from this same row, so the query has to select
  // itemSelectColumns() beside the l_ ones.
  l.item = itemOfRow(r);
  return l;
}

StockAdjustmentTicket ticketFrom(const db::Row& r) {
  StockAdjustmentTicket t;
  t.id = r.get<std::string>("id");
  t.item_id = r.get<std::string>("item_id");
  t.location_id = r.opt<std::string>("location_id");
  t.quantity_change = r.get<double>("quantity_change");
  t.reason = r.get<std::string>("reason");
  t.reason_note = r.get<std::string>("reason_note");
  t.status = r.get<std::string>("status");
  t.requested_by = r.get<uint64_t>("requested_by");
  t.approved_by = r.opt<uint64_t>("approved_by");
  t.approval_comment = r.get<std::string>("approval_comment");
  t.approved_at = requisitionTime(r, "approved_at");
  t.applied_at = requisitionTime(r, "applied_at");
  t.created_at = r.time("created_at");
  t.updated_at = r.time("updated_at");
  return t;
}

// The requisitions with their lines, loaded in one query for all of them.
std::vector<InternalRequisition> withLines(db::Conn& c, std::vector<InternalRequisition> list) {
  if (list.empty()) return list;
  std::vector<std::string> ids;
  std::map<std::string, InternalRequisition*> byId;
  // The map points into list itself, so list must not grow or be reordered until the lines are in
  // place.
  for (auto& q : list) {
    ids.push_back(q.id);
    byId[q.id] = &q;
  }
  static const std::string sql =
      std::string("SELECT ") + kRequisitionLineColumns + ", " + itemSelectColumns() + kRequisitionLinesOf;
  for (auto row : c.exec(sql, db::uuidArray(ids))) {
    auto line = requisitionLineFrom(row);
    // Both sides of this lookup are uuids the database turned to text, so their spelling matches
    // even if a caller wrote the id in capitals. push_back keeps the query's line order; a
    // requisition without lines keeps an empty vector.
    byId.at(line.requisition_id)->lines.push_back(std::move(line));
  }
  return list;
}

}  // namespace

// ---- requisitions ----

void StockControlRepository::insertRequisition(db::Conn& c, const InternalRequisition& r) {
  withContext("create requisition", [&] {
    c.exec(kInsertRequisition, r.id, r.requisition_no, r.from_location_id, r.to_location_id, r.status, r.requested_by,
           r.notes);
  });
}

// Sends all lines in one statement as three parallel arrays that unnest pairs up by position.
// lineIds must be as long as lines: unnest pads a shorter array with NULLs.
void StockControlRepository::insertRequisitionLines(db::Conn& c, const std::string& requisitionId,
                                                    const std::vector<std::string>& lineIds,
                                                    const std::vector<RequisitionLineInput>& lines) {
  withContext("create requisition lines", [&] {
    std::vector<std::string> items;
    std::string quantities = "{";
    for (size_t i = 0; i < lines.size(); ++i) {
      items.push_back(lines[i].item_id);
      // Builds a PostgreSQL array literal by hand: quantities 2.5 and 4 become {2.5,4}. The comma
      // goes before each element except the first.
      quantities += (i ? "," : "") + *db::toParam(lines[i].requested_qty).value;
    }
    quantities += "}";
    c.exec(kInsertRequisitionLines, requisitionId, db::uuidArray(lineIds), db::uuidArray(items), quantities);
  });
}

std::vector<InternalRequisition> StockControlRepository::listRequisitions(db::Conn& c, const RequisitionFilter& f) {
  return withContext("list requisitions", [&] {
    static const std::string sql = std::string("SELECT ") + kRequisitionColumns + kListRequisitions;
    std::optional<std::string> location;
    // An empty string can't be cast to uuid, so a missing location is sent as NULL, which the
    // query takes as any location.
    if (!f.location_id.empty()) location = f.location_id;
    std::vector<InternalRequisition> out;
    for (auto row : c.exec(sql, f.status, location, f.limit, f.offset)) out.push_back(requisitionFrom(row));
    return withLines(c, std::move(out));
  });
}

std::optional<InternalRequisition> StockControlRepository::requisition(db::Conn& c, const std::string& id,
                                                                       bool lock) {
  return withContext(lock ? "lock requisition" : "get requisition", [&]() -> std::optional<InternalRequisition> {
    static const std::string plain =
        std::string("SELECT ") + kRequisitionColumns + kRequisitionFrom + " WHERE q.id = $1::uuid";
    // OF q limits the lock to the requisition row; the two joined location rows are not locked.
    // The lock holds only as long as the caller's transaction.
    static const std::string locked = plain + " FOR UPDATE OF q";
    auto r = c.exec(lock ? locked : plain, id);
    if (r.empty()) return std::nullopt;
    std::vector<InternalRequisition> one{requisitionFrom(r.front())};
    // The lines are read after the row is locked. The list holds exactly one element, so front()
    // is valid.
    return std::move(withLines(c, std::move(one)).front());
  });
}

void StockControlRepository::approveRequisition(db::Conn& c, const std::string& id, uint64_t user) {
  withContext("approve requisition", [&] { c.exec(kApproveRequisition, id, user); });
}

void StockControlRepository::rejectRequisition(db::Conn& c, const std::string& id) {
  withContext("reject requisition", [&] { c.exec(kRejectRequisition, id); });
}

void StockControlRepository::finishRequisition(db::Conn& c, const std::string& id, uint64_t user) {
  withContext("finalize requisition", [&] { c.exec(kFinishRequisition, id, user); });
}

void StockControlRepository::setFulfilledQty(db::Conn& c, const std::string& lineId, double quantity) {
  withContext("update requisition line fulfilled qty", [&] { c.exec(kSetFulfilledQty, lineId, quantity); });
}

double StockControlRepository::unplacedStock(db::Conn& c, const std::string& itemId) {
  return withContext("sum allocated location stock", [&] {
    auto r = c.exec(kUnplacedStock, itemId);
    return r.empty() ? 0.0 : r.front().get<double>(0);
  });
}

// ---- adjustment tickets ----

StockAdjustmentTicket StockControlRepository::insertTicket(db::Conn& c, const CreateAdjustmentTicketRequest& in) {
  return withContext("create adjustment ticket", [&] {
    static const std::string sql = std::string(kInsertTicket) + kTicketColumns;
    return ticketFrom(c.exec(sql, in.item_id, in.location_id, in.quantity_change, in.reason, in.reason_note,
                             in.requested_by)
                          .front());
  });
}

std::vector<StockAdjustmentTicket> StockControlRepository::listTickets(db::Conn& c, const AdjustmentTicketFilter& f) {
  return withContext("list adjustment tickets", [&] {
    static const std::string sql = stockControlSql(kListTickets, kTicketColumns);
    std::optional<std::string> location;
    if (!f.location_id.empty()) location = f.location_id;
    std::vector<StockAdjustmentTicket> out;
    for (auto row : c.exec(sql, f.status, location, f.limit, f.offset)) {
      auto t = ticketFrom(row);
      // A requester whose user row is not found yields an empty name, while a missing approver
      // stays unset.
      t.requested_by_name = row.opt<std::string>("requested_by_name").value_or("");
      t.approved_by_name = row.opt<std::string>("approved_by_name");
      t.item_name = row.get<std::string>("item_name");
      t.item_unit_type = row.get<std::string>("item_unit_type");
      out.push_back(std::move(t));
    }
    return out;
  });
}

std::optional<StockAdjustmentTicket> StockControlRepository::lockTicket(db::Conn& c, const std::string& id) {
  return withContext("load adjustment ticket", [&]() -> std::optional<StockAdjustmentTicket> {
    static const std::string sql = stockControlSql(kLockTicket, kTicketColumns);
    auto r = c.exec(sql, id);
    if (r.empty()) return std::nullopt;
    return ticketFrom(r.front());
  });
}

StockAdjustmentTicket StockControlRepository::finishTicket(db::Conn& c, const std::string& id,
                                                           const std::string& status, uint64_t reviewer,
                                                           const std::string& comment) {
  return withContext(status == "REJECTED" ? "reject adjustment ticket" : "finalize adjustment ticket", [&] {
    static const std::string sql = std::string(kFinishTicket) + kTicketColumns;
    // Expects the ticket to exist, as front() has no row to read otherwise; the caller therefore
    // finds it with lockTicket in the same transaction first.
    return ticketFrom(c.exec(sql, id, status, reviewer, comment).front());
  });
}

// ---- replenishment ----

std::vector<ReplenishmentSuggestion> StockControlRepository::suggestions(db::Conn& c, const std::string& locationId,
                                                                          int limit) {
  return withContext("list replenishment suggestions", [&] {
    std::optional<std::string> location;
    if (!locationId.empty()) location = locationId;
    std::vector<ReplenishmentSuggestion> out;
    // A NULL location covers every active one, and the limit cuts the list after sorting, so the
    // last location codes drop off first.
    for (auto row : c.exec(kSuggestions, location, limit)) {
      ReplenishmentSuggestion s;
      s.item_id = row.get<std::string>("item_id");
      s.item_name = row.get<std::string>("item_name");
      s.location_id = row.get<std::string>("location_id");
      s.location_code = row.get<std::string>("location_code");
      s.current_stock = row.get<double>("current_stock");
      s.par_level = row.get<double>("par_level");
      s.reorder_level = row.get<double>("reorder_level");
      s.suggested_qty = row.get<double>("suggested_qty");
      out.push_back(s);
    }
    return out;
  });
}

}  // namespace tovrel::inventory
