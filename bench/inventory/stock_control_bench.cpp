// The stores' controls against the assembled server and a real database, each
// set beside pgbench running the plain statements on the same data:
// 1. GET /inventory/requisitions?limit=100 over 5,000 requisitions of 10 lines;
// 2. fulfilling approved 30-line requisitions, one after another;
// 3. GET /inventory/replenishment/suggestions over 20,000 stock rows.
// Usage: bench_stock_control [seconds per phase]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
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

// Callers take t0 just before a request and call this right after the answer, so a sample is the
// full round trip as the client sees it.
double sinceMs(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// GETs path with one client for the given time.
Stats timeGets(int port, const http::Headers& h, const std::string& path, int seconds) {
  Stats s;
  // One connection serves the whole loop and is opened before the first sample is timed.
  http::ClientConnection conn("127.0.0.1", port);
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < until) {
    auto t0 = Clock::now();
    auto res = conn.request("GET", path, h);
    s.ms.push_back(sinceMs(t0));
    // An answer is timed and counted whatever its status, so errors show in the status text and
    // not as missing samples.
    ++s.statuses[res.status];
  }
  return s;
}

// The last figure is the API's median divided by pgbench's: 6 ms against 4 ms prints 1.50x. A
// pgbench median of 0 prints 0.00x instead of dividing by it.
void report(const char* what, const Stats& api, const PgbenchRun& sql) {
  const double a = percentile(api.ms, 0.5), p = percentile(sql.ms, 0.5);
  std::printf("%s: %zu requests, p50 %.2f ms, p95 %.2f ms, statuses%s; pgbench p50 %.2f ms -> %.2fx\n", what,
              api.ms.size(), a, percentile(api.ms, 0.95), statusText(api).c_str(), p, p > 0 ? a / p : 0);
}

}  // namespace

// The three phases share one database and build on each other: the items and the store's stock
// from phase 1 supply the fulfilments of phase 2, and phase 3 adds department stock for the same
// items. Moving a phase means moving the rows the later ones rely on. The exit status is 0
// whatever the answers were, so the printed statuses have to be read.
int main(int argc, char** argv) {
  // At least 3 s a phase. Text that is not a number reads as 0 and is raised to 3 as well.
  const int seconds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 10;

  testing::TestDatabase db;
  // Both settings precede the server's construction, and the secret is shared with the
  // TokenManager below so that its token fits.
  config::setInProcess("DATABASE_URL", db.url());
  config::setInProcess("JWT_SECRET", "bench-secret");
  app::Options opts;
  opts.RateLimit = 1 << 30;
  testing::RunningServer server(opts);
  security::TokenManager tokens("bench-secret", std::chrono::hours(1));
  const uint64_t user = db.pool()
                            .exec("INSERT INTO users (email, name, password_hash) VALUES ('b@h.lk', 'Bench', 'x') "
                                  "RETURNING id")
                            .front()
                            .get<uint64_t>(0);
  const std::string token = tokens.Generate(
      user, "b@h.lk", false,
      {"inventory:items:manage", "inventory:requisitions:manage", "inventory:requisitions:approve"});
  http::Headers h;
  h.add("Authorization", "Bearer " + token);
  h.add("Content-Type", "application/json");

  // ---- 1: the list over 5,000 requisitions of 10 lines ----
  db.pool().exec("INSERT INTO locations (code, name, type) VALUES ('STORE', 'Store', 'STORE'), "
                 "('KITCHEN', 'Kitchen', 'DEPT')");
  // A million units each is far more than the run can use up: phase 2 asks for 60 * 2 = 120 units
  // of an item.
  db.pool().exec("INSERT INTO items (name, unit_type, current_stock) SELECT 'Item ' || lpad(n::text, 5, '0'), 'kg', "
                 "1000000 FROM generate_series(1, 200) n");
  db.pool().exec("INSERT INTO item_location_stocks (item_id, location_id, current_stock, updated_by) "
                 "SELECT i.id, l.id, 1000000, $1 FROM items i, locations l WHERE l.code = 'STORE'",
                 user);
  // Creation times one minute apart make the newest-first order definite: the page of 100 is
  // REQ-B-1 to REQ-B-100.
  db.pool().exec("INSERT INTO internal_requisitions (requisition_no, from_location_id, to_location_id, status, "
                 "requested_by, created_at) SELECT 'REQ-B-' || n, (SELECT id FROM locations WHERE code = 'STORE'), "
                 "(SELECT id FROM locations WHERE code = 'KITCHEN'), 'PENDING', $1, now() - n * interval '1 minute' "
                 "FROM generate_series(1, 5000) n",
                 user);
  // The offset steps by 17 for each line, so the ten items of a requisition differ. REQ-B-1 has 7
  // characters, so its first line takes offset 24, Item 00025. With numbers of 7 to 10 characters
  // the largest offset is 180, so the modulo does not wrap.
  db.pool().exec("INSERT INTO requisition_lines (requisition_id, item_id, requested_qty) "
                 "SELECT q.id, (SELECT id FROM items ORDER BY name OFFSET (k * 17 + length(q.requisition_no)) % 200 "
                 "LIMIT 1), 1 + k FROM internal_requisitions q, generate_series(1, 10) k");
  db.pool().exec("ANALYZE");
  Stats list = timeGets(server.p, h, "/api/v1/inventory/requisitions?limit=100", seconds);
  // The subquery repeats the order and limit of the first statement, so the lines fetched are
  // those of the same 100 requisitions.
  const std::string listSql =
      "SELECT q.*, fl.*, tl.* FROM internal_requisitions q JOIN locations fl ON fl.id = q.from_location_id "
      "JOIN locations tl ON tl.id = q.to_location_id ORDER BY q.created_at DESC, q.id DESC LIMIT 100 OFFSET 0;\n"
      "SELECT rl.*, i.* FROM requisition_lines rl JOIN items i ON i.id = rl.item_id WHERE rl.requisition_id IN "
      "(SELECT id FROM internal_requisitions ORDER BY created_at DESC, id DESC LIMIT 100) "
      "ORDER BY rl.requisition_id, rl.created_at, rl.id;\n";
  report("GET /inventory/requisitions?limit=100 (of 5000 x 10 lines)", list,
         runPgbench(db.url(), listSql, 1, seconds));

  // ---- 2: fulfilling approved 30-line requisitions ----
  const int fulfils = 60;
  // Written as approved from the start, with an approver, so the timed loop has only the
  // fulfilment to do.
  db.pool().exec("INSERT INTO internal_requisitions (requisition_no, from_location_id, to_location_id, status, "
                 "requested_by, approved_by) SELECT 'REQ-F-' || n, (SELECT id FROM locations WHERE code = 'STORE'), "
                 "(SELECT id FROM locations WHERE code = 'KITCHEN'), 'APPROVED', $1, $1 FROM generate_series(1, $2) n",
                 user, fulfils);
  // The prefix keeps the phase 1 requisitions out. Each of the 60 new ones gets the first 30 items
  // by name, 2 units each, 1,800 lines in all.
  db.pool().exec("INSERT INTO requisition_lines (requisition_id, item_id, requested_qty) "
                 "SELECT q.id, i.id, 2 FROM internal_requisitions q, (SELECT id FROM items ORDER BY name LIMIT 30) i "
                 "WHERE q.requisition_no LIKE 'REQ-F-%'");
  Stats fulfil;
  {
    http::ClientConnection conn("127.0.0.1", server.p);
    for (auto r : db.pool().exec("SELECT id::text FROM internal_requisitions WHERE requisition_no LIKE 'REQ-F-%'")) {
      const std::string id = r.get<std::string>(0);
      json lines = json::array();
      // The line ids are read before the clock starts, so this query is not part of the sample.
      // The quantity of 2 is all that was requested.
      for (auto l : db.pool().exec("SELECT id::text FROM requisition_lines WHERE requisition_id = $1::uuid", id))
        lines.push_back({{"line_id", l.get<std::string>(0)}, {"fulfilled_qty", 2}});
      auto t0 = Clock::now();
      auto res = conn.request("POST", "/api/v1/inventory/requisitions/" + id + "/fulfil", h,
                              json{{"lines", lines}}.dump());
      fulfil.ms.push_back(sinceMs(t0));
      ++fulfil.statuses[res.status];
    }
  }
  std::printf("fulfil a 30-line requisition: %zu requests, p50 %.2f ms, p95 %.2f ms, statuses%s\n", fulfil.ms.size(),
              percentile(fulfil.ms, 0.5), percentile(fulfil.ms, 0.95), statusText(fulfil).c_str());

  // ---- 3: suggestions over 20,000 stock rows ----
  db.pool().exec("INSERT INTO locations (code, name, type) SELECT 'D' || lpad(n::text, 2, '0'), 'Dept ' || n, 'DEPT' "
                 "FROM generate_series(1, 99) n");
  // The hash spreads the stock over 0 to 39 against a par level of 20, so 21 of the 40 possible
  // values are low enough to be suggested. 'D%' matches the 99 new departments but neither STORE
  // nor KITCHEN: 99 * 200 = 19,800 rows, which with the store's 200 make 20,000.
  db.pool().exec("INSERT INTO item_location_stocks (item_id, location_id, current_stock, par_level, reorder_level, "
                 "updated_by) SELECT i.id, l.id, (abs(hashtext(i.id::text || l.id::text)) % 40), 20, 5, $1 "
                 "FROM items i, locations l WHERE l.code LIKE 'D%' ON CONFLICT DO NOTHING",
                 user);
  // Needed again, because the stock table has grown about a hundredfold since the first ANALYZE.
  db.pool().exec("ANALYZE");
  // Counted rather than assumed, so that the output shows how many rows the suggestions really ran
  // over.
  const auto rows = db.pool().exec("SELECT count(*) FROM item_location_stocks").front().get<int64_t>(0);
  Stats suggest = timeGets(server.p, h, "/api/v1/inventory/replenishment/suggestions?limit=500", seconds);
  // A row qualifies at or below the higher of its two levels, and the quantity is what is missing
  // to that level: a stock of 12 against 20 and 5 gives 8, a stock of 20 still qualifies with 0.
  // The limit matches the one in the GET above.
  const std::string suggestSql =
      "SELECT s.item_id, i.name, s.location_id, l.code, s.current_stock, s.par_level, s.reorder_level, "
      "GREATEST(round(GREATEST(s.par_level, s.reorder_level) - s.current_stock, 3), 0) FROM item_location_stocks s "
      "JOIN items i ON i.id = s.item_id JOIN locations l ON l.id = s.location_id WHERE i.is_active AND l.is_active "
      "AND s.current_stock <= GREATEST(s.par_level, s.reorder_level) ORDER BY l.code, i.name LIMIT 500;\n";
  std::printf("(%lld stock rows)\n", static_cast<long long>(rows));
  report("GET /inventory/replenishment/suggestions?limit=500", suggest, runPgbench(db.url(), suggestSql, 1, seconds));
  return 0;
}
