// The restaurant's menu and its sales' ingredient consumption against the
// assembled server and a real database, each set beside pgbench running the same
// statements on the same data.
//
// Phase 1: GET /pos/menu-items, one client, over 300 menu items (200 with a
// 5-line recipe at one of 5 locations) and 2,000 stock rows; then pgbench runs
// the list's two statements (the items, then their availability).
// Phase 2: clients post POST /inventory/recipes/consume for 8 dishes of 5
// ingredients each, drawn from 10 shared ingredients at one location; then
// pgbench plays a consumption's statements as the service sends them (the
// recipe's needs in one pipeline, then the four stock statements in another)
// with as many clients, one script per dish. At the end the ledger must sum to every stock figure and batch.
// Usage: bench_pos [seconds] [clients]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>
#include <vector>

#include "config/settings.h"
#include "security/token_manager.h"
#include "support/http_client.h"
#include "support/pg_harness.h"
#include "support/pgbench.h"
#include "support/running_server.h"

using namespace tovrel;
using namespace tovrel::bench;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Seeds a test database, starts the server on it, and times each workload first over HTTP and then
// through pgbench on the same rows. The two workloads use separate items, so the consumption never
// touches the stock behind the menu list. The ids and ingredient indexes gathered while the dishes
// are posted drive the client threads and later become the text of pgbench's scripts. Every thread
// writes to its own Stats, which are merged after the join. The ingredients start with equal
// totals in three tables, and the closing query relies on that after both the API and pgbench have
// drawn stock.
double since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Collects the first column of each row as text, in the query's order, which is why the callers
// cast ids with ::text. No rows give an empty vector, so a caller that takes element 0 must know
// that the row exists.
std::vector<std::string> column(db::Pool& pool, const std::string& sql) {
  std::vector<std::string> out;
  for (auto r : pool.exec(sql)) out.push_back(r.get<std::string>(0));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi turns text that is no number into 0. The list phase still lasts its minimum of 5 seconds
  // then, while the consumption threads are told to stop at once.
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  const int clients = argc > 2 ? std::atoi(argv[2]) : 16;

  testing::TestDatabase db;
  // The address and the secret are set before the server is constructed. The token manager below
  // is given the same secret, so that the server can verify the token signed here.
  config::setInProcess("DATABASE_URL", db.url());
  config::setInProcess("JWT_SECRET", "bench-secret");
  app::Options opts;
  // A limit of about a billion requests keeps the rate limiter from turning the load away, which
  // would put refusals among the measured answers.
  opts.RateLimit = 1 << 30;
  testing::RunningServer server(opts);
  security::TokenManager tokens("bench-secret", std::chrono::hours(1));
  db::Pool& pool = db.pool();
  // The new user's id serves twice: as the subject of the token and as the updated_by of the
  // seeded stock, so it has to exist before either.
  uint64_t user = pool.exec("INSERT INTO users (email, name, password_hash) VALUES ('b@h.lk', 'Bench', 'x') "
                            "RETURNING id")
                      .front()
                      .get<uint64_t>(0);
  const std::string token =
      tokens.Generate(user, "b@h.lk", false, {"inventory:items:manage", "pos:menu:manage"});
  http::Headers h;
  h.add("Authorization", "Bearer " + token);
  h.add("Content-Type", "application/json");

  // ---- the menu's data: 400 items at 5 locations, 200 recipes of 5 lines ----
  pool.exec("INSERT INTO locations (code, name, type) SELECT 'L' || n, 'Store ' || n, 'STORE' "
            "FROM generate_series(1, 5) n");
  // The zero padding makes the order by name follow the number, Item 0002 before Item 0010. The
  // recipe lines below pick their items by an offset into that order.
  pool.exec("INSERT INTO items (name, unit_type) SELECT 'Item ' || lpad(n::text, 4, '0'), 'kg' "
            "FROM generate_series(1, 400) n");
  // The stock runs from 0 to 4.75 in steps of 0.25, derived from a hash of the names instead of a
  // random number. A recipe line needs between 0.2625 and 1.3125 with its waste, so the
  // availability query meets both sufficient and insufficient stock.
  pool.exec("INSERT INTO item_location_stocks (item_id, location_id, current_stock, updated_by) "
            "SELECT i.id, l.id, (abs(hashtext(i.name || l.code)) % 20)::numeric / 4, $1 FROM items i, locations l",
            user);
  pool.exec("INSERT INTO recipes (name, code) SELECT 'Recipe ' || n, 'R' || n FROM generate_series(1, 200) n");
  // The offsets for k = 1 to 5 lie 37 apart, from 37 to 185 past the hash, and so stay distinct
  // modulo 400: a recipe gets five different items. The quantities rise from 0.25 to 1.25, each
  // with 5 percent waste.
  pool.exec("INSERT INTO recipe_lines (recipe_id, item_id, quantity, waste_pct) "
            "SELECT r.id, (SELECT id FROM items ORDER BY name OFFSET (abs(hashtext(r.code)) + k * 37) % 400 LIMIT 1), "
            "0.25 * k, 5 FROM recipes r, generate_series(1, 5) k");
  for (const char* c : {"FOOD", "BEVERAGE", "DESSERT", "STARTER", "SIDE"})
    pool.exec("INSERT INTO menu_item_categories (name) VALUES ($1)", std::string(c));
  // Dish 7 gets category 1 + 7 % 5 = 3, DESSERT as SQL arrays count from 1, and location L3.
  // Dishes 201 to 300 have neither recipe nor location, so they are listed without an availability
  // to compute. Every third dish has its own number as sort order; the rest have 0, which the list
  // sorts last.
  pool.exec("INSERT INTO menu_items (name, code, category, price, recipe_id, inventory_location_id, sort_order) "
            "SELECT 'Dish ' || n, 'D' || n, (ARRAY['FOOD','BEVERAGE','DESSERT','STARTER','SIDE'])[1 + n % 5], "
            "100 + n, CASE WHEN n <= 200 THEN (SELECT id FROM recipes WHERE code = 'R' || n) END, "
            "CASE WHEN n <= 200 THEN (SELECT id FROM locations WHERE code = 'L' || (1 + n % 5)) END, "
            "CASE WHEN n % 3 = 0 THEN n ELSE 0 END FROM generate_series(1, 300) n");
  // Refreshes the planner's statistics after the bulk inserts, so that the list's plans rest on
  // the real row counts for the API and pgbench alike.
  pool.exec("ANALYZE");

  // ---- phase 1: the menu list ----
  Stats list;
  {
    http::ClientConnection conn("127.0.0.1", server.p);
    // A third of the run, but at least 5 seconds: 30 gives 10, and 9 gives 5 instead of 3. pgbench
    // gets the same length below.
    const auto until = Clock::now() + std::chrono::seconds(std::max(5, seconds / 3));
    while (Clock::now() < until) {
      auto t0 = Clock::now();
      auto res = conn.request("GET", "/api/v1/pos/menu-items", h);
      // The time is recorded whatever the status, so a failed request counts in the percentiles
      // too; the statuses printed with them tell how many there were.
      list.ms.push_back(since(t0));
      ++list.statuses[res.status];
    }
  }
  // The list's two statements as the service sends them, the arrays as the
  // service builds them from the first statement's rows.
  std::vector<std::string> recipes = column(
      pool,
      "SELECT recipe_id::text FROM menu_items WHERE is_active AND recipe_id IS NOT NULL AND inventory_location_id "
      "IS NOT NULL ORDER BY sort_order = 0, sort_order, category, name, id");
  // The filter and the order must stay identical to those of the recipes query. The two arrays are
  // matched by position, and the final sort on id settles ties, so that entry i of both belongs to
  // the same dish.
  std::vector<std::string> locations = column(
      pool,
      "SELECT inventory_location_id::text FROM menu_items WHERE is_active AND recipe_id IS NOT NULL AND "
      "inventory_location_id IS NOT NULL ORDER BY sort_order = 0, sort_order, category, name, id");
  // The literals false and NULL stand where the filters go, leaving active dishes of any category.
  // In the second statement a missing stock row counts as 0 through the left join and COALESCE. A
  // line of 0.25 with 5 percent waste needs 0.2625, so a stock of 0.25 makes the dish unavailable
  // and 0.5 is enough.
  const std::string listScript =
      "SELECT m.id::text AS id, m.name, m.code, m.category, m.price, m.recipe_id::text AS recipe_id, "
      "m.inventory_location_id::text AS inventory_location_id, COALESCE(m.description, '') AS description, "
      "m.is_active, m.sort_order, m.created_at, m.updated_at FROM menu_items m WHERE (false OR m.is_active) AND "
      "(NULL::text IS NULL OR m.category = NULL) ORDER BY m.sort_order = 0, m.sort_order, m.category, m.name, m.id;\n"
      "SELECT m.n, bool_and(COALESCE(s.current_stock, 0) >= rl.quantity * (1 + rl.waste_pct / 100)) "
      "FROM unnest('" + db::uuidArray(recipes) + "'::uuid[], '" + db::uuidArray(locations) +
      "'::uuid[]) WITH ORDINALITY AS m(recipe_id, location_id, n) "
      "JOIN recipe_lines rl ON rl.recipe_id = m.recipe_id "
      "LEFT JOIN item_location_stocks s ON s.item_id = rl.item_id AND s.location_id = m.location_id "
      "GROUP BY m.n;\n";
  PgbenchRun listBench = runPgbench(db.url(), listScript, 1, std::max(5, seconds / 3));
  std::printf("GET /pos/menu-items (300 items, 200 with recipes, 2000 stock rows): %zu requests, p50 %.2f ms, "
              "p95 %.2f ms, statuses%s\n",
              list.ms.size(), percentile(list.ms, 0.5), percentile(list.ms, 0.95), statusText(list).c_str());
  // The floor of 1e-9 keeps the ratios from dividing by zero if pgbench's percentile comes out as
  // 0.
  std::printf("  pgbench, same 2 statements: p50 %.2f ms, p95 %.2f ms -> API/pgbench p50 %.2fx, p95 %.2fx\n",
              percentile(listBench.ms, 0.5), percentile(listBench.ms, 0.95),
              percentile(list.ms, 0.5) / std::max(1e-9, percentile(listBench.ms, 0.5)),
              percentile(list.ms, 0.95) / std::max(1e-9, percentile(listBench.ms, 0.95)));

  // ---- the consumption's data: 10 shared ingredients, 8 dishes of 5 ----
  pool.exec("INSERT INTO locations (code, name, type) VALUES ('KITCHEN', 'Kitchen', 'KITCHEN')");
  const std::string kitchen = column(pool, "SELECT id::text FROM locations WHERE code = 'KITCHEN'")[0];
  // The 3,000,000 here must equal both the location's stock and the three batches of 1,000,000
  // below, because the closing query compares the item's figure with its batches and with this
  // starting number.
  pool.exec("INSERT INTO items (name, unit_type, current_stock, moving_average_cost) "
            "SELECT 'Ingredient ' || n, 'kg', 3000000, 2 FROM generate_series(1, 10) n");
  // Ordering by id lets an index into this vector stand for the id's rank, so sorting indexes
  // later sorts the ids as well.
  std::vector<std::string> ingredients =
      column(pool, "SELECT id::text FROM items WHERE name LIKE 'Ingredient %' ORDER BY id");
  pool.exec("INSERT INTO item_location_stocks (item_id, location_id, current_stock, updated_by) "
            "SELECT id, $1::uuid, 3000000, $2 FROM items WHERE name LIKE 'Ingredient %'",
            kitchen, user);
  // Three batches of each: one expiring, two by arrival.
  pool.exec("INSERT INTO inventory_batches (item_id, location_id, batch_no, quantity_on_hand, unit_cost, received_at, "
            "expiry_date) SELECT i.id, $1::uuid, 'B' || k, 1000000, 1 + k, now() - k * interval '1 day', "
            "CASE WHEN k = 1 THEN now() + interval '30 days' END FROM items i, generate_series(1, 3) k "
            "WHERE i.name LIKE 'Ingredient %'",
            kitchen);
  // A fixed seed repeats the same choice of dishes from run to run with the same standard library,
  // which keeps the overlap between their ingredients comparable.
  std::mt19937 rng(7);
  std::vector<std::string> dishes;
  std::vector<std::vector<int>> dishItems;
  for (int d = 0; d < 8; ++d) {
    std::vector<int> pick(10);
    for (int i = 0; i < 10; ++i) pick[i] = i;
    std::shuffle(pick.begin(), pick.end(), rng);
    pick.resize(5);
    json lines = json::array();
    // One serving draws 0.125 * 1.04 = 0.13 of each ingredient, the figure that pgbench's
    // quantities repeat. Changing either number here means changing those as well.
    for (int i : pick) lines.push_back({{"item_id", ingredients[i]}, {"quantity", 0.125}, {"waste_pct", 4}});
    http::ClientConnection conn("127.0.0.1", server.p);
    auto res = conn.request("POST", "/api/v1/inventory/recipes", h,
                            json{{"name", "Dish " + std::to_string(d)}, {"code", "DISH-" + std::to_string(d)},
                                 {"lines", lines}}
                                .dump());
    // An answer without a text id throws here, so the run ends before any load if a recipe could
    // not be created.
    dishes.push_back(json::parse(res.body)["data"]["id"]);
    std::sort(pick.begin(), pick.end());  // ingredient ids ascend with their index
    // Stored at the same position as the dish's id, which is how the script for dish d finds its
    // ingredients. The recipe itself was posted in the shuffled order.
    dishItems.push_back(pick);
  }

  // ---- phase 2: consumption by the API ----
  std::atomic<bool> stop{false};
  // Sized before the threads start and never resized while they run, so each can write to its own
  // element without a lock.
  std::vector<Stats> perClient(clients);
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (int c = 0; c < clients; ++c)
    threads.emplace_back([&, c] {
      http::ClientConnection conn("127.0.0.1", server.p);
      // Seeding with the client's number gives each client a different sequence of dishes that
      // repeats from run to run.
      std::mt19937 r(c);
      while (!stop.load()) {
        json body = {{"recipe_id", dishes[r() % dishes.size()]}, {"location_id", kitchen}, {"servings", 1}};
        auto t0 = Clock::now();
        auto res = conn.request("POST", "/api/v1/inventory/recipes/consume", h, body.dump());
        perClient[c].ms.push_back(since(t0));
        ++perClient[c].statuses[res.status];
      }
    });
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  for (auto& t : threads) t.join();
  // Taken after the join, because a request under way when stop is set still finishes and is
  // counted. Dividing by the nominal seconds would overstate the rate.
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  Stats consumed = merge(perClient);
  const double apiRate = static_cast<double>(consumed.ms.size()) / elapsed;
  std::printf("POST /inventory/recipes/consume, %d clients, %.1f s: %zu, %.1f /s, p50 %.2f ms, p99 %.2f ms, "
              "statuses%s\n",
              clients, elapsed, consumed.ms.size(), apiRate, percentile(consumed.ms, 0.5),
              percentile(consumed.ms, 0.99), statusText(consumed).c_str());

  // ---- phase 2': a consumption's statements by pgbench, one script per dish ----
  const std::string uid = std::to_string(user);
  std::vector<std::string> scripts;
  for (size_t d = 0; d < dishes.size(); ++d) {
    const std::string r = "'" + dishes[d] + "'::uuid", l = "'" + kitchen + "'::uuid";
    // As the service sends them: the recipe's check and needs together with
    // BEGIN, then the four stock statements together, then COMMIT.
    std::string s =
        "\\startpipeline\nBEGIN;\nSELECT 1 FROM recipes WHERE id = " + r + " AND is_active;\n"
        "WITH RECURSIVE l AS (SELECT item_id, round(1::numeric, 3) * quantity * (1 + waste_pct / 100) AS amount, "
        "row_number() OVER (PARTITION BY item_id ORDER BY created_at, id) AS n FROM recipe_lines WHERE recipe_id = " +
        r + "), acc AS (SELECT item_id, n, round(amount, 3) AS need FROM l WHERE n = 1 UNION ALL SELECT l.item_id, "
        "l.n, round(acc.need + l.amount, 3) FROM acc JOIN l ON l.item_id = acc.item_id AND l.n = acc.n + 1) "
        "SELECT DISTINCT ON (item_id) item_id::text, need FROM acc ORDER BY item_id, n DESC;\n\\endpipeline\n";
    std::vector<std::string> ids;
    for (int i : dishItems[d]) ids.push_back(ingredients[i]);
    // Five quantities for five ids, paired by position in unnest.
    const std::string idArray = "'" + db::uuidArray(ids) + "'::uuid[]", qArray = "'{0.13,0.13,0.13,0.13,0.13}'";
    // The items are locked in id order, so two dishes that share ingredients wait for each other
    // instead of deadlocking. The walk then takes from each batch what the earlier ones left
    // uncovered: for 0.13 the expiring batch of 1,000,000 gives all of it at cost 2, and the
    // others get max(0.13 - 1,000,000, 0) = 0 and are not updated. Movements are inserted only if
    // no ingredient is short.
    s += "\\startpipeline\nSELECT 1 FROM items WHERE id = ANY(" + idArray + ") ORDER BY id FOR UPDATE;\n"
         "UPDATE item_location_stocks s SET current_stock = s.current_stock - round(n.q, 3), updated_by = " + uid +
         ", updated_at = now() FROM unnest(" + idArray + ", " + qArray + "::numeric[]) AS n(item_id, q) "
         "WHERE s.item_id = n.item_id AND s.location_id = " + l + " AND s.current_stock - round(n.q, 3) >= -0.0001;\n"
         "UPDATE items i SET current_stock = i.current_stock - round(n.q, 3), updated_at = now() "
         "FROM unnest(" + idArray + ", " + qArray + "::numeric[]) AS n(item_id, q) WHERE i.id = n.item_id;\n"
         "WITH want AS (SELECT w.item_id, round(w.q, 3) AS q FROM unnest(" + idArray + ", " + qArray +
         "::numeric[]) AS w(item_id, q)), "
         "locked AS MATERIALIZED (SELECT b.id, b.item_id, b.quantity_on_hand, b.unit_cost, b.expiry_date, "
         "b.received_at FROM inventory_batches b WHERE b.item_id IN (SELECT item_id FROM want) AND b.location_id = " +
         l + " AND b.quantity_on_hand > 0 ORDER BY b.id FOR UPDATE), "
         "walk AS (SELECT l.id, l.item_id, l.unit_cost, LEAST(l.quantity_on_hand, GREATEST(w.q - COALESCE(SUM("
         "l.quantity_on_hand) OVER (PARTITION BY l.item_id ORDER BY l.expiry_date IS NULL, l.expiry_date, CASE WHEN "
         "l.expiry_date IS NULL THEN l.received_at END NULLS LAST, l.id ROWS BETWEEN UNBOUNDED PRECEDING AND 1 "
         "PRECEDING), 0), 0)) AS take FROM locked l JOIN want w USING (item_id)), "
         "drawn AS (UPDATE inventory_batches b SET quantity_on_hand = b.quantity_on_hand - w.take, updated_at = now() "
         "FROM walk w WHERE b.id = w.id AND w.take > 0 RETURNING w.item_id, w.take, w.unit_cost), "
         "costs AS (SELECT w.item_id, COALESCE(round(SUM(d.take * d.unit_cost) / NULLIF(SUM(d.take), 0), 4), 0) AS "
         "cost, w.q - COALESCE(SUM(d.take), 0) > 0.0001 AS short FROM want w LEFT JOIN drawn d USING (item_id) "
         "GROUP BY w.item_id, w.q), "
         "moved AS (INSERT INTO stock_movements (item_id, location_id, quantity_change, unit_cost, movement_type, "
         "reference_id, remarks, logged_by) SELECT n.item_id, " + l + ", -round(n.q, 3), round(CASE WHEN k.cost = 0 "
         "THEN i.moving_average_cost ELSE k.cost END, 4), 'RECIPE_USE', " + r + ", '', " + uid + " FROM unnest(" +
         idArray + ", " + qArray + "::numeric[]) WITH ORDINALITY AS n(item_id, q, ord) JOIN costs k ON k.item_id = "
         "n.item_id JOIN items i ON i.id = n.item_id WHERE NOT EXISTS (SELECT 1 FROM costs WHERE short) "
         "ORDER BY n.ord) SELECT COALESCE(bool_or(short), false) FROM costs;\n\\endpipeline\n";
    // END commits the transaction opened in the first pipeline, so the row locks last across both
    // pipelines up to this point.
    scripts.push_back(s + "END;\n");
  }
  PgbenchRun consumeBench = runPgbench(db.url(), scripts, clients, seconds);
  const double pgRate = figure(consumeBench.output, "tps");
  // The percentage sets requests per second against transactions per second: 600 against 1,000
  // prints 60%. A pgbench rate of 0 prints 0 instead of dividing by it.
  std::printf("pgbench, %d clients, same statements: %.1f tps, p50 %.2f ms, p99 %.2f ms -> API/pgbench rate %.0f%%\n",
              clients, pgRate, percentile(consumeBench.ms, 0.5), percentile(consumeBench.ms, 0.99),
              pgRate > 0 ? 100 * apiRate / pgRate : 0);

  // ---- the ledger against the stock figures ----
  auto check = pool.exec(
                       "SELECT (SELECT count(*) FROM items i WHERE i.name LIKE 'Ingredient %' AND i.current_stock "
                       "<> 3000000 + COALESCE((SELECT SUM(quantity_change) FROM stock_movements m WHERE m.item_id = "
                       "i.id), 0)), "
                       "(SELECT count(*) FROM items i WHERE i.name LIKE 'Ingredient %' AND i.current_stock "
                       "<> (SELECT SUM(quantity_on_hand) FROM inventory_batches b WHERE b.item_id = i.id))")
                   .front();
  // Counts answers of 500 and above from both API phases; lower statuses show only in the lines
  // printed earlier.
  int serverErrors = 0;
  for (auto [k, v] : consumed.statuses)
    if (k >= 500) serverErrors += v;
  for (auto [k, v] : list.statuses)
    if (k >= 500) serverErrors += v;
  std::printf("ledger: %ld ingredients differ from their movements, %ld from their batches; %d answers of 500 or "
              "more\n",
              static_cast<long>(check.get<int64_t>(0)), static_cast<long>(check.get<int64_t>(1)), serverErrors);
  // Wrong stock or a server error makes the exit status 1, while the speeds have no influence on
  // it.
  return check.get<int64_t>(0) == 0 && check.get<int64_t>(1) == 0 && serverErrors == 0 ? 0 : 1;
}
