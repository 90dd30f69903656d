// Purchasing against the assembled server and a real database, set beside
// pgbench running the list's statements on the same data.
//
// Phase 1: GET /inventory/purchase-orders?limit=100 over 10,000 orders of 10
// lines each (a third received with a bill), one client, for the given time;
// then pgbench plays the list's three statements (the page, its lines with
// their items, its bills) with one client for the same time.
// Phase 2: receiving approved 30-line orders one after another, each receipt
// taking every line with its cost and a cash payment (a bill, its payment and
// its cashbook entry).
// Usage: bench_purchasing [seconds] [receipts]
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "config/settings.h"
#include "security/token_manager.h"
#include "support/http_client.h"
#include "support/pg_harness.h"
#include "support/pgbench.h"
#include "support/running_server.h"

using namespace tovrel;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace tovrel::bench;

namespace {

// Reads the steady clock, so a change of the system time during a run cannot distort a sample or
// make it negative.
double sinceMs(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// The name is padded to 44 characters, the width the pgbench line in phase 1 uses as well, so that
// the columns stand under each other.
void report(const char* what, const Stats& s) {
  std::printf("  %-44s %6zu  p50 %7.2f ms  p95 %7.2f ms  statuses%s\n", what, s.ms.size(), percentile(s.ms, 0.5),
              percentile(s.ms, 0.95), statusText(s).c_str());
}

}  // namespace

// Loads the orders straight into the tables, times the list through the API and then through
// pgbench, and last drives new orders through create, approve and receive. Phase 1 is measured
// before phase 2 adds orders, so the API and pgbench list the same data. The exit status is 0
// whatever the answers were; the printed statuses tell whether the timings come from successful
// requests.
int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
  const int receipts = argc > 2 ? std::atoi(argv[2]) : 60;

  testing::TestDatabase db;
  // Set before the server is built; the TokenManager below signs with the same secret.
  config::setInProcess("DATABASE_URL", db.url());
  config::setInProcess("JWT_SECRET", "bench-secret");
  app::Options opts;
  opts.RateLimit = 1 << 30;
  testing::RunningServer server(opts);
  security::TokenManager tokens("bench-secret", std::chrono::hours(1));
  auto& pool = db.pool();
  const uint64_t user =
      pool.exec("INSERT INTO users (email, name, password_hash) VALUES ('b@h.lk', 'Bench', 'x') RETURNING id")
          .front()
          .get<uint64_t>(0);
  // One token serves the whole run, and phase 2 creates, approves and receives its orders with it,
  // hence both permissions.
  const std::string token = tokens.Generate(user, "b@h.lk", false,
                                            {"inventory:purchase_orders:manage", "inventory:purchase_orders:approve"});
  http::Headers h;
  h.add("Authorization", "Bearer " + token);

  // ---- data: 10,000 orders of 10 lines over 200 items, 20 suppliers, 3 stores ----
  auto t0 = Clock::now();
  pool.exec("INSERT INTO locations (code, name, type) SELECT 'S' || n, 'Store ' || n, 'STORE' "
            "FROM generate_series(1, 3) n");
  pool.exec("INSERT INTO suppliers (name) SELECT 'Supplier ' || lpad(n::text, 3, '0') FROM generate_series(1, 20) n");
  // Items 1 to 200 go into the 10,000 bulk orders; 201 to 230 are kept for the 30 lines of the
  // phase 2 orders.
  pool.exec("INSERT INTO items (name, unit_type) SELECT 'Item ' || lpad(n::text, 4, '0'), 'kg' "
            "FROM generate_series(1, 230) n");
  // A temporary table exists only in the session that made it, so the later statements that read
  // n_items have to run on this same connection. The padded names make k equal to the number in
  // the name: k = 201 is Item 0201.
  pool.exec("CREATE TEMP TABLE n_items AS SELECT id, row_number() OVER (ORDER BY name) AS k FROM items");
  // n % 3 decides the state: 0 is received and has a GRN number, 1 is approved, 2 is only
  // requested and has no approver. Order 3 is thus received, from the supplier at offset 3
  // (Supplier 004) to the location at offset 0 (S1). Creation times lie one minute apart, so the
  // newest-first order has no ties among these rows and the page of 100 holds n = 1 to 100.
  pool.exec(
      "INSERT INTO purchase_orders (order_number, grn_number, supplier_id, destination_id, status, requested_by, "
      "approved_by, requested_at, created_at) SELECT 'PO-20260101-' || lpad(n::text, 6, '0') || '-BENCH', "
      "CASE WHEN n % 3 = 0 THEN 'GRN-20260102-' || lpad(n::text, 6, '0') || '-BENCH' END, "
      "(SELECT id FROM suppliers ORDER BY name OFFSET n % 20 LIMIT 1), "
      "(SELECT id FROM locations ORDER BY code OFFSET n % 3 LIMIT 1), "
      "CASE WHEN n % 3 = 0 THEN 'RECEIVED' WHEN n % 3 = 1 THEN 'APPROVED' ELSE 'REQUESTED' END, $1, "
      "CASE WHEN n % 3 <> 2 THEN $1::bigint END, now(), now() - n * interval '1 minute' "
      "FROM generate_series(1, 10000) n",
      user);
  // Ten consecutive values modulo 200 give ten different items, so an order does not hold the same
  // item twice. The oldest order (k = 1) gets 1 + 8 to 1 + 17, items 9 to 18. The result stays
  // within 1 to 200 and leaves the phase 2 items alone.
  pool.exec("INSERT INTO purchase_order_lines (purchase_order_id, item_id, ordered_qty, received_qty, unit_cost) "
            "SELECT o.id, i.id, 10, CASE WHEN o.status = 'RECEIVED' THEN 10 ELSE 0 END, 12.5 "
            "FROM (SELECT id, status, row_number() OVER (ORDER BY created_at) AS k FROM purchase_orders) o "
            "CROSS JOIN generate_series(1, 10) l JOIN n_items i ON i.k = 1 + (o.k * 7 + l) % 200");
  // One open credit bill for each of the 3,333 received orders. The total follows from the lines
  // above: 10 lines * 10 units * 12.5 = 1250. Change it along with them.
  pool.exec("INSERT INTO supplier_bills (bill_number, supplier_id, purchase_order_id, bill_date, total_amount, "
            "balance, status, payment_type, created_by) SELECT 'SB-' || lpad(row_number() OVER (ORDER BY created_at)"
            "::text, 5, '0'), supplier_id, id, created_at::date, 1250, 1250, 'OPEN', 'CREDIT', $1 "
            "FROM purchase_orders WHERE status = 'RECEIVED'",
            user);
  // Gives the planner statistics for the tables just filled, so that neither side is timed on
  // plans made for empty tables.
  pool.exec("ANALYZE");
  std::printf("data: 10000 orders, 100000 lines, %ld bills in %.1f s\n",
              static_cast<long>(pool.exec("SELECT COUNT(*) FROM supplier_bills").front().get<int64_t>(0)),
              sinceMs(t0) / 1000);

  // ---- phase 1: the list beside pgbench ----
  Stats list;
  {
    http::ClientConnection conn("127.0.0.1", server.p);
    // The deadline is checked before a request is sent, so the last one may end a little after it.
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < until) {
      auto t = Clock::now();
      auto res = conn.request("GET", "/api/v1/inventory/purchase-orders?limit=100", h);
      list.ms.push_back(sinceMs(t));
      ++list.statuses[res.status];
    }
  }
  // The same three statements, written out: the page with its supplier and
  // people, the page's lines with their items, the page's oldest bills. The
  // page's ids reach the other two as one array, as the program binds them.
  const std::string page =
      "SELECT o.id FROM purchase_orders o JOIN suppliers s ON s.id = o.supplier_id "
      "ORDER BY o.created_at DESC, o.id DESC LIMIT 100";
  // The whole script is one pgbench transaction, so one sample covers all three statements, as one
  // GET covers the whole list. The page query is pasted in twice with the same order and limit as
  // the first statement, so the lines and bills belong to the orders it returns. The users are
  // joined with LEFT JOIN because a third of the orders have no approver and none has a rejecter;
  // inner joins would leave the page empty.
  const std::string script =
      "SELECT o.id::text, o.order_number, o.grn_number, o.supplier_invoice, o.supplier_id::text, "
      "o.destination_id::text, o.status, o.requested_by, o.approved_by, o.rejected_by, COALESCE(o.notes, ''), "
      "o.requested_at, o.approved_at, o.rejected_at, o.received_at, o.created_at, o.updated_at, s.id::text, s.name, "
      "COALESCE(s.contact_name, ''), COALESCE(s.contact_email, ''), COALESCE(s.contact_phone, ''), "
      "COALESCE(s.address, ''), s.is_active, s.created_at, s.updated_at, COALESCE(ru.name, ''), au.name, xu.name "
      "FROM purchase_orders o JOIN suppliers s ON s.id = o.supplier_id LEFT JOIN users ru ON ru.id = o.requested_by "
      "LEFT JOIN users au ON au.id = o.approved_by LEFT JOIN users xu ON xu.id = o.rejected_by "
      "ORDER BY o.created_at DESC, o.id DESC LIMIT 100 OFFSET 0;\n"
      "SELECT pl.id::text, pl.purchase_order_id::text, pl.item_id::text, pl.ordered_qty, pl.received_qty, "
      "pl.unit_cost, pl.expiry_date, COALESCE(pl.batch_no, ''), pl.manufacture_date, pl.pkg_qty, pl.pkg_size, "
      "pl.pkg_unit_cost, pl.created_at, pl.updated_at, i.id::text, i.name, i.sku, i.unit_type, i.current_stock, "
      "i.reorder_level, i.moving_average_cost, i.last_purchase_cost, i.last_supplier_id::text, "
      "i.category_id::text, i.cost_method, i.is_active, i.created_at, i.updated_at FROM purchase_order_lines pl "
      "JOIN items i ON i.id = pl.item_id WHERE pl.purchase_order_id = ANY(ARRAY(" + page + ")) "
      "ORDER BY pl.purchase_order_id, pl.created_at, pl.id;\n"
      "SELECT DISTINCT ON (purchase_order_id) purchase_order_id::text, bill_number, status FROM supplier_bills "
      "WHERE purchase_order_id = ANY(ARRAY(" + page + ")) ORDER BY purchase_order_id, created_at, id;\n";
  // Starts after the API loop has ended, so the two do not slow each other down.
  PgbenchRun pg = runPgbench(db.url(), script, 1, seconds);
  std::printf("phase 1: the list, one client, %d s each\n", seconds);
  report("GET /inventory/purchase-orders?limit=100", list);
  std::printf("  %-44s %6zu  p50 %7.2f ms  p95 %7.2f ms\n", "pgbench, the list's three statements", pg.ms.size(),
              percentile(pg.ms, 0.5), percentile(pg.ms, 0.95));
  std::printf("  API / pgbench: p50 %.2fx, p95 %.2fx\n", percentile(list.ms, 0.5) / percentile(pg.ms, 0.5),
              percentile(list.ms, 0.95) / percentile(pg.ms, 0.95));

  // ---- phase 2: receiving 30-line orders ----
  auto orderBody = [&](int r) {
    json body = {{"supplier_id", pool.exec("SELECT id::text FROM suppliers ORDER BY name LIMIT 1").front()
                                     .get<std::string>(0)},
                 {"destination_id", pool.exec("SELECT id::text FROM locations ORDER BY code LIMIT 1").front()
                                        .get<std::string>(0)},
                 {"order_number", "BENCH-R-" + std::to_string(r)},
                 {"lines", json::array()}};
    // The 30 reserved items, 20 units each at 33.25: 665 a line and 19,950 an order.
    for (auto row : pool.exec("SELECT id::text FROM n_items WHERE k BETWEEN 201 AND 230 ORDER BY k"))
      body["lines"].push_back({{"item_id", row.get<std::string>(0)}, {"ordered_qty", 20}, {"unit_cost", 33.25}});
    return body;
  };
  Stats receive, create;
  {
    http::ClientConnection conn("127.0.0.1", server.p);
    // A copy with the content type for the two calls that send JSON. The approval has no body and
    // goes out with the plain headers.
    http::Headers jh = h;
    jh.add("Content-Type", "application/json");
    for (int r = 0; r < receipts; ++r) {
      auto t = Clock::now();
      auto made = conn.request("POST", "/api/v1/inventory/purchase-orders", jh, orderBody(r).dump());
      create.ms.push_back(sinceMs(t));
      ++create.statuses[made.status];
      // The next steps need the order's id and line ids from this answer. If the order was not
      // created, parsing or turning the missing id into a string throws, which ends the run.
      json o = json::parse(made.body)["data"];
      const std::string id = o["id"];
      // An order has to be approved before it is received. The call lies between the two timings
      // and counts in neither.
      conn.request("POST", "/api/v1/inventory/purchase-orders/" + id + "/approve", h);
      json lines = json::array();
      // Receives the full 20 units ordered on each line, so no part of the order stays open.
      for (const auto& l : o["lines"]) lines.push_back({{"line_id", l["id"]}, {"received_qty", 20}});
      // The clock is restarted here, after the approval and the line list, so that the sample is
      // the receipt alone.
      t = Clock::now();
      auto res = conn.request("POST", "/api/v1/inventory/purchase-orders/" + id + "/receive", jh,
                              json({{"lines", lines}, {"payment_type", "CASH"}}).dump());
      receive.ms.push_back(sinceMs(t));
      ++receive.statuses[res.status];
    }
  }
  std::printf("phase 2: %d orders of 30 lines, one client\n", receipts);
  report("POST /inventory/purchase-orders (30 lines)", create);
  report("POST .../receive (30 lines, paid in cash)", receive);
  return 0;
}
