/*
 * Holds the SQL of the inventory and the code that runs it: categories, items, locations, stock
 * rows, the movement ledger, batches and recipes. A method works on the connection it is given and
 * neither commits nor rolls back, so the caller owns the transaction and the locks taken last
 * until it ends. Stock is kept in three places, the item's total, a row per item and location, and
 * batches, and a change has to reach the ones concerned within one transaction. The lock order is
 * item row, then stock row, then batches, with several items taken in id order; new code that
 * locks in another order can deadlock with this.
 */
#include "inventory/repository.h"

#include <fmt/format.h>

#include <map>

#include "base/error.h"

namespace tovrel::inventory {

namespace {

// Statements using this list must alias items as i, and the result names are the ones itemFrom
// reads, so the two change together. UUIDs are cast to text because the records hold them as
// strings.
constexpr const char* kItemColumns =
    "i.id::text AS id, i.name, i.sku, i.unit_type, i.current_stock, i.reorder_level, i.moving_average_cost, "
    "i.last_purchase_cost, i.last_supplier_id::text AS last_supplier_id, i.category_id::text AS category_id, "
    "i.cost_method, i.is_active, i.created_at, i.updated_at";
// The item's category beside it, each column prefixed "c_".
constexpr const char* kCategoryColumns =
    "c.id::text AS c_id, c.name AS c_name, COALESCE(c.description, '') AS c_description, c.sort_order AS "
    "c_sort_order, c.is_active AS c_is_active, c.created_at AS c_created_at, c.updated_at AS c_updated_at";
// A null remark is read as an empty string, while location and reference keep their null and
// become empty optionals in movementFrom.
constexpr const char* kMovementColumns =
    "m.id::text AS id, m.item_id::text AS item_id, m.location_id::text AS location_id, m.quantity_change, "
    "m.unit_cost, m.movement_type, m.reference_id::text AS reference_id, COALESCE(m.remarks, '') AS remarks, "
    "m.logged_by, m.created_at";
// The three dates received_at, expiry_date and manufacture_date may be null, and batchFrom reads
// them through optTime for that reason.
constexpr const char* kBatchColumns =
    "b.id::text AS id, b.item_id::text AS item_id, b.location_id::text AS location_id, "
    "b.supplier_id::text AS supplier_id, b.purchase_order_id::text AS purchase_order_id, b.batch_no, "
    "b.quantity_on_hand, b.unit_cost, b.received_at, b.expiry_date, b.manufacture_date, "
    "COALESCE(b.notes, '') AS notes, b.created_at, b.updated_at";
constexpr const char* kLocationColumns =
    "l.id::text AS id, l.code, l.name, l.type, COALESCE(l.description, '') AS description, l.is_active, "
    "l.created_at, l.updated_at";
constexpr const char* kStockColumns =
    "s.id::text AS id, s.item_id::text AS item_id, s.location_id::text AS location_id, s.current_stock, "
    "s.par_level, s.reorder_level, s.updated_by, s.updated_at, s.created_at";

// ---- categories ----
constexpr const char* kInsertCategory =
    "INSERT INTO item_categories AS c (name, description, sort_order) VALUES ($1, $2, $3) RETURNING ";
// The braces are filled with the column list by sql(). Statements ending in RETURNING have the
// list appended by returning() instead.
constexpr const char* kActiveCategories =
    "SELECT {} FROM item_categories c WHERE c.is_active ORDER BY c.sort_order, c.name";
// A null parameter keeps the stored value. An empty string is not null, so it does overwrite,
// which lets a description be emptied.
constexpr const char* kUpdateCategory =
    "UPDATE item_categories c SET name = COALESCE($2, c.name), description = COALESCE($3, c.description), "
    "sort_order = COALESCE($4, c.sort_order), updated_at = now() WHERE c.id = $1::uuid RETURNING ";
// The row stays in place so that items pointing at the category keep a valid reference. Repeating
// the call on an inactive category still counts as one row changed.
constexpr const char* kDeactivateCategory =
    "UPDATE item_categories SET is_active = false, updated_at = now() WHERE id = $1::uuid";

// ---- items ----
constexpr const char* kInsertItem =
    "INSERT INTO items AS i (name, sku, unit_type, reorder_level, cost_method, category_id) "
    "VALUES ($1, $2, $3, round($4::numeric, 3), $5, $6::uuid) RETURNING ";
// Null means leave as it is, so this statement can replace a sku or category but cannot set either
// back to null. The reorder level is rounded to 3 places, the precision used for stock, before it
// is stored.
constexpr const char* kUpdateItem =
    "UPDATE items SET name = COALESCE($2, name), sku = COALESCE($3, sku), unit_type = COALESCE($4, unit_type), "
    "reorder_level = COALESCE(round($5::numeric, 3), reorder_level), cost_method = COALESCE($6, cost_method), "
    "category_id = COALESCE($7::uuid, category_id), updated_at = now() WHERE id = $1::uuid";
constexpr const char* kDeactivateItem = "UPDATE items SET is_active = false, updated_at = now() WHERE id = $1::uuid";
// Empty batches are left out. This is close to the order batches are drawn in but not the same:
// batches sharing an expiry date are listed by arrival here and drawn by id.
constexpr const char* kItemBatches =
    "SELECT {} FROM inventory_batches b WHERE b.item_id = $1::uuid AND b.quantity_on_hand > 0 "
    "ORDER BY b.expiry_date ASC NULLS LAST, b.received_at ASC, b.id LIMIT $2";

// ---- locations ----
constexpr const char* kInsertLocation =
    "INSERT INTO locations AS l (code, name, type, description) VALUES ($1, $2, $3, $4) RETURNING ";
// The code is not among the columns changed, so it stays as it was created.
constexpr const char* kUpdateLocation =
    "UPDATE locations l SET name = COALESCE($2, l.name), type = COALESCE($3, l.type), "
    "description = COALESCE($4, l.description), updated_at = now() WHERE l.id = $1::uuid RETURNING ";
constexpr const char* kDeactivateLocation =
    "UPDATE locations SET is_active = false, updated_at = now() WHERE id = $1::uuid";

// ---- stock rows and the ledger ----
constexpr const char* kLockItem =
    "SELECT {}, (i.current_stock + round($2::numeric, 3)) >= 0 AS covers FROM items i "
    "WHERE i.id = $1::uuid AND (NOT $3::boolean OR i.is_active) FOR UPDATE";
// Read after the item row is locked, so the rows summed are the committed ones.
constexpr const char* kUnplacedCovers =
    "SELECT i.current_stock - COALESCE((SELECT SUM(s.current_stock) FROM item_location_stocks s "
    "WHERE s.item_id = i.id), 0) + round($2::numeric, 3) >= -0.0001 FROM items i WHERE i.id = $1::uuid";
// Two transactions may both find the row missing; DO NOTHING lets the later one pass without an
// error and then lock the row the other made. The row starts at 0, so creating it does not alter
// any sum.
constexpr const char* kCreateStockRow =
    "INSERT INTO item_location_stocks (item_id, location_id, current_stock, updated_by) "
    "VALUES ($1::uuid, $2::uuid, 0, $3) ON CONFLICT (item_id, location_id) DO NOTHING";
constexpr const char* kLockStockRow =
    "SELECT {} FROM item_location_stocks s WHERE s.item_id = $1::uuid AND s.location_id = $2::uuid FOR UPDATE";
// The floor of -0.0001 absorbs tiny differences while staying below the 0.001 step of a quantity:
// a row of 0.8 gives up 0.8 but not 0.802. A refusal is not an error; it shows as no row changed.
constexpr const char* kAddToStockRow =
    "UPDATE item_location_stocks SET current_stock = current_stock + round($2::numeric, 3), updated_by = $3, "
    "updated_at = now() WHERE id = $1::uuid AND current_stock + round($2::numeric, 3) >= -0.0001";
// Quantities are recorded at 3 places and costs at 4, matching the rounding used where stock and
// averages are updated.
constexpr const char* kInsertMovement =
    "INSERT INTO stock_movements AS m (item_id, location_id, quantity_change, unit_cost, movement_type, "
    "reference_id, remarks, logged_by) VALUES ($1::uuid, $2::uuid, round($3::numeric, 3), round($4::numeric, 4), "
    "$5, $6::uuid, $7, $8) RETURNING ";
// The weighted average of the old stock at its average and the new quantity at
// its cost, all in numeric; SET expressions read the row as it was.
constexpr const char* kAddToItemStock =
    "UPDATE items i SET current_stock = i.current_stock + v.q, "
    "last_purchase_cost = CASE WHEN v.q > 0 AND v.c > 0 THEN v.c ELSE i.last_purchase_cost END, "
    "moving_average_cost = CASE WHEN v.q > 0 AND v.c > 0 AND i.cost_method = 'MOVING_AVERAGE' "
    "AND i.current_stock + v.q > 0 THEN round((i.moving_average_cost * i.current_stock + v.c * v.q) / "
    "(i.current_stock + v.q), 4) ELSE i.moving_average_cost END, updated_at = now() "
    "FROM (SELECT round($2::numeric, 3) AS q, round($3::numeric, 4) AS c) v WHERE i.id = $1::uuid RETURNING ";
// A null quantity or level means 0 for a new row but no change for an existing one. A quantity
// that is given replaces the stored one; it is not added to it.
constexpr const char* kUpsertStockRow =
    "INSERT INTO item_location_stocks AS s (item_id, location_id, current_stock, par_level, reorder_level, "
    "updated_by) VALUES ($1::uuid, $2::uuid, COALESCE(round($3::numeric, 3), 0), COALESCE(round($4::numeric, 3), 0), "
    "COALESCE(round($5::numeric, 3), 0), $6) ON CONFLICT (item_id, location_id) DO UPDATE SET "
    "current_stock = COALESCE(round($3::numeric, 3), s.current_stock), "
    "par_level = COALESCE(round($4::numeric, 3), s.par_level), "
    "reorder_level = COALESCE(round($5::numeric, 3), s.reorder_level), updated_by = $6, updated_at = now() "
    "RETURNING ";
// The total is recomputed from the rows, not adjusted. Stock the item held without a location is
// in no row, so it drops out of the total here.
constexpr const char* kSyncItemStock =
    "UPDATE items SET current_stock = (SELECT round(COALESCE(SUM(current_stock), 0), 3) FROM item_location_stocks "
    "WHERE item_id = $1::uuid), updated_at = now() WHERE id = $1::uuid";
// Unlike kAddToItemStock, this takes the cost as it comes, zero included: 10 at 2.00 joined by 10
// at 0 average 1.00. Items costed as FIFO keep their average, and the others get the weighted one
// as long as the resulting stock is above zero.
constexpr const char* kInboundItemTotals =
    "UPDATE items i SET current_stock = round(i.current_stock + v.q, 3), last_purchase_cost = v.c, "
    "moving_average_cost = CASE WHEN upper(i.cost_method) = 'FIFO' THEN i.moving_average_cost "
    "WHEN i.current_stock + v.q > 0 THEN round((i.current_stock * i.moving_average_cost + v.q * v.c) / "
    "(i.current_stock + v.q), 4) ELSE i.moving_average_cost END, updated_at = now() "
    "FROM (SELECT round($2::numeric, 3) AS q, round($3::numeric, 4) AS c) v WHERE i.id = $1::uuid";

// ---- batches ----
// Batches change only under their item's row lock: the routines take it first
// (nothing more when the caller already holds it).
constexpr const char* kLockItemRow = "SELECT 1 FROM items WHERE id = $1::uuid FOR UPDATE";
// The order batches are drawn in: those with an expiry date first, earliest
// first; then those without, by arrival; equal keys by id.
#define DRAW_ORDER                                                                                   \
  "l.expiry_date IS NULL, l.expiry_date, CASE WHEN l.expiry_date IS NULL THEN l.received_at END " \
  "NULLS LAST, l.id"
// Locks the item's batches at the location (in id order), walks them in draw
// order taking what each holds until the quantity is covered, and draws them,
// in one statement: the running sum before each batch says what is left to take.
constexpr const char* kConsume =
    "WITH want AS (SELECT round($3::numeric, 3) AS q), "
    "locked AS MATERIALIZED (SELECT id, quantity_on_hand, unit_cost, expiry_date, received_at "
    "  FROM inventory_batches WHERE item_id = $1::uuid AND location_id = $2::uuid AND quantity_on_hand > 0 "
    "  ORDER BY id FOR UPDATE), "
    "walk AS (SELECT l.id, l.unit_cost, LEAST(l.quantity_on_hand, GREATEST(w.q - COALESCE(SUM(l.quantity_on_hand) "
    "  OVER (ORDER BY " DRAW_ORDER " ROWS BETWEEN UNBOUNDED PRECEDING AND 1 PRECEDING), 0), 0)) AS take "
    "  FROM locked l CROSS JOIN want w), "
    "drawn AS (UPDATE inventory_batches b SET quantity_on_hand = b.quantity_on_hand - w.take, updated_at = now() "
    "  FROM walk w WHERE b.id = w.id AND w.take > 0 RETURNING w.take, w.unit_cost) "
    "SELECT COALESCE(round(SUM(d.take * d.unit_cost) / NULLIF(SUM(d.take), 0), 4), 0) AS cost, "
    "  (SELECT q FROM want) - COALESCE(SUM(d.take), 0) > 0.0001 AS short FROM drawn d";
// The same walk for a transfer: locks the item's batches at both ends (in id
// order) and answers what to take from each source batch, in draw order.
constexpr const char* kPlanTransfer =
    "WITH want AS (SELECT round($4::numeric, 3) AS q), "
    "locked AS MATERIALIZED (SELECT id, location_id, quantity_on_hand, expiry_date, received_at "
    "  FROM inventory_batches WHERE item_id = $1::uuid "
    "  AND ((location_id = $2::uuid AND quantity_on_hand > 0) OR location_id = $3::uuid) ORDER BY id FOR UPDATE), "
    "walk AS (SELECT l.id, LEAST(l.quantity_on_hand, GREATEST(w.q - COALESCE(SUM(l.quantity_on_hand) "
    "  OVER (ORDER BY " DRAW_ORDER " ROWS BETWEEN UNBOUNDED PRECEDING AND 1 PRECEDING), 0), 0)) AS take, "
    "  row_number() OVER (ORDER BY " DRAW_ORDER ") AS n "
    "  FROM locked l CROSS JOIN want w WHERE l.location_id = $2::uuid AND l.quantity_on_hand > 0) "
    "SELECT id::text, take::text FROM walk WHERE take > 0 ORDER BY n";
// kConsume for several items at once, each item's batches walked on their
// own, and one movement per item at the average cost drawn (the item's moving
// average when nothing was drawn), in the order of the items given; no
// movement when any item's batches fall short (an unknown location among
// them), which it answers.
constexpr const char* kConsumeAndRecord =
    "WITH want AS (SELECT w.item_id, round(w.q, 3) AS q FROM unnest($1::uuid[], $2::numeric[]) AS w(item_id, q)), "
    "locked AS MATERIALIZED (SELECT b.id, b.item_id, b.quantity_on_hand, b.unit_cost, b.expiry_date, b.received_at "
    "  FROM inventory_batches b WHERE b.item_id IN (SELECT item_id FROM want) AND b.location_id = $3::uuid "
    "  AND b.quantity_on_hand > 0 ORDER BY b.id FOR UPDATE), "
    "walk AS (SELECT l.id, l.item_id, l.unit_cost, LEAST(l.quantity_on_hand, GREATEST(w.q - COALESCE(SUM("
    "  l.quantity_on_hand) OVER (PARTITION BY l.item_id ORDER BY " DRAW_ORDER
    "  ROWS BETWEEN UNBOUNDED PRECEDING AND 1 PRECEDING), 0), 0)) AS take FROM locked l JOIN want w USING (item_id)), "
    "drawn AS (UPDATE inventory_batches b SET quantity_on_hand = b.quantity_on_hand - w.take, updated_at = now() "
    "  FROM walk w WHERE b.id = w.id AND w.take > 0 RETURNING w.item_id, w.take, w.unit_cost), "
    "costs AS (SELECT w.item_id, COALESCE(round(SUM(d.take * d.unit_cost) / NULLIF(SUM(d.take), 0), 4), 0) AS cost, "
    "  w.q - COALESCE(SUM(d.take), 0) > 0.0001 AS short FROM want w LEFT JOIN drawn d USING (item_id) "
    "  GROUP BY w.item_id, w.q), "
    "moved AS (INSERT INTO stock_movements (item_id, location_id, quantity_change, unit_cost, movement_type, "
    "  reference_id, remarks, logged_by) SELECT n.item_id, $3::uuid, -round(n.q, 3), round(CASE WHEN k.cost = 0 "
    "  THEN i.moving_average_cost ELSE k.cost END, 4), $4, $5::uuid, $6, $7 "
    "  FROM unnest($1::uuid[], $2::numeric[]) WITH ORDINALITY AS n(item_id, q, ord) "
    "  JOIN costs k ON k.item_id = n.item_id JOIN items i ON i.id = n.item_id "
    "  WHERE NOT EXISTS (SELECT 1 FROM costs WHERE short) ORDER BY n.ord) "
    "SELECT COALESCE(bool_or(short), false) FROM costs";
#undef DRAW_ORDER
// Taking the locks in id order makes two transactions with common items wait for each other
// instead of deadlocking. An id with no item simply gives no row, which the callers notice by
// counting.
constexpr const char* kLockItems = "SELECT 1 FROM items WHERE id = ANY($1::uuid[]) ORDER BY id FOR UPDATE";
// The number of rows changed is the answer: it falls below the number of items when a row is
// missing or would go under the floor. An item must appear once in the arrays, since an UPDATE
// joined to two matching rows applies just one of them.
constexpr const char* kTakeFromStockRows =
    "UPDATE item_location_stocks s SET current_stock = s.current_stock - round(n.q, 3), updated_by = $4, "
    "updated_at = now() FROM unnest($1::uuid[], $2::numeric[]) AS n(item_id, q) "
    "WHERE s.item_id = n.item_id AND s.location_id = $3::uuid AND s.current_stock - round(n.q, 3) >= -0.0001";
// There is no floor in this statement; the check on the stock rows beside it decides whether there
// is enough.
constexpr const char* kTakeFromItems =
    "UPDATE items i SET current_stock = i.current_stock - round(n.q, 3), updated_at = now() "
    "FROM unnest($1::uuid[], $2::numeric[]) AS n(item_id, q) WHERE i.id = n.item_id";
// The amount was capped at the batch's quantity by the plan, under the same locks, so the batch
// cannot go below zero here. The batch number comes back because it is the key for finding the
// matching batch at the destination.
constexpr const char* kDeductSource =
    "UPDATE inventory_batches SET quantity_on_hand = quantity_on_hand - $2::numeric, updated_at = now() "
    "WHERE id = $1::uuid RETURNING batch_no";
// An empty batch with the number matches too, so it is refilled and not duplicated. If a number
// occurs twice at the destination, the lowest id is used.
constexpr const char* kLockDestination =
    "SELECT id::text FROM inventory_batches WHERE item_id = $1::uuid AND location_id = $2::uuid AND batch_no = $3 "
    "ORDER BY id LIMIT 1 FOR UPDATE";
// Only the quantity grows; the destination batch keeps its own cost and dates.
constexpr const char* kIncrementDestination =
    "UPDATE inventory_batches SET quantity_on_hand = quantity_on_hand + $2::numeric, updated_at = now() "
    "WHERE id = $1::uuid";
// Everything but the place and the quantity is carried over. Keeping received_at and expiry_date
// means the stock keeps its turn in the draw order after a move.
constexpr const char* kCopyToDestination =
    "INSERT INTO inventory_batches (item_id, location_id, supplier_id, purchase_order_id, batch_no, "
    "quantity_on_hand, unit_cost, received_at, expiry_date, manufacture_date, notes) "
    "SELECT item_id, $2::uuid, supplier_id, purchase_order_id, batch_no, round($3::numeric, 3), unit_cost, "
    "received_at, expiry_date, manufacture_date, notes FROM inventory_batches WHERE id = $1::uuid";
// Serialises batch numbering: the key is fixed for the batches table.
constexpr const char* kLockBatchNumbers =
    "SELECT pg_advisory_xact_lock(hashtext('tovrel.inventory_batches.batch_no'))";
constexpr const char* kCountBatches = "SELECT COUNT(*) FROM inventory_batches";

// ---- recipes ----
constexpr const char* kRecipeColumns =
    "r.id::text AS id, r.name, r.code, COALESCE(r.description, '') AS description, r.is_active, r.created_at, "
    "r.updated_at";
// A line's own columns are prefixed "l_"; its item's columns follow unprefixed.
constexpr const char* kRecipeLineColumns =
    "rl.id::text AS l_id, rl.recipe_id::text AS l_recipe_id, rl.item_id::text AS l_item_id, "
    "rl.quantity AS l_quantity, rl.waste_pct AS l_waste_pct, rl.created_at AS l_created_at, "
    "rl.updated_at AS l_updated_at";
// The id is supplied by the caller, so it is known for the lines before the recipe row exists.
constexpr const char* kInsertRecipe =
    "INSERT INTO recipes (id, name, code, description, is_active) VALUES ($1::uuid, $2, $3, $4, true)";
// The quantity has 6 places, finer than the 3 of stock, because it is multiplied by the servings
// before it is rounded to stock precision.
constexpr const char* kInsertRecipeLine =
    "INSERT INTO recipe_lines (id, recipe_id, item_id, quantity, waste_pct) "
    "VALUES ($1::uuid, $2::uuid, $3::uuid, round($4::numeric, 6), round($5::numeric, 3))";
// Name and code are the fields an update can change here. The description stays, and the lines are
// replaced by separate statements.
constexpr const char* kUpdateRecipe =
    "UPDATE recipes SET name = COALESCE($2, name), code = COALESCE($3, code), updated_at = now() "
    "WHERE id = $1::uuid";
constexpr const char* kDeleteRecipeLines = "DELETE FROM recipe_lines WHERE recipe_id = $1::uuid";
// Lines of one insert share created_at; their ids were handed out in line order.
constexpr const char* kRecipeLinesOf =
    "SELECT {} FROM recipe_lines rl JOIN items i ON i.id = rl.item_id WHERE rl.recipe_id = ANY($1::uuid[]) "
    "ORDER BY rl.recipe_id, rl.created_at, rl.id";
// Asked separately from the needs because a recipe without lines has no needs either, and that has
// to be told apart from a recipe that is missing or inactive.
constexpr const char* kActiveRecipe = "SELECT 1 FROM recipes WHERE id = $1::uuid AND is_active";
// Each item's need, accumulated over its lines in their order and rounded to
// 3 places at every step; answered in item-id order, the order stock is locked in.
constexpr const char* kRecipeNeeds =
    "WITH RECURSIVE l AS (SELECT item_id, round($2::numeric, 3) * quantity * (1 + waste_pct / 100) AS amount, "
    "  row_number() OVER (PARTITION BY item_id ORDER BY created_at, id) AS n "
    "  FROM recipe_lines WHERE recipe_id = $1::uuid), "
    "acc AS (SELECT item_id, n, round(amount, 3) AS need FROM l WHERE n = 1 "
    "  UNION ALL SELECT l.item_id, l.n, round(acc.need + l.amount, 3) FROM acc "
    "  JOIN l ON l.item_id = acc.item_id AND l.n = acc.n + 1) "
    "SELECT DISTINCT ON (item_id) item_id::text, need FROM acc ORDER BY item_id, n DESC";

// "{1.5,0.25}": the numbers of a numeric[] parameter, each as its shortest text.
std::string numericArray(const std::vector<double>& values) {
  std::string s = "{";
  // The comma is put in front of the second and later values, so an empty list gives "{}", which
  // PostgreSQL reads as an empty array. A double yields a parameter with a value, so the
  // dereference has something to read.
  for (size_t i = 0; i < values.size(); ++i) s += (i ? "," : "") + *db::toParam(values[i]).value;
  return s + "}";
}

// The ids and the quantities of needs as array parameters.
std::pair<std::string, std::string> needArrays(const std::vector<ItemNeed>& needs) {
  // Both arrays are filled in one pass and stay parallel: unnest() in the statements pairs them by
  // position, so the first id goes with the first quantity.
  std::vector<std::string> ids;
  std::vector<double> qs;
  for (const auto& n : needs) {
    ids.push_back(n.item_id);
    qs.push_back(n.quantity);
  }
  return {db::uuidArray(ids), numericArray(qs)};
}

// The statement must contain a single pair of braces, where the columns go; other literal braces
// would have to be doubled for fmt. The format is a runtime value, hence fmt::runtime.
std::string sql(const char* format, const char* columns) { return fmt::format(fmt::runtime(format), columns); }

// The statement has to end in "RETURNING " with its space, as the columns are simply put behind
// it.
std::string returning(const char* statement, const char* columns) { return std::string(statement) + columns; }

// Reads the prefixed names, because the category often arrives in the same row as an item that has
// its own id, name, is_active and times.
ItemCategory categoryFrom(const db::Row& r) {
  ItemCategory c;
  c.id = r.get<std::string>("c_id");
  c.name = r.get<std::string>("c_name");
  c.description = r.get<std::string>("c_description");
  c.sort_order = r.get<int64_t>("c_sort_order");
  c.is_active = r.get<bool>("c_is_active");
  c.created_at = r.time("c_created_at");
  c.updated_at = r.time("c_updated_at");
  return c;
}

// Pass withCategory only when the query also selected kCategoryColumns; without them the c_ names
// do not exist in the row.
Item itemFrom(const db::Row& r, bool withCategory = false) {
  Item i;
  i.id = r.get<std::string>("id");
  i.name = r.get<std::string>("name");
  i.sku = r.opt<std::string>("sku");
  i.unit_type = r.get<std::string>("unit_type");
  i.current_stock = r.get<double>("current_stock");
  i.reorder_level = r.get<double>("reorder_level");
  i.moving_average_cost = r.get<double>("moving_average_cost");
  i.last_purchase_cost = r.get<double>("last_purchase_cost");
  i.last_supplier_id = r.opt<std::string>("last_supplier_id");
  i.category_id = r.opt<std::string>("category_id");
  i.cost_method = r.get<std::string>("cost_method");
  i.is_active = r.get<bool>("is_active");
  i.created_at = r.time("created_at");
  i.updated_at = r.time("updated_at");
  // The LEFT JOIN gives nulls for an item that has no category, and in that case the field stays
  // unset instead of holding an empty category.
  if (withCategory && !r.isNull("c_id")) i.category = categoryFrom(r);
  return i;
}

StockMovement movementFrom(const db::Row& r) {
  StockMovement m;
  m.id = r.get<std::string>("id");
  m.item_id = r.get<std::string>("item_id");
  m.location_id = r.opt<std::string>("location_id");
  m.quantity_change = r.get<double>("quantity_change");
  m.unit_cost = r.get<double>("unit_cost");
  m.movement_type = r.get<std::string>("movement_type");
  m.reference_id = r.opt<std::string>("reference_id");
  m.remarks = r.get<std::string>("remarks");
  m.logged_by = r.get<uint64_t>("logged_by");
  m.created_at = r.time("created_at");
  return m;
}

// Keeps a null date as an empty optional instead of passing it to time().
std::optional<std::string> optTime(const db::Row& r, const char* name) {
  if (r.isNull(name)) return std::nullopt;
  return r.time(name);
}

InventoryBatch batchFrom(const db::Row& r) {
  InventoryBatch b;
  b.id = r.get<std::string>("id");
  b.item_id = r.get<std::string>("item_id");
  b.location_id = r.get<std::string>("location_id");
  b.supplier_id = r.opt<std::string>("supplier_id");
  b.purchase_order_id = r.opt<std::string>("purchase_order_id");
  b.batch_no = r.get<std::string>("batch_no");
  b.quantity_on_hand = r.get<double>("quantity_on_hand");
  b.unit_cost = r.get<double>("unit_cost");
  b.received_at = optTime(r, "received_at");
  b.expiry_date = optTime(r, "expiry_date");
  b.manufacture_date = optTime(r, "manufacture_date");
  b.notes = r.get<std::string>("notes");
  b.created_at = r.time("created_at");
  b.updated_at = r.time("updated_at");
  return b;
}

Recipe recipeFrom(const db::Row& r) {
  Recipe x;
  x.id = r.get<std::string>("id");
  x.name = r.get<std::string>("name");
  x.code = r.get<std::string>("code");
  x.description = r.get<std::string>("description");
  x.is_active = r.get<bool>("is_active");
  x.created_at = r.time("created_at");
  x.updated_at = r.time("updated_at");
  return x;
}

// The row carries the line and its item together. The l_ prefix separates the two ids and times,
// and the unprefixed remainder is exactly what itemFrom expects.
RecipeLine recipeLineFrom(const db::Row& r) {
  RecipeLine l;
  l.id = r.get<std::string>("l_id");
  l.recipe_id = r.get<std::string>("l_recipe_id");
  l.item_id = r.get<std::string>("l_item_id");
  l.quantity = r.get<double>("l_quantity");
  l.waste_pct = r.get<double>("l_waste_pct");
  l.created_at = r.time("l_created_at");
  l.updated_at = r.time("l_updated_at");
  // Read without a category, since the query for recipe lines joins none.
  l.item = itemFrom(r);
  return l;
}

Location locationFrom(const db::Row& r) {
  Location l;
  l.id = r.get<std::string>("id");
  l.code = r.get<std::string>("code");
  l.name = r.get<std::string>("name");
  l.type = r.get<std::string>("type");
  l.description = r.get<std::string>("description");
  l.is_active = r.get<bool>("is_active");
  l.created_at = r.time("created_at");
  l.updated_at = r.time("updated_at");
  return l;
}

ItemLocationStock stockFrom(const db::Row& r) {
  ItemLocationStock s;
  s.id = r.get<std::string>("id");
  s.item_id = r.get<std::string>("item_id");
  s.location_id = r.get<std::string>("location_id");
  s.current_stock = r.get<double>("current_stock");
  s.par_level = r.get<double>("par_level");
  s.reorder_level = r.get<double>("reorder_level");
  s.updated_by = r.get<uint64_t>("updated_by");
  s.updated_at = r.time("updated_at");
  s.created_at = r.time("created_at");
  return s;
}

// The first row made into a record, or nullopt.
template <typename F>
auto first(const db::Result& r, F&& from) -> std::optional<decltype(from(r.front()))> {
  if (r.empty()) return std::nullopt;
  return from(r.front());
}

// Keeps the order of the result, so the ORDER BY of a statement is the order its caller sees.
template <typename T, typename F>
std::vector<T> rows(const db::Result& r, F&& from) {
  std::vector<T> out;
  out.reserve(r.size());
  for (auto row : r) out.push_back(from(row));
  return out;
}

// Conditions with their bound values; placeholders are numbered as they are added.
struct Where {
  // Starting from TRUE lets a condition be added with a leading AND whether or not one came before
  // it, and leaves a valid WHERE when there are none.
  std::string sql = "TRUE";
  db::Params params;
  // Stores the value and returns its placeholder. Numbers follow the order of the calls, so params
  // has to be passed to the query unchanged, while the returned text may be used more than once.
  std::string next(db::Param p) {
    params.push_back(std::move(p));
    return "$" + std::to_string(params.size());
  }
  // The condition goes into the SQL as it stands; values belong in next() and not in this text.
  void add(const std::string& condition) { sql += " AND " + condition; }
};

}  // namespace

// ---- categories ----

ItemCategory Repository::insertCategory(db::Conn& c, const CreateCategoryRequest& in) {
  return withContext("create item category", [&] {
    // An INSERT of one row with RETURNING gives exactly one row unless it fails, so front() needs
    // no check for an empty result.
    return categoryFrom(c.exec(returning(kInsertCategory, kCategoryColumns), in.name, in.description,
                               in.sort_order)
                            .front());
  });
}

std::vector<ItemCategory> Repository::activeCategories(db::Conn& c) {
  return withContext("list item categories",
                     [&] { return rows<ItemCategory>(c.exec(sql(kActiveCategories, kCategoryColumns)), categoryFrom); });
}

// An empty result means no category has this id. Inactive categories are updated as well, since
// the statement does not look at is_active.
std::optional<ItemCategory> Repository::updateCategory(db::Conn& c, const std::string& id,
                                                       const UpdateCategoryRequest& in) {
  return withContext("update item category", [&]() -> std::optional<ItemCategory> {
    return first(c.exec(returning(kUpdateCategory, kCategoryColumns), id, in.name, in.description, in.sort_order), categoryFrom);
  });
}

// False means the id is unknown. Deactivating twice gives true both times.
bool Repository::deactivateCategory(db::Conn& c, const std::string& id) {
  return withContext("deactivate item category", [&] { return c.exec(kDeactivateCategory, id).affected() > 0; });
}

// ---- items ----

Item Repository::insertItem(db::Conn& c, const CreateItemRequest& in, const std::optional<std::string>& sku) {
  return withContext("create inventory item", [&] {
    return itemFrom(c.exec(returning(kInsertItem, kItemColumns), in.name, sku, in.unit_type, in.reorder_level,
                           in.cost_method, in.category_id)
                        .front());
  });
}

// Finds inactive items too. The join and the extra columns are added under the same flag that
// later tells itemFrom to read them, so the three must stay in step.
std::optional<Item> Repository::item(db::Conn& c, const std::string& id, bool withCategory) {
  return withContext("get inventory item", [&]() -> std::optional<Item> {
    std::string q = std::string("SELECT ") + kItemColumns;
    if (withCategory) q += std::string(", ") + kCategoryColumns;
    q += " FROM items i";
    if (withCategory) q += " LEFT JOIN item_categories c ON c.id = i.category_id";
    q += " WHERE i.id = $1::uuid";
    auto r = c.exec(q, id);
    if (r.empty()) return std::nullopt;
    return itemFrom(r.front(), withCategory);
  });
}

// Returns whether the item exists, not the new record; a caller that needs the stored values has
// to read them again.
bool Repository::updateItem(db::Conn& c, const std::string& id, const UpdateItemRequest& in) {
  return withContext("update inventory item", [&] {
    return c.exec(kUpdateItem, id, in.name, in.sku, in.unit_type, in.reorder_level, in.cost_method, in.category_id)
               .affected() > 0;
  });
}

bool Repository::deactivateItem(db::Conn& c, const std::string& id) {
  return withContext("deactivate inventory item", [&] { return c.exec(kDeactivateItem, id).affected() > 0; });
}

// Builds its WHERE from the filters that are set. With a category and a search text the values
// become $1 for the category, $2 for the pattern, $3 for the limit and $4 for the offset; with no
// filters the limit is $1.
std::vector<Item> Repository::listItems(db::Conn& c, const ItemFilter& f) {
  return withContext("list inventory items", [&] {
    Where w;
    if (!f.include_inactive) w.add("i.is_active");
    // Reaching the level already counts as low, so an item with no stock and a reorder level of 0
    // is listed.
    if (f.low_stock) w.add("i.current_stock <= i.reorder_level");
    if (!f.category_id.empty()) w.add("i.category_id = " + w.next(db::toParam(f.category_id)) + "::uuid");
    if (!f.search.empty()) {
      // One placeholder serves both comparisons. An item without a sku gives null on the right
      // side of the OR and can still match by name.
      std::string p = w.next(db::toParam(containsPattern(f.search)));
      w.add("(i.name ILIKE " + p + " ESCAPE '\\' OR i.sku ILIKE " + p + " ESCAPE '\\')");
    }
    // Taken after the filters so that their numbers come last. Calling next() in another order
    // would still work, as the returned text is what goes into the query.
    std::string limit = w.next(db::toParam(f.limit));
    std::string offset = w.next(db::toParam(f.offset));
    // The LEFT JOIN keeps items that have no category. The id breaks ties between equal names,
    // without which an item could repeat or go missing between pages.
    std::string q = std::string("SELECT ") + kItemColumns + ", " + kCategoryColumns +
                    " FROM items i LEFT JOIN item_categories c ON c.id = i.category_id WHERE " + w.sql +
                    " ORDER BY i.name, i.id LIMIT " + limit + " OFFSET " + offset;
    return rows<Item>(c.execParams(q, w.params), [](const db::Row& r) { return itemFrom(r, true); });
  });
}

// The location filter is switched inside the SQL: a null $2 lets movements of any location
// through, including those that have none.
std::vector<StockMovement> Repository::itemMovements(db::Conn& c, const std::string& itemId, const MovementFilter& f) {
  return withContext("list stock movements", [&] {
    std::string q = std::string("SELECT ") + kMovementColumns +
                    " FROM stock_movements m WHERE m.item_id = $1::uuid AND ($2::uuid IS NULL OR m.location_id = "
                    "$2::uuid) ORDER BY m.created_at DESC, m.id DESC LIMIT $3 OFFSET $4";
    // An empty string cannot be cast to uuid, so the absent filter has to travel as null.
    std::optional<std::string> location;
    if (!f.location_id.empty()) location = f.location_id;
    return rows<StockMovement>(c.exec(q, itemId, location, f.limit, f.offset), movementFrom);
  });
}

// Covers the item's batches at all its locations, as long as they hold something.
std::vector<InventoryBatch> Repository::itemBatches(db::Conn& c, const std::string& itemId, int limit) {
  return withContext("list batches by item",
                     [&] { return rows<InventoryBatch>(c.exec(sql(kItemBatches, kBatchColumns), itemId, limit), batchFrom); });
}

// ---- locations ----

Location Repository::insertLocation(db::Conn& c, const CreateLocationRequest& in) {
  return withContext("create location", [&] {
    return locationFrom(
        c.exec(returning(kInsertLocation, kLocationColumns), in.code, in.name, in.type, in.description).front());
  });
}

// The flag is bound as a boolean in front of the OR: true lets the inactive ones through and false
// leaves the decision to is_active.
std::vector<Location> Repository::listLocations(db::Conn& c, bool includeInactive) {
  return withContext("list locations", [&] {
    std::string q = std::string("SELECT ") + kLocationColumns +
                    " FROM locations l WHERE $1::boolean OR l.is_active ORDER BY l.code";
    return rows<Location>(c.exec(q, includeInactive), locationFrom);
  });
}

// Codes of inactive locations are in the list as well, because they still occupy their code.
std::vector<std::string> Repository::locationCodes(db::Conn& c) {
  return withContext("list locations", [&] {
    return rows<std::string>(c.exec("SELECT code FROM locations ORDER BY code"),
                             [](const db::Row& r) { return r.get<std::string>(0); });
  });
}

// Does not look at is_active; activeLocation is the check for whether a location may be used.
std::optional<Location> Repository::location(db::Conn& c, const std::string& id) {
  return withContext("load location", [&]() -> std::optional<Location> {
    return first(c.exec(std::string("SELECT ") + kLocationColumns + " FROM locations l WHERE l.id = $1::uuid", id), locationFrom);
  });
}

// Both sides are upper-cased, so "bar" finds BAR. Should two codes differ by case alone, the first
// in code order is taken, which keeps the answer the same from call to call.
std::optional<Location> Repository::locationByCode(db::Conn& c, const std::string& code) {
  return withContext("get location by code", [&]() -> std::optional<Location> {
    return first(c.exec(std::string("SELECT ") + kLocationColumns +
                        " FROM locations l WHERE UPPER(l.code) = UPPER($1) ORDER BY l.code LIMIT 1",
                    code), locationFrom);
  });
}

std::optional<Location> Repository::updateLocation(db::Conn& c, const std::string& id,
                                                   const UpdateLocationRequest& in) {
  return withContext("update location", [&]() -> std::optional<Location> {
    return first(c.exec(returning(kUpdateLocation, kLocationColumns), id, in.name, in.type, in.description), locationFrom);
  });
}

bool Repository::deactivateLocation(db::Conn& c, const std::string& id) {
  return withContext("deactivate location", [&] { return c.exec(kDeactivateLocation, id).affected() > 0; });
}

std::vector<LocationStockResponse> Repository::locationItems(db::Conn& c, const std::string& locationId,
                                                             const std::string& search) {
  return withContext("list location items", [&] {
    // The stock row's columns get an s_ prefix because the item has its own current_stock,
    // reorder_level and updated_at. In the result, s_current_stock is the quantity at this
    // location and the item's own is its total.
    std::string q = std::string("SELECT s.item_id::text AS s_item_id, s.location_id::text AS s_location_id, "
                                "s.current_stock AS s_current_stock, s.par_level AS s_par_level, "
                                "s.reorder_level AS s_reorder_level, s.updated_at AS s_updated_at, ") +
                    kItemColumns + ", " + kCategoryColumns +
                    " FROM item_location_stocks s JOIN items i ON i.id = s.item_id "
                    "LEFT JOIN item_categories c ON c.id = i.category_id WHERE s.location_id = $1::uuid "
                    "AND ($2::text IS NULL OR i.name ILIKE $2 ESCAPE '\\' OR i.sku ILIKE $2 ESCAPE '\\') "
                    "ORDER BY s.created_at, s.id";
    // Null switches the search off in the SQL, in the same way as the location filter of
    // itemMovements.
    std::optional<std::string> pattern;
    if (!search.empty()) pattern = containsPattern(search);
    return rows<LocationStockResponse>(c.exec(q, locationId, pattern), [](const db::Row& r) {
      LocationStockResponse s;
      s.item_id = r.get<std::string>("s_item_id");
      s.location_id = r.get<std::string>("s_location_id");
      s.current_stock = r.get<double>("s_current_stock");
      s.par_level = r.get<double>("s_par_level");
      s.reorder_level = r.get<double>("s_reorder_level");
      s.updated_at = r.time("s_updated_at");
      s.item = itemFrom(r, true);
      return s;
    });
  });
}

std::vector<StockMovement> Repository::locationMovements(db::Conn& c, const std::string& locationId, int limit) {
  return withContext("list location movements", [&] {
    std::string q = std::string("SELECT ") + kMovementColumns +
                    " FROM stock_movements m WHERE m.location_id = $1::uuid ORDER BY m.created_at DESC, m.id DESC "
                    "LIMIT $2";
    return rows<StockMovement>(c.exec(q, locationId, limit), movementFrom);
  });
}

// A missing location and an inactive one give the same answer, false.
bool Repository::activeLocation(db::Conn& c, const std::string& id) {
  return withContext("find location for stock", [&] {
    return !c.exec("SELECT 1 FROM locations WHERE id = $1::uuid AND is_active", id).empty();
  });
}

// ---- stock rows and the ledger ----

std::optional<LockedItem> Repository::lockItem(db::Conn& c, const std::string& id, bool activeOnly, double change) {
  // The lock is held until the transaction ends, so the stock read here stays true for the caller.
  // "covers" only reports whether the total can bear the change, rounded to 3 places: a stock of 2
  // covers -2.0004, which becomes -2, but not -2.001. Nothing is refused here, and with activeOnly
  // an inactive item is answered as if it did not exist.
  return withContext("lock inventory item", [&]() -> std::optional<LockedItem> {
    auto r = c.exec(sql(kLockItem, kItemColumns), id, change, activeOnly);
    if (r.empty()) return std::nullopt;
    return LockedItem{itemFrom(r.front()), r.front().get<bool>("covers")};
  });
}

// Works on the part of the total that lies at no location. With a total of 10 and 8 spread over
// the locations, a change of -2 leaves 0 and passes, while -3 does not. The caller must hold the
// item's lock for the answer to stay valid.
bool Repository::unplacedCovers(db::Conn& c, const std::string& itemId, double change) {
  return withContext("sum location stock", [&] { return c.exec(kUnplacedCovers, itemId, change).front().get<bool>(0); });
}

std::optional<ItemLocationStock> Repository::lockStockRow(db::Conn& c, const std::string& itemId,
                                                          const std::string& locationId, uint64_t user, bool create) {
  // Inserting before locking means the read below finds a row whether it was there already or not.
  // Without create, a missing row comes back as nullopt.
  if (create)
    withContext("create location stock", [&] { c.exec(kCreateStockRow, itemId, locationId, user); });
  return withContext("load location stock", [&]() -> std::optional<ItemLocationStock> {
    return first(c.exec(sql(kLockStockRow, kStockColumns), itemId, locationId), stockFrom);
  });
}

// False means that nothing was written: either the row does not exist or the change would take it
// below the floor. It leaves the item's total alone, which has to be changed in the same
// transaction.
bool Repository::addToStockRow(db::Conn& c, const std::string& rowId, double change, uint64_t user) {
  return withContext("update location stock",
                     [&] { return c.exec(kAddToStockRow, rowId, change, user).affected() > 0; });
}

// Writes the ledger entry and moves no stock. The returned record is the stored one, with the id
// and time from the database and the rounded quantity and cost, so use it in place of m.
StockMovement Repository::insertMovement(db::Conn& c, const StockMovement& m) {
  return withContext("create stock movement", [&] {
    return movementFrom(c.exec(returning(kInsertMovement, kMovementColumns), m.item_id, m.location_id,
                               m.quantity_change, m.unit_cost, m.movement_type, m.reference_id, m.remarks,
                               m.logged_by)
                            .front());
  });
}

// Both stock and costs change in one statement. For a MOVING_AVERAGE item with 10 at 2.00, adding
// 5 at 3.50 gives (20 + 17.5) / 15 = 2.5000 and a last purchase cost of 3.50. A withdrawal, or an
// addition without a cost, changes the stock and leaves both costs alone. The item must exist, as
// front() needs the updated row.
Item Repository::addToItemStock(db::Conn& c, const std::string& itemId, double change, double unitCost) {
  return withContext("update inventory stock", [&] {
    return itemFrom(c.exec(returning(kAddToItemStock, kItemColumns), itemId, change, unitCost).front());
  });
}

// Sets the row and nothing else. The item's total is stale until syncItemStockFromLocations has
// run in the same transaction.
ItemLocationStock Repository::upsertStockRow(db::Conn& c, const UpsertLocationStockRequest& in) {
  return withContext("upsert location stock", [&] {
    return stockFrom(c.exec(returning(kUpsertStockRow, kStockColumns), in.item_id, in.location_id,
                            in.current_stock, in.par_level, in.reorder_level, in.updated_by)
                         .front());
  });
}

void Repository::syncItemStockFromLocations(db::Conn& c, const std::string& itemId) {
  withContext("sync item stock from locations", [&] { c.exec(kSyncItemStock, itemId); });
}

// ---- batches ----

double Repository::consumeFromBatches(db::Conn& c, double quantity, const std::string& itemId,
                                      const std::string& locationId) {
  // Written as a negation so that NaN, which fails every comparison, is turned away together with
  // zero and negative amounts.
  if (!(quantity > 0)) return 0;
  auto r = withContext("load batches for consumption", [&] {
    // A statement of its own, not part of the next one: under READ COMMITTED the following
    // statement then takes its snapshot after the wait for the lock and sees the batches as the
    // previous holder left them.
    c.exec(kLockItemRow, itemId);
    // With a batch of 2 at 1.00 drawn first and one of 5 at 3.00 after it, a quantity of 4 has
    // running sums 0 and 2 before them. It takes 2 from the first and 2 from the second, and the
    // cost is (2 + 6) / 4 = 2.0000.
    return c.exec(kConsume, itemId, locationId, quantity).front();
  });
  // By now the statement has drawn what the batches had, so the caller must roll back, to a
  // savepoint or completely, for a shortage to leave no trace.
  if (r.get<bool>("short")) throw insufficientStock("not enough stock in the batches");
  // Zero means that the stock drawn had no cost or that the quantity rounded to nothing, so a
  // caller that needs a price has to choose a fallback.
  return r.get<double>("cost");
}

void Repository::transferBatches(db::Conn& c, double quantity, const std::string& itemId,
                                 const std::string& fromLocation, const std::string& toLocation) {
  if (!(quantity > 0)) return;
  auto plan = withContext("load batches for transfer", [&] {
    c.exec(kLockItemRow, itemId);
    // The plan is complete before a batch is changed, and the batches at both ends are locked in
    // this one statement. When the source holds less than asked, the plan covers what it holds.
    return c.exec(kPlanTransfer, itemId, fromLocation, toLocation, quantity);
  });
  for (auto step : plan) {
    std::string source = step.get<std::string>(0);
    std::string take = step.get<std::string>(1);  // numeric text, moved exactly
    // The source is lowered first and the destination raised afterwards by the same text value, so
    // the sum over both locations is unchanged once the step is done.
    std::string batchNo = withContext("deduct source batch", [&] {
      return c.exec(kDeductSource, source, take).front().get<std::string>(0);
    });
    // Looked up again for each step, because an earlier step may have just created the batch: two
    // source batches with one number end up in one destination batch.
    auto dest = withContext("load destination batch",
                            [&] { return c.exec(kLockDestination, itemId, toLocation, batchNo); });
    // The copy reads the source row after its deduction, which does not matter since the quantity
    // comes from the parameter and not from that row.
    if (dest.empty())
      withContext("create destination batch", [&] { c.exec(kCopyToDestination, source, toLocation, take); });
    else
      withContext("increment destination batch",
                  [&] { c.exec(kIncrementDestination, dest.front().get<std::string>(0), take); });
  }
}

void Repository::applyInboundStock(db::Conn& c, uint64_t user, double quantity, double unitCost,
                                   const std::string& itemId, const std::string& locationId) {
  // Adds received goods to the stock row and the item's totals, in that order and under the item's
  // lock. It writes neither a batch nor a movement; those are separate calls.
  if (!(quantity > 0)) return;
  // activeOnly is false, so goods can still arrive for an item that has been deactivated.
  if (!withContext("load item for inbound", [&] { return lockItem(c, itemId, false); }))
    throw wrap("load item for inbound", notFound("inventory item not found"));
  // Asks for the row to be created, so a first delivery to a location needs no preparation.
  auto row = withContext("find location stock for inbound", [&] { return lockStockRow(c, itemId, locationId, user, true); });
  if (!row) throw wrap("find location stock for inbound", notFound("location stock not found"));
  withContext("update location stock for inbound", [&] { addToStockRow(c, row->id, quantity, user); });
  // For an item of 4 at 1.00 receiving 6 at 2.00 the average becomes (4 + 12) / 10 = 1.6000, or
  // stays at 1.00 under FIFO. The last purchase cost becomes 2.00 in both cases.
  withContext("update item totals for inbound", [&] { c.exec(kInboundItemTotals, itemId, quantity, unitCost); });
}

// ---- recipes ----

namespace {

// Fills in the lines, with their items, of the recipes (one query for all).
void attachLines(db::Conn& c, std::vector<Recipe>& recipes) {
  if (recipes.empty()) return;
  std::vector<std::string> ids;
  for (const auto& r : recipes) ids.push_back(r.id);
  // Static, so the text is put together on the first call and shared afterwards; C++ makes that
  // initialisation safe between threads.
  static const std::string q =
      sql(kRecipeLinesOf, (std::string(kRecipeLineColumns) + ", " + kItemColumns).c_str());
  auto lines = c.exec(db::Unprepared{q}, db::uuidArray(ids));
  // The pointers lead into the caller's vector, so recipes must not grow or be reordered while
  // this map is in use.
  std::map<std::string, Recipe*> byId;
  for (auto& r : recipes) byId[r.id] = &r;
  for (auto row : lines) {
    RecipeLine l = recipeLineFrom(row);
    // The query asks for these recipe ids alone, so the entry exists. Appending in result order
    // gives the recipe its lines in the order they were entered.
    byId[l.recipe_id]->lines.push_back(std::move(l));
  }
}

}  // namespace

// r.lines is not written. The lines follow through insertRecipeLines, which needs this row to be
// there first.
void Repository::insertRecipe(db::Conn& c, const Recipe& r) {
  withContext("create recipe", [&] { c.exec(kInsertRecipe, r.id, r.name, r.code, r.description); });
}

void Repository::insertRecipeLines(db::Conn& c, const std::string& recipeId, const std::vector<std::string>& lineIds,
                                   const std::vector<RecipeLineInput>& lines) {
  // The id at position i belongs to the line at position i, and at() throws if there are too few.
  // The ids should rise along the list: rows of one transaction share their creation time, so the
  // id is what keeps the order on reading.
  for (size_t i = 0; i < lines.size(); ++i)
    c.exec(kInsertRecipeLine, lineIds.at(i), recipeId, lines[i].item_id, lines[i].quantity, lines[i].waste_pct);
}

// With activeOnly an inactive recipe is answered like an unknown one; otherwise both kinds are
// found.
std::optional<Recipe> Repository::recipe(db::Conn& c, const std::string& id, bool activeOnly) {
  return withContext("get recipe", [&]() -> std::optional<Recipe> {
    auto r = c.exec(std::string("SELECT ") + kRecipeColumns +
                        " FROM recipes r WHERE r.id = $1::uuid AND (NOT $2::boolean OR r.is_active)",
                    id, activeOnly);
    if (r.empty()) return std::nullopt;
    // Put into a vector of one so that attachLines can serve single recipes and lists alike.
    std::vector<Recipe> one{recipeFrom(r.front())};
    attachLines(c, one);
    return std::move(one.front());
  });
}

std::vector<Recipe> Repository::listRecipes(db::Conn& c, const RecipeFilter& f) {
  return withContext("list recipes", [&] {
    // The limit applies to recipes because the lines are fetched afterwards. Joining them into
    // this query would make a page count lines and could cut a recipe in half.
    auto out = rows<Recipe>(c.exec(std::string("SELECT ") + kRecipeColumns +
                                       " FROM recipes r WHERE $1::boolean OR r.is_active "
                                       "ORDER BY r.created_at DESC, r.id DESC LIMIT $2 OFFSET $3",
                                   f.include_inactive, f.limit, f.offset),
                            recipeFrom);
    attachLines(c, out);
    return out;
  });
}

// A null name or code keeps the stored one. False means that no recipe has the id, so nothing
// should be done to its lines.
bool Repository::updateRecipe(db::Conn& c, const std::string& id, const std::optional<std::string>& name,
                              const std::optional<std::string>& code) {
  return withContext("update recipe", [&] { return c.exec(kUpdateRecipe, id, name, code).affected() > 0; });
}

// Used before inserting a new set of lines. Both belong in one transaction, or a failed insert
// would leave the recipe without ingredients.
void Repository::deleteRecipeLines(db::Conn& c, const std::string& recipeId) {
  withContext("delete old recipe lines", [&] { c.exec(kDeleteRecipeLines, recipeId); });
}

// For 3 servings of a line of 0.2 with 10 percent waste and a line of 0.05 of the same item, the
// need goes from 0.660 to 0.810. Because it is rounded at each step, two lines of 0.0004 need 0
// and not 0.001. An item appears once in the answer and the items come in id order, which
// takeAtLocation relies on.
std::optional<std::vector<ItemNeed>> Repository::recipeNeeds(db::Conn& c, const std::string& recipeId,
                                                              double servings) {
  return withContext("load recipe for consumption", [&]() -> std::optional<std::vector<ItemNeed>> {
    // Both answers in one round trip; the needs of a recipe that is not active are ignored.
    auto r = c.pipeline({{kActiveRecipe, db::params(recipeId)}, {kRecipeNeeds, db::params(recipeId, servings)}});
    // Nullopt says that there is no active recipe with this id; an active one without lines gives
    // an empty list instead.
    if (r[0].empty()) return std::nullopt;
    return rows<ItemNeed>(r[1], [](const db::Row& r) {
      return ItemNeed{r.get<std::string>(0), r.get<double>(1)};
    });
  });
}

// ---- taking several items at one location ----

size_t Repository::lockItems(db::Conn& c, const std::vector<ItemNeed>& needs) {
  // Returns how many of the items exist and are now locked. A result below needs.size() means that
  // one is missing, provided the items in needs are distinct.
  return withContext("lock inventory items", [&] {
    return static_cast<size_t>(c.exec(db::Unprepared{kLockItems}, needArrays(needs).first).size());
  });
}

// Takes the needs from stock rows, totals and batches and writes the movements, in one round trip.
// The needs must name an item once, as rows are compared with their number. From m come the
// location, type, reference, remarks and user; its item, quantity and cost are not used. Any
// answer but Done may come after some of the stock has been lowered, so the caller must then undo
// the changes, for example with a savepoint.
Repository::Take Repository::takeAtLocation(db::Conn& c, const std::vector<ItemNeed>& needs, const StockMovement& m) {
  auto [ids, qs] = needArrays(needs);
  std::vector<db::Result> r;
  // Prepared: planning these statements afresh cost more than running them,
  // and a sale's arrays are a handful of ingredients, looked up by their keys
  // whatever plan the server keeps.
  try {
    // The order matters: the item locks come first, and each later statement sees what earlier
    // holders of those locks committed. The statements run without waiting for their answers to be
    // examined, so a shortage in the second does not stop the third and fourth.
    r = c.pipeline({
        {kLockItems, db::params(ids)},
        {kTakeFromStockRows, db::params(ids, qs, m.location_id, m.logged_by)},
        {kTakeFromItems, db::params(ids, qs)},
        {kConsumeAndRecord,
         db::params(ids, qs, m.location_id, m.movement_type, m.reference_id, m.remarks, m.logged_by)},
    });
  } catch (const db::PipelineError& e) {
    static constexpr const char* kContexts[] = {"lock inventory item", "decrease location stock for recipe",
                                                "decrease item stock for recipe",
                                                "create recipe consumption movement"};
    // The names stand in the order of the statements above and have to be kept in step with them.
    // min() holds the index at the last name for a step beyond the fourth.
    throw wrap(kContexts[std::min<size_t>(e.step(), 3)], e);
  }
  const auto n = static_cast<int64_t>(needs.size());
  // The checks go from the most specific cause to the least. A missing item also has no stock row
  // and no batches, and an unknown location fails both later checks, so the first that applies
  // gives the reason.
  if (r[0].size() != n) return Take::ItemMissing;
  if (r[1].affected() != n) return Take::StockRowShort;
  // In this case no movement was written for any of the items, but batches that had stock have
  // been drawn.
  if (r[3].front().get<bool>(0)) return Take::BatchesShort;
  return Take::Done;
}

// Gives queries outside this class the same item columns. They must alias items as i and read the
// row with itemOfRow.
const char* itemSelectColumns() { return kItemColumns; }

// The category stays unset, as itemSelectColumns does not select one.
Item itemOfRow(const db::Row& r) { return itemFrom(r); }

std::string Repository::nextBatchNumber(db::Conn& c) {
  return withContext("next batch number", [&] {
    // Held until the transaction ends, so a second caller waits and then counts the batch the
    // first one added. This works when the batch is inserted in the same transaction as this call.
    c.exec(kLockBatchNumbers);
    int64_t n = c.exec(kCountBatches).front().get<int64_t>(0);
    // Padded to at least 5 digits: 41 batches give BCH-00042, and 99999 give BCH-100000. Rows that
    // transfers create at a destination are counted too, so consecutive numbers may have gaps.
    return fmt::format("BCH-{:05d}", n + 1);
  });
}

}  // namespace tovrel::inventory
