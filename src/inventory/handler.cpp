/*
 * Serves the inventory's HTTP routes. A route reads the path, query and JSON body into a request
 * struct, calls the Service and writes its result as JSON; the database and stock rules are left
 * to the Service. That work runs inside answerErrors, which is given the route's own texts for the
 * failures it expects, so a throw at any step skips the success answer. Routes() at the end ties
 * the groups of routes to the names they are registered under.
 */
#include "inventory/handler.h"

#include <nlohmann/json.hpp>

#include "base/random.h"
#include "base/strings.h"
#include "base/validate.h"
#include "httpbind/bind.h"
#include "middleware/answer.h"
#include "middleware/auth.h"

namespace tovrel::inventory {

using middleware::answerErrors;

namespace {

// An optional text member no longer than max characters.
std::optional<std::string> optText(const bind::Body& b, const char* name, size_t max) {
  auto v = b.optStr(name);
  // A member that is absent or null skips the length check and stays nullopt, so an update can
  // tell "not sent" from an empty text.
  if (v) checkMaxChars(*v, max, name);
  return v;
}

// Unlike optText, this gives "" for a member that is absent and not required. The presence check
// comes first, inside b.str, and the length is measured on the text as sent, blanks included.
std::string text(const bind::Body& b, const char* name, size_t max, bool required = false) {
  std::string v = b.str(name, required);
  checkMaxChars(v, max, name);
  return v;
}

// An empty or unreadable value becomes 0, which pageLimit of checks.h reads as "use the default".
// A negative number is passed on as it is.
int queryInt(const http::Context& c, const char* name) { return bind::intOr(c.req.query(name), 0); }

// The caller's location codes, or nullopt when it may see every location.
LocationCodes scopeOf(const http::Context& c) {
  auto scope = middleware::GetInventoryLocationCodes(c.req);
  // Keep the two cases apart: nullopt means no restriction, while an empty list of codes is still
  // a restriction.
  if (scope.all) return std::nullopt;
  return scope.codes;
}

// The count is the number of rows in this answer, not a total over all pages: a page of 20 rows
// says 20 however many more there are.
nlohmann::json list(const char* key, const auto& rows) { return {{key, rows}, {"count", rows.size()}}; }

// Built once and shared by the three DELETE routes; it is const because handlers on different
// threads may read it together.
const nlohmann::json kDeleted = {{"status", "deleted"}};

// The "lines" of a recipe body: at least one, each {"item_id", "quantity"
// (not 0), "waste_pct"}.
std::vector<RecipeLineInput> recipeLines(const bind::Body& b) {
  // Body's typed readers know lists of texts and of ids but not of objects, so the lines are read
  // from the raw JSON. The rule that null means absent has to be repeated here and in member
  // below.
  const auto& j = b.json();
  auto it = j.find("lines");
  if (it == j.end() || it->is_null()) throw bind::BindError("lines is required");
  if (!it->is_array()) throw bind::BindError("lines must be a list of recipe lines");
  if (it->empty()) throw bind::BindError("lines must hold at least one line");
  std::vector<RecipeLineInput> out;
  for (const auto& line : *it) {
    // Lines are appended only when complete, so out.size() is the index of the line being read: a
    // bad quantity in the second line is reported as "lines[1].quantity must be a number".
    std::string at = "lines[" + std::to_string(out.size()) + "].";
    if (!line.is_object()) throw bind::BindError("lines must be a list of recipe lines");
    auto member = [&](const char* name) -> const nlohmann::json* {
      auto m = line.find(name);
      return m == line.end() || m->is_null() ? nullptr : &*m;
    };
    auto number = [&](const char* name) -> double {
      const auto* m = member(name);
      // An absent number reads as 0. For waste_pct that means no waste; for quantity it runs into
      // the check below.
      if (!m) return 0;
      if (!m->is_number()) throw bind::BindError(at + name + " must be a number");
      return m->get<double>();
    };
    RecipeLineInput l;
    const auto* item = member("item_id");
    // An item_id of another type gets the same answer as a missing or blank one. Whether it is a
    // UUID is not checked here.
    if (!item || !item->is_string() || trim(item->get<std::string>()).empty())
      throw bind::BindError(at + "item_id is required");
    l.item_id = item->get<std::string>();
    l.quantity = number("quantity");
    // Catches both a missing quantity and an explicit 0, which number() makes alike. Negative
    // quantities pass this check.
    if (l.quantity == 0) throw bind::BindError(at + "quantity is required");
    l.waste_pct = number("waste_pct");
    out.push_back(std::move(l));
  }
  return out;
}

// The recipe id of the path, or a 400 answered.
std::optional<std::string> recipeId(http::Context& c) {
  // On nullopt the answer has already been written, so the caller must return without touching the
  // response again.
  std::string id = c.req.param("id");
  if (isUuid(id)) return id;
  c.res.error(400, "invalid recipe id");
  return std::nullopt;
}

}  // namespace

void Handler::RegisterReadRoutes(const http::RouteGroup& g) {
  // The lambda captures its own copy of svc_ instead of this, so a route does not depend on the
  // Handler object after registration.
  g.GET("/inventory/items", [svc = svc_](http::Context& c) {
    answerErrors(c, {.internal = "failed to list inventory items"}, [&] {
      ItemFilter f;
      // Only the exact text "true" switches a flag on; "1" or "TRUE" leaves it off.
      f.low_stock = c.req.query("low_stock") == "true";
      f.include_inactive = c.req.query("include_inactive") == "true";
      f.category_id = c.req.query("category_id");
      f.search = c.req.query("search");
      f.limit = queryInt(c, "limit");
      f.offset = queryInt(c, "offset");
      c.res.json(200, list("items", svc->ListItems(f)));
    });
  });
  g.GET("/inventory/items/:id", [svc = svc_](http::Context& c) {
    answerErrors(c, {.notFound = "inventory item not found", .internal = "failed to load inventory item"},
                 [&] { c.res.json(200, svc->GetItem(c.req.param("id"))); });
  });
  g.GET("/inventory/categories", [svc = svc_](http::Context& c) {
    answerErrors(c, {.internal = "failed to list categories"},
                 [&] { c.res.json(200, list("categories", svc->ListCategories())); });
  });
}

// The create and update routes read the same members differently. A create uses text() and
// value_or, so a member left out becomes an empty text or 0; an update uses optText() and bare
// optionals, so it reaches the Service as nullopt. Mixing the two up in an update would turn
// members the caller never sent into empty values.
void Handler::RegisterRoutes(const http::RouteGroup& g) {
  // ---- items ----
  g.POST("/inventory/items", [svc = svc_](http::Context& c) {
    answerErrors(c,
                 {.conflict = "inventory item with given SKU already exists",
                  .internal = "failed to create inventory item"},
                 [&] {
                   // The body is parsed inside the callback so that a BindError passes through
                   // answerErrors like the Service's own errors.
                   bind::Body b(c.req.body);
                   CreateItemRequest in;
                   in.name = text(b, "name", 100, true);
                   in.sku = text(b, "sku", 50);
                   in.unit_type = text(b, "unit_type", 20, true);
                   in.reorder_level = b.num("reorder_level").value_or(0);
                   in.cost_method = b.str("cost_method");
                   // Stays optional on create too, so that an item without a category is not
                   // confused with an empty id.
                   in.category_id = b.optStr("category_id");
                   c.res.json(201, svc->CreateItem(in));
                 });
  });
  g.PUT("/inventory/items/:id", [svc = svc_](http::Context& c) {
    answerErrors(c,
                 {.notFound = "inventory item not found",
                  .conflict = "inventory item with given SKU already exists",
                  .internal = "failed to update inventory item"},
                 [&] {
                   bind::Body b(c.req.body);
                   UpdateItemRequest in;
                   in.name = optText(b, "name", 100);
                   in.sku = optText(b, "sku", 50);
                   in.unit_type = optText(b, "unit_type", 20);
                   // No value_or here: a sent 0 is a new level, an absent member is nullopt.
                   in.reorder_level = b.num("reorder_level");
                   in.cost_method = optText(b, "cost_method", 20);
                   in.category_id = b.optStr("category_id");
                   c.res.json(200, svc->UpdateItem(c.req.param("id"), in));
                 });
  });
  g.DELETE("/inventory/items/:id", [svc = svc_](http::Context& c) {
    answerErrors(c, {.notFound = "inventory item not found", .internal = "failed to delete inventory item"}, [&] {
      // A failed delete throws, so the "deleted" answer below is reached only when the call
      // returned.
      svc->DeleteItem(c.req.param("id"));
      c.res.json(200, kDeleted);
    });
  });
  g.GET("/inventory/items/:id/movements", [svc = svc_](http::Context& c) {
    answerErrors(c, {.internal = "failed to list movements"}, [&] {
      MovementFilter f;
      f.location_id = c.req.query("location_id");
      f.limit = queryInt(c, "limit");
      f.offset = queryInt(c, "offset");
      c.res.json(200, list("movements", svc->ListMovements(c.req.param("id"), f)));
    });
  });
  g.GET("/inventory/items/:id/batches", [svc = svc_](http::Context& c) {
    answerErrors(c, {.internal = "failed to list batches"}, [&] {
      // Batches take a limit but no offset; an offset in the query is ignored.
      c.res.json(200, list("batches", svc->ListBatches(c.req.param("id"), queryInt(c, "limit"))));
    });
  });

  // ---- categories ----
  g.POST("/inventory/categories", [svc = svc_](http::Context& c) {
    answerErrors(c, {.conflict = "category with that name already exists", .internal = "failed to create category"},
                 [&] {
                   bind::Body b(c.req.body);
                   CreateCategoryRequest in;
                   in.name = text(b, "name", 80, true);
                   in.description = b.str("description");
                   in.sort_order = b.integer("sort_order").value_or(0);
                   c.res.json(201, svc->CreateCategory(in));
                 });
  });
  g.PUT("/inventory/categories/:id", [svc = svc_](http::Context& c) {
    answerErrors(c,
                 {.notFound = "category not found",
                  .conflict = "category with that name already exists",
                  .internal = "failed to update category"},
                 [&] {
                   bind::Body b(c.req.body);
                   UpdateCategoryRequest in;
                   in.name = optText(b, "name", 80);
                   // Has no length limit here, unlike the name; an empty text is kept apart from
                   // an absent one.
                   in.description = b.optStr("description");
                   in.sort_order = b.integer("sort_order");
                   c.res.json(200, svc->UpdateCategory(c.req.param("id"), in));
                 });
  });
  // An unreadable ID fails like any other failure of these two routes.
  g.DELETE("/inventory/categories/:id", [svc = svc_](http::Context& c) {
    answerErrors(c, {.notFound = "category not found", .internal = "failed to delete category"}, [&] {
      svc->DeleteCategory(c.req.param("id"));
      c.res.json(200, kDeleted);
    });
  });

  // ---- locations ----
  g.POST("/inventory/locations", [svc = svc_](http::Context& c) {
    answerErrors(c, {.conflict = "location with given code already exists", .internal = "failed to create location"},
                 [&] {
                   bind::Body b(c.req.body);
                   CreateLocationRequest in;
                   in.code = text(b, "code", 30, true);
                   in.name = text(b, "name", 100, true);
                   in.type = text(b, "type", 40, true);
                   in.description = b.str("description");
                   c.res.json(201, svc->CreateLocation(in));
                 });
  });
  g.GET("/inventory/locations/code/:code", [svc = svc_](http::Context& c) {
    answerErrors(c, {.notFound = "location not found", .internal = "failed to get location"},
                 [&] { c.res.json(200, svc->GetLocationByCode(c.req.param("code"))); });
  });
  g.PUT("/inventory/locations/:id", [svc = svc_](http::Context& c) {
    answerErrors(c, {.notFound = "location not found", .internal = "failed to update location"}, [&] {
      bind::Body b(c.req.body);
      // Takes no code: a "code" in the body is ignored, so this route cannot change the one a
      // location was created with.
      UpdateLocationRequest in;
      in.name = optText(b, "name", 100);
      in.type = optText(b, "type", 40);
      in.description = b.optStr("description");
      c.res.json(200, svc->UpdateLocation(c.req.param("id"), in));
    });
  });
  g.DELETE("/inventory/locations/:id", [svc = svc_](http::Context& c) {
    answerErrors(c, {.notFound = "location not found", .internal = "failed to delete location"}, [&] {
      svc->DeleteLocation(c.req.param("id"));
      c.res.json(200, kDeleted);
    });
  });
  g.PUT("/inventory/location-stocks", [svc = svc_](http::Context& c) {
    const auto* user = middleware::GetAuthUser(c.req);
    // Must come before answerErrors, since the callback reads user->UserID without another check.
    if (!user) return c.res.error(401, "unauthorized");
    answerErrors(c, {.notFound = "item or location not found", .internal = "failed to upsert location stock"}, [&] {
      bind::Body b(c.req.body);
      UpsertLocationStockRequest in;
      in.item_id = b.str("item_id", true);
      in.location_id = b.str("location_id", true);
      // The three numbers stay optional, so a body may send just one of them: {"par_level": 5}
      // with the two ids leaves current_stock and reorder_level as nullopt rather than 0.
      in.current_stock = b.num("current_stock");
      in.par_level = b.num("par_level");
      in.reorder_level = b.num("reorder_level");
      in.updated_by = user->UserID;
      c.res.json(200, svc->UpsertLocationStock(in));
    });
  });
}

// The routes of this group hand the caller's location scope to the Service, which gets it as the
// last argument. A route added here needs scopeOf(c) as well, or the Service would not learn which
// locations the caller is limited to.
void Handler::RegisterLocationReadRoutes(const http::RouteGroup& g) {
  g.GET("/inventory/locations", [svc = svc_](http::Context& c) {
    answerErrors(c, {.internal = "failed to list locations"}, [&] {
      c.res.json(200, list("locations", svc->ListLocations(c.req.query("include_inactive") == "true", scopeOf(c))));
    });
  });
  g.GET("/inventory/locations/:id/items", [svc = svc_](http::Context& c) {
    answerErrors(c, {.notFound = "location not found", .internal = "failed to list location items"}, [&] {
      c.res.json(200, list("items", svc->ListLocationItems(c.req.param("id"), c.req.query("search"), scopeOf(c))));
    });
  });
  g.GET("/inventory/locations/:id/movements", [svc = svc_](http::Context& c) {
    answerErrors(c, {.notFound = "location not found", .internal = "failed to list location movements"}, [&] {
      c.res.json(200, list("movements",
                           svc->ListLocationMovements(c.req.param("id"), queryInt(c, "limit"), scopeOf(c))));
    });
  });
}

void Handler::RegisterAdjustmentRoutes(const http::RouteGroup& g) {
  g.POST("/inventory/adjustments", [svc = svc_](http::Context& c) {
    const auto* user = middleware::GetAuthUser(c.req);
    if (!user) return c.res.error(401, "unauthorized");
    answerErrors(c,
                 {.notFound = "inventory item not found",
                  .insufficientStock = "insufficient stock",
                  .internal = "failed to adjust stock"},
                 [&] {
                   bind::Body b(c.req.body);
                   StockAdjustmentRequest in;
                   in.item_id = b.str("item_id", true);
                   // Optional here, while the location-stocks and consume routes insist on a
                   // location.
                   in.location_id = b.optStr("location_id");
                   in.quantity_change = b.reqNum("quantity_change");
                   // reqNum has refused a missing number; an explicit 0 is refused with the same
                   // text. Negative changes such as -2.5 go on to the Service.
                   if (in.quantity_change == 0) throw bind::BindError("quantity_change is required");
                   in.movement_type = b.str("movement_type", true);
                   in.unit_cost = b.num("unit_cost").value_or(0);
                   in.reference_id = b.optStr("reference_id");
                   in.remarks = b.str("remarks");
                   // Taken from the signed-in user and never from the body, so a caller cannot log
                   // a movement under another id.
                   in.logged_by = user->UserID;
                   auto r = svc->AdjustStock(in);
                   c.res.json(201, {{"item", r.item}, {"movement", r.movement}});
                 });
  });
}

void Handler::RegisterRecipeRoutes(const http::RouteGroup& g) {
  g.POST("/inventory/recipes", [svc = svc_](http::Context& c) {
    answerErrors(c,
                 {.conflict = "recipe with same name or code already exists", .internal = "failed to create recipe"},
                 [&] {
                   bind::Body b(c.req.body);
                   CreateRecipeRequest in;
                   in.name = text(b, "name", 120, true);
                   in.code = text(b, "code", 40, true);
                   in.description = b.str("description");
                   // Members are read in order and the first failure ends the reading: a body
                   // without name and lines is told only about the name.
                   in.lines = recipeLines(b);
                   c.res.json(201, svc->CreateRecipe(in));
                 });
  });
  g.GET("/inventory/recipes", [svc = svc_](http::Context& c) {
    answerErrors(c, {.internal = "failed to list recipes"}, [&] {
      RecipeFilter f;
      f.include_inactive = c.req.query("include_inactive") == "true";
      f.limit = queryInt(c, "limit");
      f.offset = queryInt(c, "offset");
      c.res.json(200, list("recipes", svc->ListRecipes(f)));
    });
  });
  g.GET("/inventory/recipes/:id", [svc = svc_](http::Context& c) {
    // The two routes with a recipe id in the path check it before answerErrors, so a malformed id
    // is answered with 400 without reaching the Service.
    auto id = recipeId(c);
    if (!id) return;
    answerErrors(c, {.notFound = "recipe not found", .internal = "failed to get recipe"},
                 [&] { c.res.json(200, svc->GetRecipe(*id)); });
  });
  g.PUT("/inventory/recipes/:id", [svc = svc_](http::Context& c) {
    auto id = recipeId(c);
    if (!id) return;
    answerErrors(c,
                 {.notFound = "recipe not found",
                  .conflict = "recipe with same name or code already exists",
                  .internal = "failed to update recipe"},
                 [&] {
                   bind::Body b(c.req.body);
                   UpdateRecipeRequest in;
                   in.name = optText(b, "name", 120);
                   in.code = optText(b, "code", 40);
                   // Unlike name and code, the lines are required in an update too: a body with
                   // only a new name is refused with "lines is required".
                   in.lines = recipeLines(b);
                   c.res.json(200, svc->UpdateRecipe(*id, in));
                 });
  });
  // The fixed path does not clash with /inventory/recipes/:id, which is registered for GET and PUT
  // only. A POST on :id would overlap with it.
  g.POST("/inventory/recipes/consume", [svc = svc_](http::Context& c) {
    const auto* user = middleware::GetAuthUser(c.req);
    if (!user) return c.res.error(401, "unauthorized");
    answerErrors(c,
                 {.notFound = "recipe not found",
                  .insufficientStock = "insufficient stock for recipe consumption",
                  .internal = "failed to consume recipe"},
                 [&] {
                   bind::Body b(c.req.body);
                   ConsumeRecipeRequest in;
                   in.recipe_id = b.str("recipe_id", true);
                   in.location_id = b.str("location_id", true);
                   in.servings = b.reqNum("servings");
                   // Fractions are allowed, so 0.5 servings pass; 0 is refused as if it were
                   // missing, and a negative number is left to the Service.
                   if (in.servings == 0) throw bind::BindError("servings is required");
                   in.reference_id = b.optStr("reference_id");
                   in.remarks = b.str("remarks");
                   in.logged_by = user->UserID;
                   svc->ConsumeRecipe(in);
                   c.res.json(201, {{"status", "consumed"}});
                 });
  });
}

// The registration callbacks share one Handler through h, which keeps it alive until they have
// run. "inventory.manage" covers two register methods, so recipes come under the same name as
// items, categories and locations. A new register method has no effect until it is called from
// here.
http::ModuleRoutes Routes(std::shared_ptr<Service> svc) {
  auto h = std::make_shared<Handler>(std::move(svc));
  return http::ModuleRoutes{"inventory"}
      .on("inventory.read", [h](const http::RouteGroup& g) { h->RegisterReadRoutes(g); })
      .on("inventory.manage",
          [h](const http::RouteGroup& g) {
            h->RegisterRoutes(g);
            h->RegisterRecipeRoutes(g);
          })
      .on("inventory.locations.read", [h](const http::RouteGroup& g) { h->RegisterLocationReadRoutes(g); })
      .on("inventory.adjust", [h](const http::RouteGroup& g) { h->RegisterAdjustmentRoutes(g); });
}

}  // namespace tovrel::inventory
