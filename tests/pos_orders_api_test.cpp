// Restaurant orders over HTTP against the assembled server and a real database:
// pricing and the order's rules, complimentary meals, charging a staying guest's
// bill, what a shortage or a failed posting leaves behind, the order's
// lifecycle, and twelve terminals charging one stay at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>

#include "base/random.h"
#include "support/api_server.h"

namespace tovrel {
namespace {

using nlohmann::json;
using testing::ApiResponse;
using testing::ApiServer;

// Gives the first error text, or an empty string if the reply has no "errors". Tables can
// therefore list "" for a successful case and compare it like the others.
std::string firstError(const ApiResponse& r) {
  const auto& e = r.body.value("errors", json::array());
  return e.empty() ? "" : e[0].get<std::string>();
}

struct PosOrdersApi : ::testing::Test {
  // Declared first because the initializer of admin already calls it. gtest builds a new fixture
  // for each test, so each one starts with its own server and its order numbers begin at
  // POS-00001.
  ApiServer s;
  std::string admin = s.adminToken();
  std::string kitchen, rice, chicken;
  std::string curry, juice, kottu;  // menu items: curry and kottu have recipes
  uint64_t adminId = 0;

  // The steps build on each other: stock needs the location and the item, a recipe needs the item,
  // and a menu item needs the recipe's ID and the category. An ID missing from a reply becomes an
  // empty string, so a failed step shows up in a later one.
  PosOrdersApi() {
    adminId = s.db().pool().exec("SELECT id FROM users ORDER BY id LIMIT 1").front().get<uint64_t>(0);
    kitchen = call("POST", "/inventory/locations", {{"code", "KITCHEN"}, {"name", "Kitchen"}, {"type", "kitchen"}})
                  .data()
                  .value("id", "");
    rice = call("POST", "/inventory/items", {{"name", "Rice"}, {"unit_type", "kg"}}).data().value("id", "");
    chicken = call("POST", "/inventory/items", {{"name", "Chicken"}, {"unit_type", "kg"}}).data().value("id", "");
    // 100 kg of rice is more than any test here uses.
    stock(rice, 100);
    // 1 kg of chicken is two servings of kottu at 0.5 kg each, so an order of three is bound to
    // fall short.
    stock(chicken, 1);
    std::string riceDish = recipe("Rice and curry", "RC", rice, 0.2);
    std::string chickenDish = recipe("Kottu", "KT", chicken, 0.5);
    call("POST", "/pos/menu-categories", {{"name", "FOOD"}});
    curry = menuItem("Rice and curry", "RC", 450, riceDish);
    // No recipe, so selling juice draws nothing from stock. Tests that are not about stock use it
    // for that reason.
    juice = menuItem("Lime juice", "LJ", 120.50, "");
    kottu = menuItem("Chicken kottu", "CK", 800, chickenDish);
  }

  // Adds the API prefix and signs in as the administrator unless another token is given. An empty
  // token therefore means the administrator and not an anonymous request.
  ApiResponse call(const std::string& method, const std::string& path, const json& body = nullptr,
                   const std::string& token = "") {
    return s.call(method, "/api/v1" + path, body, token.empty() ? admin : token);
  }
  template <typename... A>
  db::Result query(const std::string& sql, const A&... a) {
    return s.db().pool().exec(sql, a...);
  }
  // Sets the quantity at the location through the API and adds a batch of the same size by SQL, so
  // the two figures agree. The batch number holds the item's ID, which keeps it different for each
  // item.
  void stock(const std::string& item, double qty) {
    ASSERT_EQ(call("PUT", "/inventory/location-stocks",
                   {{"item_id", item}, {"location_id", kitchen}, {"current_stock", qty}})
                  .status,
              200);
    query("INSERT INTO inventory_batches (item_id, location_id, batch_no, quantity_on_hand, unit_cost) "
          "VALUES ($1::uuid, $2::uuid, 'B-' || $1, $3, 2)",
          item, kitchen, qty);
  }
  std::string recipe(const std::string& name, const std::string& code, const std::string& item, double qty) {
    return call("POST", "/inventory/recipes",
                {{"name", name}, {"code", code}, {"lines", {{{"item_id", item}, {"quantity", qty}}}}})
        .data()
        .value("id", "");
  }
  std::string menuItem(const std::string& name, const std::string& code, double price, const std::string& recipeId) {
    json body = {{"name", name}, {"code", code}, {"category", "FOOD"}, {"price", price}};
    // Without a recipe both keys are left out altogether, so the item has neither ingredients nor
    // a location to draw from.
    if (!recipeId.empty()) {
      body["recipe_id"] = recipeId;
      body["inventory_location_id"] = kitchen;
    }
    ApiResponse r = call("POST", "/pos/menu-items", body);
    // Not fatal, since ASSERT cannot be used in a function that returns a value. The body of a
    // refused request is printed and the caller gets an empty ID.
    EXPECT_EQ(r.status, 201) << r.raw;
    return r.data().value("id", "");
  }
  // A reservation of a new guest in the given state and board.
  std::string reservation(const std::string& status, const std::string& board = "RO") {
    // The phone number is built from the count of guests, so each guest gets a different one: the
    // first ends in 1000000, the second in 1000001.
    std::string guest = query("INSERT INTO guests (name, phone) VALUES ('Kamal Fernando', "
                              "'077' || (1000000 + (SELECT COUNT(*) FROM guests))) RETURNING id::text")
                            .front()
                            .get<std::string>(0);
    // Written straight into the table, so a test can have a stay in any state without going
    // through the steps that lead there.
    return query("INSERT INTO reservations (guest_id, booking_type, status, check_in, check_out, created_by) "
                 "VALUES ($1::uuid, $2, $3, now(), now() + interval '2 days', $4) RETURNING id::text",
                 guest, board, status, static_cast<int64_t>(adminId))
        .front()
        .get<std::string>(0);
  }
  static json line(const std::string& item, double qty, bool package = false) {
    return {{"menu_item_id", item}, {"quantity", qty}, {"is_package", package}};
  }
  json walkIn(json items) {
    return {{"order_type", "WALK_IN"}, {"payment_method", "cash"}, {"items", std::move(items)}};
  }
  // The lower-case order type and the blanks around the name are deliberate: the server has to
  // tidy both, and the bill test compares the name without blanks.
  json roomCharge(const std::string& stay, json items) {
    return {{"order_type", "guest"},
            {"reservation_id", stay},
            {"guest_name", " Kamal Fernando "},
            {"pay_later", true},
            {"items", std::move(items)}};
  }
  double number(const std::string& sql, const std::string& id) { return query(sql, id).front().get<double>(0); }
  // An empty ID means the statement takes no parameter; passing one anyway would make the database
  // refuse the query.
  int64_t count(const std::string& sql, const std::string& id = "") {
    return id.empty() ? query(sql).front().get<int64_t>(0) : query(sql, id).front().get<int64_t>(0);
  }
};

TEST_F(PosOrdersApi, AnOrderIsPricedFromTheMenuAndStoresTheTillsTotals) {
  // Two curries at 450 and a juice at 120.50 make 1020.50. Less the discount of 20 and plus
  // charges of 98.05 that is 1098.55, and 1100 tendered leaves the 1.45 of change sent below.
  json body = walkIn({line(curry, 2), line(juice, 1)});
  body["discount_total"] = 20;
  body["charge_total"] = 98.05;
  body["tender_amount"] = 1100;
  body["change_amount"] = 1.45;
  body["notes"] = " table 4 ";
  // The blanks, the lower-case type and the third decimal in 98.054 are there to be cleaned up:
  // the reply has "Service Charge", "SERVICE_CHARGE" and 98.05.
  body["applied_charges"] = {{{"charge_config_id", newUuid()},
                              {"name", " Service Charge "},
                              {"charge_type", "service_charge"},
                              {"amount_type", "percentage"},
                              {"rate", 10},
                              {"amount", 98.054}}};
  ApiResponse r = call("POST", "/pos/orders", body);
  ASSERT_EQ(r.status, 201) << r.raw;
  const json& o = r.data();
  EXPECT_EQ(o["order_number"], "POS-00001");
  EXPECT_EQ(o["status"], "COMPLETED");
  // The request holds no prices and no subtotal, so this figure can only come from the menu.
  EXPECT_EQ(o["sub_total"], 1020.50);
  EXPECT_EQ(o["grand_total"], 1098.55);
  EXPECT_EQ(o["payment_method"], "CASH");
  EXPECT_EQ(o["notes"], "table 4");
  EXPECT_EQ(o["booking_type"], "");
  // A walk-in order paid at the till is complete by itself and is not put on a bill.
  EXPECT_EQ(o["bill_id"], nullptr);
  ASSERT_EQ(o["items"].size(), 2u);
  EXPECT_EQ(o["items"][0]["name"], "Rice and curry");
  EXPECT_EQ(o["items"][0]["amount"], 900);
  EXPECT_EQ(o["items"][1]["unit_price"], 120.5);
  ASSERT_EQ(o["applied_charges"].size(), 1u);
  EXPECT_EQ(o["applied_charges"][0]["name"], "Service Charge");
  EXPECT_EQ(o["applied_charges"][0]["charge_type"], "SERVICE_CHARGE");
  EXPECT_EQ(o["applied_charges"][0]["amount"], 98.05);
  // Two servings of the dish came out of the kitchen's rice.
  EXPECT_DOUBLE_EQ(number("SELECT current_stock FROM items WHERE id = $1::uuid", rice), 99.6);

  // Quantities of 0 or less are one; 0.0004 rounds to nothing and counts as one too.
  ApiResponse ones = call("POST", "/pos/orders", walkIn({line(juice, 0), line(juice, -2), line(juice, 0.0004)}));
  ASSERT_EQ(ones.status, 201) << ones.raw;
  for (const auto& i : ones.data()["items"]) EXPECT_EQ(i["quantity"], 1);
  // Three lines of one juice each: 3 × 120.50 = 361.50. A line counted as 0 or as -2 would give
  // another sum.
  EXPECT_EQ(ones.data()["sub_total"], 361.5);
  EXPECT_EQ(ones.data()["order_number"], "POS-00002");
}

TEST_F(PosOrdersApi, BadOrdersAreRefusedWithTheirTextsAndStoreNothing) {
  std::string confirmed = reservation("CONFIRMED");
  std::string left = reservation("CHECKED_OUT");
  // A well-formed ID that belongs to nothing, so a case using it gets past the format check and
  // fails at the lookup.
  std::string missing = newUuid();
  // Takes the body by value and returns the changed copy, so ok stays valid and each case differs
  // from it in a single key. A null value stands for a missing one.
  auto with = [&](json body, const char* key, json value) {
    body[key] = std::move(value);
    return body;
  };
  // One juice, so the order is worth 120.50. That is the limit the discount cases are measured
  // against.
  const json ok = walkIn({line(juice, 1)});
  struct Case {
    json body;
    int status;
    std::string error;
  } cases[] = {
      {with(ok, "order_type", "room"), 400, "invalid input: order_type must be GUEST or WALK_IN"},
      {with(ok, "order_type", nullptr), 400, "order_type is required"},
      {with(ok, "order_type", "GUEST"), 400, "invalid input: reservation_id is required for guest orders"},
      {with(ok, "items", nullptr), 400, "items is required"},
      {with(ok, "items", json::array()), 400, "items must hold at least one item"},
      {with(ok, "items", {{{"quantity", 1}}}), 400, "items[0].menu_item_id is required"},
      {with(ok, "items", {line(juice, 1), line("abc", 1)}), 400, "items[1].menu_item_id must be a uuid"},
      {with(ok, "items", {line(missing, 1)}), 400, "invalid input: menu item not found: " + missing},
      {with(ok, "items", {line(juice, 1e9)}), 400, "invalid input: quantity is out of range"},
      {with(ok, "reservation_id", "r-1"), 400, "reservation_id must be a uuid"},
      {with(ok, "discount_total", -1), 400, "invalid input: discount_total cannot be negative"},
      {with(ok, "charge_total", -0.01), 400, "invalid input: charge_total cannot be negative"},
      {with(ok, "tax_amount", -1), 400, "invalid input: tax_amount cannot be negative"},
      {with(ok, "tender_amount", -1), 400, "invalid input: tender_amount cannot be negative"},
      {with(ok, "change_amount", -1), 400, "invalid input: change_amount cannot be negative"},
      {with(ok, "discount_total", 1e13), 400, "invalid input: discount_total is out of range"},
      // A discount larger than everything else would make the total negative.
      {with(ok, "discount_total", 120.51), 400, "invalid input: discount_total exceeds the order total"},
      {with(ok, "applied_charges", {{{"charge_config_id", newUuid()}, {"amount", -5}}}), 400,
       "invalid input: applied_charges[0].amount cannot be negative"},
      {with(ok, "applied_charges", {{{"name", "x"}}}), 400, "applied_charges[0].charge_config_id is required"},
      // Room charges only for a stay that is in the house.
      {roomCharge(confirmed, {line(juice, 1)}), 400, "invalid input: reservation is not checked in"},
      {roomCharge(left, {line(juice, 1)}), 400, "invalid input: reservation is not checked in"},
      {roomCharge(missing, {line(juice, 1)}), 400, "invalid input: reservation is not checked in"},
  };
  // Status and text are both compared, and the body is printed with a mismatch, since the cases
  // have no names of their own.
  for (const auto& c : cases) {
    ApiResponse r = call("POST", "/pos/orders", c.body);
    EXPECT_EQ(r.status, c.status) << c.body.dump() << " " << r.raw;
    EXPECT_EQ(firstError(r), c.error) << c.body.dump();
  }
  // Counted once after all the cases, so a row left behind by any of them would show.
  EXPECT_EQ(count("SELECT COUNT(*) FROM pos_orders"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM bills"), 0);
  // The discount may take the order down to exactly zero.
  ApiResponse free = call("POST", "/pos/orders", with(ok, "discount_total", 120.50));
  ASSERT_EQ(free.status, 201) << free.raw;
  EXPECT_EQ(free.data()["grand_total"], 0);
  EXPECT_EQ(free.data()["order_number"], "POS-00001");  // refused orders drew no number
}

TEST_F(PosOrdersApi, ComplimentaryMealsNeedAMealPlanOrAnOverrideAndAReason) {
  // May manage orders but has no right to give meals away, so the first case is refused although
  // its override and reason are in order.
  std::string cashier = s.tokenWith({"pos:orders:manage"});
  // Stored in lower case, so the meal plan has to be recognised whatever its case; the reply below
  // gives it as "HB".
  std::string halfBoard = reservation("CHECKED_IN", "hb");
  std::string roomOnly = reservation("CHECKED_IN", "RO");
  // Adds the three complimentary fields to a copy of an order. Override and reason are separate
  // arguments because the cases leave out one or the other.
  auto comp = [](json body, bool override, const std::string& reason) {
    body["is_complimentary"] = true;
    body["comp_override"] = override;
    body["comp_reason"] = reason;
    return body;
  };
  const std::string mealPlan =
      "invalid input: complimentary orders are only allowed for guests on a meal plan (BB/HB/FB); set comp_override "
      "for house/owner meals";
  struct Case {
    json body;
    std::string token;
    int status;
    std::string error;
  } cases[] = {
      {comp(walkIn({line(juice, 1)}), true, "owner"), cashier, 403,
       "you do not have permission to create complimentary orders"},
      {comp(walkIn({line(juice, 1)}), false, "staff meal"), admin, 400, mealPlan},
      {comp(roomCharge(roomOnly, {line(juice, 1)}), false, "guest"), admin, 400, mealPlan},
      {comp(walkIn({line(juice, 1)}), true, "  "), admin, 400,
       "invalid input: comp_reason is required for complimentary orders"},
  };
  // Each case uses its own token, because the first is about permission and the others about the
  // order. The reason made of two blanks counts as no reason.
  for (const auto& c : cases) {
    ApiResponse r = call("POST", "/pos/orders", c.body, c.token);
    EXPECT_EQ(r.status, c.status) << c.body.dump() << " " << r.raw;
    EXPECT_EQ(firstError(r), c.error) << c.body.dump();
  }

  // A half-board guest eats without an override; nothing goes to the bill.
  ApiResponse guest = call("POST", "/pos/orders", comp(roomCharge(halfBoard, {line(curry, 1)}), false, " lunch "));
  ASSERT_EQ(guest.status, 201) << guest.raw;
  EXPECT_EQ(guest.data()["booking_type"], "HB");
  EXPECT_EQ(guest.data()["pay_later"], false);
  EXPECT_EQ(guest.data()["bill_id"], nullptr);
  EXPECT_EQ(count("SELECT COUNT(*) FROM bills"), 0);

  // Each amount is filled in on purpose, together with pay_later and an applied charge, so the
  // zeros and the empty list below show that the server cleared them.
  json house = comp(walkIn({line(curry, 2), line(juice, 1)}), true, " owner's dinner ");
  house["discount_total"] = 10;
  house["charge_total"] = 5;
  house["tax_amount"] = 3;
  house["tender_amount"] = 50;
  house["pay_later"] = true;
  house["applied_charges"] = {{{"charge_config_id", newUuid()}, {"name", "SC"}, {"amount", 5}}};
  ApiResponse r = call("POST", "/pos/orders", house);
  ASSERT_EQ(r.status, 201) << r.raw;
  const json& o = r.data();
  EXPECT_EQ(o["status"], "COMPLETED");
  EXPECT_EQ(o["payment_method"], "COMPLIMENTARY");
  EXPECT_EQ(o["comp_reason"], "owner's dinner");
  EXPECT_EQ(o["pay_later"], false);
  EXPECT_EQ(o["applied_charges"], json::array());
  for (const char* k : {"sub_total", "discount_total", "charge_total", "tax_amount", "tender_amount", "grand_total"})
    EXPECT_EQ(o[k], 0) << k;
  for (const auto& i : o["items"]) EXPECT_EQ(i["amount"], 0);
  // The menu price stays on the line while its amount is 0, so it can still be seen what the meal
  // would have cost.
  EXPECT_EQ(o["items"][0]["unit_price"], 450);
}

TEST_F(PosOrdersApi, ARoomChargePostsTheWholeOrderToOneGuestBill) {
  std::string stay = reservation("CHECKED_IN");
  // 2 × 450 + 120.50 = 1020.50. The third line is part of a package and adds nothing.
  json body = roomCharge(stay, {line(curry, 2), line(juice, 1), line(juice, 1, true)});
  // This total already includes the Promo of 5 among the applied charges. The remaining 20 is
  // explained by no charge and becomes a line of its own, "POS Discount", so that the bill's
  // discount lines add up to 25.
  body["discount_total"] = 25;
  body["charge_total"] = 10;
  body["tax_amount"] = 12.34;
  body["applied_charges"] = {
      {{"charge_config_id", newUuid()}, {"name", "Service Charge"}, {"charge_type", "SERVICE_CHARGE"}, {"amount", 10}},
      {{"charge_config_id", newUuid()}, {"name", "Promo"}, {"charge_type", "discount"}, {"amount", 5}}};
  ApiResponse r = call("POST", "/pos/orders", body);
  ASSERT_EQ(r.status, 201) << r.raw;
  EXPECT_EQ(r.data()["status"], "COMPLETED");
  EXPECT_EQ(r.data()["guest_name"], "Kamal Fernando");
  ASSERT_TRUE(r.data()["bill_id"].is_string());

  ApiResponse bill = call("GET", "/billing/bills/by-reservation/" + stay);
  ASSERT_EQ(bill.status, 200) << bill.raw;
  const json& b = bill.data();
  EXPECT_EQ(b["id"], r.data()["bill_id"]);
  EXPECT_EQ(b["bill_type"], "GUEST");
  // The bill is tied to the stay and carries the name sent with the order, without a link to the
  // guest's record.
  EXPECT_EQ(b["guest_id"], nullptr);
  EXPECT_EQ(b["guest_name"], "Kamal Fernando");
  EXPECT_EQ(b["guest_mobile"], "");
  struct Expected {
    const char* type;
    const char* description;
    double quantity, price, amount;
  } expected[] = {
      {"POS", "Rice and curry", 2, 450, 900},
      {"POS", "Lime juice", 1, 120.5, 120.5},
      {"POS", "Lime juice", 1, 0, 0},  // a package line: the package pays for it
      {"SERVICE", "Service Charge (POS-00001)", 1, 10, 10},
      {"DISCOUNT", "Promo (POS-00001)", 1, 5, 5},
      {"DISCOUNT", "POS Discount (POS-00001)", 1, 20, 20},
  };
  // Fatal, because the loop below indexes the bill's items up to the expected number.
  ASSERT_EQ(b["items"].size(), std::size(expected)) << b["items"].dump();
  for (size_t k = 0; k < std::size(expected); ++k) {
    const json& i = b["items"][k];
    EXPECT_EQ(i["item_type"], expected[k].type) << k;
    EXPECT_EQ(i["description"], expected[k].description) << k;
    EXPECT_EQ(i["quantity"], expected[k].quantity) << k;
    EXPECT_EQ(i["unit_price"], expected[k].price) << k;
    EXPECT_EQ(i["amount"], expected[k].amount) << k;
    // Each line, charges and discounts included, points back to the order. Lines of different
    // orders on one bill can be told apart by it.
    EXPECT_EQ(i["reference_id"], r.data()["id"]) << k;
  }
  // 1020.50 for the meals plus the service charge of 10. Discounts and tax are kept out of this
  // figure.
  EXPECT_EQ(b["sub_total"], 1030.5);
  EXPECT_EQ(b["discount_total"], 25);
  EXPECT_EQ(b["tax_amount"], 12.34);
  // 1030.50 − 25 + 12.34 = 1017.84. Nothing has been paid, so the balance is the same.
  EXPECT_EQ(b["grand_total"], 1017.84);
  EXPECT_EQ(b["balance"], 1017.84);

  // The next charge finds the same bill; a discount the charges explain adds no line.
  json more = roomCharge(stay, {line(juice, 2)});
  more["discount_total"] = 5;
  more["applied_charges"] = {{{"charge_config_id", newUuid()}, {"name", "Promo"}, {"charge_type", "DISCOUNT"},
                              {"amount", 5}}};
  ApiResponse second = call("POST", "/pos/orders", more);
  ASSERT_EQ(second.status, 201) << second.raw;
  EXPECT_EQ(second.data()["bill_id"], b["id"]);
  EXPECT_EQ(count("SELECT COUNT(*) FROM bills"), 1);
  // Two lines: the juice and the Promo.
  EXPECT_EQ(count("SELECT COUNT(*) FROM bill_items WHERE reference_id = $1::uuid",
                  second.data().value("id", "")),
            2);
  // 1017.84 from the first order plus 2 × 120.50 − 5 = 236 from the second makes 1253.84.
  EXPECT_DOUBLE_EQ(number("SELECT grand_total FROM bills WHERE id = $1::uuid", b.value("id", "")), 1253.84);

  // The unified list shows the bill and the orders that have none, not the posted ones.
  ApiResponse open = call("POST", "/pos/orders", [&] {
    json w = walkIn({line(juice, 1)});
    w["pay_later"] = true;
    return w;
  }());
  ASSERT_EQ(open.status, 201) << open.raw;
  EXPECT_EQ(open.data()["status"], "OPEN");
  ApiResponse unified = call("GET", "/billing/unified");
  ASSERT_EQ(unified.status, 200) << unified.raw;
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& row : unified.data()["items"]) rows.emplace_back(row["source"], row["number"]);
  // The two orders posted to the room are missing, because the bill already stands for them and
  // listing both would count the money twice. The newer open order comes before the bill.
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{{"POS_ORDER", "POS-00003"},
                                                                     {"BILL", b.value("bill_number", "")}}));
  EXPECT_EQ(unified.data()["items"][0]["payment_status"], "Non Paid");
}

TEST_F(PosOrdersApi, AShortageCancelsTheOrderBeforeAnythingReachesABill) {
  std::string stay = reservation("CHECKED_IN");
  // One serving of rice and curry can be made; the kottu needs 1.5 of the 1 kg of chicken.
  ApiResponse r = call("POST", "/pos/orders", roomCharge(stay, {line(curry, 1), line(kottu, 3)}));
  EXPECT_EQ(r.status, 500) << r.raw;
  EXPECT_EQ(firstError(r), "failed to create POS order");
  // front() needs a row, and there is one: the failed order is kept as cancelled, without a bill,
  // and not deleted.
  auto order = query("SELECT id::text, status, bill_id IS NULL FROM pos_orders").front();
  EXPECT_EQ(order.get<std::string>(1), "CANCELLED");
  EXPECT_TRUE(order.get<bool>(2));
  // 100 kg less one serving of 0.2 kg.
  EXPECT_DOUBLE_EQ(number("SELECT current_stock FROM items WHERE id = $1::uuid", rice), 99.8);  // stays drawn
  // The shortage takes nothing, not even the 1 kg that was there.
  EXPECT_DOUBLE_EQ(number("SELECT current_stock FROM items WHERE id = $1::uuid", chicken), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM bills"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM bill_items"), 0);
}

TEST_F(PosOrdersApi, APostingThatFailsHalfwayLeavesNothingOnTheBill) {
  std::string stay = reservation("CHECKED_IN");
  // The guest already has a bill with a room line on it.
  ApiResponse first = call("POST", "/pos/orders", roomCharge(stay, {line(juice, 1)}));
  ASSERT_EQ(first.status, 201) << first.raw;
  // The third line of any one order is refused by the database.
  query("CREATE FUNCTION refuse_third_line() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "IF (SELECT COUNT(*) FROM bill_items WHERE reference_id = NEW.reference_id) >= 2 THEN "
        "RAISE EXCEPTION 'third line refused'; END IF; RETURN NEW; END $$");
  // The function counts the lines that already carry the same order's ID: 0 for the first, 1 for
  // the second, 2 for the third, which is refused. Lines of other orders do not count, so the
  // guest's earlier order plays no part.
  query("CREATE TRIGGER refuse_third_line BEFORE INSERT ON bill_items FOR EACH ROW "
        "EXECUTE FUNCTION refuse_third_line()");
  // Three lines, so two are accepted before the third fails. Only then is there something to take
  // back.
  json body = roomCharge(stay, {line(juice, 1), line(curry, 1), line(juice, 3)});
  body["tax_amount"] = 9;
  ApiResponse r = call("POST", "/pos/orders", body);
  EXPECT_EQ(r.status, 500) << r.raw;
  EXPECT_EQ(firstError(r), "failed to create POS order");
  auto order = query("SELECT id::text, status, bill_id IS NULL FROM pos_orders WHERE order_number = 'POS-00002'")
                   .front();
  EXPECT_EQ(order.get<std::string>(1), "CANCELLED");
  EXPECT_TRUE(order.get<bool>(2));
  // The two accepted lines are gone as well: an order's lines reach the bill together or not at
  // all.
  EXPECT_EQ(count("SELECT COUNT(*) FROM bill_items WHERE reference_id = $1::uuid", order.get<std::string>(0)), 0);
  std::string billId = first.data().value("bill_id", "");
  // Still the first order's 120.50. With the tax checked next, this shows that the totals were
  // taken back along with the lines.
  EXPECT_DOUBLE_EQ(number("SELECT grand_total FROM bills WHERE id = $1::uuid", billId), 120.5);
  EXPECT_DOUBLE_EQ(number("SELECT COALESCE(tax_amount, 0) FROM bills WHERE id = $1::uuid", billId), 0);
}

TEST_F(PosOrdersApi, OnlyAnOpenOrderIsCompletedOrCancelled) {
  json later = walkIn({line(juice, 1)});
  later["pay_later"] = true;
  // Both orders are to be paid later, which keeps them open. One will be completed and the other
  // cancelled.
  std::string a = call("POST", "/pos/orders", later).data().value("id", "");
  std::string b = call("POST", "/pos/orders", later).data().value("id", "");
  ASSERT_FALSE(a.empty());
  // The cases run from top to bottom and depend on each other: the first completes a, so
  // completing or cancelling it afterwards finds no open order, and the same goes for b once it is
  // cancelled.
  struct Case {
    std::string path;
    int status;
    std::string error;
    std::string orderStatus;
  } cases[] = {
      {"/pos/orders/" + a + "/complete", 200, "", "COMPLETED"},
      {"/pos/orders/" + a + "/complete", 404, "POS order not found or not open", ""},
      {"/pos/orders/" + a + "/cancel", 404, "POS order not found or not open", ""},
      {"/pos/orders/" + b + "/cancel", 200, "", "CANCELLED"},
      {"/pos/orders/" + b + "/complete", 404, "POS order not found or not open", ""},
      {"/pos/orders/" + newUuid() + "/cancel", 404, "POS order not found or not open", ""},
      {"/pos/orders/abc/complete", 500, "failed to complete POS order", ""},
      {"/pos/orders/abc/cancel", 500, "failed to cancel POS order", ""},
  };
  for (const auto& c : cases) {
    ApiResponse r = call("POST", c.path);
    EXPECT_EQ(r.status, c.status) << c.path << " " << r.raw;
    EXPECT_EQ(firstError(r), c.error) << c.path;
    // Just a successful case returns an order. The others have no data to look into.
    if (c.status == 200) {
      EXPECT_EQ(r.data()["status"], c.orderStatus);
      EXPECT_EQ(r.data()["items"].size(), 1u);
    }
  }
  ApiResponse bad = call("GET", "/pos/orders/abc");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(firstError(bad), "invalid input: invalid uuid");
  ApiResponse none = call("GET", "/pos/orders/" + newUuid());
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(firstError(none), "POS order not found");
  ApiResponse one = call("GET", "/pos/orders/" + a);
  ASSERT_EQ(one.status, 200) << one.raw;
  // A single order without charges gives an empty array here, while the list in the next test
  // gives null.
  EXPECT_EQ(one.data()["applied_charges"], json::array());
}

TEST_F(PosOrdersApi, TheListFiltersNewestFirstWithLines) {
  std::string stay = reservation("CHECKED_IN");
  // The three orders give the filters something to separate: 1 is a completed walk-in, 2 a
  // completed guest order and 3 a walk-in that is still open.
  ASSERT_EQ(call("POST", "/pos/orders", walkIn({line(juice, 1)})).status, 201);
  ASSERT_EQ(call("POST", "/pos/orders", roomCharge(stay, {line(juice, 1), line(curry, 1)})).status, 201);
  json later = walkIn({line(curry, 1)});
  later["pay_later"] = true;
  ASSERT_EQ(call("POST", "/pos/orders", later).status, 201);
  // Has the right to view billing and no right to manage orders, so the list is shown to be open
  // to such a user.
  std::string viewer = s.tokenWith({"billing:view"});
  struct Case {
    std::string query;
    std::vector<std::string> numbers;
  } cases[] = {
      {"", {"POS-00003", "POS-00002", "POS-00001"}},
      {"?status=%20open%20", {"POS-00003"}},
      {"?order_type=walk_in", {"POS-00003", "POS-00001"}},
      {"?status=completed&order_type=GUEST", {"POS-00002"}},
      {"?limit=2", {"POS-00003", "POS-00002"}},
      {"?limit=2&offset=2", {"POS-00001"}},
      {"?limit=0&offset=-4", {"POS-00003", "POS-00002", "POS-00001"}},
      {"?limit=x", {"POS-00003", "POS-00002", "POS-00001"}},
  };
  // The vectors are compared in order, so a wrong sort fails as well as a wrong filter. Filter
  // values work with blanks around them and in either case, and a limit or offset that makes no
  // sense gives the full list.
  for (const auto& c : cases) {
    ApiResponse r = call("GET", "/pos/orders" + c.query, nullptr, viewer);
    ASSERT_EQ(r.status, 200) << c.query << " " << r.raw;
    std::vector<std::string> numbers;
    for (const auto& o : r.data()["orders"]) numbers.push_back(o["order_number"]);
    EXPECT_EQ(numbers, c.numbers) << c.query;
    // The count is that of the returned page: with a limit of 2 it is 2, although three orders
    // exist.
    EXPECT_EQ(r.data()["count"], c.numbers.size());
  }
  ApiResponse all = call("GET", "/pos/orders?order_type=guest", nullptr, viewer);
  const json& guest = all.data()["orders"][0];
  ASSERT_EQ(guest["items"].size(), 2u);
  // The lines come back in the order in which they were entered, not sorted by price or by the
  // menu.
  EXPECT_EQ(guest["items"][0]["name"], "Lime juice");
  EXPECT_EQ(guest["items"][1]["name"], "Rice and curry");
  EXPECT_EQ(guest["applied_charges"], nullptr);
}

TEST_F(PosOrdersApi, TwelveTerminalsChargingOneStayMakeOneBillWithEveryLine) {
  std::string stay = reservation("CHECKED_IN");
  // 48 orders in all, sent at the same moment from twelve threads and four in a row from each.
  constexpr int kTerminals = 12, kOrdersEach = 4;
  // Guards failures, which all the threads add to. They collect replies there, and the main thread
  // checks them after the joins.
  std::mutex mu;
  std::vector<std::string> failures;
  std::vector<std::thread> terminals;
  for (int t = 0; t < kTerminals; ++t)
    terminals.emplace_back([&, t] {
      for (int k = 0; k < kOrdersEach; ++k) {
        // The quantities vary from 1 to 3 curries and 1 to 4 juices, so the orders have different
        // totals. All the curries together are 96 servings or 19.2 kg of rice, so none can fail
        // for lack of stock.
        json body = roomCharge(stay, {line(curry, 1 + t % 3), line(juice, 1 + k)});
        // The same small tax on each order: an update of the bill lost between two terminals would
        // leave its tax short by 1.11.
        body["tax_amount"] = 1.11;
        ApiResponse r = call("POST", "/pos/orders", body);
        if (r.status != 201) {
          std::lock_guard lock(mu);
          failures.push_back(r.raw);
        }
      }
    });
  // After the joins no thread touches failures any more, so it is read without the lock.
  for (auto& t : terminals) t.join();
  EXPECT_EQ(failures, std::vector<std::string>{});
  constexpr int kOrders = kTerminals * kOrdersEach;
  EXPECT_EQ(count("SELECT COUNT(*) FROM bills"), 1);
  // Each order has one curry line and one juice line, so 96 are expected.
  EXPECT_EQ(count("SELECT COUNT(*) FROM bill_items WHERE item_type = 'POS'"), 2 * kOrders);
  // Sums and compares inside the database and fetches just the results, so no amount is converted
  // to a double on the way. It also counts the completed orders that point to this one bill.
  auto totals = query("SELECT (SELECT SUM(sub_total) FROM pos_orders) = b.sub_total, "
                      "(SELECT SUM(tax_amount) FROM pos_orders) = b.tax_amount, "
                      "(SELECT COUNT(*) FROM pos_orders WHERE status = 'COMPLETED' AND bill_id = b.id) "
                      "FROM bills b")
                    .front();
  EXPECT_TRUE(totals.get<bool>(0));
  EXPECT_TRUE(totals.get<bool>(1));
  EXPECT_EQ(totals.get<int64_t>(2), kOrders);
  // A set drops duplicates and sorts. With 48 different numbers, the first 00001 and the last
  // 00048, none was given twice and none is missing. Sorting as text works because the numbers are
  // padded with zeros.
  std::set<std::string> numbers;
  for (auto row : query("SELECT order_number FROM pos_orders")) numbers.insert(row.get<std::string>(0));
  ASSERT_EQ(numbers.size(), static_cast<size_t>(kOrders));
  EXPECT_EQ(*numbers.begin(), "POS-00001");
  EXPECT_EQ(*numbers.rbegin(), "POS-00048");
}

}  // namespace
}  // namespace tovrel
