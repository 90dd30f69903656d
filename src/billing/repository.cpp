#include "billing/repository.h"

#include <chrono>
#include <cctype>
#include <cstdio>

#include "base/error.h"
#include "base/strings.h"

namespace tovrel::billing {

namespace {

constexpr const char* kBillColumns =
    "b.id::text AS id, b.bill_number, b.reservation_id::text AS reservation_id, b.guest_id::text AS guest_id, "
    "COALESCE(b.guest_name, '') AS guest_name, COALESCE(b.guest_mobile, '') AS guest_mobile, b.bill_type, b.status, "
    "b.sub_total, COALESCE(b.tax_amount, 0) AS tax_amount, b.discount_total, b.grand_total, b.paid_amount, "
    "b.balance, COALESCE(b.notes, '') AS notes, b.created_by, COALESCE(u.name, '') AS created_by_name, "
    "b.finalized_at, b.created_at, b.updated_at";
constexpr const char* kBillFrom = " FROM bills b LEFT JOIN users u ON u.id = b.created_by ";

// Serialises bill numbering: the key is fixed for the bills table.
constexpr const char* kLockBillNumbers = "SELECT pg_advisory_xact_lock(hashtext('tovrel.bills.bill_number'))";
constexpr const char* kCountBills = "SELECT COUNT(*) FROM bills";

constexpr const char* kInsertBill =
    "INSERT INTO bills (bill_number, reservation_id, guest_id, guest_name, guest_mobile, bill_type, status, notes, "
    "created_by) VALUES ($1, $2::uuid, $3::uuid, $4, $5, $6, 'OPEN', $7, $8) RETURNING id::text";

constexpr const char* kInsertItem =
    "INSERT INTO bill_items (bill_id, item_type, description, quantity, unit_price, amount, reference_id, notes, "
    "created_at) VALUES ($1::uuid, $2, $3, $4, $5, $6, $7::uuid, $8, clock_timestamp())";
constexpr const char* kInsertPayment =
    "INSERT INTO payments (bill_id, amount, payment_method, reference, notes, received_by) "
    "VALUES ($1::uuid, $2, $3, $4, $5, $6)";
constexpr const char* kAddTax =
    "UPDATE bills SET tax_amount = COALESCE(tax_amount, 0) + $2, updated_at = NOW() WHERE id = $1::uuid";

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

constexpr const char* kFinalize =
    "UPDATE bills SET status = 'FINALIZED', finalized_at = NOW(), updated_at = NOW() "
    "WHERE id = $1::uuid AND status = 'OPEN'";
constexpr const char* kVoid = "UPDATE bills SET status = 'VOIDED', updated_at = NOW() WHERE id = $1::uuid";

constexpr const char* kItems =
    "SELECT id::text AS id, bill_id::text AS bill_id, item_type, description, quantity, unit_price, amount, "
    "reference_id::text AS reference_id, COALESCE(notes, '') AS notes, created_at FROM bill_items "
    "WHERE bill_id = $1::uuid ORDER BY created_at, id";
constexpr const char* kPayments =
    "SELECT p.id::text AS id, p.bill_id::text AS bill_id, p.amount, p.payment_method, "
    "COALESCE(p.reference, '') AS reference, COALESCE(p.notes, '') AS notes, p.received_by, "
    "COALESCE(u.name, '') AS received_by_name, p.created_at FROM payments p LEFT JOIN users u ON u.id = p.received_by "
    "WHERE p.bill_id = $1::uuid ORDER BY p.created_at, p.id";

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

std::optional<std::string> emptyAsNull(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// A calendar date YYYY-MM-DD; false for anything else (including 2024-02-30).
bool validDate(const std::string& s) {
  unsigned y, m, d;
  char tail;
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  if (std::sscanf(s.c_str(), "%4u-%2u-%2u%c", &y, &m, &d, &tail) != 3 || y == 0) return false;  // no year 0 AD
  return std::chrono::year_month_day(std::chrono::year(static_cast<int>(y)), std::chrono::month(m),
                                     std::chrono::day(d))
      .ok();
}

// Conditions with their bound values; placeholders are numbered as they are added.
struct Where {
  std::string sql = "1=1";
  db::Params* params;
  void add(const std::string& fragment) { sql += " AND " + fragment; }
  void bind(const std::string& fragmentBefore, db::Param p, const std::string& fragmentAfter = "") {
    params->push_back(std::move(p));
    add(fragmentBefore + "$" + std::to_string(params->size()) + fragmentAfter);
  }
};

}  // namespace

std::string Repository::nextBillNumber(db::Conn& c) {
  return withContext("next bill number", [&] {
    c.exec(kLockBillNumbers);
    int64_t n = c.exec(kCountBills).front().get<int64_t>(0);
    char buf[32];
    std::snprintf(buf, sizeof buf, "BILL-%05lld", static_cast<long long>(n + 1));
    return std::string(buf);
  });
}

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
    if (forUpdate) sql += " FOR UPDATE OF b";
    auto r = c.exec(sql, id);
    if (r.empty()) return std::nullopt;
    return billFrom(r.front());
  });
}

std::optional<Bill> Repository::openBillByReservation(db::Conn& c, const std::string& reservationId) {
  return withContext("get bill by reservation", [&]() -> std::optional<Bill> {
    auto r = c.exec(std::string("SELECT ") + kBillColumns + kBillFrom +
                        "WHERE b.reservation_id = $1::uuid AND b.status = 'OPEN' ORDER BY b.created_at, b.id LIMIT 1",
                    reservationId);
    if (r.empty()) return std::nullopt;
    return billFrom(r.front());
  });
}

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

void Repository::insertItem(db::Conn& c, const BillItem& i) {
  withContext("add bill item", [&] {
    c.exec(kInsertItem, i.bill_id, i.item_type, i.description, i.quantity, i.unit_price, i.amount, i.reference_id,
           emptyAsNull(i.notes));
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

void Repository::recalculate(db::Conn& c, const std::string& billId) {
  withContext("recalculate bill", [&] { c.exec(kRecalculate, billId); });
}

bool Repository::finalize(db::Conn& c, const std::string& billId) {
  return withContext("finalize bill", [&] { return c.exec(kFinalize, billId).affected() > 0; });
}

bool Repository::voidBill(db::Conn& c, const std::string& billId) {
  return withContext("void bill", [&] { return c.exec(kVoid, billId).affected() > 0; });
}

std::vector<Bill> Repository::list(db::Conn& c, const BillFilter& f) {
  return withContext("list bills", [&] {
    db::Params p;
    Where w{.params = &p};
    std::string status = toUpper(trim(f.status));
    if (!status.empty()) w.bind("b.status = ", db::toParam(status));
    std::string source = toLower(trim(f.source));
    if (source == "direct") w.add("b.reservation_id IS NULL");
    if (source == "reservation") w.add("b.reservation_id IS NOT NULL");
    int limit = f.limit < 1 ? 50 : (f.limit > 200 ? 200 : f.limit);
    p.push_back(db::toParam(limit));
    std::string sql = std::string("SELECT ") + kBillColumns + kBillFrom + "WHERE " + w.sql +
                      " ORDER BY b.created_at DESC, b.bill_number DESC LIMIT $" + std::to_string(p.size());
    if (f.offset > 0) {
      p.push_back(db::toParam(f.offset));
      sql += " OFFSET $" + std::to_string(p.size());
    }
    std::vector<Bill> out;
    for (auto row : c.execParams(sql, p)) out.push_back(billFrom(row));
    return out;
  });
}

UnifiedPage Repository::unified(db::Conn& c, const UnifiedFilter& f) {
  db::Params p;
  Where bills{.params = &p};
  Where orders{.params = &p};
  std::string type = toUpper(trim(f.customer_type));
  if (!type.empty()) {
    bills.bind("b.bill_type = ", db::toParam(type));
    orders.bind("o.order_type = ", db::toParam(type));
  }
  if (validDate(f.date_from)) {
    bills.bind("b.created_at >= ", db::toParam(f.date_from + "T00:00:00Z"), "::timestamptz");
    orders.bind("o.created_at >= ", db::toParam(f.date_from + "T00:00:00Z"), "::timestamptz");
  }
  if (validDate(f.date_to)) {
    bills.bind("b.created_at <= ", db::toParam(f.date_to + "T23:59:59Z"), "::timestamptz");
    orders.bind("o.created_at <= ", db::toParam(f.date_to + "T23:59:59Z"), "::timestamptz");
  }
  std::string status = toLower(trim(f.payment_status));
  if (status == "open") {
    bills.add("b.status <> 'VOIDED'");
    bills.add("(b.balance > 0 OR b.grand_total = 0)");
    orders.add("o.status = 'OPEN'");
  } else if (status == "paid") {
    bills.add("b.balance <= 0");
    bills.add("b.grand_total > 0");
    orders.add("o.status = 'COMPLETED'");
  }
  const std::string unionSql =
      "SELECT b.id::text AS id, b.bill_number AS number, 'BILL' AS source, COALESCE(b.guest_name, '') AS "
      "customer_name, COALESCE(b.guest_mobile, '') AS customer_phone, b.bill_type AS customer_type, b.status AS "
      "raw_status, b.grand_total, b.paid_amount, b.balance, '' AS payment_method, '' AS comp_reason, "
      "COALESCE(b.notes, '') AS notes, b.created_at, false AS pay_later FROM bills b WHERE " +
      bills.sql +
      " UNION ALL "
      "SELECT o.id::text, o.order_number, 'POS_ORDER', COALESCE(o.guest_name, ''), '', o.order_type, o.status, "
      "o.grand_total, "
      "CASE WHEN o.status = 'COMPLETED' AND NOT o.pay_later THEN o.grand_total ELSE 0 END, "
      "CASE WHEN o.status = 'COMPLETED' AND NOT o.pay_later THEN 0 ELSE o.grand_total END, "
      "COALESCE(o.payment_method, ''), COALESCE(o.comp_reason, ''), COALESCE(o.notes, ''), o.created_at, o.pay_later "
      "FROM pos_orders o WHERE o.bill_id IS NULL AND " +
      orders.sql;

  UnifiedPage page;
  page.total = withContext("count unified", [&] {
    return c.execParams("SELECT COUNT(*) FROM (" + unionSql + ") u", p).front().get<int64_t>(0);
  });
  int limit = f.limit < 1 ? 20 : (f.limit > 200 ? 200 : f.limit);
  db::Params lp = p;
  lp.push_back(db::toParam(limit));
  std::string sql = "SELECT * FROM (" + unionSql + ") u ORDER BY created_at DESC, number DESC LIMIT $" +
                    std::to_string(lp.size());
  if (f.offset > 0) {
    lp.push_back(db::toParam(f.offset));
    sql += " OFFSET $" + std::to_string(lp.size());
  }
  withContext("list unified", [&] {
    for (auto row : c.execParams(sql, lp)) {
      UnifiedRow u;
      u.id = row.get<std::string>("id");
      u.number = row.get<std::string>("number");
      u.source = row.get<std::string>("source");
      u.customer_name = row.get<std::string>("customer_name");
      u.customer_phone = row.get<std::string>("customer_phone");
      u.customer_type = row.get<std::string>("customer_type");
      u.raw_status = row.get<std::string>("raw_status");
      u.grand_total = row.get<double>("grand_total");
      u.paid_amount = row.get<double>("paid_amount");
      u.balance = row.get<double>("balance");
      u.payment_method = row.get<std::string>("payment_method");
      u.comp_reason = row.get<std::string>("comp_reason");
      u.notes = row.get<std::string>("notes");
      u.created_at = row.time("created_at");
      u.payment_status = u.source == "BILL"
                             ? billPaymentStatus(u.raw_status, u.grand_total, u.paid_amount, u.balance)
                             : orderPaymentStatus(u.raw_status, row.get<bool>("pay_later"));
      page.items.push_back(std::move(u));
    }
  });
  return page;
}

}  // namespace tovrel::billing
