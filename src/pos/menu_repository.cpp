/*
 * Runs the menu's SQL on the connection the caller passes in and turns rows into items and
 * categories. Where a statement returns whole records, sql() fills its {} with one of two shared
 * column lists, so the aliases match what categoryFrom and itemFrom look up. Database work runs
 * inside withContext under a phrase naming the operation. No transaction is opened here: steps
 * that must hold together, such as the lock and update in reorder, rely on the caller having one
 * open.
 */
#include "pos/menu_repository.h"

#include <fmt/format.h>

#include "base/error.h"

namespace tovrel::pos {

namespace {

// The c. and m. prefixes oblige each statement that takes a column list to give its table that
// alias, which is why the INSERTs have an AS too.
constexpr const char* kCategoryColumns = "c.id::text AS id, c.name, c.created_at";
// A null description is read as '' because itemFrom wants a plain string there; the recipe and
// location stay null and become nullopt. A column added here must also be added to ItemColumns and
// itemFrom.
constexpr const char* kItemColumns =
    "m.id::text AS id, m.name, m.code, m.category, m.price, m.recipe_id::text AS recipe_id, "
    "m.inventory_location_id::text AS inventory_location_id, COALESCE(m.description, '') AS description, "
    "m.is_active, m.sort_order, m.created_at, m.updated_at";

// ---- categories ----
constexpr const char* kCategories = "SELECT {} FROM menu_item_categories c ORDER BY c.name, c.id";
constexpr const char* kInsertCategory = "INSERT INTO menu_item_categories AS c (name) VALUES ($1) RETURNING {}";
constexpr const char* kRenameCategory =
    "UPDATE menu_item_categories c SET name = $2 WHERE c.id = $1::uuid RETURNING {}";
constexpr const char* kCategoryExists = "SELECT 1 FROM menu_item_categories WHERE id = $1::uuid";
constexpr const char* kCategoryNamed = "SELECT 1 FROM menu_item_categories WHERE name = $1";
// Items carry the category's name, not its id, so the join is on the name. Inactive items count as
// well. COUNT gives one row even for an unknown id, with 0 in it, so categoryUsage can read
// front() unchecked.
constexpr const char* kCategoryUsage =
    "SELECT COUNT(*) FROM menu_items m JOIN menu_item_categories c ON m.category = c.name WHERE c.id = $1::uuid";
constexpr const char* kDeleteCategory = "DELETE FROM menu_item_categories WHERE id = $1::uuid";

// ---- menu items ----
// Never placed items (sort_order 0) after every placed one.
constexpr const char* kListItems =
    "SELECT {} FROM menu_items m WHERE ($1::boolean OR m.is_active) AND ($2::text IS NULL OR m.category = $2) "
    "ORDER BY m.sort_order = 0, m.sort_order, m.category, m.name, m.id";
constexpr const char* kItem = "SELECT {} FROM menu_items m WHERE m.id = $1::uuid";
// The database rounds the price to two decimals, so 4.999 is stored and returned as 5.00. A new
// item starts active with sort_order 0, which lists it after the placed ones until it is
// reordered.
constexpr const char* kInsertItem =
    "INSERT INTO menu_items AS m (name, code, category, price, recipe_id, inventory_location_id, description, "
    "is_active, sort_order) VALUES ($1, $2, $3, round($4::numeric, 2), $5::uuid, $6::uuid, $7, true, 0) "
    "RETURNING {}";
// A null parameter keeps the column: an update with only a price changes price and updated_at. An
// empty description is not null, so it does clear the text. Null can never be written to recipe_id
// this way, hence kClearRecipe.
constexpr const char* kUpdateItem =
    "UPDATE menu_items SET name = COALESCE($2, name), code = COALESCE($3, code), "
    "category = COALESCE($4, category), price = COALESCE(round($5::numeric, 2), price), "
    "description = COALESCE($6, description), is_active = COALESCE($7, is_active), "
    "sort_order = COALESCE($8, sort_order), recipe_id = COALESCE($9::uuid, recipe_id), "
    "inventory_location_id = COALESCE($10::uuid, inventory_location_id), updated_at = now() WHERE id = $1::uuid";
constexpr const char* kClearRecipe = "UPDATE menu_items SET recipe_id = NULL, updated_at = now() WHERE id = $1::uuid";
// Locking in id order makes two reorders of the same items wait for each other; locking in list
// order could deadlock them.
constexpr const char* kLockItems = "SELECT 1 FROM menu_items WHERE id = ANY($1::uuid[]) ORDER BY id FOR UPDATE";
// WITH ORDINALITY counts from 1, so a placed item never gets 0, the mark of an unplaced one.
// Grouping leaves one row per id, and a repeated id takes its last place: A, B, A gives B 2 and A
// 3. Items not in the list keep their sort_order.
constexpr const char* kReorder =
    "UPDATE menu_items m SET sort_order = o.n, updated_at = now() "
    "FROM (SELECT id, max(n) AS n FROM unnest($1::uuid[]) WITH ORDINALITY AS u(id, n) GROUP BY id) o "
    "WHERE m.id = o.id";

// fmt::runtime is needed because the format arrives as a parameter and cannot be checked at
// compile time. A literal brace in a statement passed here would have to be doubled.
std::string sql(const char* format, const char* columns) { return fmt::format(fmt::runtime(format), columns); }

MenuItemCategory categoryFrom(const db::Row& r) {
  return {.id = r.get<std::string>("id"), .name = r.get<std::string>("name"), .created_at = r.time("created_at")};
}

// Where kItemColumns puts each member, looked up by name once per result
// rather than once per row: the list reads every item.
struct ItemColumns {
  // A list resolves the columns from its result, a single read from its row; both offer column().
  template <typename R>  // a db::Result or db::Row
  explicit ItemColumns(const R& r)
      : id(r.column("id")),
        name(r.column("name")),
        code(r.column("code")),
        category(r.column("category")),
        price(r.column("price")),
        recipe_id(r.column("recipe_id")),
        inventory_location_id(r.column("inventory_location_id")),
        description(r.column("description")),
        is_active(r.column("is_active")),
        sort_order(r.column("sort_order")),
        created_at(r.column("created_at")),
        updated_at(r.column("updated_at")) {}
  int id, name, code, category, price, recipe_id, inventory_location_id, description, is_active, sort_order,
      created_at, updated_at;
};

MenuItem itemFrom(const db::Row& r, const ItemColumns& c) {
  MenuItem m;
  m.id = r.get<std::string>(c.id);
  m.name = r.get<std::string>(c.name);
  m.code = r.get<std::string>(c.code);
  m.category = r.get<std::string>(c.category);
  m.price = r.get<double>(c.price);
  m.recipe_id = r.opt<std::string>(c.recipe_id);
  m.inventory_location_id = r.opt<std::string>(c.inventory_location_id);
  m.description = r.get<std::string>(c.description);
  m.is_active = r.get<bool>(c.is_active);
  m.sort_order = r.get<int64_t>(c.sort_order);
  m.created_at = r.time(c.created_at);
  m.updated_at = r.time(c.updated_at);
  return m;
}

// Looks up every column for this one row, so it suits single reads; loops over a result should
// share one ItemColumns.
MenuItem itemFrom(const db::Row& r) { return itemFrom(r, ItemColumns(r)); }

template <typename T, typename F>
std::vector<T> rows(const db::Result& r, F&& from) {
  std::vector<T> out;
  out.reserve(r.size());
  for (auto row : r) out.push_back(from(row));
  return out;
}

}  // namespace

// ---- categories ----

std::vector<MenuItemCategory> MenuRepository::categories(db::Conn& c) {
  return withContext("list menu categories", [&] {
    return rows<MenuItemCategory>(c.exec(sql(kCategories, kCategoryColumns)), categoryFrom);
  });
}

MenuItemCategory MenuRepository::insertCategory(db::Conn& c, const std::string& name) {
  // A successful INSERT of one VALUES row returns exactly one row, so front() needs no check for
  // an empty result.
  return withContext("create menu category",
                     [&] { return categoryFrom(c.exec(sql(kInsertCategory, kCategoryColumns), name).front()); });
}

std::optional<MenuItemCategory> MenuRepository::renameCategory(db::Conn& c, const std::string& id,
                                                               const std::string& name) {
  return withContext("update menu category", [&]() -> std::optional<MenuItemCategory> {
    auto r = c.exec(sql(kRenameCategory, kCategoryColumns), id, name);
    // No returned row means that no category has this id and nothing was changed.
    if (r.empty()) return std::nullopt;
    return categoryFrom(r.front());
  });
}

bool MenuRepository::categoryExists(db::Conn& c, const std::string& id) {
  return withContext("find menu category", [&] { return !c.exec(kCategoryExists, id).empty(); });
}

bool MenuRepository::categoryNamed(db::Conn& c, const std::string& name) {
  return withContext("check menu category", [&] { return !c.exec(kCategoryNamed, name).empty(); });
}

int64_t MenuRepository::categoryUsage(db::Conn& c, const std::string& id) {
  return withContext("check category usage", [&] { return c.exec(kCategoryUsage, id).front().get<int64_t>(0); });
}

void MenuRepository::deleteCategory(db::Conn& c, const std::string& id) {
  // An unknown id deletes nothing and is not reported; categoryExists and categoryUsage answer
  // those questions beforehand.
  withContext("delete menu category", [&] { c.exec(kDeleteCategory, id); });
}

// ---- menu items ----

std::vector<MenuItem> MenuRepository::listItems(db::Conn& c, const MenuItemFilter& f) {
  return withContext("list menu items", [&] {
    // An empty category is sent as null, which the statement takes as no filter; sent as '' it
    // would match only items whose category is empty.
    std::optional<std::string> category;
    if (!f.category.empty()) category = f.category;
    auto r = c.exec(sql(kListItems, kItemColumns), f.include_inactive, category);
    const ItemColumns columns(r);
    return rows<MenuItem>(r, [&](const db::Row& row) { return itemFrom(row, columns); });
  });
}

std::optional<MenuItem> MenuRepository::item(db::Conn& c, const std::string& id) {
  return withContext("get menu item", [&]() -> std::optional<MenuItem> {
    auto r = c.exec(sql(kItem, kItemColumns), id);
    if (r.empty()) return std::nullopt;
    return itemFrom(r.front());
  });
}

std::vector<std::optional<MenuItem>> MenuRepository::items(db::Conn& c, const std::vector<std::string>& ids) {
  if (ids.empty()) return {};
  return withContext("get menu item", [&] {
    static const std::string q = sql(kItem, kItemColumns);
    std::vector<db::Conn::Step> steps;
    // One query per id, rather than one for the whole set, keeps an answer for each place in the
    // list: A, unknown, A gives A, nullopt, A.
    for (const auto& id : ids) steps.push_back({q, db::params(id)});
    std::vector<std::optional<MenuItem>> out;
    for (const auto& r : c.pipeline(steps))
      out.push_back(r.empty() ? std::nullopt : std::optional<MenuItem>(itemFrom(r.front())));
    return out;
  });
}

MenuItem MenuRepository::insertItem(db::Conn& c, const CreateMenuItemRequest& in) {
  return withContext("create menu item", [&] {
    return itemFrom(c.exec(sql(kInsertItem, kItemColumns), in.name, in.code, in.category, in.price, in.recipe_id,
                           in.inventory_location_id, in.description)
                        .front());
  });
}

void MenuRepository::updateItem(db::Conn& c, const std::string& id, const UpdateMenuItemRequest& in) {
  withContext("update menu item", [&] {
    // The arguments must follow the order of $1 to $10 in kUpdateItem. Whether a row matched is
    // not reported.
    c.exec(kUpdateItem, id, in.name, in.code, in.category, in.price, in.description, in.is_active, in.sort_order,
           in.recipe_id, in.inventory_location_id);
  });
}

void MenuRepository::clearRecipe(db::Conn& c, const std::string& id) {
  withContext("clear menu item field recipe_id", [&] { c.exec(kClearRecipe, id); });
}

void MenuRepository::reorder(db::Conn& c, const std::vector<std::string>& ids) {
  withContext("reorder menu items", [&] {
    std::string list = db::uuidArray(ids);
    // The locks last until the transaction ends, so without an open one they would be gone before
    // the update runs.
    c.exec(db::Unprepared{kLockItems}, list);
    c.exec(db::Unprepared{kReorder}, list);
  });
}

}  // namespace tovrel::pos
