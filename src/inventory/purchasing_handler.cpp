/*
 * Turns HTTP requests for suppliers, purchase orders and supplier bills into service calls and
 * writes the results back as JSON. A handler parses the body, copies its members into a request
 * struct through the small text and number helpers, and calls the service only once that struct is
 * full, so a BindError on the way leaves the service untouched. Work runs inside answerErrors,
 * which gets the message texts for its route. Handlers that record who acted look up the user
 * first and answer 401 without reading the body. PurchasingRoutes ties the groups of routes to
 * their keys.
 */
#include "inventory/purchasing_handler.h"

#include <nlohmann/json.hpp>

#include "base/validate.h"
#include "httpbind/bind.h"
#include "middleware/answer.h"
#include "middleware/auth.h"

namespace tovrel::inventory {

using middleware::answerErrors;

namespace {

// An optional text member no longer than max characters.
std::optional<std::string> purchasingOptText(const bind::Body& b, const char* name, size_t max) {
  // An optional with no value skips the length check and is passed on as it is, so the service can
  // still tell a member that was not given from one that was.
  auto v = b.optStr(name);
  if (v) checkMaxChars(*v, max, name);
  return v;
}

// Unlike purchasingOptText this gives a plain string, for members where the service needs no
// difference between absent and empty. The required check happens in b.str, before the length is
// looked at.
std::string purchasingText(const bind::Body& b, const char* name, size_t max, bool required = false) {
  std::string v = b.str(name, required);
  checkMaxChars(v, max, name);
  return v;
}

// The 0 is handed over as the fallback for limit and offset alike; what a limit of 0 means is not
// decided here.
int purchasingQueryInt(const http::Context& c, const char* name) { return bind::intOr(c.req.query(name), 0); }

// The members of one line of a "lines" list, named "lines[i].<member>" in errors.
class LineMembers {
 public:
  // The index counts from 0, so an error in the second line reads "lines[1].item_id is required".
  // The object check comes first because find() on a JSON number or string just finds nothing, and
  // a line such as 5 would then be reported as lacking its first required member.
  LineMembers(const nlohmann::json& line, size_t i) : line_(line), at_("lines[" + std::to_string(i) + "].") {
    if (!line.is_object()) throw bind::BindError("lines must be a list of objects");
  }
  // An explicit null counts as absent, so {"unit_cost": null} and {} give the same result. The
  // pointer aims into the parsed body and is good only as long as that body lives.
  const nlohmann::json* member(const char* name) const {
    auto m = line_.find(name);
    return m == line_.end() || m->is_null() ? nullptr : &*m;
  }
  // An optional number that is absent comes back as 0, so callers cannot tell it from a 0 that was
  // sent. Numeric text is not converted: "5" in quotes is refused.
  double number(const char* name, bool required = false) const {
    const auto* m = member(name);
    if (!m) {
      if (required) throw bind::BindError(at_ + name + " is required");
      return 0;
    }
    if (!m->is_number()) throw bind::BindError(at_ + name + " must be a number");
    double v = m->get<double>();
    // A required number of 0 is as good as none.
    if (required && v == 0) throw bind::BindError(at_ + name + " is required");
    return v;
  }
  std::optional<std::string> optText(const char* name, size_t max = 0) const {
    const auto* m = member(name);
    if (!m) return std::nullopt;
    // Checked before get<std::string>(), which would otherwise throw the JSON library's own type
    // error instead of a BindError that names the line.
    if (!m->is_string()) throw bind::BindError(at_ + name + " must be a string");
    std::string v = m->get<std::string>();
    // A max of 0 means no limit, which is also the default.
    if (max) checkMaxChars(v, max, at_ + name);
    return v;
  }
  // Builds on optText, so type and length are checked before presence. A required text of blanks
  // alone is refused, but an accepted text is returned untrimmed: " A1 " keeps its spaces. An
  // optional one that is absent becomes "".
  std::string text(const char* name, size_t max = 0, bool required = false) const {
    auto v = optText(name, max);
    if (required && (!v || trim(*v).empty())) throw bind::BindError(at_ + name + " is required");
    return v.value_or("");
  }

 private:
  // A reference, not a copy: the bind::Body that holds the list must outlive this object, as it
  // does in the loops below.
  const nlohmann::json& line_;
  std::string at_;
};

// The "lines" list of a body: present and holding at least one line.
const nlohmann::json& bodyLines(const bind::Body& b) {
  // The result refers into the body's JSON, so b has to stay alive while the lines are read.
  const auto& j = b.json();
  auto it = j.find("lines");
  if (it == j.end() || it->is_null()) throw bind::BindError("lines is required");
  // Must come before the empty check: empty() is also true for {}, which would then be told it
  // lacks lines rather than that it is no list.
  if (!it->is_array()) throw bind::BindError("lines must be a list of objects");
  if (it->empty()) throw bind::BindError("lines must hold at least one line");
  return *it;
}

// Shared by create and update. Only create insists on a name that is not blank; on update, members
// without a value stay empty optionals and go to the service that way.
SupplierFields supplierFields(const bind::Body& b, bool create) {
  SupplierFields in;
  in.name = purchasingOptText(b, "name", 120);
  if (create && (!in.name || trim(*in.name).empty())) throw bind::BindError("name is required");
  in.contact_name = purchasingOptText(b, "contact_name", 100);
  in.contact_email = purchasingOptText(b, "contact_email", 100);
  in.contact_phone = purchasingOptText(b, "contact_phone", 40);
  in.address = b.optStr("address");
  return in;
}

// The count is the number of rows in this answer, not of the orders that match beyond limit and
// offset.
nlohmann::json ordersList(const std::vector<PurchaseOrder>& rows) {
  return {{"purchase_orders", rows}, {"count", rows.size()}};
}

}  // namespace

void PurchasingHandler::RegisterSupplierReadRoutes(const http::RouteGroup& g) {
  g.GET("/inventory/suppliers", [svc = svc_](http::Context& c) {
    answerErrors(c, {.internal = "failed to list suppliers"}, [&] {
      // Only the exact text "true" includes inactive suppliers; "1" or "TRUE" gives the same list
      // as leaving the parameter out.
      auto rows = svc->ListSuppliers(c.req.query("include_inactive") == "true");
      c.res.json(200, {{"suppliers", rows}, {"count", rows.size()}});
    });
  });
}

void PurchasingHandler::RegisterSupplierRoutes(const http::RouteGroup& g) {
  g.POST("/inventory/suppliers", [svc = svc_](http::Context& c) {
    answerErrors(c, {.conflict = "supplier already exists", .internal = "failed to create supplier"}, [&] {
      bind::Body b(c.req.body);
      c.res.json(201, svc->CreateSupplier(supplierFields(b, true)));
    });
  });
  g.PUT("/inventory/suppliers/:id", [svc = svc_](http::Context& c) {
    answerErrors(c,
                 {.notFound = "supplier not found",
                  .conflict = "supplier already exists",
                  .internal = "failed to update supplier"},
                 [&] {
                   bind::Body b(c.req.body);
                   c.res.json(200, svc->UpdateSupplier(c.req.param("id"), supplierFields(b, false)));
                 });
  });
  g.DELETE("/inventory/suppliers/:id", [svc = svc_](http::Context& c) {
    answerErrors(c, {.notFound = "supplier not found", .internal = "failed to delete supplier"}, [&] {
      svc->DeleteSupplier(c.req.param("id"));
      // Reached only when DeleteSupplier returns without throwing.
      c.res.json(200, {{"status", "deleted"}});
    });
  });
}

void PurchasingHandler::RegisterRoutes(const http::RouteGroup& g) {
  g.POST("/inventory/purchase-orders", [svc = svc_](http::Context& c) {
    const auto* user = middleware::GetAuthUser(c.req);
    // Must precede the work below, which reads user->UserID through this pointer.
    if (!user) return c.res.error(401, "unauthorized");
    answerErrors(c,
                 {.conflict = "purchase order number already exists", .internal = "failed to create purchase order"},
                 [&] {
                   bind::Body b(c.req.body);
                   CreatePurchaseOrderRequest in;
                   in.order_number = purchasingText(b, "order_number", 40);
                   in.supplier_id = b.str("supplier_id", true);
                   in.destination_id = b.str("destination_id", true);
                   in.notes = b.str("notes");
                   const auto& lines = bodyLines(b);
                   // One bad line rejects the whole order: if the third of five throws,
                   // CreatePurchaseOrder is not called and the first two are dropped with the
                   // request.
                   for (size_t i = 0; i < lines.size(); ++i) {
                     LineMembers m(lines[i], i);
                     PurchaseOrderLineInput l;
                     // The 0 sets no length limit; it is spelled out only to reach the required
                     // argument.
                     l.item_id = m.text("item_id", 0, true);
                     l.ordered_qty = m.number("ordered_qty", true);
                     l.unit_cost = m.number("unit_cost");
                     l.batch_no = m.text("batch_no", 80);
                     // Dates stay optional, so an absent one is not turned into "". Their format
                     // is not checked here.
                     l.expiry_date = m.optText("expiry_date");
                     l.manufacture_date = m.optText("manufacture_date");
                     l.pkg_qty = m.number("pkg_qty");
                     l.pkg_size = m.number("pkg_size");
                     l.pkg_unit_cost = m.number("pkg_unit_cost");
                     in.lines.push_back(std::move(l));
                   }
                   // Taken from the signed-in user and not from the body, so a requested_by sent
                   // by the client has no effect.
                   in.requested_by = user->UserID;
                   c.res.json(201, svc->CreatePurchaseOrder(in));
                 });
  });
  g.GET("/inventory/purchase-orders", [svc = svc_](http::Context& c) {
    answerErrors(c, {.internal = "failed to list purchase orders"}, [&] {
      PurchaseOrderFilter f;
      f.status = c.req.query("status");
      f.location_id = c.req.query("location_id");
      f.supplier_id = c.req.query("supplier_id");
      f.search = c.req.query("search");
      f.limit = purchasingQueryInt(c, "limit");
      f.offset = purchasingQueryInt(c, "offset");
      c.res.json(200, ordersList(svc->ListPurchaseOrders(f)));
    });
  });
  g.GET("/inventory/purchase-orders/:id", [svc = svc_](http::Context& c) {
    answerErrors(c, {.notFound = "purchase order not found", .internal = "failed to get purchase order"},
                 [&] { c.res.json(200, svc->GetPurchaseOrder(c.req.param("id"))); });
  });
  g.POST("/inventory/purchase-orders/:id/receive", [svc = svc_](http::Context& c) {
    const auto* user = middleware::GetAuthUser(c.req);
    if (!user) return c.res.error(401, "unauthorized");
    answerErrors(c, {.notFound = "purchase order not found", .internal = "failed to receive purchase order"}, [&] {
      bind::Body b(c.req.body);
      ReceivePurchaseOrderRequest in;
      const auto& lines = bodyLines(b);
      // As on create, the full list is bound before the service sees any of it.
      for (size_t i = 0; i < lines.size(); ++i) {
        LineMembers m(lines[i], i);
        ReceiveLineInput l;
        l.line_id = m.text("line_id", 0, true);
        // Since a required 0 is refused, a line of which nothing arrived has to be left out of the
        // list, not sent with received_qty 0.
        l.received_qty = m.number("received_qty", true);
        l.unit_cost = m.number("unit_cost");
        l.batch_no = m.text("batch_no", 80);
        l.expiry_date = m.optText("expiry_date");
        l.manufacture_date = m.optText("manufacture_date");
        l.received_note = m.text("received_note");
        in.lines.push_back(std::move(l));
      }
      in.payment_type = b.optStr("payment_type");
      in.received_by = user->UserID;
      c.res.json(200, svc->ReceivePurchaseOrder(c.req.param("id"), in));
    });
  });
}

// Registered apart from the other order routes so that approving and rejecting can hang on a key
// of their own. Neither reads a body: the order id and the user's id are the whole input.
void PurchasingHandler::RegisterApproveRoutes(const http::RouteGroup& g) {
  g.POST("/inventory/purchase-orders/:id/approve", [svc = svc_](http::Context& c) {
    const auto* user = middleware::GetAuthUser(c.req);
    if (!user) return c.res.error(401, "unauthorized");
    answerErrors(c, {.notFound = "purchase order not found", .internal = "failed to approve purchase order"},
                 [&] { c.res.json(200, svc->ApprovePurchaseOrder(c.req.param("id"), user->UserID)); });
  });
  g.POST("/inventory/purchase-orders/:id/reject", [svc = svc_](http::Context& c) {
    const auto* user = middleware::GetAuthUser(c.req);
    if (!user) return c.res.error(401, "unauthorized");
    answerErrors(c, {.notFound = "purchase order not found", .internal = "failed to reject purchase order"},
                 [&] { c.res.json(200, svc->RejectPurchaseOrder(c.req.param("id"), user->UserID)); });
  });
}

void APHandler::RegisterRoutes(const http::RouteGroup& g) {
  g.POST("/inventory/supplier-bills", [svc = svc_](http::Context& c) {
    const auto* user = middleware::GetAuthUser(c.req);
    if (!user) return c.res.error(401, "unauthorized");
    answerErrors(c,
                 {.notFound = "supplier not found",
                  .conflict = "supplier bill already exists",
                  .internal = "failed to create supplier bill"},
                 [&] {
                   bind::Body b(c.req.body);
                   CreateSupplierBillRequest in;
                   in.supplier_id = b.str("supplier_id", true);
                   in.purchase_order_id = b.optStr("purchase_order_id");
                   in.supplier_invoice = purchasingText(b, "supplier_invoice", 100);
                   in.bill_date = b.str("bill_date", true);
                   in.due_date = b.optStr("due_date");
                   in.total_amount = b.reqNum("total_amount");
                   // Follows the rule for required line numbers: a total of 0 is answered as if it
                   // had not been given.
                   if (in.total_amount == 0) throw bind::BindError("total_amount is required");
                   in.payment_type = b.str("payment_type", true);
                   in.notes = b.str("notes");
                   in.created_by = user->UserID;
                   c.res.json(201, svc->CreateBill(in));
                 });
  });
  g.GET("/inventory/supplier-bills", [svc = svc_](http::Context& c) {
    answerErrors(c, {.internal = "failed to list supplier bills"}, [&] {
      SupplierBillFilter f;
      f.status = c.req.query("status");
      f.supplier_id = c.req.query("supplier_id");
      f.from = c.req.query("from");
      f.to = c.req.query("to");
      f.limit = purchasingQueryInt(c, "limit");
      f.offset = purchasingQueryInt(c, "offset");
      auto page = svc->ListBills(f);
      // Here count is the size of this page, while total is the figure the service reports next to
      // it; a client paging through bills needs both.
      c.res.json(200, {{"bills", page.bills}, {"count", page.bills.size()}, {"total", page.total}});
    });
  });
  g.GET("/inventory/supplier-bills/:id", [svc = svc_](http::Context& c) {
    answerErrors(c, {.notFound = "supplier bill not found", .internal = "failed to load supplier bill"},
                 [&] { c.res.json(200, svc->GetBill(c.req.param("id"))); });
  });
  g.PATCH("/inventory/supplier-bills/:id", [svc = svc_](http::Context& c) {
    answerErrors(c, {.notFound = "supplier bill not found", .internal = "failed to update supplier bill"}, [&] {
      bind::Body b(c.req.body);
      // Four members can be changed, each of them optional: a body with only notes leaves the
      // other three without a value. Others, such as total_amount, are not read and so have no
      // effect.
      UpdateSupplierBillRequest in;
      in.supplier_invoice = purchasingOptText(b, "supplier_invoice", 100);
      in.payment_type = purchasingOptText(b, "payment_type", 20);
      in.due_date = b.optStr("due_date");
      in.notes = b.optStr("notes");
      svc->UpdateBill(c.req.param("id"), in);
      c.res.json(200, {{"message", "bill updated"}});
    });
  });
  g.POST("/inventory/supplier-bills/:id/pay", [svc = svc_](http::Context& c) {
    const auto* user = middleware::GetAuthUser(c.req);
    if (!user) return c.res.error(401, "unauthorized");
    answerErrors(c, {.notFound = "supplier bill not found", .internal = "failed to record payment"}, [&] {
      bind::Body b(c.req.body);
      PaySupplierBillRequest in;
      in.amount = b.reqNum("amount");
      // A payment of 0 is refused before the service is called, with the same text as a missing
      // member.
      if (in.amount == 0) throw bind::BindError("amount is required");
      in.payment_method = b.str("payment_method", true);
      in.supplier_invoice = purchasingText(b, "supplier_invoice", 100);
      in.reference = purchasingText(b, "reference", 100);
      in.payment_date = b.str("payment_date", true);
      in.notes = b.str("notes");
      // As with created_by on a bill, the payer on record is the signed-in user, whatever the body
      // says.
      in.recorded_by = user->UserID;
      c.res.json(201, svc->PayBill(c.req.param("id"), in));
    });
  });
  g.POST("/inventory/supplier-bills/:id/void", [svc = svc_](http::Context& c) {
    answerErrors(c, {.notFound = "supplier bill not found", .internal = "failed to void bill"}, [&] {
      svc->VoidBill(c.req.param("id"));
      c.res.json(200, {{"message", "bill voided"}});
    });
  });
}

// The callbacks share ownership of the two handlers, which therefore live until registration is
// done, however late it runs. The routes hold their own copy of the service pointer and do not
// need the handlers afterwards.
http::ModuleRoutes PurchasingRoutes(std::shared_ptr<PurchasingService> svc, std::shared_ptr<APService> ap) {
  auto h = std::make_shared<PurchasingHandler>(std::move(svc));
  auto bills = std::make_shared<APHandler>(std::move(ap));
  return http::ModuleRoutes{"purchasing"}
      .on("inventory.read", [h](const http::RouteGroup& g) { h->RegisterSupplierReadRoutes(g); })
      .on("inventory.manage", [h](const http::RouteGroup& g) { h->RegisterSupplierRoutes(g); })
      .on("inventory.purchasing",
          [h, bills](const http::RouteGroup& g) {
            // Orders and bills go on the same key, so whoever is let in to one is let in to the
            // other; only approve and reject are split off.
            h->RegisterRoutes(g);
            bills->RegisterRoutes(g);
          })
      .on("inventory.purchasing.approve", [h](const http::RouteGroup& g) { h->RegisterApproveRoutes(g); });
}

}  // namespace tovrel::inventory
