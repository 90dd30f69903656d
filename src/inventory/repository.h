// The inventory tables: item_categories, items, stock_movements,
// inventory_batches, locations and item_location_stocks. Every function runs on
// the connection it is given, so the service decides what shares a transaction.
// Quantities and costs are computed and rounded in SQL numeric (quantities to 3
// places, unit costs to 4, halves away from zero); a double only carries a value
// as given or as read back. Stateless.
//
// Lock order, for every stock change of every caller: the item row, then the
// item's location-stock rows (by location id), then its batches (by id). Holding
// the item row first also serialises all changes of one item's rows and batches.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db/db.h"
#include "inventory/types.h"

namespace tovrel::inventory {

// The unique index that keeps one stock row per item and location.
inline constexpr const char* kItemLocationUnique = "idx_item_location";

// What a consumption takes of one item.
struct ItemNeed {
  std::string item_id{};
  double quantity = 0;
};

// An item row locked for a stock change, with what the database decided about it.
struct LockedItem {
  Item item;
  bool covers = true;  // current_stock + the change asked about >= 0
};

// The columns of an item row aliased "i", and the item of a row that holds
// them: for the documents that show their lines' items.
const char* itemSelectColumns();
Item itemOfRow(const db::Row& r);

class Repository {
 public:
  // ---- categories ----
  ItemCategory insertCategory(db::Conn& c, const CreateCategoryRequest& in);
  std::vector<ItemCategory> activeCategories(db::Conn& c);
  std::optional<ItemCategory> updateCategory(db::Conn& c, const std::string& id, const UpdateCategoryRequest& in);
  bool deactivateCategory(db::Conn& c, const std::string& id);

  // ---- items ----
  Item insertItem(db::Conn& c, const CreateItemRequest& in, const std::optional<std::string>& sku);
  // The item, active or not; withCategory loads its category.
  std::optional<Item> item(db::Conn& c, const std::string& id, bool withCategory);
  // Writes the given members; false when there is no such item.
  bool updateItem(db::Conn& c, const std::string& id, const UpdateItemRequest& in);
  bool deactivateItem(db::Conn& c, const std::string& id);
  // The filter is already checked; limit and offset are final.
  std::vector<Item> listItems(db::Conn& c, const ItemFilter& f);
  std::vector<StockMovement> itemMovements(db::Conn& c, const std::string& itemId, const MovementFilter& f);
  std::vector<InventoryBatch> itemBatches(db::Conn& c, const std::string& itemId, int limit);

  // ---- locations ----
  Location insertLocation(db::Conn& c, const CreateLocationRequest& in);
  std::vector<Location> listLocations(db::Conn& c, bool includeInactive);
  std::vector<std::string> locationCodes(db::Conn& c);
  std::optional<Location> location(db::Conn& c, const std::string& id);
  std::optional<Location> locationByCode(db::Conn& c, const std::string& code);
  std::optional<Location> updateLocation(db::Conn& c, const std::string& id, const UpdateLocationRequest& in);
  bool deactivateLocation(db::Conn& c, const std::string& id);
  // search is already trimmed; empty for all.
  std::vector<LocationStockResponse> locationItems(db::Conn& c, const std::string& locationId,
                                                   const std::string& search);
  std::vector<StockMovement> locationMovements(db::Conn& c, const std::string& locationId, int limit);
  bool activeLocation(db::Conn& c, const std::string& id);

  // ---- stock rows and the ledger ----
  // Locks the item row (first of every stock change). activeOnly skips inactive
  // items; covers tells whether current_stock + change stays >= 0.
  std::optional<LockedItem> lockItem(db::Conn& c, const std::string& id, bool activeOnly, double change = 0);
  // Whether the item's unplaced stock (its total minus its location rows) can
  // give up -change, within 0.0001. Call with the item row locked.
  bool unplacedCovers(db::Conn& c, const std::string& itemId, double change);
  // Locks the stock row of (item, location), creating it with stock 0 first when
  // create is set (INSERT ... ON CONFLICT DO NOTHING, then SELECT ... FOR UPDATE,
  // so two first uses at once both succeed). nullopt when there is none.
  std::optional<ItemLocationStock> lockStockRow(db::Conn& c, const std::string& itemId, const std::string& locationId,
                                                uint64_t user, bool create);
  // Adds change to the locked row unless that takes it below -0.0001; false then.
  bool addToStockRow(db::Conn& c, const std::string& rowId, double change, uint64_t user);
  // Writes m (its id and created_at are the database's); quantity and unit cost
  // are rounded by the statement.
  StockMovement insertMovement(db::Conn& c, const StockMovement& m);
  // The adjustment's item update: current_stock + change; with change and
  // unitCost above 0, the last purchase cost and (for MOVING_AVERAGE items whose
  // new stock is positive) the weighted average. Answers the item as written.
  Item addToItemStock(db::Conn& c, const std::string& itemId, double change, double unitCost);
  // Sets the figures given (absent ones stay; 0 on a new row) of (item, location).
  ItemLocationStock upsertStockRow(db::Conn& c, const UpsertLocationStockRequest& in);
  // Sets the item's total to the sum of its location rows.
  void syncItemStockFromLocations(db::Conn& c, const std::string& itemId);

  // ---- batches: the routines every stock change of the later documents uses ----
  // Each locks the item row first (nothing more when the caller holds it), so
  // an item's batches only ever change under its row lock.
  // Draws quantity from the item's batches at the location, those expiring first
  // first (then those without expiry by arrival), and answers the average unit
  // cost drawn, rounded to 4 places (0 when nothing was drawn). When the batches
  // cannot cover it within 0.0001 they are drawn as far as they go and this
  // throws insufficient stock: an application error, so the caller's transaction
  // stays usable and the caller decides whether to roll back.
  double consumeFromBatches(db::Conn& c, double quantity, const std::string& itemId, const std::string& locationId);
  // Moves quantity of the item's batches from one location to the other in the
  // same order, merging into the destination's batch of the same number or
  // copying the lot there. What the batches do not cover is not moved; never
  // fails for lack of batches.
  void transferBatches(db::Conn& c, double quantity, const std::string& itemId, const std::string& fromLocation,
                       const std::string& toLocation);
  // Adds a received quantity at unit cost to the location's stock row (created
  // when missing) and to the item, and updates the item's last purchase cost and,
  // unless its cost method is FIFO, its moving average.
  void applyInboundStock(db::Conn& c, uint64_t user, double quantity, double unitCost, const std::string& itemId,
                         const std::string& locationId);
  // ---- taking several items at one location, one statement for all ----
  // The order above for several items: every item row first (in id order),
  // then their stock rows, then their batches. Short stock is reported, not
  // undone: the caller's transaction rolls back.
  // Locks the item rows in id order; answers how many there are.
  size_t lockItems(db::Conn& c, const std::vector<ItemNeed>& needs);
  // Takes each need at the location in the order above: locks the item rows,
  // takes from the location's stock rows and the items, draws the batches
  // (as consumeFromBatches) and records one movement like m per need, with
  // quantity_change -quantity and the average cost drawn (the item's moving
  // average when nothing was drawn). The statements travel together, so the
  // rows stay locked only for the database's own work. Answers the first
  // thing found missing or short; the caller's transaction then rolls back.
  enum class Take { Done, ItemMissing, StockRowShort, BatchesShort };
  Take takeAtLocation(db::Conn& c, const std::vector<ItemNeed>& needs, const StockMovement& m);

  // ---- recipes ----
  // Inserts the recipe row (its id as given), without its lines.
  void insertRecipe(db::Conn& c, const Recipe& r);
  // Inserts one line per input, with the ids given (lineIds[i] for lines[i]);
  // quantity rounded to 6 places and waste_pct to 3 by the statement.
  void insertRecipeLines(db::Conn& c, const std::string& recipeId, const std::vector<std::string>& lineIds,
                         const std::vector<RecipeLineInput>& lines);
  // The recipe with its lines and their items; activeOnly skips inactive ones.
  std::optional<Recipe> recipe(db::Conn& c, const std::string& id, bool activeOnly);
  // Newest first, with their lines and items; limit and offset are final.
  std::vector<Recipe> listRecipes(db::Conn& c, const RecipeFilter& f);
  // Writes the given name and code; false when there is no such recipe.
  bool updateRecipe(db::Conn& c, const std::string& id, const std::optional<std::string>& name,
                    const std::optional<std::string>& code);
  void deleteRecipeLines(db::Conn& c, const std::string& recipeId);
  // What servings of the active recipe need of each item, in item-id order:
  // line by line (in their order), need = round(need + servings x quantity x
  // (1 + waste_pct / 100), 3), in numeric, servings first rounded to 3 places.
  // nullopt when there is no such active recipe.
  std::optional<std::vector<ItemNeed>> recipeNeeds(db::Conn& c, const std::string& recipeId, double servings);

  // "BCH-%05d" from the batch count plus one. Takes a transaction-level advisory
  // lock first, so it must run in the transaction that inserts the batch: two
  // receipts at once then draw distinct numbers.
  std::string nextBatchNumber(db::Conn& c);
};

}  // namespace tovrel::inventory
