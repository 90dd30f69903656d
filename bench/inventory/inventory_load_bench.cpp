// Stock changes under load against the assembled server and a real database,
// set beside pgbench running the same statements on the same data.
//
// Phase 1: writers post direct adjustments (in and out, at 3 locations) across
// 50 items for the given time, while readers list items and a location's items.
// Phase 2: pgbench plays the adjustment's statements (lock the item, lock the
// stock row, change it, insert the movement, update the item) with as many
// clients for the same time. Phase 3: GET /inventory/items (500 rows) over
// 10,000 items, one client, against pgbench running the list's query.
// At the end the ledger must sum to every stock figure.
// Usage: bench_inventory [seconds] [writers] [readers]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <thread>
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

// Seeds a fresh database in which stock rows, item totals and movements agree, then runs the
// phases one after another on that same data, so the server and pgbench do not compete for it. The
// closing check therefore covers what both of them wrote. The exit status is 0 when the three
// ledger counts and the number of phase 1 answers of 500 or more are all zero.
int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  const int writers = argc > 2 ? std::atoi(argv[2]) : 32;
  const int readers = argc > 3 ? std::atoi(argv[3]) : 4;
  // The seeding statements below write the same 50 and 3 as literals, and the item total of 3000
  // is 3 * 1000. Change them together, or the random picks and the opening ledger no longer fit
  // the data.
  constexpr int kItems = 50, kLocations = 3;

  testing::TestDatabase db;
  // Both settings are in place before the server is built. The secret is the one the TokenManager
  // below signs with, so the token matches the server's configuration.
  config::setInProcess("DATABASE_URL", db.url());
  config::setInProcess("JWT_SECRET", "bench-secret");
  app::Options opts;
  opts.RateLimit = 1 << 30;
  testing::RunningServer server(opts);
  security::TokenManager tokens("bench-secret", std::chrono::hours(1));
  // The user comes first because the token, the stock rows, the movements and the pgbench script
  // all carry this id.
  uint64_t user = db.pool()
                      .exec("INSERT INTO users (email, name, password_hash) VALUES ('b@h.lk', 'Bench', 'x') RETURNING id")
                      .front()
                      .get<uint64_t>(0);
  const std::string token = tokens.Generate(user, "b@h.lk", false, {"inventory:items:manage"});

  // 50 items with 1000 units at each of 3 locations, each figure in the ledger;
  // bench_items and bench_locations number them for pgbench.
  db.pool().exec("INSERT INTO locations (code, name, type) SELECT 'L' || n, 'Store ' || n, 'STORE' "
                 "FROM generate_series(1, 3) n");
  // The numbers are padded with zeros so that sorting by name gives the numeric order. The total
  // of 3000 has to equal the item's three location rows of 1000 each.
  db.pool().exec("INSERT INTO items (name, unit_type, current_stock) SELECT 'Item ' || lpad(n::text, 5, '0'), 'kg', "
                 "3000 FROM generate_series(1, 50) n");
  db.pool().exec("INSERT INTO item_location_stocks (item_id, location_id, current_stock, updated_by) "
                 "SELECT i.id, l.id, 1000, $1 FROM items i, locations l",
                 user);
  // An opening movement for each of the 150 stock rows. Without it the ledger would start 1000
  // short of each row and 3000 short of each item, and the closing check would report them all.
  db.pool().exec("INSERT INTO stock_movements (item_id, location_id, quantity_change, movement_type, logged_by) "
                 "SELECT item_id, location_id, current_stock, 'MANUAL_COUNT', $1 FROM item_location_stocks",
                 user);
  // row_number gives 1 to 50 without gaps, so a random number in that range hits exactly one item
  // whatever the real ids look like.
  db.pool().exec("CREATE TABLE bench_items AS SELECT row_number() OVER (ORDER BY id) AS n, id FROM items");
  db.pool().exec("CREATE TABLE bench_locations AS SELECT row_number() OVER (ORDER BY id) AS n, id FROM locations");
  std::vector<std::string> items, locations;
  for (auto r : db.pool().exec("SELECT id::text FROM bench_items ORDER BY n")) items.push_back(r.get<std::string>(0));
  for (auto r : db.pool().exec("SELECT id::text FROM bench_locations ORDER BY n"))
    locations.push_back(r.get<std::string>(0));

  http::Headers h;
  h.add("Authorization", "Bearer " + token);
  h.add("Content-Type", "application/json");

  // ---- phase 1: the API ----
  std::atomic<bool> stop{false};
  // One Stats per thread, sized before any thread starts: a thread writes only to its own element,
  // so recording needs no lock, and the results are merged after the joins.
  std::vector<Stats> writes(writers), reads(readers);
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  // The thread number is captured by value because the loop goes on changing it. Everything else
  // is captured by reference and stays alive until the joins below.
  for (int c = 0; c < writers; ++c)
    threads.emplace_back([&, c] {
      http::ClientConnection conn("127.0.0.1", server.p);
      // Seeding with the thread number gives writer c the same sequence of picks in every run;
      // only how far it gets depends on speed.
      std::mt19937 rng(c);
      while (!stop.load()) {
        // Steps of one up or down largely cancel out, so the rows stay near their opening 1000
        // instead of draining in one direction.
        json body = {{"item_id", items[rng() % kItems]},
                     {"location_id", locations[rng() % kLocations]},
                     {"quantity_change", rng() % 2 ? 1 : -1},
                     {"movement_type", "MANUAL_COUNT"}};
        auto t0 = Clock::now();
        auto res = conn.request("POST", "/api/v1/inventory/adjustments", h, body.dump());
        writes[c].ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        ++writes[c].statuses[res.status];
      }
    });
  for (int c = 0; c < readers; ++c)
    threads.emplace_back([&, c] {
      http::ClientConnection conn("127.0.0.1", server.p);
      for (int n = 0; !stop.load(); ++n) {
        // Odd turns list items, even turns list a location. Since n moves by two between location
        // turns, all three come round: n = 0, 2, 4 picks locations 0, 2, 1, then n = 6 starts
        // again at 0.
        std::string path = n % 2 ? "/api/v1/inventory/items?limit=50"
                                  : "/api/v1/inventory/locations/" + locations[n % kLocations] + "/items";
        auto t0 = Clock::now();
        auto res = conn.request("GET", path, h);
        reads[c].ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        ++reads[c].statuses[res.status];
      }
    });
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  for (auto& t : threads) t.join();
  // Measured after the joins, because the threads finish the request they are in when the flag
  // goes up and those requests are counted too.
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  Stats w = merge(writes), r = merge(reads);
  // Counts answers of any status, so the rate means something only beside the statuses printed
  // with it.
  const double apiTps = static_cast<double>(w.ms.size()) / elapsed;
  std::printf("API, %d writers + %d readers, %.1f s\n", writers, readers, elapsed);
  std::printf("  adjustments %8zu  %8.1f /s  p50 %6.2f ms  p99 %6.2f ms  statuses%s\n", w.ms.size(), apiTps,
              percentile(w.ms, 0.5), percentile(w.ms, 0.99), statusText(w).c_str());
  std::printf("  lists       %8zu  %8.1f /s  p50 %6.2f ms  p99 %6.2f ms  statuses%s\n", r.ms.size(),
              static_cast<double>(r.ms.size()) / elapsed, percentile(r.ms, 0.5), percentile(r.ms, 0.99),
              statusText(r).c_str());

  // ---- phase 2: the same statements by pgbench ----
  const std::string item = "(SELECT id FROM bench_items WHERE n = :i)";
  const std::string loc = "(SELECT id FROM bench_locations WHERE n = :l)";
  // For q, random(0, 1) * 2 - 1 turns 0 into -1 and 1 into +1, the same steps the writers post.
  // Locking the item before its stock row gives all clients one order, so two of them cannot each
  // hold what the other waits for. The movement insert and both updates use the same q in one
  // transaction, which keeps the ledger in balance for the closing check.
  const std::string script =
      "\\set i random(1, " + std::to_string(kItems) + ")\n\\set l random(1, " + std::to_string(kLocations) +
      ")\n\\set q random(0, 1) * 2 - 1\nBEGIN;\n"
      "SELECT current_stock FROM items WHERE id = " + item + " FOR UPDATE;\n"
      "SELECT current_stock FROM item_location_stocks WHERE item_id = " + item + " AND location_id = " + loc +
      " FOR UPDATE;\n"
      "UPDATE item_location_stocks SET current_stock = current_stock + :q, updated_at = now() WHERE item_id = " +
      item + " AND location_id = " + loc + ";\n"
      "INSERT INTO stock_movements (item_id, location_id, quantity_change, unit_cost, movement_type, logged_by) "
      "VALUES (" + item + ", " + loc + ", :q, 0, 'MANUAL_COUNT', " + std::to_string(user) + ");\n"
      "UPDATE items SET current_stock = current_stock + :q, updated_at = now() WHERE id = " + item + ";\nEND;\n";
  PgbenchRun bench = runPgbench(db.url(), script, writers, seconds);
  const double pgTps = figure(bench.output, "tps");
  std::printf("pgbench, %d clients: %.1f tps, latency average %.2f ms, p50 %.2f ms, p99 %.2f ms\n", writers, pgTps,
              figure(bench.output, "latency average"), percentile(bench.ms, 0.5), percentile(bench.ms, 0.99));
  // A pgbench run without a usable tps prints 0% instead of dividing by zero.
  std::printf("  API / pgbench: %.0f%%\n", pgTps > 0 ? 100 * apiTps / pgTps : 0);

  // ---- phase 3: the item list over 10,000 items ----
  db.pool().exec("INSERT INTO item_categories (name) SELECT 'Category ' || n FROM generate_series(1, 20) n");
  // Adds items 51 to 10000, carrying on the numbering of the first 50. The offset n % 20 stays
  // within the 20 categories just made: item 51 takes offset 11, the twelfth by name.
  db.pool().exec("INSERT INTO items (name, unit_type, category_id) SELECT 'Item ' || lpad(n::text, 5, '0'), 'kg', "
                 "(SELECT id FROM item_categories ORDER BY name OFFSET n % 20 LIMIT 1) "
                 "FROM generate_series(51, 10000) n");
  // The items table has just grown from 50 to 10,000 rows; fresh statistics keep the planner from
  // choosing plans for the small table.
  db.pool().exec("ANALYZE");
  Stats list;
  {
    http::ClientConnection conn("127.0.0.1", server.p);
    // A third of the run, but at least 5 s: 30 gives 10 s, 9 gives 5 s. The pgbench run below uses
    // the same expression so that both get equal time.
    const auto until = Clock::now() + std::chrono::seconds(std::max(5, seconds / 3));
    while (Clock::now() < until) {
      auto t0 = Clock::now();
      auto res = conn.request("GET", "/api/v1/inventory/items", h);
      list.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      ++list.statuses[res.status];
    }
  }
  // The first 50 items have no category and sort to the top of this page; the LEFT JOIN keeps
  // them, where an inner join would drop them.
  const std::string listQuery =
      "SELECT i.id::text AS id, i.name, i.sku, i.unit_type, i.current_stock, i.reorder_level, "
      "i.moving_average_cost, i.last_purchase_cost, i.last_supplier_id::text, i.category_id::text, i.cost_method, "
      "i.is_active, i.created_at, i.updated_at, c.id::text, c.name, COALESCE(c.description, ''), c.sort_order, "
      "c.is_active, c.created_at, c.updated_at FROM items i LEFT JOIN item_categories c ON c.id = i.category_id "
      "WHERE i.is_active ORDER BY i.name, i.id LIMIT 500 OFFSET 0;\n";
  PgbenchRun listBench = runPgbench(db.url(), listQuery, 1, std::max(5, seconds / 3));
  const double pgListMs = percentile(listBench.ms, 0.5);
  std::printf("GET /inventory/items (500 of 10000): %zu requests, p50 %.2f ms, mean %.2f ms, statuses%s; "
              "pgbench p50 %.2f ms -> %.2fx\n",
              list.ms.size(), percentile(list.ms, 0.5),
              [&] {
                double sum = 0;
                for (double v : list.ms) sum += v;
                // With no samples the mean is given as 0 rather than 0 / 0.
                return list.ms.empty() ? 0.0 : sum / static_cast<double>(list.ms.size());
              }(),
              statusText(list).c_str(), pgListMs, pgListMs > 0 ? percentile(list.ms, 0.5) / pgListMs : 0);

  // ---- the ledger against the stock figures ----
  auto check = db.pool()
                   .exec("SELECT "
                         "(SELECT count(*) FROM items i WHERE i.current_stock <> COALESCE((SELECT SUM(quantity_change) "
                         "  FROM stock_movements m WHERE m.item_id = i.id), 0)), "
                         "(SELECT count(*) FROM item_location_stocks s WHERE s.current_stock <> COALESCE((SELECT "
                         "  SUM(quantity_change) FROM stock_movements m WHERE m.item_id = s.item_id AND "
                         "  m.location_id = s.location_id), 0)), "
                         "(SELECT count(*) FROM items i WHERE i.current_stock <> COALESCE((SELECT SUM(current_stock) "
                         "  FROM item_location_stocks s WHERE s.item_id = i.id), 0))")
                   .front();
  // Three counts of disagreement: items against their movements, stock rows against the movements
  // at their location, items against their rows. COALESCE turns a missing sum into 0, since a
  // comparison with NULL is not true and would hide the row. After a single +1, a row of 1001, an
  // item of 3001 and movements of 3001 agree.
  const long itemFaults = check.get<int64_t>(0), rowFaults = check.get<int64_t>(1), sumFaults = check.get<int64_t>(2);
  // Sums the writers' and readers' answers from phase 1. Lower statuses do not fail the run and
  // show up only in the printed text.
  const int serverErrors = [&] {
    int n = 0;
    for (auto [k, v] : w.statuses)
      if (k >= 500) n += v;
    for (auto [k, v] : r.statuses)
      if (k >= 500) n += v;
    return n;
  }();
  std::printf("ledger: %ld items and %ld stock rows differ from their movements, %ld items from their rows; "
              "%d answers of 500 or more\n",
              itemFaults, rowFaults, sumFaults, serverErrors);
  return itemFaults == 0 && rowFaults == 0 && sumFaults == 0 && serverErrors == 0 ? 0 : 1;
}
