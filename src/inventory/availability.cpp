/*
 * Answers a whole list of recipe and location pairs with one query. The pairs travel as two
 * parallel arrays, and the row number that unnest gives each pair leads its result back to the
 * right place in the answer.
 */
#include "inventory/availability.h"

namespace tovrel::inventory {

namespace {

// One row per check that has lines, numbered as the checks are (from 1).
constexpr const char* kServingAvailability =
    "SELECT m.n, bool_and(COALESCE(s.current_stock, 0) >= rl.quantity * (1 + rl.waste_pct / 100)) "
    "FROM unnest($1::uuid[], $2::uuid[]) WITH ORDINALITY AS m(recipe_id, location_id, n) "
    "JOIN recipe_lines rl ON rl.recipe_id = m.recipe_id "
    "LEFT JOIN item_location_stocks s ON s.item_id = rl.item_id AND s.location_id = m.location_id "
    "GROUP BY m.n";

}  // namespace

std::vector<bool> servingAvailability(db::Conn& c, const std::vector<ServingCheck>& checks) {
  // Starts as true because the inner join yields no row for a recipe without lines, so nothing
  // overwrites its entry.
  std::vector<bool> out(checks.size(), true);
  if (checks.empty()) return out;
  std::vector<std::string> recipes, locations;
  recipes.reserve(checks.size());
  locations.reserve(checks.size());
  for (const auto& ch : checks) {
    recipes.push_back(ch.recipe_id);
    locations.push_back(ch.location_id);
  }
  auto rows = withContext("check menu availability", [&] {
    return c.exec(db::Unprepared{kServingAvailability}, db::uuidArray(recipes), db::uuidArray(locations));
  });
  // Rows come in no set order; n counts from 1, so n = 3 fills out[2].
  for (auto r : rows) out.at(r.get<int64_t>(0) - 1) = r.get<bool>(1);
  return out;
}

}  // namespace tovrel::inventory
