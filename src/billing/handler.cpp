/*
 * Maps billing requests to service calls and their results to JSON. Each route reads the path,
 * query or body, builds the service's input and runs the call inside answerErrors, which is given
 * that route's texts for failures. Routes with an ID in the path check it before the service sees
 * it. The routes that create a bill or record a payment also need a signed-in user, whose ID goes
 * into the record. Routes ties reading and changing to separate permission names.
 */
#include "billing/handler.h"

#include <nlohmann/json.hpp>

#include "base/random.h"
#include "base/strings.h"
#include "httpbind/bind.h"
#include "middleware/answer.h"
#include "middleware/auth.h"

namespace tovrel::billing {

using middleware::answerErrors;

namespace {

using nlohmann::json;

// Runs f with the path ID checked; an unreadable ID answers 400.
template <typename F>
void withId(http::Context& c, const char* name, F&& f) {
  // The ID is copied, so f gets a string that stays valid for the whole call.
  std::string id = c.req.param(name);
  // This answers directly, before f and its answerErrors run, so a malformed ID never reaches the
  // service on routes that use withId.
  if (!isUuid(id)) return c.res.error(400, "invalid input: invalid uuid");
  f(id);
}

// A required number: absent or 0 fails the request check.
double requiredNumber(const bind::Body& b, const char* name) {
  double v = b.reqNum(name);
  // Zero counts as missing, so a price or amount of 0 is refused here. Negative numbers pass on to
  // the service.
  if (v == 0) throw bind::BindError(std::string(name) + " is required");
  return v;
}

}  // namespace

void Handler::RegisterReadRoutes(const http::RouteGroup& g) {
  // The lambda holds its own shared_ptr to the service, so the route does not depend on this
  // Handler staying alive.
  g.GET("/billing/bills", [svc = svc_](http::Context& c) {
    answerErrors(c, {.internal = "failed to list bills"}, [&] {
      BillFilter f;
      f.status = c.req.query("status");
      f.source = c.req.query("source");
      // Only the default is chosen here; the repository's list query caps the limit at 200.
      f.limit = bind::intOr(c.req.query("limit"), 50);
      f.offset = bind::intOr(c.req.query("offset"), 0);
      auto bills = svc->ListBills(f);
      c.res.json(200, {{"bills", bills}, {"count", bills.size()}});
    });
  });
  g.GET("/billing/bills/by-reservation/:reservationId", [svc = svc_](http::Context& c) {
    withId(c, "reservationId", [&](const std::string& id) {
      answerErrors(c, {.notFound = "bill not found for reservation", .internal = "failed to load bill"},
                   [&] { c.res.json(200, svc->GetBillByReservationID(id)); });
    });
  });
  g.GET("/billing/bills/:id", [svc = svc_](http::Context& c) {
    withId(c, "id", [&](const std::string& id) {
      answerErrors(c, {.notFound = "bill not found", .internal = "failed to load bill"},
                   [&] { c.res.json(200, svc->GetBill(id)); });
    });
  });
  g.GET("/billing/unified", [svc = svc_](http::Context& c) {
    answerErrors(c, {.internal = "failed to list billing items"}, [&] {
      UnifiedFilter f;
      f.payment_status = c.req.query("payment_status");
      f.customer_type = c.req.query("customer_type");
      f.date_from = c.req.query("date_from");
      f.date_to = c.req.query("date_to");
      f.limit = bind::intOr(c.req.query("limit"), 100);
      f.offset = bind::intOr(c.req.query("offset"), 0);
      UnifiedPage page = svc->ListUnified(f);
      // total comes from the service's page, while count is just the number of items in this
      // answer.
      c.res.json(200, {{"items", page.items}, {"total", page.total}, {"count", page.items.size()}});
    });
  });
}

void Handler::RegisterRoutes(const http::RouteGroup& g) {
  g.POST("/billing/bills", [svc = svc_](http::Context& c) {
    const auto* user = middleware::GetAuthUser(c.req);
    // Checked before the body is read, so a request without a user gets 401 even when its JSON is
    // malformed.
    if (!user) return c.res.error(401, "unauthorized");
    answerErrors(c, {.conflict = "bill already exists", .internal = "failed to create bill"}, [&] {
      bind::Body b(c.req.body);
      CreateBillInput in;
      in.reservation_id = b.optStr("reservation_id");
      in.guest_id = b.optStr("guest_id");
      // An empty ID means none. Left as "", it would reach the INSERT's uuid cast, which
      // PostgreSQL rejects, whereas an absent one is stored as NULL.
      if (in.reservation_id && in.reservation_id->empty()) in.reservation_id.reset();
      if (in.guest_id && in.guest_id->empty()) in.guest_id.reset();
      in.guest_name = b.str("guest_name");
      in.guest_mobile = b.str("guest_mobile");
      in.bill_type = b.str("bill_type");
      in.notes = b.str("notes");
      in.created_by = user->UserID;
      c.res.json(201, svc->CreateBill(in));
    });
  });
  g.POST("/billing/bills/:id/items", [svc = svc_](http::Context& c) {
    withId(c, "id", [&](const std::string& id) {
      answerErrors(c, {.notFound = "bill not found", .internal = "failed to add bill item"}, [&] {
        bind::Body b(c.req.body);
        std::string type = b.str("item_type", true);
        std::string description = b.str("description", true);
        double price = requiredNumber(b, "unit_price");
        auto ref = b.optStr("reference_id");
        // Same rule as for a new bill: an empty reference is passed on as absent, not as text to
        // be cast to uuid.
        if (ref && ref->empty()) ref.reset();
        // An absent quantity is passed as 0, unlike the price, which requiredNumber insists on.
        c.res.json(201, svc->AddBillItem(id, type, description, ref, b.str("notes"), b.num("quantity").value_or(0),
                                          price));
      });
    });
  });
  g.POST("/billing/bills/:id/payments", [svc = svc_](http::Context& c) {
    const auto* user = middleware::GetAuthUser(c.req);
    // The user check precedes withId, so without a user even a malformed bill ID answers 401, not
    // 400.
    if (!user) return c.res.error(401, "unauthorized");
    withId(c, "id", [&](const std::string& id) {
      answerErrors(c, {.notFound = "bill not found", .internal = "failed to add payment"}, [&] {
        bind::Body b(c.req.body);
        double amount = requiredNumber(b, "amount");
        std::string method = b.str("payment_method", true);
        c.res.json(201, svc->AddPayment(id, method, b.str("reference"), b.str("notes"), user->UserID, amount));
      });
    });
  });
  g.POST("/billing/bills/:id/finalize", [svc = svc_](http::Context& c) {
    withId(c, "id", [&](const std::string& id) {
      answerErrors(c, {.notFound = "bill not found or not open", .internal = "failed to finalize bill"},
                   [&] { c.res.json(200, svc->FinalizeBill(id)); });
    });
  });
  g.POST("/billing/bills/:id/void", [svc = svc_](http::Context& c) {
    // withId is not used here, because it would answer a malformed ID with 400. The check sits
    // inside answerErrors instead, and quote escapes control characters and invalid bytes in the
    // message.
    std::string id = c.req.param("id");
    answerErrors(c, {.notFound = "bill not found", .internal = "failed to void bill"}, [&] {
      // This route answers an unreadable ID like any other failure of its own.
      if (!isUuid(id)) throw Error("void bill: invalid uuid " + quote(id));
      c.res.json(200, svc->VoidBill(id));
    });
  });
}

http::ModuleRoutes Routes(std::shared_ptr<Service> svc) {
  // Both lambdas below share this Handler and keep it alive until they have been run and released.
  auto h = std::make_shared<Handler>(std::move(svc));
  return http::ModuleRoutes{"billing"}
      .on("billing.read", [h](const http::RouteGroup& g) { h->RegisterReadRoutes(g); })
      .on("billing.manage", [h](const http::RouteGroup& g) { h->RegisterRoutes(g); });
}

}  // namespace tovrel::billing
