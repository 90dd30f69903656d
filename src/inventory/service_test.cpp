/*
 * Runs the inventory service and its repository against a real test database, so constraints,
 * rounding and row locks are PostgreSQL's own. Each test builds its data through the fixture's
 * helpers, some of which go through the service and some of which write SQL directly to reach
 * states the service would not produce. Results are then read back through the pool, which sees
 * only committed work. Refusals are checked by error kind and full text, usually followed by a
 * check that nothing was written.
 */
#include "inventory/service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/random.h"
#include "support/expect_error.h"
#include "support/pg_harness.h"

namespace tovrel::inventory {
namespace {

using testing::TestDatabase;

using testing::expectKind;

// Members are initialised in the order they are declared, and that order matters: the service
// needs the pool of db, and repo refers to an object inside the service.
struct Inventory : ::testing::Test {
  TestDatabase db;
  std::shared_ptr<Service> svc = std::make_shared<Service>(db.sharedPool());
  // A reference into the service, so svc must not be replaced during a test; changing its
  // callbacks is fine.
  Repository& repo = svc->repository();
  uint64_t user = 0;
  std::vector<std::string> permissions;  // codes the permission creator was called with

  Inventory() {
    // Adjustments and upserts refuse a user id of 0, so the fixture needs the id of a stored user.
    user = one("INSERT INTO users (email, name, password_hash) VALUES ('store@hotel.lk', 'Store', 'x') RETURNING id")
               .get<uint64_t>(0);
    svc->permCreator = [this](const std::string& code) { permissions.push_back(code); };
  }
  template <typename... A>
  db::Row one(const std::string& sql, const A&... a) {
    // The statement must return at least one row, because front() on an empty result is undefined.
    // Statements without rows go through exec directly.
    return db.pool().exec(sql, a...).front();
  }
  template <typename... A>
  double number(const std::string& sql, const A&... a) {
    // The word template is needed because the type of the row depends on the argument types;
    // without it the compiler would read the angle bracket as less-than.
    return one(sql, a...).template get<double>(0);
  }
  // Created through the service, so the method may be given in any case. The item starts with no
  // stock, SKU or category.
  std::string item(const std::string& name = "Rice", const std::string& method = "MOVING_AVERAGE") {
    CreateItemRequest in;
    in.name = name;
    in.unit_type = "kg";
    in.cost_method = method;
    return svc->CreateItem(in).id;
  }
  // Also calls the permission creator, so each use adds a code to permissions.
  std::string location(const std::string& code) {
    return svc->CreateLocation({code, code + " store", "store", ""}).id;
  }
  // A batch of the item at the location; expiry and received_at as SQL timestamps or NULL.
  std::string batch(const std::string& itemId, const std::string& loc, const std::string& no, double qty, double cost,
                    std::optional<std::string> expiry, const std::string& received = "2026-01-01") {
    // Written straight to the table, which leaves the item's total and its location row as they
    // were. Tests of batches alone therefore run with a total of 0.
    return one("INSERT INTO inventory_batches (item_id, location_id, batch_no, quantity_on_hand, unit_cost, "
               "expiry_date, received_at) VALUES ($1::uuid, $2::uuid, $3, $4, $5, $6::timestamptz, $7::timestamptz) "
               "RETURNING id::text",
               itemId, loc, no, qty, cost, expiry, received)
        .get<std::string>(0);
  }
  // Reads on a pooled connection of its own, so draws made in a transaction still open are not
  // seen; inside one, tests query through that transaction.
  double batchQty(const std::string& id) {
    return number("SELECT quantity_on_hand FROM inventory_batches WHERE id = $1::uuid", id);
  }
  double stock(const std::string& itemId) {
    return number("SELECT current_stock FROM items WHERE id = $1::uuid", itemId);
  }
  // nullopt means that the item has no row at the location, which is different from a row with a
  // stock of 0.
  std::optional<double> rowStock(const std::string& itemId, const std::string& loc) {
    auto r = db.pool().exec("SELECT current_stock FROM item_location_stocks WHERE item_id = $1::uuid AND "
                            "location_id = $2::uuid",
                            itemId, loc);
    if (r.empty()) return std::nullopt;
    return r.front().get<double>(0);
  }
  // The lower-case default type also passes through the service's upper-casing. Without a location
  // the change concerns unplaced stock.
  AdjustmentResult adjust(const std::string& itemId, double q, std::optional<std::string> loc = std::nullopt,
                          double cost = 0, const std::string& type = "manual_count") {
    StockAdjustmentRequest in;
    in.item_id = itemId;
    in.location_id = std::move(loc);
    in.quantity_change = q;
    in.movement_type = type;
    in.unit_cost = cost;
    in.logged_by = user;
    return svc->AdjustStock(in);
  }
  ItemLocationStock upsert(const std::string& itemId, const std::string& loc, std::optional<double> current,
                           std::optional<double> par = std::nullopt, std::optional<double> reorder = std::nullopt) {
    // The values follow the field order of the request. A nullopt figure is one the caller did not
    // give.
    return svc->UpsertLocationStock({itemId, loc, current, par, reorder, user});
  }
};

// ---- batches ----

TEST_F(Inventory, ConsumptionDrawsExpiringBatchesFirstAndAnswersTheirAverageCost) {
  std::string rice = item(), main = location("MAIN");
  // B has no expiry and arrived first; C expires before A.
  std::string b = batch(rice, main, "B", 5, 9, std::nullopt, "2025-06-01");
  std::string a = batch(rice, main, "A", 5, 2, "2026-03-10");
  std::string c = batch(rice, main, "C", 5, 3, "2026-03-05");
  auto tx = db.pool().begin();
  // All 5 of C at 3, then 3 of A at 2: 21 / 8 = 2.625. The next draw gives 13 / 3, which comes
  // back rounded to 4 places.
  EXPECT_DOUBLE_EQ(repo.consumeFromBatches(tx.conn(), 8, rice, main), 2.625);
  EXPECT_DOUBLE_EQ(repo.consumeFromBatches(tx.conn(), 3, rice, main), 4.3333);  // 2 of A at 2, 1 of B at 9
  // Drawing nothing must answer 0 rather than divide a cost of 0 by a quantity of 0.
  EXPECT_DOUBLE_EQ(repo.consumeFromBatches(tx.conn(), 0, rice, main), 0);
  tx.commit();
  // 11 were drawn in all: 5 from C, 5 from A and 1 from B, whose missing expiry puts it last
  // although it arrived first.
  EXPECT_DOUBLE_EQ(batchQty(c), 0);
  EXPECT_DOUBLE_EQ(batchQty(a), 0);
  EXPECT_DOUBLE_EQ(batchQty(b), 4);

  // Without expiry dates, the earlier arrival goes first.
  std::string late = batch(rice, main, "L", 1, 7, std::nullopt, "2026-02-01");
  auto tx2 = db.pool().begin();
  EXPECT_DOUBLE_EQ(repo.consumeFromBatches(tx2.conn(), 5, rice, main), 8.6);  // 4 of B at 9, 1 of L at 7
  tx2.commit();
  EXPECT_DOUBLE_EQ(batchQty(late), 0);
}

// The two batches at MAIN hold 10, and 12 are asked for. The repository draws first and throws
// afterwards, so it is the caller's rollback that restores the batches.
TEST_F(Inventory, AShortageDrawsWhatThereIsLeavesTheTransactionUsableAndRollsBack) {
  std::string rice = item(), main = location("MAIN"), bar = location("BAR");
  std::string a = batch(rice, main, "A", 4, 2, std::nullopt);
  std::string b = batch(rice, main, "B", 6, 3, "2027-01-01");
  batch(rice, bar, "X", 50, 1, std::nullopt);  // another location's batch is not drawn
  {
    // Never committed: leaving this block destroys the transaction and rolls the draws back, which
    // the two checks after the block confirm.
    auto tx = db.pool().begin();
    expectKind(ErrorKind::InsufficientStock, "insufficient stock: not enough stock in the batches",
               [&] { repo.consumeFromBatches(tx.conn(), 12, rice, main); });
    // The batches were drawn as far as they go, and the transaction goes on.
    EXPECT_DOUBLE_EQ(tx.exec("SELECT SUM(quantity_on_hand) FROM inventory_batches WHERE location_id = $1::uuid", main)
                         .front()
                         .get<double>(0),
                     0);
  }
  EXPECT_DOUBLE_EQ(batchQty(a), 4);
  EXPECT_DOUBLE_EQ(batchQty(b), 6);
  // The quantity is drawn at 3 places.
  auto tx = db.pool().begin();
  // 10.0004 counts as 10.000, just what the batches hold; unrounded it would be a shortage. The
  // average is (6 x 3 + 4 x 2) / 10 = 2.6.
  EXPECT_DOUBLE_EQ(repo.consumeFromBatches(tx.conn(), 10.0004, rice, main), 2.6);
}

// LOT-7 has no counterpart in the kitchen and must arrive as a full copy, while LOT-8 is there
// already and must only grow.
TEST_F(Inventory, TransferCopiesTheLotAndMergesIntoTheSameNumberedLot) {
  std::string rice = item(), main = location("MAIN"), kitchen = location("KITCHEN");
  std::string supplier = one("INSERT INTO suppliers (name) VALUES ('Lanka Foods') RETURNING id::text").get<std::string>(0);
  std::string po = newUuid();
  std::string a = one("INSERT INTO inventory_batches (item_id, location_id, supplier_id, purchase_order_id, batch_no, "
                      "quantity_on_hand, unit_cost, received_at, expiry_date, manufacture_date, notes) VALUES "
                      "($1::uuid, $2::uuid, $3::uuid, $4::uuid, 'LOT-7', 5, 2.5, '2026-01-02', '2026-05-01', "
                      "'2025-12-01', 'cold room') RETURNING id::text",
                      rice, main, supplier, po)
                      .get<std::string>(0);
  std::string b = batch(rice, main, "LOT-8", 5, 3, std::nullopt);
  std::string there = batch(rice, kitchen, "LOT-8", 1, 3, std::nullopt);
  {
    auto tx = db.pool().begin();
    // LOT-7 has an expiry date and goes first with its 5, then 2 of LOT-8 follow. The kitchen's
    // LOT-8 ends at 1 + 2 + 3 = 6 after the next transfer.
    repo.transferBatches(tx.conn(), 7, rice, main, kitchen);
    repo.transferBatches(tx.conn(), 50, rice, main, kitchen);  // only the 3 left move; no error
    // A quantity below zero moves nothing and raises no error.
    repo.transferBatches(tx.conn(), -1, rice, main, kitchen);
    tx.commit();
  }
  EXPECT_DOUBLE_EQ(batchQty(a), 0);
  EXPECT_DOUBLE_EQ(batchQty(b), 0);
  EXPECT_DOUBLE_EQ(batchQty(there), 6);  // merged by batch number
  // Dates are compared inside the query, so the test does not depend on how the driver prints
  // them. The count at the end shows that merging added no third row.
  auto copy = one("SELECT supplier_id::text, purchase_order_id::text, unit_cost, received_at = '2026-01-02', "
                  "expiry_date = '2026-05-01', manufacture_date = '2025-12-01', notes, quantity_on_hand, "
                  "(SELECT count(*) FROM inventory_batches WHERE location_id = $1::uuid) FROM inventory_batches "
                  "WHERE location_id = $1::uuid AND batch_no = 'LOT-7'",
                  kitchen);
  EXPECT_EQ(copy.get<std::string>(0), supplier);
  EXPECT_EQ(copy.get<std::string>(1), po);
  EXPECT_DOUBLE_EQ(copy.get<double>(2), 2.5);
  EXPECT_TRUE(copy.get<bool>(3) && copy.get<bool>(4) && copy.get<bool>(5));
  EXPECT_EQ(copy.get<std::string>(6), "cold room");
  EXPECT_DOUBLE_EQ(copy.get<double>(7), 5);
  EXPECT_EQ(copy.get<int64_t>(8), 2);
}

// Ten in stock at 100 and five received at 130 average (1000 + 650) / 15 = 110. A FIFO item keeps
// its stored 100, but both methods record the last purchase cost.
TEST_F(Inventory, InboundStockKeepsTheMovingAverageOfAverageItemsOnly) {
  struct Case {
    const char* method;
    double wantAverage;
  } cases[] = {{"MOVING_AVERAGE", 110}, {"FIFO", 100}};
  for (const auto& c : cases) {
    std::string it = item(std::string("Oil ") + c.method, c.method);
    // Stock and average are set directly, without a location row. The later row therefore holds
    // just the 5 received, while the total is 15.
    db.pool().exec("UPDATE items SET current_stock = 10, moving_average_cost = 100 WHERE id = $1::uuid", it);
    // Location codes are unique, so each case needs a code of its own.
    std::string main = location(std::string("M-") + c.method);
    // By inbound receipt: the location row is made on first use.
    db.pool().transaction([&](db::Tx& tx) { repo.applyInboundStock(tx.conn(), user, 5, 130, it, main); });
    Item got = svc->GetItem(it);
    EXPECT_DOUBLE_EQ(got.current_stock, 15) << c.method;
    EXPECT_DOUBLE_EQ(got.moving_average_cost, c.wantAverage) << c.method;
    EXPECT_DOUBLE_EQ(got.last_purchase_cost, 130) << c.method;
    EXPECT_EQ(rowStock(it, main), 5) << c.method;

    // The same by direct adjustment.
    std::string again = item(std::string("Ghee ") + c.method, c.method);
    db.pool().exec("UPDATE items SET current_stock = 10, moving_average_cost = 100 WHERE id = $1::uuid", again);
    // The direct adjustment must reach the same average as the receipt, here with no location and
    // so with no row.
    Item adjusted = adjust(again, 5, std::nullopt, 130, "purchase").item;
    EXPECT_DOUBLE_EQ(adjusted.current_stock, 15) << c.method;
    EXPECT_DOUBLE_EQ(adjusted.moving_average_cost, c.wantAverage) << c.method;
    EXPECT_DOUBLE_EQ(adjusted.last_purchase_cost, 130) << c.method;
  }
  // The average keeps 4 places: (2 x 1 + 1 x 2) / 3.
  std::string salt = item("Salt");
  db.pool().transaction([&](db::Tx& tx) {
    // location() uses another pooled connection while this transaction is open, so the pool must
    // offer at least two. The average is 4 / 3, cut to 1.3333.
    repo.applyInboundStock(tx.conn(), user, 2, 1, salt, location("S"));
    repo.applyInboundStock(tx.conn(), user, 1, 2, salt, location("T"));
  });
  EXPECT_DOUBLE_EQ(svc->GetItem(salt).moving_average_cost, 1.3333);
}

// A number is one more than the batches counted, so two receipts that count at the same time would
// draw the same number. The first must hold the second back until its batch is committed.
TEST_F(Inventory, BatchNumbersAreDrawnOneTransactionAtATime) {
  std::string rice = item(), main = location("MAIN");
  batch(rice, main, "OLD", 1, 1, std::nullopt);
  auto first = db.pool().begin();
  // The batch named OLD counts too, although its number has another form; hence 2 and not 1.
  EXPECT_EQ(repo.nextBatchNumber(first.conn()), "BCH-00002");
  // Atomic because this thread reads it while the other may write it. The plain string second is
  // read only after the join.
  std::atomic<bool> drawn{false};
  std::string second;
  std::thread other([&] {
    db.pool().transaction([&](db::Tx& tx) {
      second = repo.nextBatchNumber(tx.conn());
      drawn = true;
    });
  });
  // Gives the other thread time to reach its call, where it should now be waiting for the first
  // transaction.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(drawn) << "the second receipt counted before the first one inserted its batch";
  first.exec("INSERT INTO inventory_batches (item_id, location_id, batch_no) VALUES ($1::uuid, $2::uuid, 'BCH-00002')",
             rice, main);
  // The commit ends the wait, and by then the new batch is visible, so the other thread counts two
  // and draws 3.
  first.commit();
  other.join();
  EXPECT_EQ(second, "BCH-00003");
}

// ---- items and categories ----

TEST_F(Inventory, UnitsCostMethodsAndSkusAreNormalised) {
  // A row with an error expects a refusal and its wanted values are ignored; a null error expects
  // an item with the values given.
  struct Case {
    const char* unit;
    const char* method;
    const char* sku;
    const char* wantUnit;
    const char* wantMethod;
    std::optional<std::string> wantSku;
    const char* error;
  } cases[] = {
      {"Litres", "", " abc-1 ", "l", "MOVING_AVERAGE", "ABC-1", nullptr},
      {" PIECES ", " fifo ", "", "pcs", "FIFO", std::nullopt, nullptr},
      {"millilitres", "moving_average", "  ", "ml", "MOVING_AVERAGE", std::nullopt, nullptr},
      {"boxes", "", "x", "box", "MOVING_AVERAGE", "X", nullptr},
      {"Bottles", "", "", "bottle", "MOVING_AVERAGE", std::nullopt, nullptr},
      {"g", "", "", "g", "MOVING_AVERAGE", std::nullopt, nullptr},
      {"kgs", "", "", "", "", std::nullopt, "invalid input: unsupported unit_type"},
      {"kg", "lifo", "", "", "", std::nullopt, "invalid input: unsupported cost_method"},
      {"  ", "", "", "", "", std::nullopt, "invalid input: name and unit_type are required"},
  };
  // Numbers the items to keep the names apart; the blanks around each name show that it is
  // trimmed.
  int n = 0;
  for (const auto& c : cases) {
    CreateItemRequest in;
    in.name = " Item " + std::to_string(++n) + " ";
    in.unit_type = c.unit;
    in.cost_method = c.method;
    in.sku = c.sku;
    if (c.error) {
      expectKind(ErrorKind::InvalidInput, c.error, [&] { svc->CreateItem(in); });
      continue;
    }
    Item it = svc->CreateItem(in);
    EXPECT_EQ(it.name, "Item " + std::to_string(n));
    EXPECT_EQ(it.unit_type, c.wantUnit) << c.unit;
    EXPECT_EQ(it.cost_method, c.wantMethod) << c.method;
    EXPECT_EQ(it.sku, c.wantSku) << c.sku;
  }
  // The checks run in order: a blank name wins over a negative reorder level,
  // which wins over an unknown unit.
  CreateItemRequest bad;
  bad.name = "Flour";
  bad.unit_type = "kgs";
  bad.reorder_level = -1;
  // Both the level and the unit are wrong here, and the level is reported because it is checked
  // first.
  expectKind(ErrorKind::InvalidInput, "invalid input: reorder_level cannot be negative", [&] { svc->CreateItem(bad); });

  CreateItemRequest dup;
  dup.name = "Other";
  dup.unit_type = "kg";
  // Equal to the first row's " abc-1 " once both are trimmed and upper-cased, so the clash is
  // found only if normalising comes before the insert.
  dup.sku = "ABC-1 ";
  expectKind(ErrorKind::Conflict, "resource conflict: inventory item with given SKU already exists",
             [&] { svc->CreateItem(dup); });
  // Six items were stored and two of them have a SKU. That four rows hold NULL shows that blank
  // SKUs do not collide under the unique constraint.
  EXPECT_EQ(number("SELECT count(*)::float8 FROM items WHERE sku IS NULL"), 4);

  CreateItemRequest rounded;
  rounded.name = "Sugar";
  rounded.unit_type = "kg";
  // The column keeps 3 places and rounds a half away from zero, so 2.0005 becomes 2.001.
  rounded.reorder_level = 2.0005;
  EXPECT_DOUBLE_EQ(svc->CreateItem(rounded).reorder_level, 2.001);
  rounded.name = "Huge";
  // Beyond the 9999999.999 that numeric(10,3) can hold.
  rounded.reorder_level = 1e9;
  expectKind(ErrorKind::InvalidInput, "invalid input: reorder_level is out of range", [&] { svc->CreateItem(rounded); });
  rounded.reorder_level = 0;
  // Well formed, so it passes the check of the id and fails only at the foreign key.
  rounded.category_id = newUuid();
  expectKind(ErrorKind::InvalidInput, "invalid input: category_id names no category", [&] { svc->CreateItem(rounded); });
}

TEST_F(Inventory, AnUpdateWritesOnlyWhatWasGivenAndNeverRemovesSkuOrCategory) {
  ItemCategory dry = svc->CreateCategory({" Dry goods ", " shelf ", 2});
  EXPECT_EQ(dry.name, "Dry goods");
  EXPECT_EQ(dry.description, "shelf");
  CreateItemRequest in;
  in.name = "Rice";
  in.unit_type = "kg";
  in.sku = "r-1";
  in.category_id = dry.id;
  std::string id = svc->CreateItem(in).id;

  // A blank SKU and a blank category must leave the stored values, while the empty cost method is
  // a given value that normalises to the default.
  UpdateItemRequest up;
  up.sku = "  ";
  up.category_id = " ";
  up.unit_type = "Litres";
  up.cost_method = "";
  Item got = svc->UpdateItem(id, up);
  EXPECT_EQ(got.sku, "R-1");
  EXPECT_EQ(got.category_id, dry.id);
  // The answer is reloaded after the write and carries the joined category, not just its id.
  ASSERT_TRUE(got.category);
  EXPECT_EQ(got.category->name, "Dry goods");
  EXPECT_EQ(got.unit_type, "l");
  EXPECT_EQ(got.cost_method, "MOVING_AVERAGE");
  EXPECT_EQ(got.name, "Rice");

  // Each request gives a single field and leaves the others nullopt, so no other check can be the
  // one that answers.
  struct Case {
    UpdateItemRequest req;
    const char* error;
  } cases[] = {
      {{.name = " "}, "invalid input: name cannot be empty"},
      {{.unit_type = " "}, "invalid input: unit_type cannot be empty"},
      {{.unit_type = "kgs"}, "invalid input: unsupported unit_type"},
      {{.reorder_level = -0.5}, "invalid input: reorder_level cannot be negative"},
      {{.cost_method = "lifo"}, "invalid input: unsupported cost_method"},
      {{.category_id = "dry"}, "invalid input: invalid category_id"},
  };
  for (const auto& c : cases) expectKind(ErrorKind::InvalidInput, c.error, [&] { svc->UpdateItem(id, c.req); });
  // Even a request that changes nothing must name an existing item.
  expectKind(ErrorKind::NotFound, "not found: inventory item not found", [&] { svc->UpdateItem(newUuid(), {}); });
  expectKind(ErrorKind::InvalidInput, "invalid input: invalid uuid", [&] { svc->UpdateItem("12", {}); });

  // A deactivated item is still read and updated, and hidden from the list.
  svc->DeleteItem(id);
  EXPECT_FALSE(svc->GetItem(id).is_active);
  EXPECT_EQ(svc->UpdateItem(id, {.name = "Red rice"}).name, "Red rice");
  EXPECT_TRUE(svc->ListItems({}).empty());
  EXPECT_EQ(svc->ListItems({.include_inactive = true}).size(), 1u);
}

TEST_F(Inventory, CategoriesAreListedBySortOrderAndADeactivatedNameStaysTaken) {
  // Created out of order on purpose. Spices comes first by its sort order of 1, and the two that
  // share 2 are ordered by name.
  svc->CreateCategory({"Beverages", "", 2});
  std::string spices = svc->CreateCategory({"Spices", "", 1}).id;
  svc->CreateCategory({"Bakery", "", 2});
  std::vector<std::string> names;
  for (auto& c : svc->ListCategories()) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Spices", "Bakery", "Beverages"}));

  svc->DeleteCategory(spices);
  EXPECT_EQ(svc->ListCategories().size(), 2u);
  // The deleted row still holds the name, because deleting only deactivates it.
  expectKind(ErrorKind::Conflict, "resource conflict: category with that name already exists",
             [&] { svc->CreateCategory({"Spices", "", 0}); });
  expectKind(ErrorKind::InvalidInput, "invalid input: category name is required",
             [&] { svc->CreateCategory({"  ", "", 0}); });
  expectKind(ErrorKind::NotFound, "not found: category not found", [&] { svc->DeleteCategory(newUuid()); });
  expectKind(ErrorKind::NotFound, "not found: category not found", [&] { svc->UpdateCategory(newUuid(), {}); });
  // A deactivated category can still be updated and is returned.
  EXPECT_EQ(svc->UpdateCategory(spices, {.sort_order = 9}).sort_order, 9);
}

// The names contain the two LIKE wildcards and the escape character, each beside a near twin that
// matches only if the search text is not escaped.
TEST_F(Inventory, ListsFilterSearchLiterallyAndPage) {
  std::string dry = svc->CreateCategory({"Dry", "", 0}).id;
  for (const char* name : {"50% off flour", "500 g flour", "a_b", "axb", "back\\slash", "backslash"}) {
    CreateItemRequest in;
    in.name = name;
    in.unit_type = "kg";
    in.category_id = dry;
    in.reorder_level = 1;
    svc->CreateItem(in);
  }
  auto names = [&](ItemFilter f) {
    std::vector<std::string> out;
    for (auto& i : svc->ListItems(f)) out.push_back(i.name);
    return out;
  };
  using V = std::vector<std::string>;
  // Unescaped, a percent sign would match all six names.
  EXPECT_EQ(names({.search = "%"}), V{"50% off flour"});
  // Trimmed to a bare underscore, which unescaped stands for any single character and would also
  // match every name.
  EXPECT_EQ(names({.search = " _ "}), V{"a_b"});
  // One backslash in the C++ source's terms, and LIKE's own escape character; it must find the
  // name that contains it and not "backslash".
  EXPECT_EQ(names({.search = "\\"}), V{"back\\slash"});
  // The search ignores case.
  EXPECT_EQ(names({.search = "FLOUR"}), (V{"50% off flour", "500 g flour"}));
  // Skips the first name and takes the next two.
  EXPECT_EQ(names({.limit = 2, .offset = 1}), (V{"500 g flour", "a_b"}));
  auto withCategory = svc->ListItems({.search = "axb"});
  ASSERT_TRUE(withCategory.at(0).category);
  EXPECT_EQ(withCategory[0].category->name, "Dry");

  std::string axb = withCategory[0].id;
  // All six have a reorder level of 1, so raising the others to 5 leaves axb, with its stock of 0,
  // as the only low one.
  db.pool().exec("UPDATE items SET current_stock = 5 WHERE id <> $1::uuid", axb);
  EXPECT_EQ(names({.low_stock = true}), V{"axb"});
  // A well-formed id without a category is a filter that matches nothing; only a malformed id is
  // an error.
  EXPECT_EQ(names({.category_id = newUuid()}), V{});
  expectKind(ErrorKind::InvalidInput, "invalid input: invalid category_id", [&] { svc->ListItems({.category_id = "x"}); });
  // Negative values are refused, while a limit of 0 means the default.
  expectKind(ErrorKind::InvalidInput, "invalid input: invalid pagination", [&] { svc->ListItems({.limit = -1}); });
  expectKind(ErrorKind::InvalidInput, "invalid input: invalid pagination", [&] { svc->ListItems({.offset = -1}); });
}

TEST_F(Inventory, ListLimitsTakeTheirDefaultsAndCaps) {
  // Every table gets more rows than its list's cap, here 1001 against 1000. With fewer rows a
  // missing cap would go unnoticed.
  db.pool().exec("INSERT INTO items (name, unit_type) SELECT 'item ' || n, 'kg' FROM generate_series(1, 1001) n");
  std::string rice = item(), main = location("MAIN");
  db.pool().exec("INSERT INTO stock_movements (item_id, location_id, quantity_change, movement_type, logged_by) "
                 "SELECT $1::uuid, $2::uuid, 1, 'WASTE', $3 FROM generate_series(1, 1001)",
                 rice, main, user);
  // One more than the 500 that a batch list may return.
  db.pool().exec("INSERT INTO inventory_batches (item_id, location_id, batch_no, quantity_on_hand) "
                 "SELECT $1::uuid, $2::uuid, 'B' || n, 1 FROM generate_series(1, 501) n",
                 rice, main);
  // Batches and location movements take a negative limit as the default. The lists of items and of
  // an item's movements refuse one, so they have no negative row here.
  struct Case {
    const char* list;
    int limit;
    size_t want;
  } cases[] = {
      {"items", 0, 500},     {"items", 5000, 1000},   {"items", 3, 3},
      {"movements", 0, 100}, {"movements", 501, 500}, {"batches", -1, 100},
      {"batches", 900, 500}, {"location", 0, 200},    {"location", -5, 200},
      {"location", 5000, 1000},
  };
  for (const auto& c : cases) {
    std::string list = c.list;
    size_t got = list == "items"       ? svc->ListItems({.limit = c.limit}).size()
                 : list == "movements" ? svc->ListMovements(rice, {.limit = c.limit}).size()
                 : list == "batches"   ? svc->ListBatches(rice, c.limit).size()
                                       : svc->ListLocationMovements(main, c.limit, std::nullopt).size();
    EXPECT_EQ(got, c.want) << c.list << " limit " << c.limit;
  }
  expectKind(ErrorKind::InvalidInput, "invalid input: invalid pagination",
             [&] { svc->ListMovements(rice, {.limit = -1}); });
  expectKind(ErrorKind::InvalidInput, "invalid input: invalid location_id",
             [&] { svc->ListMovements(rice, {.location_id = "bar"}); });
}

// ---- adjustments ----

TEST_F(Inventory, AdjustmentsNeverTakeMoreThanThereIs) {
  std::string rice = item(), main = location("MAIN"), bar = location("BAR");
  // Made without a location, so all 3 are unplaced and no location row exists.
  adjust(rice, 3);
  expectKind(ErrorKind::InsufficientStock, "insufficient stock: the item's stock cannot cover the change",
             [&] { adjust(rice, -5); });
  // Takes exactly what is left, which must pass. The cost is kept at 4 places and the type is
  // stored in upper case.
  AdjustmentResult r = adjust(rice, -3, std::nullopt, 1.23456, "waste");
  EXPECT_DOUBLE_EQ(r.item.current_stock, 0);
  EXPECT_DOUBLE_EQ(r.movement.quantity_change, -3);
  EXPECT_DOUBLE_EQ(r.movement.unit_cost, 1.2346);
  EXPECT_EQ(r.movement.movement_type, "WASTE");
  EXPECT_FALSE(r.movement.location_id);

  // A positive adjustment at a new location makes its row; a negative one there fails.
  adjust(rice, 4, main);
  EXPECT_EQ(rowStock(rice, main), 4);
  // The item's total of 4 would cover this, so the refusal comes from BAR, which has no row. The
  // next check shows that the attempt made none.
  expectKind(ErrorKind::InsufficientStock, "insufficient stock: the location's stock cannot cover the change",
             [&] { adjust(rice, -1, bar); });
  EXPECT_FALSE(rowStock(rice, bar));

  // Without a location only the unplaced stock (total minus the rows) can go.
  adjust(rice, 3);  // 7 in all, 4 of them at MAIN
  // The total of 7 covers 4.001, but the row holds only 4; a thousandth too much is enough to be
  // refused.
  expectKind(ErrorKind::InsufficientStock, "insufficient stock: the location's stock cannot cover the change",
             [&] { adjust(rice, -4.001, main); });
  // Also within the total of 7, yet only 3 are unplaced. Taking 3.5 would leave 3.5 in all against
  // 4 recorded at MAIN.
  expectKind(ErrorKind::InsufficientStock, "insufficient stock: the item's unplaced stock cannot cover the change",
             [&] { adjust(rice, -3.5); });
  EXPECT_DOUBLE_EQ(adjust(rice, -3).item.current_stock, 4);
  EXPECT_DOUBLE_EQ(adjust(rice, -4, main).item.current_stock, 0);
  EXPECT_EQ(rowStock(rice, main), 0);
  // Nothing that failed left a movement.
  EXPECT_EQ(number("SELECT count(*)::float8 FROM stock_movements"), 6);
  // Six adjustments passed: 3 - 3 + 4 + 3 - 3 - 4 = 0, which agrees with the final stock.
  EXPECT_EQ(number("SELECT SUM(quantity_change)::float8 FROM stock_movements"), 0);
}

TEST_F(Inventory, AdjustmentInputIsCheckedBeforeAnythingChanges) {
  std::string rice = item();
  // Gives the item a stock without a movement, so the ledger must still be empty after the refused
  // cases.
  db.pool().exec("UPDATE items SET current_stock = 10 WHERE id = $1::uuid", rice);
  // Builds a fresh valid request each time, so a case cannot inherit the change of the one before
  // it. The blanks and lower case in the type are part of the test.
  auto req = [&] {
    StockAdjustmentRequest in;
    in.item_id = rice;
    in.quantity_change = 1;
    in.movement_type = " pos_sale ";
    in.logged_by = user;
    return in;
  };
  // change spoils one field of a valid request.
  struct Case {
    std::function<void(StockAdjustmentRequest&)> change;
    ErrorKind kind;
    const char* error;
  } cases[] = {
      {[](auto& in) { in.quantity_change = 0.0004; }, ErrorKind::InvalidInput,
       "invalid input: quantity_change cannot be zero"},
      {[](auto& in) { in.logged_by = 0; }, ErrorKind::InvalidInput, "invalid input: logged_by is required"},
      {[](auto& in) { in.movement_type = "LOST"; }, ErrorKind::InvalidInput, "invalid input: unsupported movement_type"},
      {[](auto& in) { in.remarks = " " + std::string(1001, 'x') + " "; }, ErrorKind::InvalidInput,
       "invalid input: remarks too long"},
      {[](auto& in) { in.item_id = "rice"; }, ErrorKind::InvalidInput, "invalid input: invalid item_id"},
      {[](auto& in) { in.location_id = "main"; }, ErrorKind::InvalidInput, "invalid input: invalid location_id"},
      {[](auto& in) { in.reference_id = "po-1"; }, ErrorKind::InvalidInput, "invalid input: invalid reference_id"},
      {[](auto& in) { in.quantity_change = 1e8; }, ErrorKind::InvalidInput,
       "invalid input: quantity_change is out of range"},
      {[](auto& in) { in.quantity_change = 9999990; }, ErrorKind::InvalidInput,
       "invalid input: quantity_change is out of range"},
      {[](auto& in) { in.unit_cost = 1e9; }, ErrorKind::InvalidInput, "invalid input: unit_cost is out of range"},
      {[](auto& in) { in.location_id = newUuid(); }, ErrorKind::InvalidInput,
       "invalid input: location_id names no location"},
      {[](auto& in) { in.item_id = newUuid(); }, ErrorKind::NotFound, "not found: inventory item not found"},
  };
  // Of the two large quantities, 1e8 fails its own range check, whereas 9999990 fits the column
  // and fails only when added to the 10 in stock. The unknown location passes the check of its
  // form and fails at the foreign key.
  for (const auto& c : cases) {
    StockAdjustmentRequest in = req();
    c.change(in);
    expectKind(c.kind, c.error, [&] { svc->AdjustStock(in); });
  }
  // The last cases fail inside the transaction, so this also shows that it was rolled back.
  EXPECT_EQ(number("SELECT count(*)::float8 FROM stock_movements"), 0);
  EXPECT_DOUBLE_EQ(stock(rice), 10);

  // Remarks of exactly 1000 bytes once trimmed pass; the quantity keeps 3 places.
  StockAdjustmentRequest ok = req();
  ok.remarks = "  " + std::string(1000, 'y') + "  ";
  // The smallest quantity accepted: it rounds to 0.001 and not to 0, giving 10.001.
  ok.quantity_change = 0.0005;
  AdjustmentResult r = svc->AdjustStock(ok);
  EXPECT_EQ(r.movement.remarks.size(), 1000u);
  EXPECT_EQ(r.movement.movement_type, "POS_SALE");
  EXPECT_DOUBLE_EQ(r.item.current_stock, 10.001);

  // A deactivated item takes no more adjustments, although it can still be read.
  svc->DeleteItem(rice);
  expectKind(ErrorKind::NotFound, "not found: inventory item not found", [&] { svc->AdjustStock(req()); });
}

// ---- locations and location stock ----

TEST_F(Inventory, LocationsKeepUpperCaseCodesAndMakeTheirPermissions) {
  // The outer blanks go and the inner one stays. Code and type are upper-cased, while the name
  // keeps its case.
  Location l = svc->CreateLocation({" main store ", " Main store ", " store ", " by the gate "});
  EXPECT_EQ(l.code, "MAIN STORE");
  EXPECT_EQ(l.name, "Main store");
  EXPECT_EQ(l.type, "STORE");
  EXPECT_EQ(l.description, "by the gate");
  // Called once, with the code as stored and not as sent.
  EXPECT_EQ(permissions, std::vector<std::string>{"MAIN STORE"});
  // Differs from the first code only in case, so it is the same code once upper-cased.
  expectKind(ErrorKind::Conflict, "resource conflict: location with given code already exists",
             [&] { svc->CreateLocation({"Main Store", "Again", "STORE", ""}); });
  expectKind(ErrorKind::InvalidInput, "invalid input: code, name and type are required",
             [&] { svc->CreateLocation({"BAR", "Bar", "  ", ""}); });

  // A failing permission creator does not fail the location.
  svc->permCreator = [](const std::string&) { throw Error("identity is down"); };
  // The creator now throws, and the call must still return the stored location.
  EXPECT_EQ(svc->CreateLocation({"bar", "Bar", "bar", ""}).code, "BAR");

  // The lookup finds the code whatever the case and outer blanks of the text given.
  EXPECT_EQ(svc->GetLocationByCode(" main STORE ").id, l.id);
  expectKind(ErrorKind::NotFound, "not found: location not found", [&] { svc->GetLocationByCode("KITCHEN"); });
  // Fields given as nullopt keep their values, and the code stays the same.
  Location up = svc->UpdateLocation(l.id, {.name = std::nullopt, .type = " kitchen ", .description = std::nullopt});
  EXPECT_EQ(up.type, "KITCHEN");
  EXPECT_EQ(up.name, "Main store");
  EXPECT_EQ(up.code, "MAIN STORE");
  expectKind(ErrorKind::InvalidInput, "invalid input: name cannot be empty",
             [&] { svc->UpdateLocation(l.id, {.name = " "}); });
  expectKind(ErrorKind::NotFound, "not found: location not found", [&] { svc->UpdateLocation(newUuid(), {}); });

  // Deactivated, the location leaves the default list but is still found by its code and in the
  // full list.
  svc->DeleteLocation(l.id);
  EXPECT_EQ(svc->ListLocations(false, std::nullopt).size(), 1u);
  EXPECT_EQ(svc->ListLocations(true, std::nullopt).size(), 2u);
  EXPECT_FALSE(svc->GetLocationByCode("main store").is_active);

  // At start every location's permission is made sure of, each on its own.
  std::vector<std::string> seen;
  // Throws for BAR, the first code called, so MAIN STORE can appear only if the loop survives the
  // failure. MAIN STORE was deactivated above and is still included.
  svc->permCreator = [&](const std::string& code) {
    seen.push_back(code);
    if (code == "BAR") throw Error("identity is down");
  };
  svc->EnsureLocationPermissions();
  EXPECT_EQ(seen, (std::vector<std::string>{"BAR", "MAIN STORE"}));
}

TEST_F(Inventory, ADepartmentSeesOnlyItsOwnLocations) {
  std::string bar = location("BAR"), kitchen = location("KITCHEN");
  std::string rum = item("Rum");
  // An increase makes the location's stock row and a movement there, so each of the two locations
  // has one of each to list.
  adjust(rum, 2, bar);
  adjust(rum, 3, kitchen);
  LocationCodes barOnly = std::vector<std::string>{"BAR"};
  auto codes = [&](const LocationCodes& scope) {
    std::vector<std::string> out;
    for (auto& l : svc->ListLocations(false, scope)) out.push_back(l.code);
    return out;
  };
  EXPECT_EQ(codes(barOnly), std::vector<std::string>{"BAR"});
  EXPECT_EQ(codes(std::nullopt), (std::vector<std::string>{"BAR", "KITCHEN"}));
  // An empty scope grants nothing; only a missing one grants everything. Mixing the two up would
  // show a department without locations all of them.
  EXPECT_EQ(codes(std::vector<std::string>{}), std::vector<std::string>{});

  EXPECT_EQ(svc->ListLocationItems(bar, "", barOnly).size(), 1u);
  EXPECT_EQ(svc->ListLocationMovements(bar, 0, barOnly).size(), 1u);
  // An existing location outside the scope and an unknown id must fail with the same text, so the
  // answer does not reveal that the kitchen exists.
  for (const auto& id : {kitchen, newUuid()}) {
    expectKind(ErrorKind::NotFound, "not found: location not found", [&] { svc->ListLocationItems(id, "", barOnly); });
    expectKind(ErrorKind::NotFound, "not found: location not found",
               [&] { svc->ListLocationMovements(id, 0, barOnly); });
  }
  EXPECT_EQ(svc->ListLocationItems(kitchen, "", std::nullopt).size(), 1u);
  expectKind(ErrorKind::InvalidInput, "invalid input: invalid location_id",
             [&] { svc->ListLocationItems("bar", "", std::nullopt); });
}

TEST_F(Inventory, LocationItemsComeOldestFirstWithTheirCategoryAndSearchLiterally) {
  std::string bar = location("BAR");
  ItemCategory spirits = svc->CreateCategory({"Spirits", "", 0});
  // Created in an order that differs from the alphabet, so sorting by name would put Arrack first
  // and fail the checks below.
  for (const char* name : {"Gin 100%", "Gin 1000", "Arrack"}) {
    CreateItemRequest in;
    in.name = name;
    in.unit_type = "bottles";
    in.category_id = spirits.id;
    upsert(svc->CreateItem(in).id, bar, 1, 2, 3);
  }
  auto rows = svc->ListLocationItems(bar, "", std::nullopt);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].item.name, "Gin 100%");
  EXPECT_EQ(rows[2].item.name, "Arrack");
  EXPECT_DOUBLE_EQ(rows[2].par_level, 2);
  ASSERT_TRUE(rows[2].item.category);
  EXPECT_EQ(rows[2].item.category->name, "Spirits");
  // Trimmed to "0%". Unescaped, the percent sign would match any ending and "Gin 1000" would be
  // found as well.
  auto found = svc->ListLocationItems(bar, " 0% ", std::nullopt);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].item.name, "Gin 100%");
}

TEST_F(Inventory, TheUpsertSetsOnlyTheGivenFiguresAndResumsTheItem) {
  std::string rice = item(), a = location("A"), b = location("B");
  // The first upsert makes the row, and the figures that were not given start at 0.
  ItemLocationStock fresh = upsert(rice, a, std::nullopt, 7);
  EXPECT_DOUBLE_EQ(fresh.current_stock, 0);
  EXPECT_DOUBLE_EQ(fresh.par_level, 7);
  EXPECT_DOUBLE_EQ(fresh.reorder_level, 0);
  EXPECT_EQ(fresh.updated_by, user);
  // Gives stock and reorder level but no par level, so the 7 from before must survive.
  upsert(rice, a, 4, std::nullopt, 2.0005);
  upsert(rice, b, 3);
  // The rows hold 4 and 3, so a total of 9 leaves 2 that no location accounts for.
  db.pool().exec("UPDATE items SET current_stock = 9 WHERE id = $1::uuid", rice);  // 2 unplaced
  ItemLocationStock row = upsert(rice, a, 5);
  EXPECT_DOUBLE_EQ(row.current_stock, 5);
  EXPECT_DOUBLE_EQ(row.par_level, 7);
  EXPECT_DOUBLE_EQ(row.reorder_level, 2.001);
  // 5 at A and 3 at B. The 2 unplaced are gone, because the total is set to the sum and not
  // changed by the difference.
  EXPECT_DOUBLE_EQ(stock(rice), 8);
  // An upsert corrects figures and leaves no trace in the ledger.
  EXPECT_EQ(number("SELECT count(*)::float8 FROM stock_movements"), 0);

  std::string shut = location("SHUT");
  svc->DeleteLocation(shut);
  std::string old = item("Old");
  svc->DeleteItem(old);
  // A deactivated item, a deactivated location, an unknown item and an unknown location all get
  // one answer.
  for (const auto& [it, loc] : std::vector<std::pair<std::string, std::string>>{{old, a}, {rice, shut}, {newUuid(), a}, {rice, newUuid()}})
    expectKind(ErrorKind::NotFound, "not found: item or location not found", [&] { upsert(it, loc, 1); });
  struct Case {
    std::optional<double> current, par, reorder;
    const char* error;
  } cases[] = {
      {-1, {}, {}, "invalid input: stock and level values cannot be negative"},
      {{}, -0.001, {}, "invalid input: stock and level values cannot be negative"},
      {{}, {}, -2, "invalid input: stock and level values cannot be negative"},
      {1e10, {}, {}, "invalid input: current_stock is out of range"},
      {{}, 1e8, {}, "invalid input: par_level is out of range"},
  };
  for (const auto& c : cases)
    expectKind(ErrorKind::InvalidInput, c.error, [&] { upsert(rice, a, c.current, c.par, c.reorder); });
  // A total too large for the item's column is refused too.
  expectKind(ErrorKind::InvalidInput, "invalid input: current_stock is out of range",
             [&] { upsert(rice, b, 9999999); });
  // 9999999 at B passes its own check, but with the 5 at A the sum is 10000004. The transaction
  // rolls back, so the total still stands at 8.
  EXPECT_DOUBLE_EQ(stock(rice), 8);
}

// ---- concurrency ----

TEST_F(Inventory, ConcurrentReceiptsAndAdjustmentsOfOneItemNeverDeadlock) {
  std::string rice = item(), main = location("MAIN");
  // Enough for all the withdrawals: four threads take 10 each, so even if they all ran first 60
  // would remain and no shortage can occur.
  adjust(rice, 100, main);
  // Several threads may count a failure at the same moment.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // Odd threads receive and even ones withdraw, two paths that lock the same item and location
  // row. If they took the locks in different orders, PostgreSQL would abort one of them with a
  // deadlock error.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        // An exception that leaves a thread's function ends the whole process, so each one is
        // caught and counted here.
        try {
          if (t % 2)
            db.pool().transaction([&](db::Tx& tx) { repo.applyInboundStock(tx.conn(), user, 1, 2, rice, main); });
          else
            adjust(rice, -1, main);
        } catch (const std::exception& e) {
          ++failures;
          ADD_FAILURE() << e.what();
        }
      }
    });
  // The results are read only after all threads have ended.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  // 40 received and 40 withdrawn leave 100. A lost update would show as another total, or as a row
  // that no longer agrees with it.
  EXPECT_DOUBLE_EQ(stock(rice), 100);
  EXPECT_EQ(rowStock(rice, main), 100);
}

}  // namespace
}  // namespace tovrel::inventory
