/*
 * Turns requests for the menu into MenuService calls and the results into JSON. Each route lambda
 * keeps its own pointer to the service, so the routes do not depend on the MenuHandler that
 * registered them. The work runs inside answerErrors, which is given the texts for the failures
 * that route expects. Where there is a body, it is bound and checked before the service is called,
 * and the success answer is written last, so a throw on the way leaves none behind.
 */
#include "pos/menu_handler.h"

#include <nlohmann/json.hpp>

#include "base/json_writer.h"
#include "base/random.h"
#include "base/validate.h"
#include "httpbind/bind.h"
#include "middleware/answer.h"

namespace tovrel::pos {

using middleware::answerErrors;

namespace {

std::string text(const bind::Body& b, const char* name, size_t max, bool required = false) {
  std::string v = b.str(name, required);
  checkMaxChars(v, max, name);
  return v;
}

// A member left out stays nullopt and skips the length check, so an update can tell "not sent"
// from a new value.
std::optional<std::string> optText(const bind::Body& b, const char* name, size_t max) {
  auto v = b.optStr(name);
  if (v) checkMaxChars(*v, max, name);
  return v;
}

// A UUID member, or null.
std::optional<std::string> optUuid(const bind::Body& b, const char* name) {
  auto v = b.optStr(name);
  if (v && !isUuid(*v)) throw bind::BindError(std::string(name) + " must be a uuid");
  return v;
}

// The rows go under key beside their number: two categories give {"categories": [...], "count":
// 2}.
nlohmann::json list(const char* key, const auto& rows) { return {{key, rows}, {"count", rows.size()}}; }

// {"count": n, "menu_items": [...]} written straight to text: the menu is the
// longest list the tills fetch, and often.
void answerMenuItems(http::Context& c, const std::vector<MenuItem>& items) {
  // Room for the whole text and the envelope around it, so that it is written
  // and wrapped without being moved: names and ids, and some 380 bytes of member
  // names, times and numbers per item.
  size_t size = 128;
  // An item with 40 bytes of text in these four members adds 424, so one such item reserves 552
  // with the 128 above. This is only an estimate: escaped characters can make the text longer, and
  // the string then grows as usual.
  for (const auto& m : items) size += 384 + m.name.size() + m.code.size() + m.category.size() + m.description.size();
  std::string text;
  text.reserve(size);
  JsonWriter w(text);
  // "count" comes before "menu_items" because nlohmann::json sorts its keys, and this keeps the
  // member order such an object would have.
  w.beginObject().key("count").value(items.size()).key("menu_items").beginArray();
  for (const auto& m : items) writeJson(w, m);
  w.endArray().endObject();
  c.res.jsonData(200, std::move(text), w.exact());
}

}  // namespace

void MenuHandler::RegisterReadRoutes(const http::RouteGroup& g) {
  g.GET("/pos/menu-items", [svc = svc_](http::Context& c) {
    answerErrors(c, {.internal = "failed to list menu items"}, [&] {
      MenuItemFilter f;
      f.category = c.req.query("category");
      // Only the exact text "true" includes inactive items; "1" or "TRUE" leaves them out.
      f.include_inactive = c.req.query("include_inactive") == "true";
      answerMenuItems(c, svc->ListMenuItems(f));
    });
  });
  g.GET("/pos/menu-categories", [svc = svc_](http::Context& c) {
    answerErrors(c, {.internal = "failed to list categories"},
                 [&] { c.res.json(200, list("categories", svc->ListCategories())); });
  });
}

void MenuHandler::RegisterRoutes(const http::RouteGroup& g) {
  // ---- menu items ----
  g.POST("/pos/menu-items", [svc = svc_](http::Context& c) {
    answerErrors(c,
                 {.conflict = "menu item with given code already exists", .internal = "failed to create menu item"},
                 [&] {
                   bind::Body b(c.req.body);
                   CreateMenuItemRequest in;
                   in.name = text(b, "name", 120, true);
                   in.code = text(b, "code", 40, true);
                   in.category = b.str("category", true);
                   in.price = b.reqNum("price");
                   // Zero is refused with the words for a missing price, so this route cannot
                   // create an item that costs nothing.
                   if (in.price == 0) throw bind::BindError("price is required");
                   in.recipe_id = optUuid(b, "recipe_id");
                   in.inventory_location_id = optUuid(b, "inventory_location_id");
                   in.description = b.str("description");
                   c.res.json(201, svc->CreateMenuItem(in));
                 });
  });
  g.PUT("/pos/menu-items/:id", [svc = svc_](http::Context& c) {
    answerErrors(c,
                 {.notFound = "menu item not found",
                  .conflict = "menu item with given code already exists",
                  .internal = "failed to update menu item"},
                 [&] {
                   bind::Body b(c.req.body);
                   UpdateMenuItemRequest in;
                   in.name = optText(b, "name", 120);
                   in.code = optText(b, "code", 40);
                   in.category = b.optStr("category");
                   in.price = b.num("price");
                   in.recipe_id = optUuid(b, "recipe_id");
                   // A recipe_id that is null or left out means "keep the present one", so taking
                   // the recipe off an item needs this separate flag.
                   in.clear_recipe_id = b.boolean("clear_recipe_id").value_or(false);
                   in.inventory_location_id = optUuid(b, "inventory_location_id");
                   in.description = b.optStr("description");
                   in.is_active = b.boolean("is_active");
                   in.sort_order = b.integer("sort_order");
                   c.res.json(200, svc->UpdateMenuItem(c.req.param("id"), in));
                 });
  });
  g.POST("/pos/menu-items/reorder", [svc = svc_](http::Context& c) {
    answerErrors(c, {.internal = "failed to reorder menu items"}, [&] {
      bind::Body b(c.req.body);
      auto order = b.strings("order", true);
      // The whole list is checked before the service is called, so a single malformed id refuses
      // the request and no item is moved.
      if (order.empty()) throw bind::BindError("order must hold at least one id");
      for (const auto& id : order)
        if (!isUuid(id)) throw bind::BindError("order must hold menu item ids");
      svc->ReorderMenuItems(order);
      c.res.json(200, {{"message", "order updated"}});
    });
  });

  // ---- categories ----
  g.POST("/pos/menu-categories", [svc = svc_](http::Context& c) {
    answerErrors(c, {.conflict = "category already exists", .internal = "failed to create category"}, [&] {
      bind::Body b(c.req.body);
      c.res.json(201, svc->CreateCategory(b.str("name")));
    });
  });
  g.PATCH("/pos/menu-categories/:id", [svc = svc_](http::Context& c) {
    answerErrors(c,
                 {.notFound = "category not found",
                  .conflict = "category name already exists",
                  .internal = "failed to update category"},
                 [&] {
                   bind::Body b(c.req.body);
                   c.res.json(200, svc->UpdateCategory(c.req.param("id"), b.str("name")));
                 });
  });
  g.DELETE("/pos/menu-categories/:id", [svc = svc_](http::Context& c) {
    // No conflict text is given here because the handler below answers that case itself, with the
    // detail a fixed text could not carry.
    answerErrors(c, {.notFound = "category not found", .internal = "failed to delete category"}, [&] {
      try {
        svc->DeleteCategory(c.req.param("id"));
      } catch (const Error& e) {
        // Other kinds are thrown on to answerErrors, which picks their answer. A conflict is
        // answered here and returns from the lambda, so the "category deleted" message is not
        // reached.
        if (e.kind() != ErrorKind::Conflict) throw;
        // The refusal says how many items still carry the category.
        return c.res.error(409, std::string(markerText(e.kind())) + ": " + e.detail());
      }
      c.res.json(200, {{"message", "category deleted"}});
    });
  });
}

}  // namespace tovrel::pos
