/*
 * Exercises recipe storage, consumption of stock by recipes and serving availability against a
 * PostgreSQL test database, calling the service and then reading the tables back with plain SQL.
 * The fixture's helpers are used in a fixed order: items first, then stock, then recipes, because
 * a recipe line needs an item id and consumption needs both a stock row and batches. Consumption
 * is judged by three quantities that must move together: the row at the location, the item's total
 * and the batch. A success lowers them by the same amount and writes a movement for the item,
 * while a refusal leaves them as they were.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/random.h"
#include "inventory/availability.h"
#include "inventory/service.h"
#include "support/expect_error.h"
#include "support/pg_harness.h"

namespace tovrel::inventory {
namespace {

using testing::expectKind;
using testing::TestDatabase;

// Members are built in declaration order, so db has to stay above svc, which takes its connection
// pool while it is being constructed.
struct Recipes : ::testing::Test {
  TestDatabase db;
  std::shared_ptr<Service> svc = std::make_shared<Service>(db.sharedPool());
  uint64_t user = 0;
  int refreshes = 0;
  std::string kitchen;

  Recipes() {
    user = one("INSERT INTO users (email, name, password_hash) VALUES ('chef@hotel.lk', 'Chef', 'x') RETURNING id")
               .get<uint64_t>(0);
    // Counts the refreshes so a test can tell a consumption that commits by itself, which
    // refreshes once, from one run inside a caller's transaction, which leaves the refresh to that
    // caller.
    svc->refreshCashbook = [this] { ++refreshes; };
    kitchen = svc->CreateLocation({"KITCHEN", "Kitchen", "kitchen", ""}).id;
  }
  template <typename... A>
  db::Row one(const std::string& sql, const A&... a) {
    // front() needs a row, so this suits statements that return at least one, such as an aggregate
    // or an INSERT with RETURNING.
    return db.pool().exec(sql, a...).front();
  }
  template <typename... A>
  double number(const std::string& sql, const A&... a) {
    return one(sql, a...).template get<double>(0);
  }
  std::string item(const std::string& name, double average = 0) {
    CreateItemRequest in;
    in.name = name;
    in.unit_type = "kg";
    std::string id = svc->CreateItem(in).id;
    // The average is written straight into the row, with no purchase behind it, so a test can
    // choose the fallback cost without batches or movements of its own.
    db.pool().exec("UPDATE items SET moving_average_cost = $2 WHERE id = $1::uuid", id, average);
    return id;
  }
  // Stock of the item at the location: the row, the item's total and one batch at cost.
  std::string stock(const std::string& itemId, double qty, double cost, const std::string& loc = "") {
    const std::string& at = loc.empty() ? kitchen : loc;
    // The upsert sets the row to qty instead of adding to it, and it makes no batch, which is why
    // the batch is inserted separately. A second call for the same item and location would replace
    // the row's quantity but add another batch, and the two would no longer agree.
    svc->UpsertLocationStock({itemId, at, qty, {}, {}, user});
    return one("INSERT INTO inventory_batches (item_id, location_id, batch_no, quantity_on_hand, unit_cost, "
               "received_at) VALUES ($1::uuid, $2::uuid, 'B-' || md5(random()::text), $3, $4, now()) RETURNING id::text",
               itemId, at, qty, cost)
        .get<std::string>(0);
  }
  std::string recipe(const std::string& code, std::vector<RecipeLineInput> lines) {
    // The name is derived from the code, so recipe("SOUP", ...) is stored as "SOUP dish". The
    // conflict cases further down rely on that exact name.
    return svc->CreateRecipe({.name = code + " dish", .code = code, .description = "", .lines = std::move(lines)}).id;
  }
  void consume(const std::string& recipeId, double servings, std::optional<std::string> reference = std::nullopt,
               const std::string& loc = "") {
    // Without a location the kitchen is used. The spaces around the remark are deliberate: the
    // stored movement is expected to hold it trimmed.
    svc->ConsumeRecipe({.recipe_id = recipeId,
                        .location_id = loc.empty() ? kitchen : loc,
                        .servings = servings,
                        .reference_id = std::move(reference),
                        .remarks = " sale ",
                        .logged_by = user});
  }
  double rowStock(const std::string& itemId) {
    // Looks at the kitchen alone; stock placed at another location does not show here, though it
    // does count in total().
    return number("SELECT current_stock FROM item_location_stocks WHERE item_id = $1::uuid AND location_id = $2::uuid",
                  itemId, kitchen);
  }
  double total(const std::string& itemId) {
    return number("SELECT current_stock FROM items WHERE id = $1::uuid", itemId);
  }
  double batchQty(const std::string& id) {
    return number("SELECT quantity_on_hand FROM inventory_batches WHERE id = $1::uuid", id);
  }
  // Filtering by type keeps movements of other kinds out of the count.
  int64_t movements() { return one("SELECT COUNT(*) FROM stock_movements WHERE movement_type = 'RECIPE_USE'").get<int64_t>(0); }
};

// ---- consumption ----

TEST_F(Recipes, LinesOfOneItemAddUpToOneMovementDrawnFromTheBatches) {
  std::string rice = item("Rice");
  std::string batch = stock(rice, 1, 2.5);
  // Two lines for one item are summed before stock is touched: 3 x 0.2 with 10 percent waste is
  // 0.66, the second line adds 0.15, and the 0.81 together leaves 0.19 of the 1 in stock.
  std::string soup = recipe("SOUP", {{rice, 0.2, 10}, {rice, 0.05, 0}});
  consume(soup, 3);  // 3 x 0.2 x 1.1 + 3 x 0.05
  EXPECT_DOUBLE_EQ(rowStock(rice), 0.19);
  EXPECT_DOUBLE_EQ(total(rice), 0.19);
  EXPECT_DOUBLE_EQ(batchQty(batch), 0.19);
  auto m = one("SELECT quantity_change, unit_cost, reference_id::text, remarks, logged_by, location_id::text "
               "FROM stock_movements WHERE movement_type = 'RECIPE_USE'");
  EXPECT_EQ(movements(), 1);
  EXPECT_DOUBLE_EQ(m.get<double>(0), -0.81);
  // The whole amount came out of a single batch, so the average cost drawn is that batch's own
  // cost.
  EXPECT_DOUBLE_EQ(m.get<double>(1), 2.5);
  EXPECT_EQ(m.get<std::string>(2), soup);  // no reference: the recipe's own id
  EXPECT_EQ(m.get<std::string>(3), "sale");
  EXPECT_EQ(m.get<uint64_t>(4), user);
  EXPECT_EQ(m.get<std::string>(5), kitchen);
  EXPECT_EQ(refreshes, 1);

  // A sale's reference is kept; servings count at 3 places.
  std::string order = newUuid();
  consume(soup, 0.1004, order);  // 0.1 serving: 0.022 + 0.005
  EXPECT_DOUBLE_EQ(rowStock(rice), 0.163);
  EXPECT_EQ(one("SELECT COUNT(*) FROM stock_movements WHERE reference_id = $1::uuid", order).get<int64_t>(0), 1);
}

TEST_F(Recipes, AShortageAnywhereConsumesNothingAtAll) {
  std::string rice = item("Rice"), oil = item("Oil");
  // After a swap the variable names no longer match the item names, which does no harm as only the
  // ids are used. Comparing the text works because lower-case UUID text sorts in the same order as
  // the UUIDs themselves.
  if (oil < rice) std::swap(rice, oil);  // items go in id order: the short one comes second
  std::string riceBatch = stock(rice, 0.8, 2);
  std::string oilBatch = stock(oil, 0.1, 3);
  std::string plain = recipe("PLAIN", {{rice, 0.4, 0}});
  std::string fried = recipe("FRIED", {{rice, 0.1, 0}, {oil, 0.2, 0}});
  std::string nowhere = svc->CreateLocation({"BAR", "Bar", "bar", ""}).id;

  // PLAIN at 2.005 servings needs 0.802, which is 0.002 too much and well past the 0.0001
  // tolerance of the stock check. FRIED has enough of the first item (0.1) but needs 0.2 of the
  // second, where 0.1 is held, so the first item's deduction has to be undone. Both location cases
  // count as a shortage because no stock row matches.
  struct Case {
    const char* what;
    std::string recipe;
    double servings;
    std::string location;
  } cases[] = {
      {"0.802 against 0.8", plain, 2.005, kitchen},
      {"the second ingredient is short", fried, 1, kitchen},
      {"no stock row at the location", plain, 1, nowhere},
      {"a location that does not exist", plain, 1, newUuid()},
  };
  for (const auto& c : cases) {
    try {
      consume(c.recipe, c.servings, std::nullopt, c.location);
      // Reached only when consume() returns without throwing, which is itself a failure.
      ADD_FAILURE() << c.what;
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::InsufficientStock) << c.what << ": " << e.what();
    }
    // Checked after each case, so a partial deduction is reported against the case that left it
    // behind and does not carry over into the next one.
    EXPECT_DOUBLE_EQ(rowStock(rice), 0.8) << c.what;
    EXPECT_DOUBLE_EQ(total(rice), 0.8) << c.what;
    EXPECT_DOUBLE_EQ(batchQty(riceBatch), 0.8) << c.what;
    EXPECT_DOUBLE_EQ(batchQty(oilBatch), 0.1) << c.what;
  }
  EXPECT_EQ(movements(), 0);
  EXPECT_EQ(refreshes, 0);

  // Exactly what there is leaves 0.
  consume(plain, 2);
  // Two servings need 2 x 0.4 = 0.8, the full stock; a need equal to the stock is not a shortage.
  EXPECT_DOUBLE_EQ(rowStock(rice), 0);
  EXPECT_DOUBLE_EQ(batchQty(riceBatch), 0);
}

TEST_F(Recipes, StockWithoutBatchesIsShortAndAFreeBatchCostsTheMovingAverage) {
  std::string salt = item("Salt", 1.75), rice = item("Rice", 4.2);
  svc->UpsertLocationStock({salt, kitchen, 5, {}, {}, user});  // counted, never received: no batch
  std::string dish = recipe("SALTY", {{salt, 1, 0}});
  // The row covers the 1 that is needed, so the refusal comes from the batches. By then the row
  // and the total have already been lowered in the database, and the 5 expected below shows that
  // they were put back.
  expectKind(ErrorKind::InsufficientStock, "insufficient stock: not enough stock in the batches",
             [&] { consume(dish, 1); });
  EXPECT_DOUBLE_EQ(rowStock(salt), 5);

  stock(rice, 2, 0);  // a batch given at no cost
  // The batch is drawn at an average cost of 0, and for that value the movement takes the item's
  // moving average, 4.2, instead.
  consume(recipe("RICE", {{rice, 1, 0}}), 1);
  EXPECT_DOUBLE_EQ(number("SELECT unit_cost FROM stock_movements WHERE item_id = $1::uuid", rice), 4.2);
}

TEST_F(Recipes, ConsumptionInputIsCheckedBeforeAnythingChanges) {
  std::string rice = item("Rice");
  stock(rice, 5, 1);
  std::string soup = recipe("SOUP", {{rice, 1, 0}});
  // Inserted with SQL so that it is inactive from the start. Consumption reports it exactly as it
  // reports an unknown recipe.
  db.pool().exec("INSERT INTO recipes (name, code, is_active) VALUES ('Old', 'OLD', false)");
  std::string old = one("SELECT id::text FROM recipes WHERE code = 'OLD'").get<std::string>(0);
  // Two different messages cover servings: -1 fails as not positive, while 0.0004 is positive but
  // becomes 0 when rounded to 3 places. The first case leaves logged_by out altogether.
  struct Case {
    ConsumeRecipeRequest in;
    ErrorKind kind;
    const char* error;
  } cases[] = {
      {{.recipe_id = soup, .location_id = kitchen, .servings = 1}, ErrorKind::InvalidInput,
       "invalid input: logged_by is required"},
      {{.recipe_id = soup, .location_id = kitchen, .servings = -1, .logged_by = user}, ErrorKind::InvalidInput,
       "invalid input: servings must be positive"},
      {{.recipe_id = soup, .location_id = kitchen, .servings = 0.0004, .logged_by = user}, ErrorKind::InvalidInput,
       "invalid input: servings must be greater than zero"},
      {{.recipe_id = "soup", .location_id = kitchen, .servings = 1, .logged_by = user}, ErrorKind::InvalidInput,
       "invalid input: invalid recipe_id"},
      {{.recipe_id = soup, .location_id = "kitchen", .servings = 1, .logged_by = user}, ErrorKind::InvalidInput,
       "invalid input: invalid location_id"},
      {{.recipe_id = soup, .location_id = kitchen, .servings = 1, .reference_id = "x", .logged_by = user},
       ErrorKind::InvalidInput, "invalid input: invalid reference_id"},
      {{.recipe_id = newUuid(), .location_id = kitchen, .servings = 1, .logged_by = user}, ErrorKind::NotFound,
       "not found: recipe not found"},
      {{.recipe_id = old, .location_id = kitchen, .servings = 1, .logged_by = user}, ErrorKind::NotFound,
       "not found: recipe not found"},
  };
  // The cases share one stock of 5, and the two checks after the loop cover them together: one
  // consumption slipping through would change both the row and the movement count.
  for (const auto& c : cases) expectKind(c.kind, c.error, [&] { svc->ConsumeRecipe(c.in); });
  EXPECT_DOUBLE_EQ(rowStock(rice), 5);
  EXPECT_EQ(movements(), 0);
}

TEST_F(Recipes, ASaleConsumesInsideItsOwnTransaction) {
  std::string rice = item("Rice"), oil = item("Oil");
  if (oil < rice) std::swap(rice, oil);  // items go in id order: the short one comes second
  stock(rice, 1, 1);
  stock(oil, 0.5, 1);
  std::string plain = recipe("PLAIN", {{rice, 0.5, 0}});
  std::string fried = recipe("FRIED", {{rice, 0.2, 0}, {oil, 1, 0}});
  ConsumeRecipeRequest sale{.recipe_id = plain, .location_id = kitchen, .servings = 1, .logged_by = user};
  {
    // A failed line undoes only its own changes; the sale goes on and commits.
    auto tx = db.pool().begin();
    // This form works on the caller's connection and leaves the commit to the caller, unlike
    // ConsumeRecipe, which the other tests use. The sale takes 0.5, leaving 0.5 of the first item.
    svc->consumeRecipe(tx.conn(), sale);
    ConsumeRecipeRequest short_ = sale;
    short_.recipe_id = fried;
    // FRIED needs 0.2 of the first item, which is there, and 1 of the second, where 0.5 is held.
    // The 0.2 must be given back without losing the 0.5 taken by the line before it.
    EXPECT_THROW(svc->consumeRecipe(tx.conn(), short_), Error);
    // A transaction that PostgreSQL has marked as failed would refuse this statement, so its
    // success shows that the transaction is still usable after the shortage.
    tx.exec("INSERT INTO menu_item_categories (name) VALUES ('FOOD')");
    tx.commit();
  }
  EXPECT_DOUBLE_EQ(rowStock(rice), 0.5);
  EXPECT_DOUBLE_EQ(rowStock(oil), 0.5);
  EXPECT_EQ(movements(), 1);
  {
    // A sale rolled back takes its consumption with it.
    auto tx = db.pool().begin();
    // The block ends without a commit, so the 0.5 taken here is rolled back when tx goes out of
    // scope.
    svc->consumeRecipe(tx.conn(), sale);
  }
  EXPECT_DOUBLE_EQ(rowStock(rice), 0.5);
  EXPECT_EQ(refreshes, 0);  // the sale refreshes after its own commit
}

TEST_F(Recipes, ParallelSalesOfDishesSharingIngredientsNeverDeadlock) {
  // The two dishes list the same items in opposite orders.
  std::vector<std::string> items;
  for (const char* n : {"Rice", "Oil", "Salt", "Onion", "Chili"}) {
    items.push_back(item(n));
    stock(items.back(), 1000, 1);
  }
  std::vector<RecipeLineInput> forward, backward;
  // If locks were taken in line order, one dish could hold Rice and wait for Chili while the other
  // held Chili and waited for Rice. Locking in item-id order takes the line order out of play.
  for (const auto& id : items) forward.push_back({id, 0.1, 0});
  for (auto it = items.rbegin(); it != items.rend(); ++it) backward.push_back({*it, 0.1, 0});
  std::string a = recipe("A", forward), b = recipe("B", backward);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        // An exception leaving a thread function would end the whole process, so it is caught here
        // and turned into a test failure.
        try {
          consume(t % 2 ? a : b, 1);
        } catch (const std::exception& e) {
          ++failures;
          ADD_FAILURE() << e.what();
        }
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  for (const auto& id : items) {
    // 16 threads with 10 servings each make 160 servings; at 0.1 apiece that is 16 off the 1000. A
    // lost update would leave more than 984.
    EXPECT_DOUBLE_EQ(rowStock(id), 984);
    EXPECT_DOUBLE_EQ(total(id), 984);
  }
  // 160 servings with one movement for each of the 5 items.
  EXPECT_EQ(movements(), 800);
}

// ---- recipes ----

TEST_F(Recipes, CreateNormalisesAndUpdateStoresNameAndCodeAsSent) {
  std::string rice = item("Rice"), oil = item("Oil");
  // Creation trims name, code and description and upper-cases the code. Quantities are kept at 6
  // places and waste at 2, so 0.1234567 becomes 0.123457 and 10.125 becomes 10.13.
  Recipe r = svc->CreateRecipe(
      {.name = " Soup ", .code = " soup-1 ", .description = " hot ", .lines = {{oil, 0.1234567, 10.125}, {rice, 2, 0}}});
  EXPECT_EQ(r.name, "Soup");
  EXPECT_EQ(r.code, "SOUP-1");
  EXPECT_EQ(r.description, "hot");
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_EQ(r.lines[0].item_id, oil);  // in the order given
  EXPECT_DOUBLE_EQ(r.lines[0].quantity, 0.123457);
  EXPECT_DOUBLE_EQ(r.lines[0].waste_pct, 10.13);
  ASSERT_TRUE(r.lines[0].item);
  EXPECT_EQ(r.lines[0].item->name, "Oil");

  // A missing name keeps the old one and the code is stored without upper-casing. The lines sent
  // replace the old set, and a waste of 120 is accepted here although creation stops at 100.
  Recipe u = svc->UpdateRecipe(r.id, {.name = std::nullopt, .code = "soup-2", .lines = {{rice, 1, 120}}});
  EXPECT_EQ(u.code, "soup-2");
  EXPECT_EQ(u.name, "Soup");
  ASSERT_EQ(u.lines.size(), 1u);
  EXPECT_DOUBLE_EQ(u.lines[0].waste_pct, 120);
  EXPECT_EQ(svc->GetRecipe(r.id).lines.size(), 1u);
  // Counted over the whole table: the two original lines are gone, not merely detached from the
  // recipe.
  EXPECT_EQ(one("SELECT COUNT(*) FROM recipe_lines").get<int64_t>(0), 1);
}

TEST_F(Recipes, BadRecipesAreRefusedAndWriteNothing) {
  std::string rice = item("Rice");
  std::string soup = recipe("SOUP", {{rice, 1, 0}});
  // 0.0000004 is above zero but rounds to 0 at 6 places, so it gets the same answer as 0. The code
  // " soup " clashes with SOUP because it is trimmed and upper-cased before the comparison. An
  // unknown but well-formed item id is invalid input, not a missing recipe.
  struct Case {
    CreateRecipeRequest create;
    ErrorKind kind;
    const char* error;
  } creates[] = {
      {{.name = " ", .code = "X", .lines = {{rice, 1, 0}}}, ErrorKind::InvalidInput,
       "invalid input: recipe name and code are required"},
      {{.name = "X", .code = "X", .lines = {}}, ErrorKind::InvalidInput,
       "invalid input: at least one recipe line is required"},
      {{.name = "X", .code = "X", .lines = {{rice, 0, 0}}}, ErrorKind::InvalidInput,
       "invalid input: recipe quantity must be positive"},
      {{.name = "X", .code = "X", .lines = {{rice, 0.0000004, 0}}}, ErrorKind::InvalidInput,
       "invalid input: recipe quantity must be positive"},
      {{.name = "X", .code = "X", .lines = {{rice, 1, 120}}}, ErrorKind::InvalidInput,
       "invalid input: waste_pct must be between 0 and 100"},
      {{.name = "X", .code = "X", .lines = {{rice, 1, -1}}}, ErrorKind::InvalidInput,
       "invalid input: waste_pct must be between 0 and 100"},
      {{.name = "X", .code = "X", .lines = {{"rice", 1, 0}}}, ErrorKind::InvalidInput,
       "invalid input: invalid item_id"},
      {{.name = "X", .code = "X", .lines = {{newUuid(), 1, 0}}}, ErrorKind::InvalidInput,
       "invalid input: item_id names no inventory item"},
      {{.name = "SOUP dish", .code = "OTHER", .lines = {{rice, 1, 0}}}, ErrorKind::Conflict,
       "resource conflict: recipe with same name or code already exists"},
      {{.name = "Other", .code = " soup ", .lines = {{rice, 1, 0}}}, ErrorKind::Conflict,
       "resource conflict: recipe with same name or code already exists"},
  };
  for (const auto& c : creates) expectKind(c.kind, c.error, [&] { svc->CreateRecipe(c.create); });
  EXPECT_EQ(one("SELECT COUNT(*) FROM recipes").get<int64_t>(0), 1);

  std::string stew = recipe("STEW", {{rice, 1, 0}});
  // An update allows waste up to 999.99, and its messages name that limit. Fields left out mean no
  // change, whereas a blank name or code that is sent is refused.
  struct Update {
    UpdateRecipeRequest in;
    ErrorKind kind;
    const char* error;
  } updates[] = {
      {{.lines = {{rice, 1, -5}}}, ErrorKind::InvalidInput, "invalid input: waste_pct must be between 0 and 999.99"},
      {{.lines = {{rice, 1, 1000}}}, ErrorKind::InvalidInput, "invalid input: waste_pct must be between 0 and 999.99"},
      {{.name = "  ", .lines = {{rice, 1, 0}}}, ErrorKind::InvalidInput,
       "invalid input: recipe name and code are required"},
      {{.code = "", .lines = {{rice, 1, 0}}}, ErrorKind::InvalidInput,
       "invalid input: recipe name and code are required"},
      {{.lines = {}}, ErrorKind::InvalidInput, "invalid input: at least one recipe line is required"},
      {{.name = "SOUP dish", .lines = {{rice, 1, 0}}}, ErrorKind::Conflict,
       "resource conflict: recipe with same name or code already exists"},
      {{.code = "SOUP", .lines = {{rice, 1, 0}}}, ErrorKind::Conflict,
       "resource conflict: recipe with same name or code already exists"},
  };
  for (const auto& c : updates) expectKind(c.kind, c.error, [&] { svc->UpdateRecipe(stew, c.in); });
  expectKind(ErrorKind::NotFound, "not found: recipe not found",
             [&] { svc->UpdateRecipe(newUuid(), {.lines = {{rice, 1, 0}}}); });
  // After the refused updates the recipe still has its first code and its one line with no waste,
  // so a failed update did not get as far as leaving the old lines deleted.
  Recipe kept = svc->GetRecipe(stew);
  EXPECT_EQ(kept.code, "STEW");
  ASSERT_EQ(kept.lines.size(), 1u);
  EXPECT_DOUBLE_EQ(kept.lines[0].waste_pct, 0);
  expectKind(ErrorKind::NotFound, "not found: recipe not found", [&] { svc->GetRecipe(newUuid()); });
}

TEST_F(Recipes, ListIsNewestFirstWithLinesAndPages) {
  std::string rice = item("Rice");
  std::vector<std::string> ids;
  // The same item stands on two lines of each recipe; reading must keep them as two lines and not
  // merge them as consumption does.
  for (int i = 0; i < 3; ++i) ids.push_back(recipe("R" + std::to_string(i), {{rice, 1, 0}, {rice, 2, 0}}));
  db.pool().exec("UPDATE recipes SET is_active = false WHERE id = $1::uuid", ids[1]);
  auto active = svc->ListRecipes({});
  ASSERT_EQ(active.size(), 2u);
  EXPECT_EQ(active[0].id, ids[2]);
  EXPECT_EQ(active[1].id, ids[0]);
  ASSERT_EQ(active[0].lines.size(), 2u);
  EXPECT_EQ(active[0].lines[0].item->name, "Rice");
  // With the inactive one included the order is R2, R1, R0, so skipping one and taking one gives
  // R1.
  auto all = svc->ListRecipes({.include_inactive = true, .limit = 1, .offset = 1});
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].id, ids[1]);
  expectKind(ErrorKind::InvalidInput, "invalid input: invalid pagination",
             [&] { svc->ListRecipes({.offset = -1}); });
  EXPECT_EQ(svc->ListRecipes({.limit = -3}).size(), 2u);  // a limit of 0 or less takes the default
}

// ---- availability ----

TEST_F(Recipes, AServingCanBeMadeWhenEveryLineFindsItsStock) {
  std::string rice = item("Rice"), oil = item("Oil");
  stock(rice, 1.1, 1);
  stock(oil, 0.5, 1);
  std::string bar = svc->CreateLocation({"BAR", "Bar", "bar", ""}).id;
  std::string enough = recipe("ENOUGH", {{rice, 1, 10}});  // needs 1.1
  std::string shortOil = recipe("SHORT", {{rice, 0.1, 0}, {oil, 0.6, 0}});
  db.pool().exec("INSERT INTO recipes (name, code) VALUES ('Water', 'WATER')");
  std::string empty = one("SELECT id::text FROM recipes WHERE code = 'WATER'").get<std::string>(0);
  auto c = db.pool().acquire();
  // ENOUGH needs 1 x 1.1 = 1.1, exactly what is held, and SHORT fails on oil, 0.6 against 0.5. The
  // bar has no rice row, and a recipe without lines has nothing that could be short.
  auto got = servingAvailability(
      *c, {{enough, kitchen}, {shortOil, kitchen}, {enough, bar}, {empty, kitchen}, {enough, kitchen}});
  // Answers stand at the positions of the questions, repeats included. ENOUGH is true twice
  // although the rice covers a single serving: a question is answered by itself and reserves
  // nothing.
  EXPECT_EQ(got, (std::vector<bool>{true, false, false, true, true}));
  EXPECT_TRUE(servingAvailability(*c, {}).empty());
}

}  // namespace
}  // namespace tovrel::inventory
