/*
 * Holds the SQL of billing and converts rows to and from its structs. Each method runs on the
 * connection it is given and starts no transaction, so the caller decides what commits together.
 * Inserting a line, payment or tax does not update the bill's totals: recalculate must follow in
 * the same transaction, which postItems does by itself. Amounts are rounded and summed by the
 * database in numeric, and the doubles in the structs only carry values in and out. Advisory and
 * row locks taken here last until the caller's transaction ends.
 */
#include "billing/repository.h"

#include <chrono>
#include <cctype>
#include <cstdio>

#include "base/calendar_day.h"
#include "base/error.h"
#include "base/strings.h"

namespace tovrel::billing {

namespace {

// billFrom reads these columns by alias, so the two must change together. COALESCE turns nullable
// texts into "" for plain reads, while reservation_id, guest_id and finalized_at stay nullable and
// are read as optional.
constexpr const char* kBillColumns =
    "b.id::text AS id, b.bill_number, b.reservation_id::text AS reservation_id, b.guest_id::text AS guest_id, "
    "COALESCE(b.guest_name, '') AS guest_name, COALESCE(b.guest_mobile, '') AS guest_mobile, b.bill_type, b.status, "
    "b.sub_total, COALESCE(b.tax_amount, 0) AS tax_amount, b.discount_total, b.grand_total, b.paid_amount, "
    "b.balance, COALESCE(b.notes, '') AS notes, b.created_by, COALESCE(u.name, '') AS created_by_name, "
    "b.finalized_at, b.created_at, b.updated_at";
// A LEFT JOIN keeps a bill whose creator has no users row; the name is then empty.
constexpr const char* kBillFrom = " FROM bills b LEFT JOIN users u ON u.id = b.created_by ";

// Serialises bill numbering: the key is fixed for the bills table.
constexpr const char* kLockBillNumbers = "SELECT pg_advisory_xact_lock(hashtext('tovrel.bills.bill_number'))";
constexpr const char* kCountBills = "SELECT COUNT(*) FROM bills";

// A new bill starts OPEN. No totals are set here; they come from the table's defaults until
// recalculate runs.
constexpr const char* kInsertBill =
    "INSERT INTO bills (bill_number, reservation_id, guest_id, guest_name, guest_mobile, bill_type, status, notes, "
    "created_by) VALUES ($1, $2::uuid, $3::uuid, $4, $5, $6, 'OPEN', $7, $8) RETURNING id::text";

// Money is computed here, in numeric: the quantity rounded to 3 places, the unit
// price to cents, and the amount is their exact product rounded to cents once
// (round() on numeric takes halves away from zero).
constexpr const char* kInsertItem =
    "INSERT INTO bill_items (bill_id, item_type, description, quantity, unit_price, amount, reference_id, notes, "
    "created_at) SELECT $1::uuid, $2, $3, v.q, v.p, round(v.q * v.p, 2), $6::uuid, $7, clock_timestamp() "
    "FROM (SELECT round($4::numeric, 3) AS q, round($5::numeric, 2) AS p) v RETURNING amount > 0";
constexpr const char* kInsertPayment =
    "INSERT INTO payments (bill_id, amount, payment_method, reference, notes, received_by) "
    "VALUES ($1::uuid, round($2::numeric, 2), $3, $4, $5, $6)";
// Adds to the tax already there: 5.00 and then 2.50 give 7.50. grand_total and balance stay as
// they were until kRecalculate.
constexpr const char* kAddTax =
    "UPDATE bills SET tax_amount = COALESCE(tax_amount, 0) + round($2::numeric, 2), updated_at = NOW() "
    "WHERE id = $1::uuid";

// All arithmetic in numeric, so the totals are exact to the cent.
constexpr const char* kRecalculate =
    "UPDATE bills b SET sub_total = t.sub, discount_total = t.disc, "
    "grand_total = GREATEST(t.sub - t.disc, 0) + COALESCE(b.tax_amount, 0), paid_amount = t.paid, "
    "balance = GREATEST(t.sub - t.disc, 0) + COALESCE(b.tax_amount, 0) - t.paid, updated_at = NOW() "
    "FROM (SELECT "
    "  (SELECT COALESCE(SUM(amount), 0) FROM bill_items WHERE bill_id = $1::uuid AND item_type <> 'DISCOUNT') AS sub, "
    "  (SELECT COALESCE(SUM(amount), 0) FROM bill_items WHERE bill_id = $1::uuid AND item_type = 'DISCOUNT') AS disc, "
    "  (SELECT COALESCE(SUM(amount), 0) FROM payments WHERE bill_id = $1::uuid) AS paid) t "
    "WHERE b.id = $1::uuid";

// The status condition makes finalizing a one-time step: a second call matches no row and keeps
// the first finalized_at.
constexpr const char* kFinalize =
    "UPDATE bills SET status = 'FINALIZED', finalized_at = NOW(), updated_at = NOW() "
    "WHERE id = $1::uuid AND status = 'OPEN'";
// The row stays, so a voided bill still counts towards the next bill number.
constexpr const char* kVoid = "UPDATE bills SET status = 'VOIDED', updated_at = NOW() WHERE id = $1::uuid";

// kInsertItem stamps lines with clock_timestamp(), which moves on within a transaction where NOW()
// stands still, so lines posted together come back in the order they were inserted. The id settles
// ties.
constexpr const char* kItems =
    "SELECT id::text AS id, bill_id::text AS bill_id, item_type, description, quantity, unit_price, amount, "
    "reference_id::text AS reference_id, COALESCE(notes, '') AS notes, created_at FROM bill_items "
    "WHERE bill_id = $1::uuid ORDER BY created_at, id";
constexpr const char* kPayments =
    "SELECT p.id::text AS id, p.bill_id::text AS bill_id, p.amount, p.payment_method, "
    "COALESCE(p.reference, '') AS reference, COALESCE(p.notes, '') AS notes, p.received_by, "
    "COALESCE(u.name, '') AS received_by_name, p.created_at FROM payments p LEFT JOIN users u ON u.id = p.received_by "
    "WHERE p.bill_id = $1::uuid ORDER BY p.created_at, p.id";

// Fills the bill's own columns only; items and payments stay empty until loadDetails.
Bill billFrom(const db::Row& r) {
  Bill b;
  b.id = r.get<std::string>("id");
  b.bill_number = r.get<std::string>("bill_number");
  b.reservation_id = r.opt<std::string>("reservation_id");
  b.guest_id = r.opt<std::string>("guest_id");
  b.guest_name = r.get<std::string>("guest_name");
  b.guest_mobile = r.get<std::string>("guest_mobile");
  b.bill_type = r.get<std::string>("bill_type");
  b.status = r.get<std::string>("status");
  b.sub_total = r.get<double>("sub_total");
  b.tax_amount = r.get<double>("tax_amount");
  b.discount_total = r.get<double>("discount_total");
  b.grand_total = r.get<double>("grand_total");
  b.paid_amount = r.get<double>("paid_amount");
  b.balance = r.get<double>("balance");
  b.notes = r.get<std::string>("notes");
  b.created_by = r.get<uint64_t>("created_by");
  b.created_by_name = r.get<std::string>("created_by_name");
  if (!r.isNull("finalized_at")) b.finalized_at = r.time("finalized_at");
  b.created_at = r.time("created_at");
  b.updated_at = r.time("updated_at");
  return b;
}

// Stores missing text as NULL; the COALESCE in the select lists turns it back into "".
std::optional<std::string> emptyAsNull(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// Conditions with their bound values; placeholders are numbered as they are added.
struct Where {
  // A condition that is true for every row, so add can always prefix " AND " and an unfiltered
  // query is still valid SQL.
  std::string sql = "1=1";
  // Not owned. The caller goes on appending to the same list, for LIMIT and OFFSET, so the
  // numbering continues.
  db::Params* params;
  void add(const std::string& fragment) { sql += " AND " + fragment; }
  void bind(const std::string& fragmentBefore, db::Param p, const std::string& fragmentAfter = "") {
    // Appending first makes the list's size the 1-based number of this placeholder. The first
    // value bound after "b.status = " gives "1=1 AND b.status = $1". Fragments become part of the
    // SQL text, so request values belong in p.
    params->push_back(std::move(p));
    add(fragmentBefore + "$" + std::to_string(params->size()) + fragmentAfter);
  }
};

}  // namespace

// Must run in the same transaction as insertBill. The lock lasts until that transaction ends, so
// the next caller waits; without it, two callers could count the same rows and get the same
// number.
std::string Repository::nextBillNumber(db::Conn& c) {
  return withContext("next bill number", [&] {
    c.exec(kLockBillNumbers);
    int64_t n = c.exec(kCountBills).front().get<int64_t>(0);
    char buf[32];
    // With 41 bills this gives BILL-00042. The width is a minimum, so the 100000th bill gets six
    // digits.
    std::snprintf(buf, sizeof buf, "BILL-%05lld", static_cast<long long>(n + 1));
    return std::string(buf);
  });
}

// A caller that looks for a reservation's open bill and creates one if there is none must take
// this lock first, or two requests could both find none. Different reservations normally do not
// wait for each other; a hash collision only adds waiting.
void Repository::lockReservationBills(db::Conn& c, const std::string& reservationId) {
  withContext("lock reservation bills", [&] {
    c.exec("SELECT pg_advisory_xact_lock(hashtext('tovrel.bills.reservation:' || $1))", reservationId);
  });
}

std::string Repository::insertBill(db::Conn& c, const CreateBillInput& in, const std::string& number) {
  return withContext("create bill", [&] {
    return c
        .exec(kInsertBill, number, in.reservation_id, in.guest_id, emptyAsNull(in.guest_name),
              emptyAsNull(in.guest_mobile), in.bill_type, emptyAsNull(in.notes), in.created_by)
        .front()
        .get<std::string>(0);
  });
}

std::optional<Bill> Repository::bill(db::Conn& c, const std::string& id, bool forUpdate) {
  return withContext("get bill", [&]() -> std::optional<Bill> {
    std::string sql = std::string("SELECT ") + kBillColumns + kBillFrom + "WHERE b.id = $1::uuid";
    // OF b limits the lock to the bill. PostgreSQL refuses FOR UPDATE on the nullable side of an
    // outer join, which users is here.
    if (forUpdate) sql += " FOR UPDATE OF b";
    auto r = c.exec(sql, id);
    if (r.empty()) return std::nullopt;
    return billFrom(r.front());
  });
}

// Finalized and voided bills are ignored. If several are open, the oldest is returned, with id as
// the tie-break.
std::optional<Bill> Repository::openBillByReservation(db::Conn& c, const std::string& reservationId) {
  return withContext("get bill by reservation", [&]() -> std::optional<Bill> {
    auto r = c.exec(std::string("SELECT ") + kBillColumns + kBillFrom +
                        "WHERE b.reservation_id = $1::uuid AND b.status = 'OPEN' ORDER BY b.created_at, b.id LIMIT 1",
                    reservationId);
    if (r.empty()) return std::nullopt;
    return billFrom(r.front());
  });
}

// b.id must be set. Both lists are built locally and moved in at the end, so a failed query leaves
// b as it was.
void Repository::loadDetails(db::Conn& c, Bill& b) {
  withContext("get bill", [&] {
    std::vector<BillItem> items;
    for (auto row : c.exec(kItems, b.id)) {
      BillItem i;
      i.id = row.get<std::string>("id");
      i.bill_id = row.get<std::string>("bill_id");
      i.item_type = row.get<std::string>("item_type");
      i.description = row.get<std::string>("description");
      i.quantity = row.get<double>("quantity");
      i.unit_price = row.get<double>("unit_price");
      i.amount = row.get<double>("amount");
      i.reference_id = row.opt<std::string>("reference_id");
      i.notes = row.get<std::string>("notes");
      i.created_at = row.time("created_at");
      items.push_back(std::move(i));
    }
    std::vector<Payment> payments;
    for (auto row : c.exec(kPayments, b.id)) {
      Payment p;
      p.id = row.get<std::string>("id");
      p.bill_id = row.get<std::string>("bill_id");
      p.amount = row.get<double>("amount");
      p.payment_method = row.get<std::string>("payment_method");
      p.reference = row.get<std::string>("reference");
      p.notes = row.get<std::string>("notes");
      p.received_by = row.get<uint64_t>("received_by");
      p.received_by_name = row.get<std::string>("received_by_name");
      p.created_at = row.time("created_at");
      payments.push_back(std::move(p));
    }
    b.items = std::move(items);
    b.payments = std::move(payments);
  });
}

// Returns whether the stored amount is above zero; the row is inserted either way. 2.5 at 19.99 is
// 49.975, stored as 49.98, and gives true. 0.001 at 1.00 rounds to 0.00 and gives false.
bool Repository::insertItem(db::Conn& c, const BillItem& i) {
  return withContext("add bill item", [&] {
    return c.exec(kInsertItem, i.bill_id, i.item_type, i.description, i.quantity, i.unit_price, i.reference_id,
                  emptyAsNull(i.notes))
        .front()
        .get<bool>(0);
  });
}

void Repository::insertPayment(db::Conn& c, const Payment& p) {
  withContext("add payment", [&] {
    c.exec(kInsertPayment, p.bill_id, p.amount, p.payment_method, emptyAsNull(p.reference), emptyAsNull(p.notes),
           p.received_by);
  });
}

void Repository::addTax(db::Conn& c, const std::string& billId, double amount) {
  withContext("add tax amount", [&] { c.exec(kAddTax, billId, amount); });
}

// Rebuilds the totals from the stored rows, so repeating it does no harm. Lines of 120.00,
// discounts of 30.00, tax of 9.00 and payments of 50.00 give a grand total of 99.00 and a balance
// of 49.00. Discounts are stored as positive amounts and cannot push the part before tax below 0.
// Paying more than the total leaves a negative balance.
void Repository::recalculate(db::Conn& c, const std::string& billId) {
  withContext("recalculate bill", [&] { c.exec(kRecalculate, billId); });
}

// Sends the lines, the tax and the recalculation as one pipeline. The recalculation comes last
// because it sums the rows and reads the tax written by the earlier steps; it runs even when there
// are no lines.
void Repository::postItems(db::Conn& c, const std::string& billId, const std::vector<BillItem>& lines, double tax) {
  std::vector<db::Conn::Step> steps;
  // The billId argument is used for each line and the line's own bill_id is ignored. Unlike
  // insertItem, this does not report whether an amount came out above zero.
  for (const auto& i : lines)
    steps.push_back({kInsertItem, db::params(billId, i.item_type, i.description, i.quantity, i.unit_price,
                                             i.reference_id, emptyAsNull(i.notes))});
  // A tax of zero or less adds no step, so the number of steps varies, which the error handling
  // below allows for.
  if (tax > 0) steps.push_back({kAddTax, db::params(billId, tax)});
  steps.push_back({kRecalculate, db::params(billId)});
  try {
    c.pipeline(steps);
  } catch (const db::PipelineError& e) {
    // Finds the failed operation from the step's position. With 2 lines and tax, steps 0 and 1 are
    // lines, 2 is tax and 3 the recalculation; without tax, step 2 is already the last and so the
    // recalculation.
    const size_t n = lines.size();
    throw wrap(e.step() < n ? "add bill item" : e.step() + 1 < steps.size() ? "add tax amount" : "recalculate bill",
               e);
  }
}

// False means that no OPEN bill has this ID: it is unknown, already finalized or voided.
bool Repository::finalize(db::Conn& c, const std::string& billId) {
  return withContext("finalize bill", [&] { return c.exec(kFinalize, billId).affected() > 0; });
}

// False only when no bill has this ID, as the update does not look at the current status.
bool Repository::voidBill(db::Conn& c, const std::string& billId) {
  return withContext("void bill", [&] { return c.exec(kVoid, billId).affected() > 0; });
}

std::vector<Bill> Repository::list(db::Conn& c, const BillFilter& f) {
  return withContext("list bills", [&] {
    db::Params p;
    Where w{.params = &p};
    // Trimmed and upper-cased to match the stored form, so " open " finds OPEN bills. Empty text
    // means no status filter.
    std::string status = toUpper(trim(f.status));
    if (!status.empty()) w.bind("b.status = ", db::toParam(status));
    std::string source = toLower(trim(f.source));
    // A source other than these two adds no condition and lists all bills.
    if (source == "direct") w.add("b.reservation_id IS NULL");
    if (source == "reservation") w.add("b.reservation_id IS NOT NULL");
    // Below 1 becomes 50 and above 200 becomes 200; 120 stays 120.
    int limit = f.limit < 1 ? 50 : (f.limit > 200 ? 200 : f.limit);
    // Bound after the filters, so its number is the list's current size: $2 with a status filter,
    // $1 without.
    p.push_back(db::toParam(limit));
    std::string sql = std::string("SELECT ") + kBillColumns + kBillFrom + "WHERE " + w.sql +
                      " ORDER BY b.created_at DESC, b.bill_number DESC LIMIT $" + std::to_string(p.size());
    // Left out when not positive, since PostgreSQL rejects a negative OFFSET.
    if (f.offset > 0) {
      p.push_back(db::toParam(f.offset));
      sql += " OFFSET $" + std::to_string(p.size());
    }
    std::vector<Bill> out;
    for (auto row : c.execParams(sql, p)) out.push_back(billFrom(row));
    return out;
  });
}

// Turns the request's raw texts into typed conditions for unifiedBills. A day that calendarDay
// does not yield leaves that end of the range open.
UnifiedQuery unifiedQuery(db::Conn& c, const db::HotelZone& zone, const UnifiedFilter& f, int64_t first) {
  UnifiedQuery q;
  q.customer_type = toUpper(trim(f.customer_type));
  // The days are the hotel's: from its midnight to the last microsecond before the next.
  const auto from = calendarDay(f.date_from), to = calendarDay(f.date_to);
  std::vector<db::WallTime> midnights;
  if (from) midnights.push_back(db::WallTime(*from));
  // The end day is included, so its bound is derived from the midnight that starts the following
  // day.
  if (to) midnights.push_back(db::WallTime(*to + std::chrono::days(1)));
  // Both midnights are converted in one call. front() is the start and back() the end; with a
  // single day given, both name the same element, and only the matching branch reads it.
  const auto z = zone.convert(c, midnights, {});
  if (from) q.created_from = db::instantText(z.instants.front());
  // One microsecond is the resolution of a PostgreSQL timestamp, so the inclusive <= in
  // unifiedBills covers the whole day, up to 23:59:59.999999.
  if (to) q.created_to = db::instantText(z.instants.back() - std::chrono::microseconds(1));
  std::string status = toLower(trim(f.payment_status));
  // Other texts leave payment at its default.
  if (status == "open") q.payment = UnifiedQuery::Payment::Open;
  if (status == "paid") q.payment = UnifiedQuery::Payment::Paid;
  q.first = first;
  return q;
}

// Runs the count and the page with the same conditions. It returns the newest q.first rows from
// the top, with no offset, along with the total of all matches.
UnifiedRows Repository::unifiedBills(db::Conn& c, const UnifiedQuery& q) {
  db::Params p;
  Where bills{.params = &p};
  if (!q.customer_type.empty()) bills.bind("b.bill_type = ", db::toParam(q.customer_type));
  if (q.created_from) bills.bind("b.created_at >= ", db::toParam(*q.created_from), "::timestamptz");
  if (q.created_to) bills.bind("b.created_at <= ", db::toParam(*q.created_to), "::timestamptz");
  if (q.payment == UnifiedQuery::Payment::Open) {
    bills.add("b.status <> 'VOIDED'");
    // A bill with nothing charged yet has a balance of 0 but still counts as open. The paid branch
    // therefore also asks for a total above 0: a total of 99.00 with a balance of 0 is paid, while
    // 0 and 0 is open.
    bills.add("(b.balance > 0 OR b.grand_total = 0)");
  } else if (q.payment == UnifiedQuery::Payment::Paid) {
    bills.add("b.balance <= 0");
    bills.add("b.grand_total > 0");
  }
  const std::string from = " FROM bills b WHERE " + bills.sql;

  UnifiedRows out;
  // Must run before the limit is appended to p, because the count has no placeholder for it and
  // PostgreSQL requires the parameters to match the statement.
  out.total = withContext("count unified", [&] {
    return c.execParams("SELECT COUNT(*)" + from, p).front().get<int64_t>(0);
  });
  p.push_back(db::toParam(q.first));
  const std::string sql =
      "SELECT b.id::text AS id, b.bill_number, COALESCE(b.guest_name, '') AS guest_name, "
      "COALESCE(b.guest_mobile, '') AS guest_mobile, b.bill_type, b.status, b.grand_total, b.paid_amount, "
      "b.balance, COALESCE(b.notes, '') AS notes, b.created_at, "
      "(extract(epoch FROM b.created_at) * 1000000)::bigint AS created_us" +
      from + " ORDER BY b.created_at DESC, b.bill_number DESC LIMIT $" + std::to_string(p.size());
  withContext("list unified", [&] {
    for (auto row : c.execParams(sql, p)) {
      UnifiedRow u;
      u.id = row.get<std::string>("id");
      u.number = row.get<std::string>("bill_number");
      u.source = "BILL";
      u.customer_name = row.get<std::string>("guest_name");
      u.customer_phone = row.get<std::string>("guest_mobile");
      u.customer_type = row.get<std::string>("bill_type");
      u.raw_status = row.get<std::string>("status");
      u.grand_total = row.get<double>("grand_total");
      u.paid_amount = row.get<double>("paid_amount");
      u.balance = row.get<double>("balance");
      u.notes = row.get<std::string>("notes");
      u.created_at = row.time("created_at");
      // The creation time as whole microseconds since the epoch, an exact integer for comparing
      // rows.
      u.created_us = row.get<int64_t>("created_us");
      // Derived from the row's own status and amounts, not from the filter, so it is also set when
      // no payment filter was given.
      u.payment_status = billPaymentStatus(u.raw_status, u.grand_total, u.paid_amount, u.balance);
      out.rows.push_back(std::move(u));
    }
  });
  return out;
}

}  // namespace tovrel::billing
