/*
 * Exposes stock requisitions, adjustment tickets and replenishment suggestions as HTTP routes over
 * a StockControlService. A write route fills a request struct from the JSON body and the signed-in
 * user, a read route fills its arguments from the query or path, and the service's result goes
 * back as JSON. Sign-in and requisition id checks run first and answer by themselves; binding and
 * the service call then run inside answerErrors, which holds the route's own error texts.
 * StockControlRoutes ties each group of routes to a named key.
 */
#include "inventory/stock_control_handler.h"

#include <nlohmann/json.hpp>

#include "base/random.h"
#include "base/strings.h"
#include "httpbind/bind.h"
#include "middleware/answer.h"
#include "middleware/auth.h"

namespace tovrel::inventory {

using middleware::answerErrors;

namespace {

// The objects of the "lines" member: present, a list, at least one.
const nlohmann::json& documentLines(const bind::Body& b) {
  // The result refers into the JSON held by b, so b must outlive every use of the lines; callers
  // keep both in the same lambda.
  const auto& j = b.json();
  auto it = j.find("lines");
  // Null is treated like a missing member: {"lines": null} gives "lines is required", while
  // {"lines": {}} goes on to fail as not a list and [] as too short.
  if (it == j.end() || it->is_null()) throw bind::BindError("lines is required");
  if (!it->is_array()) throw bind::BindError("lines must be a list");
  if (it->empty()) throw bind::BindError("lines must hold at least one line");
  // Checked for the whole list before a field is read. Without it a line such as 5 would be
  // reported as lacking its first field, since find() on a non-object returns end().
  for (const auto& line : *it)
    if (!line.is_object()) throw bind::BindError("lines must be a list of objects");
  return *it;
}

// A required text member of a line ("lines[0].item_id is required").
std::string lineText(const nlohmann::json& line, size_t at, const char* name) {
  // The index in the message counts from 0, so a blank item_id in the third line reads
  // "lines[2].item_id is required". A value of another type, such as 7, gets the same message.
  auto m = line.find(name);
  // The is_string() test must come before get<std::string>(), which throws nlohmann's own type
  // error on other values.
  if (m == line.end() || !m->is_string() || trim(m->get<std::string>()).empty())
    throw bind::BindError("lines[" + std::to_string(at) + "]." + name + " is required");
  // Trimming only serves the blank test; the text is returned with its outer spaces, so " A1 "
  // stays " A1 ".
  return m->get<std::string>();
}

// A required number member of a line; 0 counts as missing.
double lineNumber(const nlohmann::json& line, size_t at, const char* name) {
  auto m = line.find(name);
  std::string field = "lines[" + std::to_string(at) + "]." + name;
  // Null has to be caught before the type test, or it would be reported as "must be a number". The
  // string "5" does get that message, as it is not converted.
  if (m == line.end() || m->is_null()) throw bind::BindError(field + " is required");
  if (!m->is_number()) throw bind::BindError(field + " must be a number");
  double v = m->get<double>();
  if (v == 0) throw bind::BindError(field + " is required");
  return v;
}

// The requisition id of the path, or a 400 answered.
std::optional<std::string> requisitionPathId(http::Context& c) {
  // On nullopt the 400 is already written, so the caller must return without touching the response
  // again.
  std::string id = c.req.param("id");
  if (isUuid(id)) return id;
  c.res.error(400, "invalid requisition id");
  return std::nullopt;
}

// The nested braces form a JSON object because each inner pair starts with a string. The count is
// that of the rows in this answer: three requisitions give "count": 3, whatever other pages hold.
nlohmann::json listOf(const char* key, const auto& rows) { return {{key, rows}, {"count", rows.size()}}; }

}  // namespace

void StockControlHandler::RegisterRequisitionRoutes(const http::RouteGroup& g) {
  // The route captures its own copy of svc_ rather than this, so it does not need the handler to
  // stay alive after registration. The other routes do the same.
  g.POST("/inventory/requisitions", [svc = svc_](http::Context& c) {
    const auto* user = middleware::GetAuthUser(c.req);
    if (!user) return c.res.error(401, "unauthorized");
    // Binding belongs inside this lambda so that a BindError is raised under answerErrors instead
    // of leaving the route.
    answerErrors(c, {.conflict = "requisition number conflict", .internal = "failed to create requisition"}, [&] {
      bind::Body b(c.req.body);
      CreateRequisitionRequest in;
      in.from_location_id = b.str("from_location_id", true);
      in.to_location_id = b.str("to_location_id", true);
      in.notes = b.str("notes");
      const auto& lines = documentLines(b);
      // The first bad line throws out of the loop, so the service is not called with part of a
      // document.
      for (size_t i = 0; i < lines.size(); ++i)
        in.lines.push_back({lineText(lines[i], i, "item_id"), lineNumber(lines[i], i, "requested_qty")});
      // Taken from the signed-in user, not from the body, so a client cannot name someone else as
      // requester.
      in.requested_by = user->UserID;
      c.res.json(201, svc->CreateRequisition(std::move(in)));
    });
  });
  g.POST("/inventory/requisitions/:id/fulfil", [svc = svc_](http::Context& c) {
    const auto* user = middleware::GetAuthUser(c.req);
    if (!user) return c.res.error(401, "unauthorized");
    // Runs after the sign-in check, so a request failing both gets 401, not 400.
    auto id = requisitionPathId(c);
    if (!id) return;
    answerErrors(c,
                 {.notFound = "requisition not found",
                  .insufficientStock = "insufficient stock in source location",
                  .internal = "failed to fulfil requisition"},
                 [&] {
                   bind::Body b(c.req.body);
                   FulfilRequisitionRequest in;
                   const auto& lines = documentLines(b);
                   for (size_t i = 0; i < lines.size(); ++i)
                     in.lines.push_back({lineText(lines[i], i, "line_id"), lineNumber(lines[i], i, "fulfilled_qty")});
                   in.fulfilled_by = user->UserID;
                   c.res.json(200, svc->FulfilRequisition(*id, std::move(in)));
                 });
  });
}

void StockControlHandler::RegisterRequisitionReadRoutes(const http::RouteGroup& g) {
  g.GET("/inventory/requisitions", [svc = svc_](http::Context& c) {
    answerErrors(c, {.internal = "failed to list requisitions"}, [&] {
      RequisitionFilter f;
      f.status = c.req.query("status");
      f.location_id = c.req.query("location_id");
      // The second argument is the fallback: limit=abc asks for 100 rows, and offset=abc starts at
      // 0.
      f.limit = bind::intOr(c.req.query("limit"), 100);
      f.offset = bind::intOr(c.req.query("offset"), 0);
      c.res.json(200, listOf("requisitions", svc->ListRequisitions(f)));
    });
  });
  g.GET("/inventory/requisitions/:id", [svc = svc_](http::Context& c) {
    auto id = requisitionPathId(c);
    if (!id) return;
    answerErrors(c, {.notFound = "requisition not found", .internal = "failed to get requisition"},
                 [&] { c.res.json(200, svc->GetRequisition(*id)); });
  });
}

void StockControlHandler::RegisterRequisitionApproveRoutes(const http::RouteGroup& g) {
  g.POST("/inventory/requisitions/:id/approve", [svc = svc_](http::Context& c) {
    const auto* user = middleware::GetAuthUser(c.req);
    if (!user) return c.res.error(401, "unauthorized");
    auto id = requisitionPathId(c);
    if (!id) return;
    answerErrors(c, {.notFound = "requisition not found", .internal = "failed to approve requisition"},
                 [&] { c.res.json(200, svc->ApproveRequisition(*id, user->UserID)); });
  });
  g.POST("/inventory/requisitions/:id/reject", [svc = svc_](http::Context& c) {
    auto id = requisitionPathId(c);
    if (!id) return;
    answerErrors(c, {.notFound = "requisition not found", .internal = "failed to reject requisition"},
                 [&] { c.res.json(200, svc->RejectRequisition(*id)); });
  });
}

void StockControlHandler::RegisterTicketRoutes(const http::RouteGroup& g) {
  g.POST("/inventory/adjustment-tickets", [svc = svc_](http::Context& c) {
    const auto* user = middleware::GetAuthUser(c.req);
    if (!user) return c.res.error(401, "unauthorized");
    answerErrors(c, {.internal = "failed to create adjustment ticket"}, [&] {
      bind::Body b(c.req.body);
      CreateAdjustmentTicketRequest in;
      in.item_id = b.str("item_id", true);
      in.location_id = b.optStr("location_id");
      in.quantity_change = b.reqNum("quantity_change");
      // A zero change gets the same message as a missing field, while 3 and -3 both pass.
      if (in.quantity_change == 0) throw bind::BindError("quantity_change is required");
      in.reason = b.str("reason", true);
      in.reason_note = b.str("reason_note");
      in.requested_by = user->UserID;
      c.res.json(201, svc->CreateAdjustmentTicket(std::move(in)));
    });
  });
  g.GET("/inventory/adjustment-tickets", [svc = svc_](http::Context& c) {
    answerErrors(c, {.internal = "failed to list adjustment tickets"}, [&] {
      AdjustmentTicketFilter f;
      f.status = c.req.query("status");
      f.location_id = c.req.query("location_id");
      f.limit = bind::intOr(c.req.query("limit"), 100);
      f.offset = bind::intOr(c.req.query("offset"), 0);
      c.res.json(200, listOf("tickets", svc->ListAdjustmentTickets(f)));
    });
  });
}

void StockControlHandler::RegisterTicketReviewRoutes(const http::RouteGroup& g) {
  g.POST("/inventory/adjustment-tickets/:id/review", [svc = svc_](http::Context& c) {
    const auto* user = middleware::GetAuthUser(c.req);
    if (!user) return c.res.error(401, "unauthorized");
    answerErrors(c,
                 {.notFound = "adjustment ticket not found",
                  .insufficientStock = "insufficient stock",
                  .internal = "failed to review adjustment ticket"},
                 [&] {
                   bind::Body b(c.req.body);
                   ReviewAdjustmentTicketRequest in;
                   // Approval takes an explicit true; a body that leaves approve out is handed on
                   // as false.
                   in.approve = b.boolean("approve").value_or(false);
                   in.approval_comment = b.str("approval_comment");
                   in.reviewer = user->UserID;
                   c.res.json(200, svc->ReviewAdjustmentTicket(c.req.param("id"), std::move(in)));
                 });
  });
}

void StockControlHandler::RegisterReplenishmentRoutes(const http::RouteGroup& g) {
  g.GET("/inventory/replenishment/suggestions", [svc = svc_](http::Context& c) {
    answerErrors(c, {.internal = "failed to list replenishment suggestions"}, [&] {
      // A limit that is not a number counts as 0, the default.
      int limit = bind::intOr(c.req.query("limit"), 0);
      // A limit of 0 goes to the service unchanged, whereas the requisition and ticket lists put
      // in 100 here.
      c.res.json(200, listOf("suggestions", svc->ListReplenishmentSuggestions(c.req.query("location_id"), limit)));
    });
  });
}

// Each callback shares ownership of the handler, which therefore lives until the last callback is
// gone. A new route comes under the key of the Register method it is added to: reject sits with
// approve, and listing tickets shares "inventory.adjust" with creating them, while requisition
// reads have their own key.
http::ModuleRoutes StockControlRoutes(std::shared_ptr<StockControlService> svc) {
  auto h = std::make_shared<StockControlHandler>(std::move(svc));
  return http::ModuleRoutes{"inventory"}
      .on("inventory.requisitions", [h](const http::RouteGroup& g) { h->RegisterRequisitionRoutes(g); })
      .on("inventory.requisitions.read", [h](const http::RouteGroup& g) { h->RegisterRequisitionReadRoutes(g); })
      .on("inventory.requisitions.approve",
          [h](const http::RouteGroup& g) { h->RegisterRequisitionApproveRoutes(g); })
      .on("inventory.adjust", [h](const http::RouteGroup& g) { h->RegisterTicketRoutes(g); })
      .on("inventory.adjust.approve", [h](const http::RouteGroup& g) { h->RegisterTicketReviewRoutes(g); })
      .on("inventory.manage", [h](const http::RouteGroup& g) { h->RegisterReplenishmentRoutes(g); });
}

}  // namespace tovrel::inventory
