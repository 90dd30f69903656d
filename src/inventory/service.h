// The rules of the inventory: items and categories, the direct stock adjustment,
// locations and the stock of an item at each, the reads of the ledger and the
// batches, and recipes with the consumption of their ingredients. Stock changes run in one transaction that locks the item row, then
// its location-stock rows, then its batches (repository.h). Shared by all
// requests; holds no request state, so it is safe for concurrent use.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/db.h"
#include "inventory/repository.h"
#include "inventory/types.h"

namespace tovrel::inventory {

// Makes sure the permission of a location code exists ("inventory:location:BAR").
using PermCreatorFn = std::function<void(const std::string& code)>;

// Recomputes today's automatic cashbook postings; returns at once (the work runs
// in the background).
using CashbookRefreshFn = std::function<void()>;

class Service {
 public:
  explicit Service(std::shared_ptr<db::Pool> pool) : pool_(std::move(pool)) {}

  // Called after a location is created, and for every location at start. Empty: skipped.
  PermCreatorFn permCreator;
  // Called after a recipe consumption of the consume route commits. Empty: skipped.
  CashbookRefreshFn refreshCashbook;

  // ---- categories ----
  std::vector<ItemCategory> ListCategories();
  ItemCategory CreateCategory(CreateCategoryRequest in);
  ItemCategory UpdateCategory(const std::string& id, UpdateCategoryRequest in);
  void DeleteCategory(const std::string& id);

  // ---- items ----
  std::vector<Item> ListItems(ItemFilter f);
  Item GetItem(const std::string& id);
  Item CreateItem(CreateItemRequest in);
  Item UpdateItem(const std::string& id, UpdateItemRequest in);
  void DeleteItem(const std::string& id);
  std::vector<StockMovement> ListMovements(const std::string& itemId, MovementFilter f);
  std::vector<InventoryBatch> ListBatches(const std::string& itemId, int limit);
  // Changes the stock of an item (at a location, or its unplaced stock) and
  // records the movement; touches no batch.
  AdjustmentResult AdjustStock(StockAdjustmentRequest in);

  // ---- locations ----
  // scope: the codes the caller may see (nullopt: every location).
  std::vector<Location> ListLocations(bool includeInactive, const LocationCodes& scope);
  Location GetLocationByCode(const std::string& code);
  Location CreateLocation(CreateLocationRequest in);
  Location UpdateLocation(const std::string& id, UpdateLocationRequest in);
  void DeleteLocation(const std::string& id);
  // A location outside the caller's scope is "not found".
  std::vector<LocationStockResponse> ListLocationItems(const std::string& locationId, const std::string& search,
                                                       const LocationCodes& scope);
  std::vector<StockMovement> ListLocationMovements(const std::string& locationId, int limit,
                                                   const LocationCodes& scope);
  // Sets the given figures of an item at a location, then the item's total to
  // the sum of its location rows.
  ItemLocationStock UpsertLocationStock(UpsertLocationStockRequest in);
  // Calls permCreator for every location; a failure is logged and the next goes on.
  void EnsureLocationPermissions();

  // ---- recipes ----
  Recipe CreateRecipe(CreateRecipeRequest in);
  std::vector<Recipe> ListRecipes(RecipeFilter f);
  Recipe GetRecipe(const std::string& id);
  // Sets name and code when given (as sent) and replaces all the lines.
  Recipe UpdateRecipe(const std::string& id, UpdateRecipeRequest in);
  // Takes what servings of the recipe need out of the location's stock, the
  // items' totals and the batches, with one "RECIPE_USE" movement per item, all
  // or nothing, in a transaction of its own; then refreshes the cashbook.
  void ConsumeRecipe(ConsumeRecipeRequest in);
  // The same consumption for a sale, on the caller's connection and inside the
  // caller's transaction (which must be open): it commits or rolls back with the
  // caller's work, and a failure undoes all of its own changes (a savepoint) and
  // leaves the transaction usable. The caller refreshes the cashbook after its
  // commit.
  void consumeRecipe(db::Conn& c, ConsumeRecipeRequest in);

  // The tables, for the documents that change stock inside their own transactions.
  Repository& repository() { return repo_; }

 private:
  // Not found unless the location exists and the scope holds its code.
  void checkScope(db::Conn& c, const std::string& locationId, const LocationCodes& scope);
  // The consumption itself, for input already checked.
  void consume(db::Conn& c, const ConsumeRecipeRequest& in);

  std::shared_ptr<db::Pool> pool_;
  Repository repo_;
};

}  // namespace tovrel::inventory
