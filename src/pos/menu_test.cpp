/*
 * Runs the menu service against a PostgreSQL test database and checks what it returns, what it
 * stores and what it refuses; one test compares JSON output and needs no database. Each fixture
 * test gets its own fixture, seeded with three categories through the service itself. Refusals sit
 * in tables of request or call, error kind and exact text, so a changed message fails the test.
 * Within a test, later steps rely on rows that earlier ones left.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "base/json_writer.h"
#include "base/random.h"
#include "pos/menu_service.h"
#include "support/expect_error.h"
#include "support/pg_harness.h"

namespace tovrel::pos {
namespace {

using testing::expectKind;
using testing::TestDatabase;

struct Menu : ::testing::Test {
  TestDatabase db;
  // Declared after db because members are built in order and the service needs the pool of a
  // database that already exists; it is also destroyed first.
  MenuService svc{db.sharedPool()};

  // Dessert is in mixed case on purpose of the data: category names keep the case they are given.
  Menu() {
    for (const char* c : {"FOOD", "BEVERAGE", "Dessert"}) svc.CreateCategory(c);
  }
  template <typename... A>
  db::Row one(const std::string& sql, const A&... a) {
    // The query has to yield a row: the first is returned and any others are ignored.
    return db.pool().exec(sql, a...).front();
  }
  // Goes through CreateMenuItem, so the category must exist and the code is upper-cased. The name
  // starts with the code, which lets tests steer the order by name through the codes.
  MenuItem add(const std::string& code, const std::string& category = "FOOD", double price = 100,
               std::optional<std::string> recipe = std::nullopt, std::optional<std::string> location = std::nullopt) {
    return svc.CreateMenuItem({.name = code + " dish",
                               .code = code,
                               .category = category,
                               .price = price,
                               .recipe_id = std::move(recipe),
                               .inventory_location_id = std::move(location),
                               .description = ""});
  }
  // Keeps the order of the list, so one comparison covers both which items are listed and where
  // they stand.
  std::vector<std::string> codes(MenuItemFilter f = {}) {
    std::vector<std::string> out;
    for (const auto& m : svc.ListMenuItems(f)) out.push_back(m.code);
    return out;
  }
};

// The list writes items straight to text: the same bytes as their tree encoded.
TEST(MenuItemJson, WrittenAsTheTreeEncodes) {
  // The optional ids stay unset here and are set in odd, so both the absent and the present form
  // are written. The two timestamps differ in their fraction, which must come out as given.
  MenuItem plain{.id = newUuid(), .name = "Rice", .code = "R", .category = "FOOD", .price = 100,
                 .created_at = "2026-12-15T02:19:11.2134Z", .updated_at = "2026-12-15T02:19:11Z"};
  MenuItem odd = plain;
  // Holds what JSON encoders may treat differently: quotes, a backslash, markup characters,
  // multi-byte UTF-8, control characters, DEL and the line separator U+2028.
  odd.name = "Kiri \"bath\" \\ <b>&amp; caf\xC3\xA9 \xE0\xB6\x9A\xE0\xB7\x92\xE0\xB6\xBB\xE0\xB7\x92 "
             "\x01\x7f\t\n \xE2\x80\xA8";
  odd.code = "K/1";
  odd.category = "Dessert";
  odd.price = 12.35;
  odd.recipe_id = newUuid();
  odd.inventory_location_id = newUuid();
  odd.description = "line one\r\nline two";
  odd.is_active = false;
  odd.sort_order = 12;
  MenuItem bad = plain;
  bad.name = "broken \xE0\xB6";  // invalid UTF-8: written as U+FFFD
  // The sum is not exactly 0.3: it needs 17 digits, 0.30000000000000004, so a writer that shortens
  // numbers would differ from the tree.
  bad.price = 0.1 + 0.2;
  std::vector<MenuItem> items{plain, odd, bad};
  // Unset, true and false are the three states of is_available; with three items that makes nine
  // comparisons.
  for (auto available : {std::optional<bool>(), std::optional<bool>(true), std::optional<bool>(false)}) {
    for (auto& m : items) {
      m.is_available = available;
      std::string text;
      JsonWriter w(text);
      writeJson(w, m);
      EXPECT_EQ(text, encodeJson(nlohmann::json(m))) << m.name;
      // The writer must report exact for the first two items and not for bad, which is recognised
      // by its address in the vector.
      EXPECT_EQ(w.exact(), &m != &items[2]) << m.name;
    }
  }
}

// ---- categories ----

TEST_F(Menu, CategoriesAreUniqueFitTheItemsAndCannotGoWhileInUse) {
  MenuItemCategory snacks = svc.CreateCategory(" Snacks ");
  EXPECT_EQ(snacks.name, "Snacks");
  std::vector<std::string> names;
  for (const auto& c : svc.ListCategories()) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"BEVERAGE", "Dessert", "FOOD", "Snacks"}));

  // The longest name an item's category column holds, and one character more.
  std::string longest(30, 'x');
  // The input is 31 characters long but 30 once trimmed, so it passes. Creating an item with the
  // result proves that the item's column holds a name of that length.
  EXPECT_EQ(add("LONG", svc.CreateCategory(longest + " ").name).category, longest);
  // The calls are only stored here and run in the loop below. They capture by reference, so snacks
  // must still be in the database at that point.
  struct Case {
    std::function<void()> call;
    ErrorKind kind;
    const char* error;
  } cases[] = {
      {[&] { svc.CreateCategory(std::string(31, 'y')); }, ErrorKind::InvalidInput,
       "invalid input: name must be at most 30 characters"},
      {[&] { svc.CreateCategory("  "); }, ErrorKind::InvalidInput, "invalid input: name is required"},
      {[&] { svc.CreateCategory("FOOD"); }, ErrorKind::Conflict, "resource conflict: category name already exists"},
      {[&] { svc.UpdateCategory(snacks.id, std::string(31, 'y')); }, ErrorKind::InvalidInput,
       "invalid input: name must be at most 30 characters"},
      {[&] { svc.UpdateCategory(snacks.id, "FOOD"); }, ErrorKind::Conflict,
       "resource conflict: category name already exists"},
      {[&] { svc.UpdateCategory("snacks", "Bites"); }, ErrorKind::InvalidInput, "invalid input: invalid uuid"},
      {[&] { svc.UpdateCategory(newUuid(), "Bites"); }, ErrorKind::NotFound, "not found: category not found"},
      {[&] { svc.DeleteCategory("snacks"); }, ErrorKind::InvalidInput, "invalid input: invalid uuid"},
      {[&] { svc.DeleteCategory(newUuid()); }, ErrorKind::NotFound, "not found: category not found"},
  };
  for (const auto& c : cases) expectKind(c.kind, c.error, c.call);
  // The id is trimmed as well as the name. From here on the category once called Snacks is Bites.
  EXPECT_EQ(svc.UpdateCategory(" " + snacks.id + " ", " Bites ").name, "Bites");

  // Items carry the name: a category two items name stays; renaming leaves them as they were.
  add("RICE");
  add("CURRY");
  // The fixture drops what CreateCategory returned, so the id is read from the table.
  std::string food = one("SELECT id::text FROM menu_item_categories WHERE name = 'FOOD'").get<std::string>(0);
  // RICE and CURRY took the default category FOOD. The item LONG has another category and is not
  // counted, which gives 2.
  expectKind(ErrorKind::Conflict, "resource conflict: category is in use by 2 menu item(s)",
             [&] { svc.DeleteCategory(food); });
  // No item carries the name Bites, so this delete goes through. Three seeded categories, Snacks
  // and the longest name made five; four remain.
  svc.DeleteCategory(snacks.id);
  EXPECT_EQ(svc.ListCategories().size(), 4u);
}

// ---- menu items ----

TEST_F(Menu, ItemsAreNormalisedAndCheckedOnCreate) {
  // Each text has blanks around it, and the recipe id is nothing but a blank, which must arrive as
  // absent and not as an invalid id.
  MenuItem soft = svc.CreateMenuItem({.name = " Soft drink ",
                                      .code = " bev-soft ",
                                      .category = " BEVERAGE ",
                                      .price = 12.345,
                                      .recipe_id = " ",
                                      .inventory_location_id = std::nullopt,
                                      .description = " cold "});
  EXPECT_EQ(soft.name, "Soft drink");
  EXPECT_EQ(soft.code, "BEV-SOFT");
  EXPECT_EQ(soft.category, "BEVERAGE");
  EXPECT_DOUBLE_EQ(soft.price, 12.35);
  EXPECT_EQ(soft.recipe_id, std::nullopt);
  EXPECT_EQ(soft.description, "cold");
  EXPECT_TRUE(soft.is_active);
  EXPECT_EQ(soft.sort_order, 0);
  // Only the list works out availability, so a created item comes back without it.
  EXPECT_EQ(soft.is_available, std::nullopt);
  // 10.125 is exact in binary, so this is a true half: rounding to even would give 10.12.
  EXPECT_DOUBLE_EQ(add("HALF", "FOOD", 10.125).price, 10.13);  // halves away from zero, in numeric

  // The first case relies on BEV-SOFT from above: its code is sent in lower case and must still
  // collide. The third shows that the category, unlike the code, is not upper-cased.
  struct Case {
    CreateMenuItemRequest in;
    ErrorKind kind;
    const char* error;
  } cases[] = {
      {{.name = "Soft", .code = "bev-soft", .category = "BEVERAGE", .price = 1}, ErrorKind::Conflict,
       "resource conflict: menu item with given code already exists"},
      {{.name = " ", .code = "X", .category = "FOOD", .price = 1}, ErrorKind::InvalidInput,
       "invalid input: name and code are required"},
      {{.name = "X", .code = "X", .category = "food", .price = 1}, ErrorKind::InvalidInput,
       "invalid input: category \"food\" does not exist"},
      {{.name = "X", .code = "X", .category = "FOOD", .price = -1}, ErrorKind::InvalidInput,
       "invalid input: price cannot be negative"},
      {{.name = "X", .code = "X", .category = "FOOD", .price = 1e12}, ErrorKind::InvalidInput,
       "invalid input: price is out of range"},
      {{.name = "X", .code = "X", .category = "FOOD", .price = 1, .recipe_id = "soup"}, ErrorKind::InvalidInput,
       "invalid input: invalid recipe_id"},
      {{.name = "X", .code = "X", .category = "FOOD", .price = 1, .inventory_location_id = "bar"},
       ErrorKind::InvalidInput, "invalid input: invalid inventory_location_id"},
  };
  for (const auto& c : cases) expectKind(c.kind, c.error, [&] { svc.CreateMenuItem(c.in); });
  // Only the soft drink and HALF are stored, so none of the refused requests left a row behind.
  EXPECT_EQ(one("SELECT COUNT(*) FROM menu_items").get<int64_t>(0), 2);
}

TEST_F(Menu, UpdateWritesWhatWasGivenAndClearsTheRecipe) {
  // Random ids with no recipe or location rows behind them: the service checks their form and not
  // whether they exist.
  std::string recipe = newUuid(), other = newUuid(), location = newUuid();
  MenuItem m = add("SOUP", "FOOD", 100, recipe, location);
  // Holds the code TEA, which the conflict case further down tries to take.
  add("TEA", "BEVERAGE");

  // Nothing to change: the item as it is, untouched.
  MenuItem same = svc.UpdateMenuItem(m.id, {.recipe_id = " ", .inventory_location_id = ""});
  // Both ids were blank and so became absent. With no change left, no update runs and the
  // timestamp stays.
  EXPECT_EQ(same.updated_at, m.updated_at);
  EXPECT_EQ(same.inventory_location_id, location);  // the location cannot be cleared

  // Sends a new recipe together with the clear flag; the clear must win, so the recipe ends up
  // null although other is a valid id.
  MenuItem u = svc.UpdateMenuItem(m.id, {.name = " Clear soup ",
                                         .code = " soup-2 ",
                                         .category = "BEVERAGE",
                                         .price = 0,
                                         .recipe_id = other,
                                         .clear_recipe_id = true,
                                         .description = " light ",
                                         .is_active = false,
                                         .sort_order = 4});
  EXPECT_EQ(u.name, "Clear soup");
  EXPECT_EQ(u.code, "SOUP-2");
  EXPECT_EQ(u.category, "BEVERAGE");
  EXPECT_DOUBLE_EQ(u.price, 0);  // 0 is a price an update may set
  EXPECT_EQ(u.recipe_id, std::nullopt);
  EXPECT_EQ(u.inventory_location_id, location);
  EXPECT_EQ(u.description, "light");
  EXPECT_FALSE(u.is_active);
  EXPECT_EQ(u.sort_order, 4);
  EXPECT_NE(u.updated_at, m.updated_at);
  // A cleared recipe can be set again by a later update that gives nothing else.
  EXPECT_EQ(svc.UpdateMenuItem(m.id, {.recipe_id = other}).recipe_id, other);

  // "tea" becomes TEA before it is written and so meets the existing item. The last case pairs a
  // good name with a bad recipe id, to show that a request is refused as a whole.
  struct Case {
    UpdateMenuItemRequest in;
    ErrorKind kind;
    const char* error;
  } cases[] = {
      {{.name = " "}, ErrorKind::InvalidInput, "invalid input: name cannot be empty"},
      {{.code = " "}, ErrorKind::InvalidInput, "invalid input: code cannot be empty"},
      {{.code = "tea"}, ErrorKind::Conflict, "resource conflict: menu item with given code already exists"},
      {{.category = "Food"}, ErrorKind::InvalidInput, "invalid input: category \"Food\" does not exist"},
      {{.price = -0.01}, ErrorKind::InvalidInput, "invalid input: price cannot be negative"},
      {{.sort_order = -1}, ErrorKind::InvalidInput, "invalid input: sort_order cannot be negative"},
      {{.name = "Soup", .recipe_id = "x"}, ErrorKind::InvalidInput, "invalid input: invalid recipe_id"},
  };
  for (const auto& c : cases) expectKind(c.kind, c.error, [&] { svc.UpdateMenuItem(m.id, c.in); });
  // The name "Soup" had already passed its own check when the recipe id failed, so the old name
  // proves that nothing is written before all members are checked.
  EXPECT_EQ(svc.GetMenuItemByID(m.id).name, "Clear soup");
  // An empty request still needs an existing item, since the lookup comes before the question of
  // whether anything changes. "soup" fails earlier, on the form of the id.
  expectKind(ErrorKind::NotFound, "not found: menu item not found", [&] { svc.UpdateMenuItem(newUuid(), {}); });
  expectKind(ErrorKind::InvalidInput, "invalid input: invalid uuid", [&] { svc.UpdateMenuItem("soup", {}); });
}

TEST_F(Menu, TheListFiltersAndPutsPlacedItemsFirst) {
  add("B-TEA", "BEVERAGE");
  MenuItem a = add("A-RICE");
  MenuItem b = add("B-CURRY");
  add("A-CAKE", "Dessert");
  // Written by SQL because the service would refuse the category "food", which does not exist. It
  // gives the filter a row that differs from FOOD only in case.
  db.pool().exec("INSERT INTO menu_items (name, code, category) VALUES ('Old', 'OLD', 'food')");
  MenuItem gone = add("GONE");
  svc.UpdateMenuItem(gone.id, {.is_active = false});

  // B-CURRY gets position 1 and A-RICE 2. The rest stay unplaced and follow by category: BEVERAGE,
  // Dessert, then food.
  svc.ReorderMenuItems({b.id, a.id, newUuid()});  // an unknown id changes nothing
  // Placed first, by position; then the rest by category and name.
  EXPECT_EQ(codes(), (std::vector<std::string>{"B-CURRY", "A-RICE", "B-TEA", "A-CAKE", "OLD"}));
  // The filter is trimmed and upper-cased to FOOD, then compared for equality, so OLD with its
  // "food" is left out.
  EXPECT_EQ(codes({.category = " food "}), (std::vector<std::string>{"B-CURRY", "A-RICE"}));
  // GONE was never placed, so it comes after the two placed items.
  EXPECT_EQ(codes({.category = "food", .include_inactive = true}),
            (std::vector<std::string>{"B-CURRY", "A-RICE", "GONE"}));
  EXPECT_EQ(svc.GetMenuItemByID(gone.id).code, "GONE");  // inactive items are still sold by id
  EXPECT_EQ(svc.GetMenuItemByID(b.id).sort_order, 1);
  EXPECT_EQ(svc.GetMenuItemByID(a.id).sort_order, 2);
  // A UUID that names no item and a text that is no UUID must give the same answer.
  for (const std::string& id : {newUuid(), std::string("x")})
    expectKind(ErrorKind::NotFound, "not found: menu item not found", [&] { svc.GetMenuItemByID(id); });
  expectKind(ErrorKind::InvalidInput, "invalid input: order must hold menu item ids",
             [&] { svc.ReorderMenuItems({a.id, "b"}); });
  // The refused list would have moved A-RICE to position 1; it is still 2 because the ids are
  // checked before anything is written.
  EXPECT_EQ(svc.GetMenuItemByID(a.id).sort_order, 2);
}

TEST_F(Menu, AvailabilityIsReadFromTheStockAtTheItemsLocation) {
  // For statements whose first column is an id as text, here mostly inserts with RETURNING.
  auto id = [&](const std::string& sql) { return one(sql).get<std::string>(0); };
  uint64_t user = one("INSERT INTO users (email, name, password_hash) VALUES ('a@b.lk', 'A', 'x') RETURNING id")
                      .get<uint64_t>(0);
  std::string kitchen = id("INSERT INTO locations (code, name, type) VALUES ('K', 'Kitchen', 'K') RETURNING id::text");
  std::string bar = id("INSERT INTO locations (code, name, type) VALUES ('B', 'Bar', 'B') RETURNING id::text");
  std::string rice = id("INSERT INTO items (name, unit_type) VALUES ('Rice', 'kg') RETURNING id::text");
  std::string oil = id("INSERT INTO items (name, unit_type) VALUES ('Oil', 'l') RETURNING id::text");
  // Stock exists in the kitchen only: 1.1 of rice and 0.2 of oil. The bar gets no row at all.
  for (auto [item, qty] : {std::pair{rice, 1.1}, std::pair{oil, 0.2}})
    db.pool().exec("INSERT INTO item_location_stocks (item_id, location_id, current_stock, updated_by) "
                   "VALUES ($1::uuid, $2::uuid, $3, $4)",
                   item, kitchen, qty, user);
  std::string plain = id("INSERT INTO recipes (name, code) VALUES ('Plain', 'P') RETURNING id::text");
  std::string fried = id("INSERT INTO recipes (name, code) VALUES ('Fried', 'F') RETURNING id::text");
  std::string water = id("INSERT INTO recipes (name, code) VALUES ('Water', 'W') RETURNING id::text");
  // Plain takes 1 of rice plus 10 percent waste, so 1.1, exactly what is in stock. Fried takes 0.1
  // of rice, which is there, and 0.3 of oil, of which only 0.2 is.
  db.pool().exec("INSERT INTO recipe_lines (recipe_id, item_id, quantity, waste_pct) VALUES "
                 "($1::uuid, $3::uuid, 1, 10), ($2::uuid, $3::uuid, 0.1, 0), ($2::uuid, $4::uuid, 0.3, 0)",
                 plain, fried, rice, oil);
  // The leading digits fix the list order, since the items share a category and are unplaced; the
  // expected values below are matched by position.
  add("1-PLAIN", "FOOD", 1, plain, kitchen);
  add("2-FRIED", "FOOD", 1, fried, kitchen);   // oil is short
  add("3-BAR", "FOOD", 1, plain, bar);         // no stock row there
  add("4-WATER", "FOOD", 1, water, kitchen);   // no lines
  add("5-NOWHERE", "FOOD", 1, plain);          // no location
  add("6-NONE", "FOOD", 1, std::nullopt, kitchen);
  auto availability = [&] {
    std::vector<std::optional<bool>> out;
    for (const auto& m : svc.ListMenuItems({})) out.push_back(m.is_available);
    return out;
  };
  // The first four have both a recipe and a location and get an answer. A recipe without lines
  // lacks nothing, so 4-WATER is true; the last two are not checked and stay unset.
  EXPECT_EQ(availability(), (std::vector<std::optional<bool>>{true, false, false, true, std::nullopt, std::nullopt}));

  // When availability cannot be read, the menu still lists, without it.
  db.pool().exec("ALTER TABLE recipe_lines RENAME TO recipe_lines_away");
  // The missing table makes the availability query fail and the service catches it, so even
  // 4-WATER is unset. This comes last because the table is not renamed back.
  EXPECT_EQ(availability(), std::vector<std::optional<bool>>(6, std::nullopt));
}

}  // namespace
}  // namespace tovrel::pos
