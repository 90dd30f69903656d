/*
 * Connects the order routes to the order service: it reads the query, path or body, calls the
 * service and answers with JSON. Creating an order does the most work here, as the body is read
 * member by member into a request before the service sees it. The service calls run inside
 * answerErrors, which is given the texts for failures. The route lambdas hold a copy of svc_ and
 * do not refer to the handler object.
 */
#include "pos/order_handler.h"

#include <nlohmann/json.hpp>

#include "base/random.h"
#include "httpbind/bind.h"
#include "middleware/answer.h"
#include "middleware/auth.h"

namespace tovrel::pos {

using middleware::answerErrors;

namespace {

// A UUID member, or null.
std::optional<std::string> orderUuid(const bind::Body& b, const char* name) {
  // An absent member passes as null; a value that is present but malformed is refused by name, as
  // in "reservation_id must be a uuid".
  auto v = b.optStr(name);
  if (v && !isUuid(*v)) throw bind::BindError(std::string(name) + " must be a uuid");
  return v;
}

// Each object of the list member name, read by f; a failure names the element
// ("items[1].menu_item_id is required").
template <typename T, typename F>
std::vector<T> orderList(const bind::Body& b, const char* name, bool required, F&& f) {
  const auto& j = b.json();
  auto it = j.find(name);
  std::vector<T> out;
  // A missing member and an explicit null count the same. An empty list is neither, so it passes
  // even when required is set.
  if (it == j.end() || it->is_null()) {
    if (required) throw bind::BindError(std::string(name) + " is required");
    return out;
  }
  if (!it->is_array()) throw bind::BindError(std::string(name) + " must be a list");
  for (const auto& element : *it) {
    // Each earlier element added exactly one entry, so the size of out is the index of the current
    // one, counted from 0.
    const std::string at = std::string(name) + "[" + std::to_string(out.size()) + "]";
    if (!element.is_object()) throw bind::BindError(at + " must be an object");
    try {
      // The element is turned back into text because the Body for f is built from text. f can then
      // use the same typed readers as the outer body.
      out.push_back(f(bind::Body(element.dump())));
    } catch (const bind::BindError& e) {
      // Puts the position before the member's own message: "items[1]" and "menu_item_id is
      // required" are joined by a dot.
      throw bind::BindError(at + "." + e.what());
    }
  }
  return out;
}

// Only order_type, items and the id inside each list element must be present. Missing amounts
// become 0 and missing flags false, so the service cannot tell them from values sent that way.
CreatePOSOrderRequest orderRequest(const bind::Body& b) {
  CreatePOSOrderRequest in;
  in.order_type = b.str("order_type", true);
  in.reservation_id = orderUuid(b, "reservation_id");
  in.guest_name = b.str("guest_name");
  in.location_id = orderUuid(b, "location_id");
  in.pay_later = b.boolean("pay_later").value_or(false);
  in.payment_method = b.str("payment_method");
  in.discount_total = b.num("discount_total").value_or(0);
  in.charge_total = b.num("charge_total").value_or(0);
  in.tax_amount = b.num("tax_amount").value_or(0);
  in.tender_amount = b.num("tender_amount").value_or(0);
  in.change_amount = b.num("change_amount").value_or(0);
  in.is_complimentary = b.boolean("is_complimentary").value_or(false);
  in.comp_reason = b.str("comp_reason");
  in.comp_override = b.boolean("comp_override").value_or(false);
  in.notes = b.str("notes");
  in.applied_charges = orderList<AppliedChargeInput>(b, "applied_charges", false, [](const bind::Body& e) {
    AppliedChargeInput c;
    c.charge_config_id = e.str("charge_config_id", true);
    if (!isUuid(c.charge_config_id)) throw bind::BindError("charge_config_id must be a uuid");
    c.name = e.str("name");
    c.charge_type = e.str("charge_type");
    c.amount_type = e.str("amount_type");
    c.rate = e.num("rate").value_or(0);
    c.amount = e.num("amount").value_or(0);
    return c;
  });
  in.items = orderList<OrderLineInput>(b, "items", true, [](const bind::Body& e) {
    OrderLineInput l;
    l.menu_item_id = e.str("menu_item_id", true);
    if (!isUuid(l.menu_item_id)) throw bind::BindError("menu_item_id must be a uuid");
    // A line without a quantity is passed on as 0, not refused here.
    l.quantity = e.num("quantity").value_or(0);
    l.is_package = e.boolean("is_package").value_or(false);
    l.notes = e.str("notes");
    return l;
  });
  // Needed besides the required flag, because "items": [] is present and passes orderList.
  if (in.items.empty()) throw bind::BindError("items must hold at least one item");
  return in;
}

}  // namespace

void OrderHandler::RegisterReadRoutes(const http::RouteGroup& g) {
  g.GET("/pos/orders", [svc = svc_](http::Context& c) {
    answerErrors(c, {.internal = "failed to list POS orders"}, [&] {
      OrderFilter f;
      f.status = c.req.query("status");
      f.order_type = c.req.query("order_type");
      // Without these parameters the service is asked for 50 orders from the start.
      f.limit = bind::intOr(c.req.query("limit"), 50);
      f.offset = bind::intOr(c.req.query("offset"), 0);
      auto orders = svc->ListOrders(f);
      // count is the number of orders in this answer, not a total over all pages.
      c.res.json(200, {{"orders", orders}, {"count", orders.size()}});
    });
  });
  g.GET("/pos/orders/:id", [svc = svc_](http::Context& c) {
    answerErrors(c, {.notFound = "POS order not found", .internal = "failed to load POS order"},
                 [&] { c.res.json(200, svc->GetOrder(c.req.param("id"))); });
  });
}

void OrderHandler::RegisterRoutes(const http::RouteGroup& g) {
  g.POST("/pos/orders", [svc = svc_](http::Context& c) {
    const auto* user = middleware::GetAuthUser(c.req);
    // Answered before the body is read, so a caller without a user gets 401 even for a malformed
    // body.
    if (!user) return c.res.error(401, "unauthorized");
    answerErrors(c, {.conflict = "order number conflict", .internal = "failed to create POS order"}, [&] {
      // Parsed inside answerErrors, so a BindError from any member is raised where it can be
      // answered.
      bind::Body b(c.req.body);
      CreatePOSOrderRequest in = orderRequest(b);
      // This can only be checked after parsing, since the body says whether the order is
      // complimentary. It must stay before CreateOrder, so that a refused request creates nothing.
      if (in.is_complimentary && !user->has("pos:comp"))
        return c.res.error(403, "you do not have permission to create complimentary orders");
      // Taken from the signed-in user; orderRequest reads no such member, so the body cannot set
      // it.
      in.created_by = user->UserID;
      c.res.json(201, svc->CreateOrder(std::move(in)));
    });
  });
  g.POST("/pos/orders/:id/complete", [svc = svc_](http::Context& c) {
    // One text covers both an unknown order and one that is no longer open, so the client cannot
    // tell them apart.
    answerErrors(c, {.notFound = "POS order not found or not open", .internal = "failed to complete POS order"},
                 [&] { c.res.json(200, svc->CompleteOrder(c.req.param("id"))); });
  });
  g.POST("/pos/orders/:id/cancel", [svc = svc_](http::Context& c) {
    answerErrors(c, {.notFound = "POS order not found or not open", .internal = "failed to cancel POS order"},
                 [&] { c.res.json(200, svc->CancelOrder(c.req.param("id"))); });
  });
}

}  // namespace tovrel::pos
