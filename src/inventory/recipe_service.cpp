// The recipe half of the inventory service: recipes with their lines, and the
// consumption of their ingredients by hand or by a sale.
#include <algorithm>

#include "base/random.h"
#include "base/strings.h"
#include "base/validate.h"
#include "inventory/checks.h"
#include "inventory/service.h"

namespace tovrel::inventory {

namespace {

// What the waste_pct column (numeric(5,2)) holds.
constexpr double kMaxWastePct = 999.99;

const char* const kNameAndCodeRequired = "recipe name and code are required";

// At least one line, each with a UUID item, a positive quantity that fits its
// column and waste_pct within [0, maxWaste].
void checkLines(std::vector<RecipeLineInput>& lines, double maxWaste, const std::string& wasteRange) {
  if (lines.empty()) throw invalidInput("at least one recipe line is required");
  for (auto& l : lines) {
    l.item_id = trim(l.item_id);
    requireId(l.item_id, "item_id");
    // Stored at 6 places: less than half a millionth would be stored as 0.
    if (!(l.quantity >= 0.0000005)) throw invalidInput("recipe quantity must be positive");
    checkNumeric(l.quantity, 14, 6, "quantity");
    if (!(l.waste_pct >= 0 && l.waste_pct <= maxWaste))
      throw invalidInput("waste_pct must be between 0 and " + wasteRange);
  }
}

// Random line ids in ascending order, so that the lines, which share their
// created_at, read back in the order they were given.
std::vector<std::string> lineIds(size_t n) {
  std::vector<std::string> ids(n);
  for (auto& id : ids) id = newUuid();
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Failures of writing a recipe that are the caller's: a name or code taken, an
// item that does not exist.
template <typename F>
auto recipeWrite(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::exception& e) {
    if (db::isUniqueViolation(e)) throw conflict("recipe with same name or code already exists");
    if (db::isForeignKeyViolation(e)) throw invalidInput("item_id names no inventory item");
    throw;
  }
}

// Checks and normalises a consumption: a known user, positive servings (also
// at the 3 places they are counted in), UUIDs, trimmed remarks.
void checkConsumption(ConsumeRecipeRequest& in) {
  if (in.logged_by == 0) throw invalidInput("logged_by is required");
  if (!(in.servings > 0)) throw invalidInput("servings must be positive");
  if (in.servings < 0.0005) throw invalidInput("servings must be greater than zero");
  checkQuantity(in.servings, "servings");
  in.recipe_id = trim(in.recipe_id);
  in.location_id = trim(in.location_id);
  requireId(in.recipe_id, "recipe_id");
  requireId(in.location_id, "location_id");
  requireOptionalId(in.reference_id, "reference_id");
  in.remarks = trim(in.remarks);
}

}  // namespace

Recipe Service::CreateRecipe(CreateRecipeRequest in) {
  in.name = trim(in.name);
  in.code = toUpper(trim(in.code));
  if (in.name.empty() || in.code.empty()) throw invalidInput(kNameAndCodeRequired);
  checkLines(in.lines, 100, "100");
  Recipe r{.id = newUuid(), .name = in.name, .code = in.code, .description = trim(in.description)};
  std::vector<std::string> ids = lineIds(in.lines.size());
  return recipeWrite([&] {
    return pool_->transaction([&](db::Tx& tx) {
      repo_.insertRecipe(tx.conn(), r);
      withContext("create recipe lines", [&] { repo_.insertRecipeLines(tx.conn(), r.id, ids, in.lines); });
      auto created = repo_.recipe(tx.conn(), r.id, false);
      if (!created) throw Error("create recipe: the recipe was not written");
      return *created;
    });
  });
}

std::vector<Recipe> Service::ListRecipes(RecipeFilter f) {
  // Only the offset can be wrong: a limit of 0 or less takes the default.
  f.limit = pageLimit(std::max(f.limit, 0), f.offset, 100, 500);
  auto c = pool_->acquire();
  return repo_.listRecipes(*c, f);
}

Recipe Service::GetRecipe(const std::string& id) {
  requireId(id, "recipe id");
  auto c = pool_->acquire();
  auto r = repo_.recipe(*c, id, false);
  if (!r) throw notFound("recipe not found");
  return *r;
}

Recipe Service::UpdateRecipe(const std::string& id, UpdateRecipeRequest in) {
  requireId(id, "recipe id");
  // Name and code are stored as sent, but never blank.
  for (const auto* v : {&in.name, &in.code})
    if (*v && trim(**v).empty()) throw invalidInput(kNameAndCodeRequired);
  // A negative waste would make the need negative and consume nothing.
  checkLines(in.lines, kMaxWastePct, "999.99");
  std::vector<std::string> ids = lineIds(in.lines.size());
  return recipeWrite([&] {
    return pool_->transaction([&](db::Tx& tx) {
      db::Conn& c = tx.conn();
      if (!repo_.updateRecipe(c, id, in.name, in.code)) throw notFound("recipe not found");
      repo_.deleteRecipeLines(c, id);
      withContext("create new recipe lines", [&] { repo_.insertRecipeLines(c, id, ids, in.lines); });
      auto updated = repo_.recipe(c, id, false);
      if (!updated) throw notFound("recipe not found");
      return *updated;
    });
  });
}

void Service::ConsumeRecipe(ConsumeRecipeRequest in) {
  checkConsumption(in);
  pool_->transaction([&](db::Tx& tx) { consume(tx.conn(), in); });
  if (refreshCashbook) refreshCashbook();
}

void Service::consumeRecipe(db::Conn& c, ConsumeRecipeRequest in) {
  checkConsumption(in);
  // The savepoint travels with the first statement of the consumption, and its
  // release with whatever the caller sends next (its COMMIT releases it too).
  static constexpr std::string_view kSavepoint = "SAVEPOINT recipe_consumption";
  c.sendWithNextStatement(std::string(kSavepoint));
  try {
    consume(c, in);
  } catch (...) {
    if (!c.dropPending(kSavepoint)) {
      try {
        c.exec(db::Unprepared{"ROLLBACK TO SAVEPOINT recipe_consumption"});
        c.exec(db::Unprepared{"RELEASE SAVEPOINT recipe_consumption"});
      } catch (const std::exception&) {
        // The connection is lost; the caller's transaction ends with it.
      }
    }
    throw;
  }
  c.sendWithNextStatement("RELEASE SAVEPOINT recipe_consumption");
}

void Service::consume(db::Conn& c, const ConsumeRecipeRequest& in) {
  auto all = repo_.recipeNeeds(c, in.recipe_id, in.servings);
  if (!all) throw notFound("recipe not found");
  std::vector<ItemNeed> needs;
  for (auto& n : *all)
    if (n.quantity > 0) needs.push_back(std::move(n));
  if (needs.empty()) return;
  // Every item row first, in id order, then their stock rows, then their
  // batches: the order of every stock change, so that two sales of dishes
  // sharing ingredients wait for each other instead of deadlocking. The
  // statements travel together, so the rows stay locked only while the
  // database works.
  StockMovement m{.location_id = in.location_id,
                  .movement_type = "RECIPE_USE",
                  .reference_id = in.reference_id.value_or(in.recipe_id),
                  .remarks = in.remarks,
                  .logged_by = in.logged_by};
  switch (repo_.takeAtLocation(c, needs, m)) {
    case Repository::Take::Done:
      return;
    case Repository::Take::ItemMissing:
      throw notFound("inventory item not found");
    case Repository::Take::StockRowShort:
      throw insufficientStock("the location's stock of an ingredient is short or missing");
    case Repository::Take::BatchesShort:
      throw insufficientStock("not enough stock in the batches");
  }
}

}  // namespace tovrel::inventory
