// Recipes, their consumption and the restaurant menu over HTTP against the
// assembled server and a real database: the answers of the routes, who may call
// them, and parallel sales of one dish.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

#include "base/json_text.h"
#include "base/random.h"
#include "middleware/pipeline.h"
#include "pos/menu_service.h"
#include "support/api_server.h"

namespace tovrel {
namespace {

using nlohmann::json;
using testing::ApiResponse;
using testing::ApiServer;

// Takes the first entry of the body's errors array and drops the rest, so a case pins down one
// message. A missing or empty array gives an empty string, which then fails against the expected
// text. The body must be a JSON object, because value() throws on other kinds.
std::string errorOf(const ApiResponse& r) {
  const auto& e = r.body.value("errors", json::array());
  return e.empty() ? "" : e[0].get<std::string>();
}

// gtest builds a new fixture object for each test, so the item and the kitchen are created again
// through the API each time. The server is declared before the admin token because members are
// initialized in declaration order and the token is obtained from the server.
struct RecipeMenuApi : ::testing::Test {
  ApiServer s;
  std::string admin = s.adminToken();
  std::string rice, kitchen;

  RecipeMenuApi() {
    // An answer without an id leaves the string empty instead of throwing here. The constructor
    // does not check it, so a failed set-up shows up later, in the first request or query that
    // uses the id.
    rice = call("POST", "/inventory/items", {{"name", "Rice"}, {"unit_type", "kg"}}).data().value("id", "");
    kitchen = call("POST", "/inventory/locations", {{"code", "KITCHEN"}, {"name", "Kitchen"}, {"type", "kitchen"}})
                  .data()
                  .value("id", "");
  }
  // Adds the version prefix, so paths in the tests start after /api/v1. An empty token stands for
  // the admin, which means a request without any token cannot be made through this helper.
  ApiResponse call(const std::string& method, const std::string& path, const json& body = nullptr,
                   const std::string& token = "") {
    return s.call(method, "/api/v1" + path, body, token.empty() ? admin : token);
  }
  // The query must take the id as $1 and yield a row whose first column is not null, since the
  // first row is read without a check.
  double number(const std::string& sql, const std::string& id) {
    return s.db().pool().exec(sql, id).front().get<double>(0);
  }
  // Stock of the item at the kitchen with a batch holding it.
  void stock(const std::string& item, double qty) {
    // Sets the level at the location through the route and then adds a batch of the same quantity
    // directly, so that level and batch agree before a sale draws on them. A failed ASSERT leaves
    // this helper only: the batch is not inserted, but the calling test carries on.
    ASSERT_EQ(call("PUT", "/inventory/location-stocks",
                   {{"item_id", item}, {"location_id", kitchen}, {"current_stock", qty}})
                  .status,
              200);
    s.db().pool().exec("INSERT INTO inventory_batches (item_id, location_id, batch_no, quantity_on_hand, unit_cost) "
                       "VALUES ($1::uuid, $2::uuid, 'B-1', $3, 2)",
                       item, kitchen, qty);
  }
  // Waste is a percentage added on top of the quantity: 0.2 with a waste of 10 uses up 0.22.
  json line(const std::string& item, double qty, double waste = 0) {
    return {{"item_id", item}, {"quantity", qty}, {"waste_pct", waste}};
  }
};

// One row of a route table: a request and the status and first error text it must produce. The
// loops send these rows with the admin token, so a refusal comes from the input or the stored data
// and not from missing rights.
struct Case {
  const char* method;
  std::string path;
  json body;
  int status;
  std::string error;
};

TEST_F(RecipeMenuApi, RecipeRoutesAnswerWithTheirTextsAndStatuses) {
  // The same item may stand on two lines, and their needs add up. The code is sent in lower case
  // with spaces around it to show that creation trims and upper-cases it.
  ApiResponse created = call("POST", "/inventory/recipes",
                             {{"name", "Soup"}, {"code", " soup-1 "}, {"lines", {line(rice, 0.2, 10), line(rice, 0.05)}}});
  ASSERT_EQ(created.status, 201) << created.raw;
  EXPECT_EQ(created.data()["code"], "SOUP-1");
  EXPECT_EQ(created.data()["lines"][0]["item"]["name"], "Rice");
  std::string soup = created.data()["id"];
  // Created after the soup, which the newest-first check at the end relies on. It is also the
  // second recipe needed to provoke a name clash on update.
  std::string stew = call("POST", "/inventory/recipes", {{"name", "Stew"}, {"code", "STEW"}, {"lines", {line(rice, 1)}}})
                         .data()
                         .value("id", "");
  // One serving of soup needs 0.2 * 1.1 + 0.05 = 0.27, so a stock of 1 covers one serving but not
  // five, which need 1.35.
  stock(rice, 1);

  // The rows share the recipes and stock made above, and the checks after the loop count on
  // refused requests changing nothing. A fresh uuid is well formed but unknown, which separates
  // 404 from the 400 for "abc". A zero quantity or zero servings is answered as if the field were
  // missing, line indexes in messages start at 0, and an unknown location counts as having no
  // stock, hence 409. The waste limit is 100 on create and 999.99 on update.
  Case cases[] = {
      {"GET", "/inventory/recipes/abc", nullptr, 400, "invalid recipe id"},
      {"GET", "/inventory/recipes/" + newUuid(), nullptr, 404, "recipe not found"},
      {"PUT", "/inventory/recipes/abc", {{"lines", {line(rice, 1)}}}, 400, "invalid recipe id"},
      {"PUT", "/inventory/recipes/" + newUuid(), {{"lines", {line(rice, 1)}}}, 404, "recipe not found"},
      {"GET", "/inventory/recipes?offset=-1", nullptr, 400, "invalid input: invalid pagination"},
      {"POST", "/inventory/recipes", {{"name", "X"}, {"code", "X"}}, 400, "lines is required"},
      {"POST", "/inventory/recipes", {{"name", "X"}, {"code", "X"}, {"lines", json::array()}}, 400,
       "lines must hold at least one line"},
      {"POST", "/inventory/recipes", {{"name", "X"}, {"code", "X"}, {"lines", {line(rice, 1), line(rice, 0)}}}, 400,
       "lines[1].quantity is required"},
      {"POST", "/inventory/recipes", {{"name", std::string(121, 'x')}, {"code", "X"}, {"lines", {line(rice, 1)}}},
       400, "invalid input: name must be at most 120 characters"},
      {"POST", "/inventory/recipes", {{"name", "X"}, {"code", "X"}, {"lines", {line(rice, 1, 120)}}}, 400,
       "invalid input: waste_pct must be between 0 and 100"},
      {"POST", "/inventory/recipes", {{"name", "Other"}, {"code", "soup-1"}, {"lines", {line(rice, 1)}}}, 409,
       "recipe with same name or code already exists"},
      {"PUT", "/inventory/recipes/" + stew, {{"name", "Soup"}, {"lines", {line(rice, 1)}}}, 409,
       "recipe with same name or code already exists"},
      {"PUT", "/inventory/recipes/" + stew, {{"lines", {line(rice, 1, -5)}}}, 400,
       "invalid input: waste_pct must be between 0 and 999.99"},
      {"PUT", "/inventory/recipes/" + stew, {{"code", " "}, {"lines", {line(rice, 1)}}}, 400,
       "invalid input: recipe name and code are required"},
      {"POST", "/inventory/recipes/consume", {{"recipe_id", soup}, {"location_id", kitchen}, {"servings", 0}}, 400,
       "servings is required"},
      {"POST", "/inventory/recipes/consume", {{"recipe_id", newUuid()}, {"location_id", kitchen}, {"servings", 1}},
       404, "recipe not found"},
      {"POST", "/inventory/recipes/consume", {{"recipe_id", soup}, {"location_id", kitchen}, {"servings", 5}}, 409,
       "insufficient stock for recipe consumption"},
      {"POST", "/inventory/recipes/consume", {{"recipe_id", soup}, {"location_id", newUuid()}, {"servings", 1}}, 409,
       "insufficient stock for recipe consumption"},
  };
  for (const auto& c : cases) {
    ApiResponse r = call(c.method, c.path, c.body);
    // EXPECT rather than ASSERT keeps the loop going after a mismatch, so one run reports all the
    // rows that differ. The method and path in the message tell which row it was.
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << r.raw;
    EXPECT_EQ(errorOf(r), c.error) << c.method << " " << c.path;
  }

  // An explicit null for reference_id must be accepted like an absent one.
  ApiResponse consumed = call("POST", "/inventory/recipes/consume",
                              {{"recipe_id", soup}, {"location_id", kitchen}, {"servings", 1}, {"reference_id", nullptr}});
  EXPECT_EQ(consumed.status, 201) << consumed.raw;
  EXPECT_EQ(consumed.data(), json({{"status", "consumed"}}));
  // 1 - 0.27 = 0.73. This also shows that the refused sale of five servings took nothing, not even
  // part of what it needed.
  EXPECT_DOUBLE_EQ(number("SELECT current_stock FROM items WHERE id = $1::uuid", rice), 0.73);

  // Unlike creation, the update stores the code in the case it was sent and takes a waste of 120.
  // The name is left out, which the route allows.
  ApiResponse updated = call("PUT", "/inventory/recipes/" + soup, {{"code", "soup-2"}, {"lines", {line(rice, 1, 120)}}});
  ASSERT_EQ(updated.status, 200) << updated.raw;
  EXPECT_EQ(updated.data()["code"], "soup-2");
  EXPECT_EQ(updated.data()["lines"][0]["waste_pct"], 120);
  ApiResponse listed = call("GET", "/inventory/recipes?limit=1");
  // Two recipes exist, so with limit=1 this count is that of the returned page and not of the
  // whole table.
  EXPECT_EQ(listed.data()["count"], 1);
  EXPECT_EQ(listed.data()["recipes"][0]["id"], stew);  // newest first
}

// Each of the 16 clients sells the dish four times, and all of them draw on the same two stock
// rows. A lost update would leave too much stock, and a sale refused under contention would show
// as a status other than 201.
TEST_F(RecipeMenuApi, SixteenParallelSalesOfOneDishAreExact) {
  std::string oil = call("POST", "/inventory/items", {{"name", "Oil"}, {"unit_type", "l"}}).data().value("id", "");
  stock(rice, 100);
  stock(oil, 100);
  std::string dish = call("POST", "/inventory/recipes",
                          {{"name", "Fried rice"}, {"code", "FR"}, {"lines", {line(oil, 0.05), line(rice, 0.25, 10)}}})
                         .data()
                         .value("id", "");
  std::mutex mu;
  std::map<int, int> statuses;
  std::vector<std::thread> clients;
  // The threads capture the test's locals by reference, so they must be joined before those go out
  // of scope. The request runs outside the lock, which guards just the status map and the failure
  // report; holding it earlier would make the sales run one after another.
  for (int i = 0; i < 16; ++i)
    clients.emplace_back([&] {
      for (int k = 0; k < 4; ++k) {
        ApiResponse r =
            call("POST", "/inventory/recipes/consume", {{"recipe_id", dish}, {"location_id", kitchen}, {"servings", 2}});
        std::lock_guard lock(mu);
        ++statuses[r.status];
        if (r.status != 201) ADD_FAILURE() << r.raw;
      }
    });
  for (auto& t : clients) t.join();
  // 16 clients times 4 sales. The later totals are meaningful only if all of these succeeded.
  EXPECT_EQ(statuses[201], 64);
  // 64 sales of 2 servings: 0.55 of rice and 0.1 of oil each.
  EXPECT_DOUBLE_EQ(number("SELECT current_stock FROM items WHERE id = $1::uuid", rice), 64.8);
  // 100 - 64 * 0.1 = 93.6 for oil, and 100 - 64 * 0.55 = 64.8 for rice. Between them the three
  // queries cover the item total, the location level and the batches. EXPECT_DOUBLE_EQ tolerates
  // only 4 units in the last place, so rounding drift built up over 64 subtractions would fail
  // too.
  EXPECT_DOUBLE_EQ(number("SELECT current_stock FROM item_location_stocks WHERE item_id = $1::uuid", oil),
                   93.6);
  EXPECT_DOUBLE_EQ(number("SELECT SUM(quantity_on_hand) FROM inventory_batches WHERE item_id = $1::uuid", rice),
                   64.8);
}

TEST_F(RecipeMenuApi, MenuRoutesAnswerWithTheirTextsAndStatuses) {
  // The spaces are trimmed on creation, which is why the items below can name the category FOOD.
  ApiResponse food = call("POST", "/pos/menu-categories", {{"name", " FOOD "}});
  ASSERT_EQ(food.status, 201) << food.raw;
  std::string foodId = food.data()["id"];
  std::string drinks = call("POST", "/pos/menu-categories", {{"name", "DRINKS"}}).data().value("id", "");
  // The price has three decimals to show rounding to two, 12.345 to 12.35. Neither a recipe nor a
  // location is given, so availability is unknown and comes back as null instead of false.
  json soft = {{"name", "Soft drink"}, {"code", " bev-soft "}, {"category", "FOOD"}, {"price", 12.345}};
  ApiResponse item = call("POST", "/pos/menu-items", soft);
  ASSERT_EQ(item.status, 201) << item.raw;
  EXPECT_EQ(item.data()["code"], "BEV-SOFT");
  EXPECT_EQ(item.data()["price"], 12.35);
  EXPECT_EQ(item.data()["is_available"], nullptr);
  std::string softId = item.data()["id"];
  // The second item in FOOD. It gives the count of 2 in the refused category delete and the code R
  // that the later update clashes with.
  ASSERT_EQ(call("POST", "/pos/menu-items", {{"name", "Rice"}, {"code", "R"}, {"category", "FOOD"}, {"price", 5}}).status,
            201);

  // Category names are compared with their case when an item is created, so "food" is unknown
  // here, while item codes clash regardless of case, as "bev-soft" and "r" show. A price of 0 on
  // create is answered as a missing price.
  Case cases[] = {
      {"POST", "/pos/menu-categories", {{"name", std::string(31, 'x')}}, 400,
       "invalid input: name must be at most 30 characters"},
      {"POST", "/pos/menu-categories", {{"name", " "}}, 400, "invalid input: name is required"},
      {"POST", "/pos/menu-categories", {{"name", "FOOD"}}, 409, "category already exists"},
      {"PATCH", "/pos/menu-categories/abc", {{"name", "X"}}, 400, "invalid input: invalid uuid"},
      {"PATCH", "/pos/menu-categories/" + newUuid(), {{"name", "X"}}, 404, "category not found"},
      {"PATCH", "/pos/menu-categories/" + drinks, {{"name", "FOOD"}}, 409, "category name already exists"},
      {"DELETE", "/pos/menu-categories/abc", nullptr, 400, "invalid input: invalid uuid"},
      {"DELETE", "/pos/menu-categories/" + newUuid(), nullptr, 404, "category not found"},
      {"DELETE", "/pos/menu-categories/" + foodId, nullptr, 409,
       "resource conflict: category is in use by 2 menu item(s)"},
      {"POST", "/pos/menu-items", {{"name", "X"}, {"code", "X"}, {"category", "FOOD"}, {"price", 0}}, 400,
       "price is required"},
      {"POST", "/pos/menu-items", {{"name", "X"}, {"code", "bev-soft"}, {"category", "FOOD"}, {"price", 1}}, 409,
       "menu item with given code already exists"},
      {"POST", "/pos/menu-items", {{"name", "X"}, {"code", "X"}, {"category", "food"}, {"price", 1}}, 400,
       "invalid input: category \"food\" does not exist"},
      {"POST", "/pos/menu-items", {{"name", "X"}, {"code", "X"}, {"category", "FOOD"}, {"price", 1}, {"recipe_id", "r"}},
       400, "recipe_id must be a uuid"},
      {"PUT", "/pos/menu-items/" + newUuid(), {{"name", "X"}}, 404, "menu item not found"},
      {"PUT", "/pos/menu-items/" + softId, {{"code", "r"}}, 409, "menu item with given code already exists"},
      {"POST", "/pos/menu-items/reorder", {{"order", json::array()}}, 400, "order must hold at least one id"},
      {"POST", "/pos/menu-items/reorder", {{"order", {"abc"}}}, 400, "order must hold menu item ids"},
  };
  for (const auto& c : cases) {
    ApiResponse r = call(c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << r.raw;
    EXPECT_EQ(errorOf(r), c.error) << c.method << " " << c.path;
  }

  // An update accepts the price of 0 that creation refuses. The move leaves one item in FOOD and
  // puts one in DRINKS, which the filter and delete checks below depend on.
  ApiResponse moved = call("PUT", "/pos/menu-items/" + softId, {{"category", "DRINKS"}, {"price", 0}});
  ASSERT_EQ(moved.status, 200) << moved.raw;
  EXPECT_EQ(moved.data()["price"], 0);
  // A reorder may name just some of the items. The one named here must then come first in the full
  // list.
  EXPECT_EQ(call("POST", "/pos/menu-items/reorder", {{"order", {softId}}}).data(), json({{"message", "order updated"}}));
  // The list filter ignores case, unlike the category of a new item.
  ApiResponse foodOnly = call("GET", "/pos/menu-items?category=food");
  EXPECT_EQ(foodOnly.data()["count"], 1);
  EXPECT_EQ(foodOnly.data()["menu_items"][0]["code"], "R");
  EXPECT_EQ(call("GET", "/pos/menu-items").data()["menu_items"][0]["code"], "BEV-SOFT");
  // DRINKS still holds the moved item, so the delete is refused until that item goes back to FOOD.
  EXPECT_EQ(call("DELETE", "/pos/menu-categories/" + drinks).status, 409);
  ASSERT_EQ(call("PUT", "/pos/menu-items/" + softId, {{"category", "FOOD"}}).status, 200);
  EXPECT_EQ(call("DELETE", "/pos/menu-categories/" + drinks).data(), json({{"message", "category deleted"}}));
  EXPECT_EQ(call("GET", "/pos/menu-categories").data()["count"], 1);

  // The billing desk reads the menu but does not change it.
  std::string desk = s.tokenWith({"billing:view"});
  EXPECT_EQ(call("GET", "/pos/menu-items", nullptr, desk).status, 200);
  EXPECT_EQ(call("POST", "/pos/menu-categories", {{"name", "Y"}}, desk).status, 403);
  // Recipes are closed to this token even for reading, although the menu built on them is open to
  // it.
  EXPECT_EQ(call("GET", "/inventory/recipes", nullptr, desk).status, 403);
}

// The list is written straight to text; its bytes are those of the items' trees
// encoded and enveloped, awkward names and every kind of availability included.
TEST_F(RecipeMenuApi, TheMenuListIsTheItemsTreeToTheByte) {
  // With 5 in the kitchen, a recipe that needs 1 can be made and one that needs 10 cannot.
  stock(rice, 5);
  auto& pool = s.db().pool();
  // Writes the recipe straight to the tables because the route refuses one without lines, and that
  // case is needed here. Passing nullopt leaves the recipe empty; the code doubles as the name.
  auto recipe = [&](const std::string& code, std::optional<double> riceNeeded) {
    std::string id = pool.exec("INSERT INTO recipes (name, code) VALUES ($1, $1) RETURNING id::text", code)
                         .front()
                         .get<std::string>(0);
    if (riceNeeded)
      pool.exec("INSERT INTO recipe_lines (recipe_id, item_id, quantity, waste_pct) VALUES ($1::uuid, $2::uuid, $3, 0)",
                id, rice, *riceNeeded);
    return id;
  };
  const std::string enough = recipe("ENOUGH", 1), short_ = recipe("SHORT", 10), empty = recipe("EMPTY", std::nullopt);
  for (const char* c : {"FOOD", "Dessert"}) ASSERT_EQ(call("POST", "/pos/menu-categories", {{"name", c}}).status, 201);
  // The names mix quotes, backslashes, HTML marks, multi-byte UTF-8 and control bytes, where two
  // JSON writers could differ in escaping. The prices do the same for number formatting: whole,
  // fractional, zero and large. Recipe and location vary to reach each state of availability, and
  // the last item is inactive.
  struct Item {
    std::string name;
    const char* category;
    double price;
    std::optional<std::string> recipe, location;
    bool active;
    int sortOrder;
  } items[] = {
      {"Kiri \"bath\" \\ <b>&amp; /", "FOOD", 12.35, enough, kitchen, true, 2},
      {"caf\xC3\xA9 \xE0\xB6\x9A\xE0\xB7\x92\xE0\xB6\xBB\xE0\xB7\x92 \xF0\x9F\x8D\x9B", "FOOD", 100, short_, kitchen, true,
       1},
      {"ctl \x01\x1f\x7f\t\n \xE2\x80\xA8\xE2\x80\xA9", "Dessert", 0.5, empty, kitchen, true, 0},
      {"No location", "FOOD", 1000000, enough, std::nullopt, true, 0},
      {"No recipe", "Dessert", 0, std::nullopt, kitchen, true, 0},
      {"Neither", "FOOD", 7.1, std::nullopt, std::nullopt, false, 3},
  };
  // Codes run from C1 to C6 in array order, which the availability map below relies on. Odd items
  // reuse their awkward name as description and even ones get an empty string, so both forms are
  // compared. An empty optional is bound as NULL.
  int n = 0;
  for (const auto& it : items) {
    const std::string code = "C" + std::to_string(++n);
    pool.exec("INSERT INTO menu_items (name, code, category, price, recipe_id, inventory_location_id, description, "
              "is_active, sort_order) VALUES ($1, $2, $3, $4, $5::uuid, $6::uuid, $7, $8, $9)",
              it.name, code, std::string(it.category), it.price, it.recipe, it.location,
              n % 2 ? it.name : std::string(), it.active, it.sortOrder);
  }

  // A service on the server's own pool reads the same rows as the route, so the expected text can
  // be built from its item objects.
  pos::MenuService svc(s.db().sharedPool());
  // Each query string is paired with the filter it should amount to; a new pair must keep the two
  // in step or the comparison means nothing.
  const std::pair<std::string, pos::MenuItemFilter> lists[] = {
      {"", {}}, {"?include_inactive=true", {.include_inactive = true}}, {"?category=food", {.category = "food"}}};
  for (const auto& [query, filter] : lists) {
    auto listed = svc.ListMenuItems(filter);
    std::map<std::string, std::optional<bool>> available;
    for (const auto& m : listed) available[m.code] = m.is_available;
    // Builds the expected answer the long way: items to a JSON tree, tree to text, text into the
    // envelope. The result is optional and must be checked before it is dereferenced.
    auto expected = middleware::envelopeBody(200, "application/json; charset=utf-8",
                                             encodeJson({{"menu_items", listed}, {"count", listed.size()}}));
    ASSERT_TRUE(expected);
    ApiResponse r = call("GET", "/pos/menu-items" + query);
    ASSERT_EQ(r.status, 200) << r.raw;
    // Compares raw text and not parsed JSON, so a difference in key order, escaping or number
    // format fails even when the values are equal.
    EXPECT_EQ(r.raw, *expected) << query;
    if (query.empty()) {  // the fixture holds every kind of availability
      // C1 needs 1 of 5 and C2 needs 10 of 5, while C3 has no lines and so lacks nothing. C4 has
      // no location and C5 no recipe, which leaves both unknown. C6 is inactive and must be
      // absent. The other two queries list different items, so this map fits the plain list alone.
      EXPECT_EQ(available, (std::map<std::string, std::optional<bool>>{
                               {"C1", true}, {"C2", false}, {"C3", true}, {"C4", std::nullopt}, {"C5", std::nullopt}}));
    }
  }
}

}  // namespace
}  // namespace tovrel
