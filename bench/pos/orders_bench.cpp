// Restaurant orders against the assembled server and a real database, beside
// pgbench playing the same order's statements on the same data.
//
// Terminals post POST /pos/orders for 5 dishes each (every dish a recipe of one
// ingredient at the kitchen, 10 dishes over 10 ingredients): half charged to one
// of 3 checked-in stays (posted to its bill), half walk-ins paid at the till.
// Then pgbench plays an order's statements with as many clients: the number and
// the insert of the order with its lines, the consumption of the 5 ingredients,
// and for a room charge the 5 bill lines with the bill's recalculation.
// At the end every order charged to a room has exactly its lines on its stay's
// one bill, no cancelled order has any, and the numbers have no gap.
// Usage: bench_pos_orders [seconds] [terminals]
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

// Seeds a kitchen and three stays, lets terminal threads post orders to the server for the given
// time, checks the resulting rows, and then has pgbench write orders of the same shape into the
// same tables. The order of these stages matters. The checks run before pgbench, so they judge the
// API's orders alone, and pgbench's scripts charge bills that the API's room orders have already
// opened. Each terminal fills its own Stats, merged after the join. The exit status depends on the
// API's statuses and the checks, not on the speeds.
double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Returns the first column of each row as text. It also runs the INSERT ... RETURNING statements
// that create the guest and the stays, so a call may write. With no rows the vector is empty, and
// taking element 0 needs a statement that is sure to return one.
std::vector<std::string> texts(db::Pool& pool, const std::string& sql) {
  std::vector<std::string> out;
  for (auto r : pool.exec(sql)) out.push_back(r.get<std::string>(0));
  return out;
}

// Adds the quotes and escapes nothing, so the argument must hold no single quote; the callers pass
// ids read from the database.
std::string quoted(const std::string& s) { return "'" + s + "'"; }

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  const int terminals = argc > 2 ? std::atoi(argv[2]) : 12;

  testing::TestDatabase db;
  // Set before the server is constructed, with the secret that the token manager below shares, so
  // that the server accepts the token made here.
  config::setInProcess("DATABASE_URL", db.url());
  config::setInProcess("JWT_SECRET", "bench-secret");
  app::Options opts;
  // Set far above what the terminals can reach, so that no order is refused for its rate; a
  // refusal would count as a failed order at the end.
  opts.RateLimit = 1 << 30;
  testing::RunningServer server(opts);
  security::TokenManager tokens("bench-secret", std::chrono::hours(1));
  db::Pool& pool = db.pool();
  const uint64_t user = pool.exec("INSERT INTO users (email, name, password_hash) VALUES ('b@h.lk', 'Bench', 'x') "
                                  "RETURNING id")
                            .front()
                            .get<uint64_t>(0);
  const std::string uid = std::to_string(user);
  http::Headers h;
  h.add("Authorization", "Bearer " + tokens.Generate(user, "b@h.lk", false, {"pos:orders:manage"}));
  h.add("Content-Type", "application/json");

  // ---- data: a kitchen, 10 ingredients with deep stock, 10 dishes, 3 stays ----
  pool.exec("INSERT INTO locations (code, name, type) VALUES ('KITCHEN', 'Kitchen', 'KITCHEN')");
  const std::string kitchen = texts(pool, "SELECT id::text FROM locations WHERE code = 'KITCHEN'")[0];
  // Each ingredient starts with 3,000,000, equal to its stock at the kitchen and to its three
  // batches of 1,000,000. At 0.13 or 0.26 for a dish line the stock does not run out, so no order
  // fails for want of it.
  pool.exec("INSERT INTO items (name, unit_type, current_stock, moving_average_cost) "
            "SELECT 'Ingredient ' || n, 'kg', 3000000, 2 FROM generate_series(1, 10) n");
  pool.exec("INSERT INTO item_location_stocks (item_id, location_id, current_stock, updated_by) "
            "SELECT id, $1::uuid, 3000000, $2 FROM items",
            kitchen, user);
  pool.exec("INSERT INTO inventory_batches (item_id, location_id, batch_no, quantity_on_hand, unit_cost, received_at) "
            "SELECT i.id, $1::uuid, 'B' || k, 1000000, 1 + k, now() - k * interval '1 day' "
            "FROM items i, generate_series(1, 3) k",
            kitchen);
  pool.exec("INSERT INTO recipes (name, code) SELECT 'Recipe ' || n, 'R' || n FROM generate_series(1, 10) n");
  // The number after the R joins a recipe to its ingredient: R7 uses Ingredient 7. With one line
  // of 0.125 and 4 percent waste, one portion draws 0.125 * 1.04 = 0.13.
  pool.exec("INSERT INTO recipe_lines (recipe_id, item_id, quantity, waste_pct) SELECT r.id, i.id, 0.125, 4 "
            "FROM recipes r JOIN items i ON i.name = 'Ingredient ' || substr(r.code, 2)");
  pool.exec("INSERT INTO menu_item_categories (name) VALUES ('FOOD')");
  pool.exec("INSERT INTO menu_items (name, code, category, price, recipe_id, inventory_location_id) "
            "SELECT 'Dish ' || substr(r.code, 2), 'D' || substr(r.code, 2), 'FOOD', 250.50, r.id, $1::uuid "
            "FROM recipes r",
            kitchen);
  // The codes sort as text, so the first five dishes are D1, D10, D2, D3 and D4. The pgbench part
  // takes these five by position here and by code in its ingredient query, and the two must agree.
  const std::vector<std::string> dishes = texts(pool, "SELECT id::text FROM menu_items ORDER BY code");
  const std::string guest =
      texts(pool, "INSERT INTO guests (name, phone) VALUES ('Guest', '0770000000') RETURNING id::text")[0];
  // With three stays for all the terminals, room orders often meet on the same bill, which makes
  // the posting to a bill compete as well as the stock.
  std::vector<std::string> stays;
  for (int k = 0; k < 3; ++k)
    stays.push_back(texts(pool, "INSERT INTO reservations (guest_id, booking_type, status, check_in, check_out, "
                                "created_by) VALUES ('" + guest + "', 'RO', 'CHECKED_IN', now(), now() + "
                                "interval '3 days', " + uid + ") RETURNING id::text")[0]);
  // Gives the planner statistics on the seeded rows before anything is timed.
  pool.exec("ANALYZE");

  // ---- the terminals ----
  std::atomic<bool> stop{false};
  // Has its full size before the threads start, so the elements stay in place and each terminal
  // writes to its own without a lock.
  std::vector<Stats> perTerminal(terminals);
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (int t = 0; t < terminals; ++t)
    threads.emplace_back([&, t] {
      http::ClientConnection conn("127.0.0.1", server.p);
      // Each terminal draws its own sequence, the same one in every run for a given terminal
      // number.
      std::mt19937 r(t);
      for (uint64_t n = 0; !stop.load(); ++n) {
        // Shuffling a copy and taking the first five gives five different dishes, and so five
        // different ingredients. The bill check later expects exactly five POS lines for an order.
        std::vector<std::string> pick = dishes;
        std::shuffle(pick.begin(), pick.end(), r);
        json items = json::array();
        // A quantity of 1 or 2 puts an order's sub-total between 5 * 250.50 = 1252.50 and 2505.00
        // before tax and discount.
        for (int k = 0; k < 5; ++k) items.push_back({{"menu_item_id", pick[k]}, {"quantity", 1 + r() % 2}});
        json body = {{"items", items}, {"tax_amount", 12.5}, {"discount_total", 10}};
        // n counts within one terminal, so each starts with a room charge and then alternates. The
        // split is even to within one order for each terminal.
        if (n % 2 == 0) {
          body["order_type"] = "GUEST";
          body["reservation_id"] = stays[r() % stays.size()];
          body["guest_name"] = "Guest";
          body["pay_later"] = true;
        } else {
          body["order_type"] = "WALK_IN";
          body["payment_method"] = "CASH";
        }
        // The order is put together before the clock starts; turning it into text happens inside
        // the measured time.
        auto t0 = Clock::now();
        auto res = conn.request("POST", "/api/v1/pos/orders", h, body.dump());
        perTerminal[t].ms.push_back(msSince(t0));
        ++perTerminal[t].statuses[res.status];
      }
    });
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  for (auto& t : threads) t.join();
  // Includes the orders still under way when stop was set, since those are counted too.
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  Stats orders = merge(perTerminal);
  const double apiRate = static_cast<double>(orders.ms.size()) / elapsed;
  std::printf("POST /pos/orders (5 dishes, half to 3 stays), %d terminals, %.1f s: %zu orders, %.1f /s, "
              "p50 %.2f ms, p99 %.2f ms, statuses%s\n",
              terminals, elapsed, orders.ms.size(), apiRate, percentile(orders.ms, 0.5),
              percentile(orders.ms, 0.99), statusText(orders).c_str());

  // ---- the checks: every line once, on one bill per stay, numbers without gaps ----
  auto check = pool.exec(
                       "SELECT "
                       "(SELECT COUNT(*) FROM pos_orders o WHERE o.bill_id IS NOT NULL AND (SELECT COUNT(*) FROM "
                       "bill_items b WHERE b.reference_id = o.id AND b.item_type = 'POS') <> 5), "
                       "(SELECT COUNT(*) FROM bill_items b JOIN pos_orders o ON o.id = b.reference_id "
                       "WHERE o.bill_id IS NULL OR o.status <> 'COMPLETED'), "
                       "(SELECT COUNT(*) FROM (SELECT reservation_id FROM bills GROUP BY reservation_id "
                       "HAVING COUNT(*) > 1) x), "
                       "(SELECT COUNT(*) FROM pos_orders) - (SELECT COUNT(DISTINCT order_number) FROM pos_orders), "
                       "(SELECT COUNT(*) FROM pos_orders) - (SELECT COALESCE(MAX(substr(order_number, 5)::int), 0) "
                       "FROM pos_orders), "
                       "(SELECT COUNT(*) FROM bills b WHERE b.sub_total <> (SELECT SUM(amount) FROM bill_items i "
                       "WHERE i.bill_id = b.id AND i.item_type <> 'DISCOUNT'))")
                   .front();
  // The columns are read in the order of the query's subselects. With 12 orders, 11 distinct
  // numbers give 1 repeated number, and a highest number of POS-00013 gives 12 - 13 = -1 missing,
  // so a gap shows as a negative figure. Zero is the right answer in all six columns.
  std::printf("checks: %ld orders with a wrong line count on the bill, %ld bill lines of unposted orders, "
              "%ld stays with more than one bill, %ld repeated numbers, %ld missing numbers, %ld bills whose "
              "total is not their lines'\n",
              static_cast<long>(check.get<int64_t>(0)), static_cast<long>(check.get<int64_t>(1)),
              static_cast<long>(check.get<int64_t>(2)), static_cast<long>(check.get<int64_t>(3)),
              static_cast<long>(check.get<int64_t>(4)), static_cast<long>(check.get<int64_t>(5)));

  // ---- the same order's statements by pgbench: a room charge per stay, and a walk-in ----
  std::vector<std::string> dishLines;
  // The first five dishes in the order of their codes, each with quantity 1 at 250.5, which the
  // fixed totals in the script below depend on.
  for (int k = 0; k < 5; ++k)
    dishLines.push_back("{\"menu_item_id\": \"" + dishes[k] + "\", \"name\": \"Dish\", \"quantity\": 1, "
                        "\"unit_price\": 250.5, \"is_package\": false, \"notes\": \"\"}");
  std::string linesJson = "[";
  // The separator goes before each line except the first, so the array has no trailing comma,
  // which jsonb would reject.
  for (size_t k = 0; k < dishLines.size(); ++k) linesJson += (k ? ", " : "") + dishLines[k];
  linesJson += "]";
  // Has to name the codes of the first five dishes. One recipe line for each dish gives five ids,
  // matching the five quantities below, and they come in id order.
  std::vector<std::string> ingredientIds =
      texts(pool, "SELECT i.id::text FROM menu_items m JOIN recipe_lines rl ON rl.recipe_id = m.recipe_id "
                  "JOIN items i ON i.id = rl.item_id WHERE m.code IN ('D1', 'D10', 'D2', 'D3', 'D4') ORDER BY i.id");
  const std::string ids = "'" + db::uuidArray(ingredientIds) + "'::uuid[]", q = "'{0.13,0.13,0.13,0.13,0.13}'";
  const std::string l = quoted(kitchen) + "::uuid";
  // Builds the script of one order; an empty stay means a walk-in, with a NULL reservation and no
  // bill.
  auto orderScript = [&](const std::string& type, const std::string& stay) {
    // The advisory lock is held until END, so two clients cannot read the same count: with 12
    // orders stored, n is 13 and the order becomes POS-00013. Counting works as numbering only
    // while there are no gaps. The totals are 5 * 250.50 = 1252.50, and 1252.50 - 10 + 12.5 =
    // 1255. Each line's created_at is shifted by its position in microseconds, which keeps the
    // lines in order. The stock is drawn in a second transaction, so the number lock is not held
    // while waiting for the items.
    std::string s =
        "SELECT m.id, m.name, m.price, m.recipe_id, m.inventory_location_id FROM menu_items m WHERE m.id = ANY('" +
        db::uuidArray(std::vector<std::string>(dishes.begin(), dishes.begin() + 5)) + "'::uuid[]);\n"
        "BEGIN;\nSELECT pg_advisory_xact_lock(hashtext('tovrel.pos_orders.order_number'));\n"
        "SELECT COUNT(*) + 1 AS n FROM pos_orders \\gset\n"
        "WITH e AS (SELECT v, n FROM jsonb_array_elements('" + linesJson + "'::jsonb) WITH ORDINALITY AS x(v, n)), "
        "o AS (INSERT INTO pos_orders (order_number, order_type, reservation_id, sub_total, discount_total, "
        "tax_amount, grand_total, pay_later, created_by) VALUES ('POS-' || lpad(:n::text, 5, '0'), '" + type + "', " +
        (stay.empty() ? "NULL" : quoted(stay)) + "::uuid, 1252.50, 10, 12.5, 1255, " +
        (stay.empty() ? "false" : "true") + ", " + uid + ") RETURNING id, created_at) "
        "INSERT INTO pos_order_items (order_id, menu_item_id, name, quantity, unit_price, amount, created_at) "
        "SELECT o.id, (e.v->>'menu_item_id')::uuid, e.v->>'name', round((e.v->>'quantity')::numeric, 3), "
        "round((e.v->>'unit_price')::numeric, 2), round((e.v->>'quantity')::numeric * (e.v->>'unit_price')::numeric, "
        "2), o.created_at + e.n * interval '1 microsecond' FROM o, e;\n"
        "SELECT id AS order_id FROM pos_orders WHERE order_number = 'POS-' || lpad(:n::text, 5, '0') \\gset\n"
        "END;\n"
        "BEGIN;\nSELECT 1 FROM items WHERE id = ANY(" + ids + ") ORDER BY id FOR UPDATE;\n"
        "UPDATE item_location_stocks s SET current_stock = s.current_stock - round(n.q, 3), updated_by = " + uid +
        ", updated_at = now() FROM unnest(" + ids + ", " + q + "::numeric[]) AS n(item_id, q) "
        "WHERE s.item_id = n.item_id AND s.location_id = " + l + " AND s.current_stock - round(n.q, 3) >= -0.0001;\n"
        "UPDATE items i SET current_stock = i.current_stock - round(n.q, 3), updated_at = now() "
        "FROM unnest(" + ids + ", " + q + "::numeric[]) AS n(item_id, q) WHERE i.id = n.item_id;\n"
        "WITH want AS (SELECT w.item_id, round(w.q, 3) AS q FROM unnest(" + ids + ", " + q +
        "::numeric[]) AS w(item_id, q)), "
        "locked AS MATERIALIZED (SELECT b.id, b.item_id, b.quantity_on_hand, b.unit_cost, b.received_at "
        "FROM inventory_batches b WHERE b.item_id IN (SELECT item_id FROM want) AND b.location_id = " + l +
        " AND b.quantity_on_hand > 0 ORDER BY b.id FOR UPDATE), "
        "walk AS (SELECT l.id, l.item_id, l.unit_cost, LEAST(l.quantity_on_hand, GREATEST(w.q - COALESCE(SUM("
        "l.quantity_on_hand) OVER (PARTITION BY l.item_id ORDER BY l.received_at, l.id ROWS BETWEEN UNBOUNDED "
        "PRECEDING AND 1 PRECEDING), 0), 0)) AS take FROM locked l JOIN want w USING (item_id)) "
        "UPDATE inventory_batches b SET quantity_on_hand = b.quantity_on_hand - w.take, updated_at = now() "
        "FROM walk w WHERE b.id = w.id AND w.take > 0;\n"
        "INSERT INTO stock_movements (item_id, location_id, quantity_change, unit_cost, movement_type, reference_id, "
        "remarks, logged_by) SELECT n.item_id, " + l + ", -round(n.q, 3), 2, 'RECIPE_USE', :order_id::uuid, '', " +
        uid + " FROM unnest(" + ids + ", " + q + "::numeric[]) AS n(item_id, q);\n"
        "END;\n";
    // A walk-in is done after the stock; this single update stands outside a transaction block and
    // commits by itself.
    if (stay.empty()) return s + "UPDATE pos_orders SET status = 'COMPLETED' WHERE id = :order_id::uuid;\n";
    // The lock on the stay makes charges to it take turns. The script creates no bill, so the stay
    // needs an open one beforehand, or \gset has no row to read. The tax is added before the
    // recalculation because that reads it from the bill. For one such order alone on a bill, sub
    // 1252.50 less 10 plus 12.5 gives a grand total of 1255, and with nothing paid the balance is
    // the same.
    return s +
           "BEGIN;\nSELECT pg_advisory_xact_lock(hashtext('tovrel.bills.reservation:' || '" + stay + "'));\n"
           "SELECT id AS bill_id FROM bills WHERE reservation_id = '" + stay + "' AND status = 'OPEN' "
           "ORDER BY created_at, id LIMIT 1 FOR UPDATE \\gset\n"
           "INSERT INTO bill_items (bill_id, item_type, description, quantity, unit_price, amount, reference_id, "
           "created_at) SELECT :bill_id::uuid, 'POS', i.name, i.quantity, i.unit_price, i.amount, i.order_id, "
           "clock_timestamp() FROM pos_order_items i WHERE i.order_id = :order_id::uuid;\n"
           "INSERT INTO bill_items (bill_id, item_type, description, quantity, unit_price, amount, reference_id) "
           "VALUES (:bill_id::uuid, 'DISCOUNT', 'POS Discount', 1, 10, 10, :order_id::uuid);\n"
           "UPDATE bills SET tax_amount = COALESCE(tax_amount, 0) + 12.5 WHERE id = :bill_id::uuid;\n"
           "UPDATE bills b SET sub_total = t.sub, discount_total = t.disc, grand_total = GREATEST(t.sub - t.disc, 0) "
           "+ COALESCE(b.tax_amount, 0), paid_amount = t.paid, balance = GREATEST(t.sub - t.disc, 0) + "
           "COALESCE(b.tax_amount, 0) - t.paid, updated_at = NOW() FROM (SELECT "
           "(SELECT COALESCE(SUM(amount), 0) FROM bill_items WHERE bill_id = :bill_id::uuid AND item_type <> "
           "'DISCOUNT') AS sub, (SELECT COALESCE(SUM(amount), 0) FROM bill_items WHERE bill_id = :bill_id::uuid "
           "AND item_type = 'DISCOUNT') AS disc, (SELECT COALESCE(SUM(amount), 0) FROM payments WHERE bill_id = "
           ":bill_id::uuid) AS paid) t WHERE b.id = :bill_id::uuid;\n"
           "UPDATE pos_orders SET bill_id = :bill_id::uuid, status = 'COMPLETED' WHERE id = :order_id::uuid;\n"
           "END;\n";
  };
  std::vector<std::string> scripts;
  // Three stays give six scripts, one room charge and one walk-in for each. pgbench picks among
  // them at random, which comes near the even split of the terminals.
  for (const auto& stay : stays) {
    scripts.push_back(orderScript("GUEST", stay));
    scripts.push_back(orderScript("WALK_IN", ""));
  }
  PgbenchRun plain = runPgbench(db.url(), scripts, terminals, seconds);
  const double pgRate = figure(plain.output, "tps");
  const double p99 = percentile(orders.ms, 0.99);
  // The targets are only printed for comparison; missing one does not change the exit status. A
  // pgbench rate of 0 prints 0% instead of dividing by it.
  std::printf("pgbench, %d clients, an order's statements: %.1f orders/s, p50 %.2f ms, p99 %.2f ms -> "
              "API/pgbench rate %.0f%% (target 40%%), API p99 %.1f ms (target under 100 ms)\n",
              terminals, pgRate, percentile(plain.ms, 0.5), percentile(plain.ms, 0.99),
              pgRate > 0 ? 100 * apiRate / pgRate : 0, p99);

  // Any status other than 201 counts as a failure, refusals included, since the stock and the
  // stays are set up so that each order can be accepted.
  int failed = 0;
  for (auto [status, n] : orders.statuses)
    if (status != 201) failed += n;
  bool clean = failed == 0;
  // The bound of 6 is the number of columns in the check query and has to grow with it, or a new
  // check would be printed without affecting the result.
  for (int k = 0; k < 6; ++k) clean = clean && check.get<int64_t>(k) == 0;
  return clean ? 0 : 1;
}
