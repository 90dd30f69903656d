/*
 * Checks and normalises menu requests, then hands them to the repository on a connection taken
 * from the pool. Text is trimmed and ids are checked for form before the SQL that uses them. An
 * item update and a reorder run in a transaction; the other calls borrow a plain connection. A
 * name or code already taken is not looked up beforehand: the database's unique violation is
 * caught around the write and becomes a conflict.
 */
#include "pos/menu_service.h"

#include "base/log.h"
#include "base/random.h"
#include "base/strings.h"
#include "base/validate.h"
#include "inventory/availability.h"

namespace tovrel::pos {

namespace {

// What menu_items.category holds: a longer category could never be given to an item.
constexpr size_t kMaxCategoryName = 30;

// Trimming comes before the limit, so 30 characters with a blank on either side still pass, and a
// name of blanks alone counts as missing.
std::string categoryName(const std::string& raw) {
  std::string name = trim(raw);
  if (name.empty()) throw invalidInput("name is required");
  checkMaxChars(name, kMaxCategoryName, "name");
  return name;
}

// A blank id is absent; any other must be a UUID.
void optionalId(std::optional<std::string>& id, const char* field) {
  // The order matters: " " is trimmed to "", then becomes absent, and so never reaches the UUID
  // check that would refuse it.
  if (id) id = trim(*id);
  if (id && id->empty()) id.reset();
  if (id && !isUuid(*id)) throw invalidInput(std::string("invalid ") + field);
}

// A negative price gets its own message before the range check. Rounding is left to the database,
// which stores 12.345 as 12.35.
double price(double p) {
  if (p < 0) throw invalidInput("price cannot be negative");
  return checkMoney(p, "price");
}

// A code or category name already taken is a conflict.
template <typename F>
auto unique(const char* taken, F&& f) -> decltype(f()) {
  // The return type follows f, so this also wraps calls that return nothing. Any other exception
  // is rethrown as it was, which lets a not found raised inside f reach the caller unchanged.
  try {
    return f();
  } catch (const std::exception& e) {
    if (db::isUniqueViolation(e)) throw conflict(taken);
    throw;
  }
}

const char* const kCodeTaken = "menu item with given code already exists";
const char* const kCategoryTaken = "category name already exists";

}  // namespace

// ---- categories ----

std::vector<MenuItemCategory> MenuService::ListCategories() {
  auto c = pool_->acquire();
  return repo_.categories(*c);
}

MenuItemCategory MenuService::CreateCategory(std::string name) {
  name = categoryName(name);
  return unique(kCategoryTaken, [&] {
    auto c = pool_->acquire();
    return repo_.insertCategory(*c, name);
  });
}

MenuItemCategory MenuService::UpdateCategory(std::string id, std::string name) {
  id = trim(id);
  requireUuid(id);
  name = categoryName(name);
  // The not found is thrown inside the wrapper and passes through it, since it is no unique
  // violation.
  return unique(kCategoryTaken, [&] {
    auto c = pool_->acquire();
    auto cat = repo_.renameCategory(*c, id, name);
    if (!cat) throw notFound("category not found");
    return *cat;
  });
}

void MenuService::DeleteCategory(std::string id) {
  id = trim(id);
  requireUuid(id);
  auto c = pool_->acquire();
  // Asked first because deleteCategory returns nothing that could tell a missing category from a
  // deleted one.
  if (!repo_.categoryExists(*c, id)) throw notFound("category not found");
  if (int64_t n = repo_.categoryUsage(*c, id); n > 0)
    throw conflict("category is in use by " + std::to_string(n) + " menu item(s)");
  repo_.deleteCategory(*c, id);
}

// The comparison is exact: with a category FOOD, an item given "food" is refused.
void MenuService::requireCategory(db::Conn& c, const std::string& name) {
  if (!repo_.categoryNamed(c, name)) throw invalidInput("category " + quote(name) + " does not exist");
}

// ---- menu items ----

std::vector<MenuItem> MenuService::ListMenuItems(MenuItemFilter f) {
  f.category = toUpper(trim(f.category));
  auto c = pool_->acquire();
  auto items = repo_.listItems(*c, f);
  std::vector<inventory::ServingCheck> checks;
  std::vector<MenuItem*> checked;
  // checks and checked grow together, so index i means the same item in both. The pointers stay
  // valid because items is not resized afterwards. An item without a recipe or without a location
  // is left unset.
  for (auto& m : items) {
    if (!m.recipe_id || !m.inventory_location_id) continue;
    checks.push_back({*m.recipe_id, *m.inventory_location_id});
    checked.push_back(&m);
  }
  if (checks.empty()) return items;
  try {
    // The whole answer is read before the first item is marked, so a failed read leaves each item
    // unset instead of only some.
    auto available = inventory::servingAvailability(*c, checks);
    for (size_t i = 0; i < checked.size(); ++i) checked[i]->is_available = available[i];
  } catch (const std::exception& e) {
    // The menu still answers; only whether dishes can be made is unknown.
    log::line(std::string("[pos] menu availability not read: ") + e.what());
  }
  return items;
}

MenuItem MenuService::CreateMenuItem(CreateMenuItemRequest in) {
  in.name = trim(in.name);
  // Upper case makes "bev-soft" and "BEV-SOFT" the same code for the unique constraint.
  in.code = toUpper(trim(in.code));
  if (in.name.empty() || in.code.empty()) throw invalidInput("name and code are required");
  in.category = trim(in.category);
  optionalId(in.recipe_id, "recipe_id");
  optionalId(in.inventory_location_id, "inventory_location_id");
  in.description = trim(in.description);
  auto c = pool_->acquire();
  requireCategory(*c, in.category);
  in.price = price(in.price);
  return unique(kCodeTaken, [&] { return repo_.insertItem(*c, in); });
}

MenuItem MenuService::UpdateMenuItem(const std::string& rawId, UpdateMenuItemRequest in) {
  std::string id = trim(rawId);
  requireUuid(id);
  return pool_->transaction([&](db::Tx& tx) {
    db::Conn& c = tx.conn();
    // Read before the members are checked, so an unknown id answers not found whatever else the
    // request holds.
    auto current = repo_.item(c, id);
    if (!current) throw notFound("menu item not found");
    bool change = false;
    // Given members are normalised in place because updateItem writes from in; absent ones stay
    // absent. change records whether there is anything for it to write.
    if (in.name) {
      in.name = trim(*in.name);
      if (in.name->empty()) throw invalidInput("name cannot be empty");
      change = true;
    }
    if (in.code) {
      in.code = toUpper(trim(*in.code));
      if (in.code->empty()) throw invalidInput("code cannot be empty");
      change = true;
    }
    if (in.category) {
      in.category = trim(*in.category);
      requireCategory(c, *in.category);
      change = true;
    }
    if (in.price) {
      in.price = price(*in.price);
      change = true;
    }
    if (in.description) {
      in.description = trim(*in.description);
      change = true;
    }
    if (in.is_active) change = true;
    if (in.sort_order) {
      if (*in.sort_order < 0) throw invalidInput("sort_order cannot be negative");
      change = true;
    }
    // Clearing wins over a recipe_id sent with it, which is dropped before its form is checked.
    if (in.clear_recipe_id) in.recipe_id.reset();
    optionalId(in.recipe_id, "recipe_id");
    optionalId(in.inventory_location_id, "inventory_location_id");
    // Blank ids are absent by now, so sending "" for the location neither changes nor clears it.
    if (in.recipe_id || in.inventory_location_id) change = true;
    if (!change && !in.clear_recipe_id) return *current;
    // A clear on its own skips this update. A unique violation aborts the PostgreSQL transaction,
    // so the conflict has to leave the lambda instead of being handled here.
    if (change) unique(kCodeTaken, [&] { repo_.updateItem(c, id, in); });
    if (in.clear_recipe_id) repo_.clearRecipe(c, id);
    // Read again after both writes, so the caller gets the stored values, such as the rounded
    // price and the new updated_at.
    auto updated = repo_.item(c, id);
    if (!updated) throw notFound("menu item not found");
    return *updated;
  });
}

void MenuService::ReorderMenuItems(const std::vector<std::string>& ids) {
  // All ids are checked before the transaction opens, so one bad id leaves the whole order as it
  // was.
  for (const auto& id : ids) requireUuid(id, "order must hold menu item ids");
  if (ids.empty()) return;
  pool_->transaction([&](db::Tx& tx) { repo_.reorder(tx.conn(), ids); });
}

MenuItem MenuService::GetMenuItemByID(const std::string& id) {
  auto c = pool_->acquire();
  return GetMenuItemByID(*c, id);
}

MenuItem MenuService::GetMenuItemByID(db::Conn& c, const std::string& id) {
  // An id that is no UUID names no item.
  auto m = isUuid(id) ? repo_.item(c, id) : std::nullopt;
  if (!m) throw notFound("menu item not found");
  return *m;
}

std::vector<std::optional<MenuItem>> MenuService::MenuItemsByID(db::Conn& c, const std::vector<std::string>& ids) {
  return repo_.items(c, ids);
}

}  // namespace tovrel::pos
