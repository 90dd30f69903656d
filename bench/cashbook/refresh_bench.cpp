// The daily postings' refresh over a year of a 60-room hotel (100,000 payments,
// 100,000 restaurant orders, 300,000 stock movements, 5,000 goods receipts),
// set beside pgbench running the six amount statements alone on the same data.
//
// Phase 1: RefreshToday repeated with nothing changed (the six sums, nothing
// written) and with one new payment before each run (one posting updated).
// Phase 2: pgbench runs the six amount statements for the same day and zone.
// Phase 3: the same two without the day indexes (created_at of payments,
// restaurant orders and stock movements, received_at of purchase orders), to
// show what they are for.
// Usage: bench_cashbook_refresh [runs] [pgbench seconds]
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/calendar.h"
#include "base/log.h"
#include "cashbook/service.h"
#include "scheduler/postings.h"
#include "scheduler/scheduler.h"
#include "support/pg_harness.h"
#include "support/pgbench.h"

using namespace tovrel;
using Clock = std::chrono::steady_clock;

namespace {

// The payment that timeRefresh inserts spells out this day and the zone's +05:30 offset in its
// SQL. Change them together, or the new payment falls outside the refreshed day.
constexpr const char* kDay = "2025-06-15";
constexpr const char* kZone = "Asia/Colombo";

// Fills the tables in dependency order: payments and orders pick from the bills, movements and
// receipt lines from the items, and receipt lines and supplier bills from the purchase orders. A
// step moved ahead of its source would find no ids to use.
void fill(db::Pool& pool, uint64_t user) {
  auto run = [&](const char* what, const std::string& sql) {
    auto t0 = Clock::now();
    // The user is bound only where the text has a $1, since PostgreSQL rejects a statement given
    // more parameters than it uses.
    if (sql.find("$1") != std::string::npos) {
      pool.exec(sql, user);
    } else {
      pool.exec(sql);
    }
    std::printf("  %-28s %6.1f s\n", what, std::chrono::duration<double>(Clock::now() - t0).count());
  };
  // Instants spread over 2025.
  const std::string when = "timestamptz '2025-01-01 00:00:00+00' + random() * interval '365 days'";
  run("20,000 bills",
      "INSERT INTO bills (bill_number, created_by, status) SELECT 'BILL-' || lpad(g::text, 5, '0'), $1, 'FINALIZED' "
      "FROM generate_series(1, 20000) g");
  // PostgreSQL arrays count from 1, hence the 1 + g % 20000: g = 19,999 takes bill 20,000 and g =
  // 20,000 takes bill 1 again. Each bill gets five payments.
  run("100,000 payments",
      "WITH b AS (SELECT array_agg(id) AS ids FROM bills) INSERT INTO payments (bill_id, amount, payment_method, "
      "received_by, created_at) SELECT b.ids[1 + g % 20000], round((1000 + random() * 49000)::numeric, 2), "
      "(ARRAY['CASH', 'CARD', 'BANK_TRANSFER', 'CHEQUE', 'OTHER'])[1 + g % 5], $1, " + when +
          " FROM b, generate_series(1, 100000) g");
  // Of every 20 orders one is cancelled, one is open and 18 are completed. Every fifth is tied to
  // a bill, which includes all the cancelled ones, and every sixth has no payment method. For g =
  // 20 the order is cancelled, takes bill 21, is not pay-later (20 % 19 = 1) and is paid by
  // BANK_TRANSFER (entry 1 + 20 % 6 = 3).
  run("100,000 restaurant orders",
      "WITH b AS (SELECT array_agg(id) AS ids FROM bills) INSERT INTO pos_orders (order_number, order_type, status, "
      "bill_id, grand_total, pay_later, payment_method, created_by, created_at) SELECT 'POS-' || g, 'DINE_IN', "
      "CASE WHEN g % 20 = 0 THEN 'CANCELLED' WHEN g % 20 = 1 THEN 'OPEN' ELSE 'COMPLETED' END, "
      "CASE WHEN g % 5 = 0 THEN b.ids[1 + g % 20000] END, round((500 + random() * 9500)::numeric, 2), g % 19 = 0, "
      "(ARRAY['CASH', 'CARD', 'BANK_TRANSFER', 'CHEQUE', 'OTHER', NULL])[1 + g % 6], $1, " + when +
          " FROM b, generate_series(1, 100000) g");
  run("200 items", "INSERT INTO items (name, unit_type) SELECT 'Item ' || g, 'kg' FROM generate_series(1, 200) g");
  // The first matching CASE branch wins, so the last digit of g sets the type: 0 to 3 RECIPE_USE,
  // 4 to 6 POS_SALE, 7 and 8 PURCHASE, 9 WASTE. As 200 is a multiple of 10, all movements of one
  // item have the same type.
  run("300,000 stock movements",
      "WITH i AS (SELECT array_agg(id) AS ids FROM items) INSERT INTO stock_movements (item_id, quantity_change, "
      "unit_cost, movement_type, logged_by, created_at) SELECT i.ids[1 + g % 200], "
      "CASE WHEN g % 10 < 7 THEN -round((random() * 3)::numeric, 3) ELSE round((random() * 20)::numeric, 3) END, "
      "round((random() * 500)::numeric, 4), CASE WHEN g % 10 < 4 THEN 'RECIPE_USE' WHEN g % 10 < 7 THEN 'POS_SALE' "
      "WHEN g % 10 < 9 THEN 'PURCHASE' ELSE 'WASTE' END, $1, " + when +
          " FROM i, generate_series(1, 300000) g");
  // The new suppliers and the location reach the main INSERT through RETURNING, because a
  // statement does not see rows that its own WITH parts insert when it reads the tables
  // themselves.
  run("5,000 goods receipts",
      "WITH s AS (INSERT INTO suppliers (name) SELECT 'Supplier ' || g FROM generate_series(1, 20) g RETURNING id), "
      "l AS (INSERT INTO locations (code, name, type) VALUES ('MAIN', 'Main', 'STORE') RETURNING id), "
      "sa AS (SELECT array_agg(id) AS ids FROM s) "
      "INSERT INTO purchase_orders (order_number, supplier_id, destination_id, status, requested_by, received_at) "
      "SELECT 'PO-' || g, sa.ids[1 + g % 20], l.id, CASE WHEN g % 10 = 0 THEN 'PARTIAL_RECEIVED' ELSE 'RECEIVED' "
      "END, $1, " + when + " FROM sa, l, generate_series(1, 5000) g");
  // Three lines for each order, with items picked by k and the length of the order number: PO-1234
  // has 7 characters, so k = 1, 2, 3 give entries 15, 22 and 29. The step of 7 keeps an order's
  // three items distinct.
  run("15,000 receipt lines",
      "WITH i AS (SELECT array_agg(id) AS ids FROM items) INSERT INTO purchase_order_lines (purchase_order_id, "
      "item_id, ordered_qty, received_qty, unit_cost) SELECT po.id, i.ids[1 + (k * 7 + length(po.order_number)) % "
      "200], 10, round((random() * 10)::numeric, 3), round((random() * 400)::numeric, 4) FROM purchase_orders po, i, "
      "generate_series(1, 3) k");
  // substr from position 4 cuts off the PO- prefix, so PO-12 gives 12; the even half of the 5,000
  // orders get a bill.
  run("2,500 supplier bills",
      "INSERT INTO supplier_bills (bill_number, supplier_id, purchase_order_id, bill_date, payment_type, created_by) "
      "SELECT 'SB-' || row_number() OVER (), supplier_id, id, received_at::date, 'CREDIT', $1 FROM purchase_orders "
      "WHERE substr(order_number, 4)::int % 2 = 0");
  // The dates run from 1 January over 160 days to 9 June, so all these entries lie before the day
  // that is refreshed.
  run("2,000 cashbook entries",
      "INSERT INTO cashbook_entries (entry_number, category_id, type, account_type, amount, description, entry_date, "
      "created_by) SELECT 'CB-' || lpad(g::text, 5, '0'), (SELECT id FROM cashbook_categories WHERE code = "
      "'SYS-EXP-AP-PAYMENT'), 'EXPENSE', 'CASH', 100, 'older', DATE '2025-01-01' + g % 160, $1 "
      "FROM generate_series(1, 2000) g");
  // Fresh statistics after the bulk load let the planner choose by the real table sizes, without
  // waiting for autovacuum.
  pool.exec("ANALYZE");
}

struct Figures {
  double p50, p90;
};

// Times RefreshToday in milliseconds. The first ten runs only warm up and are not counted. With
// newPayment, a payment is added before the clock starts in every run, warm-up included, so 300
// runs leave 310 more payments on the day.
Figures timeRefresh(scheduler::Scheduler& s, db::Pool& pool, uint64_t user, int runs, bool newPayment) {
  std::vector<double> ms;
  std::string bill = pool.exec("SELECT id::text FROM bills LIMIT 1").front().get<std::string>(0);
  for (int i = 0; i < runs + 10; ++i) {
    if (newPayment)
      pool.exec("INSERT INTO payments (bill_id, amount, payment_method, received_by, created_at) "
                "VALUES ($1::uuid, 10, 'CASH', $2, timestamptz '2025-06-15 12:00:00+05:30')",
                bill, user);
    auto t0 = Clock::now();
    s.RefreshToday();
    if (i >= 10) ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return {bench::percentile(ms, 0.5), bench::percentile(ms, 0.9)};
}

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains the searched text
  // cannot loop for ever. The searched text must not be empty.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

// The six amount statements for the day, as one pgbench transaction.
std::string amountScript() {
  std::string script;
  // The day and zone are put in as quoted literals, as the script has nothing to bind to $1 and
  // $2: $1 becomes '2025-06-15'. Neither constant may contain a quote.
  for (const auto& p : scheduler::postings())
    script += replaceAll(replaceAll(p.amountSql, "$1", std::string("'") + kDay + "'"), "$2",
                         std::string("'") + kZone + "'") +
              ";\n";
  return script;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 300;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
  // The runs' log lines would measure the terminal; the program writes them to its log file.
  log::setSink([](std::string_view) {});
  // Line buffering shows each figure as it comes, even when the output goes to a pipe or a file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  testing::TestDatabase db;
  uint64_t user = db.pool()
                      .exec("INSERT INTO users (email, name, password_hash) VALUES ('b@h.lk', 'Bench', 'x') RETURNING id")
                      .front()
                      .get<uint64_t>(0);
  std::printf("A year of a 60-room hotel:\n");
  fill(db.pool(), user);

  scheduler::Settings settings;
  settings.zone = std::make_shared<const db::HotelZone>(kZone);
  // The clock stands still at 14:00 UTC on kDay, which is 19:30 in Colombo and so the same
  // calendar day in both. Whenever the bench runs, RefreshToday works on the day that amountScript
  // names.
  settings.now = [] { return db::Instant(std::chrono::sys_days(*parseCalendarDay(kDay))) + std::chrono::hours(14); };
  auto s = scheduler::Scheduler::New(db.sharedPool(), std::make_shared<cashbook::Service>(db.sharedPool()), {},
                                     nullptr, settings);
  s->RefreshToday();  // the day's first run inserts its postings

  // Measures and prints one set of figures for the indexes as they are. The unchanged case goes
  // first, before payments are added; pgbench goes last and sums over those payments too. A median
  // of zero from pgbench prints a ratio of 0 instead of dividing by it.
  auto report = [&](const char* label) {
    Figures still = timeRefresh(*s, db.pool(), user, runs, false);
    Figures changed = timeRefresh(*s, db.pool(), user, runs, true);
    bench::PgbenchRun plain = bench::runPgbench(db.url(), amountScript(), 1, seconds);
    const double sql = bench::percentile(plain.ms, 0.5);
    std::printf("%s\n", label);
    std::printf("  RefreshToday, nothing changed   p50 %6.2f ms  p90 %6.2f ms  (%d runs)\n", still.p50, still.p90, runs);
    std::printf("  RefreshToday, one new payment   p50 %6.2f ms  p90 %6.2f ms  (%d runs)\n", changed.p50, changed.p90,
                runs);
    std::printf("  pgbench, the six statements     p50 %6.2f ms  p90 %6.2f ms  (%zu transactions)\n", sql,
                bench::percentile(plain.ms, 0.9), plain.ms.size());
    std::printf("  ratio to the plain statements   %.2fx nothing changed, %.2fx one payment\n",
                sql > 0 ? still.p50 / sql : 0, sql > 0 ? changed.p50 / sql : 0);
  };
  report("With the day indexes:");
  // The indexes are not built again, so the report that needs them has to come before this.
  db.pool().exec("DROP INDEX idx_payments_created_at, idx_pos_orders_created_at, idx_stock_movements_created_at, "
                 "idx_purchase_orders_received_at");
  db.pool().exec("ANALYZE");
  report("Without them:");
  return 0;
}
