#include "billing/handler.h"

#include <nlohmann/json.hpp>

#include "base/random.h"
#include "httpbind/bind.h"
#include "middleware/auth.h"

namespace tovrel::billing {

namespace {

using nlohmann::json;

// Invalid input answers with its whole text; the other kinds with the route's
// fixed texts, so database details never reach the client.
void fail(http::Context& c, const std::exception& e, const char* notFound, const char* failed,
          const char* conflictText = "resource conflict") {
  auto* err = dynamic_cast<const Error*>(&e);
  ErrorKind kind = err ? err->kind() : ErrorKind::Internal;
  switch (kind) {
    case ErrorKind::InvalidInput: return c.res.error(400, e.what());
    case ErrorKind::NotFound: return c.res.error(404, notFound);
    case ErrorKind::Conflict: return c.res.error(409, conflictText);
    default: return c.res.error(500, failed);
  }
}

// Runs f with the path ID checked; an unreadable ID answers 400.
template <typename F>
void withId(http::Context& c, const char* name, F&& f) {
  std::string id = c.req.param(name);
  if (!isUuid(id)) return c.res.error(400, "invalid input: invalid uuid");
  f(id);
}

// A required number: absent or 0 fails the request check.
double requiredNumber(const bind::Body& b, const char* name) {
  double v = b.reqNum(name);
  if (v == 0) throw bind::BindError(std::string(name) + " is required");
  return v;
}

}  // namespace

void Handler::RegisterReadRoutes(const http::RouteGroup& g) {
  g.GET("/billing/bills", [svc = svc_](http::Context& c) {
    try {
      BillFilter f;
      f.status = c.req.query("status");
      f.source = c.req.query("source");
      f.limit = bind::intOr(c.req.query("limit"), 50);
      f.offset = bind::intOr(c.req.query("offset"), 0);
      auto bills = svc->ListBills(f);
      c.res.json(200, {{"bills", bills}, {"count", bills.size()}});
    } catch (const std::exception& e) {
      c.res.error(500, "failed to list bills");
    }
  });
  g.GET("/billing/bills/by-reservation/:reservationId", [svc = svc_](http::Context& c) {
    withId(c, "reservationId", [&](const std::string& id) {
      try {
        c.res.json(200, svc->GetBillByReservationID(id));
      } catch (const std::exception& e) {
        fail(c, e, "bill not found for reservation", "failed to load bill");
      }
    });
  });
  g.GET("/billing/bills/:id", [svc = svc_](http::Context& c) {
    withId(c, "id", [&](const std::string& id) {
      try {
        c.res.json(200, svc->GetBill(id));
      } catch (const std::exception& e) {
        fail(c, e, "bill not found", "failed to load bill");
      }
    });
  });
  g.GET("/billing/unified", [svc = svc_](http::Context& c) {
    try {
      UnifiedFilter f;
      f.payment_status = c.req.query("payment_status");
      f.customer_type = c.req.query("customer_type");
      f.date_from = c.req.query("date_from");
      f.date_to = c.req.query("date_to");
      f.limit = bind::intOr(c.req.query("limit"), 100);
      f.offset = bind::intOr(c.req.query("offset"), 0);
      UnifiedPage page = svc->ListUnified(f);
      c.res.json(200, {{"items", page.items}, {"total", page.total}, {"count", page.items.size()}});
    } catch (const std::exception& e) {
      c.res.error(500, "failed to list billing items");
    }
  });
}

void Handler::RegisterRoutes(const http::RouteGroup& g) {
  g.POST("/billing/bills", [svc = svc_](http::Context& c) {
    const auto* user = middleware::GetAuthUser(c.req);
    if (!user) return c.res.error(401, "unauthorized");
    try {
      bind::Body b(c.req.body);
      CreateBillInput in;
      in.reservation_id = b.optStr("reservation_id");
      in.guest_id = b.optStr("guest_id");
      if (in.reservation_id && in.reservation_id->empty()) in.reservation_id.reset();
      if (in.guest_id && in.guest_id->empty()) in.guest_id.reset();
      in.guest_name = b.str("guest_name");
      in.guest_mobile = b.str("guest_mobile");
      in.bill_type = b.str("bill_type");
      in.notes = b.str("notes");
      in.created_by = user->UserID;
      c.res.json(201, svc->CreateBill(in));
    } catch (const std::exception& e) {
      fail(c, e, "bill not found", "failed to create bill", "bill already exists");
    }
  });
  g.POST("/billing/bills/:id/items", [svc = svc_](http::Context& c) {
    withId(c, "id", [&](const std::string& id) {
      try {
        bind::Body b(c.req.body);
        std::string type = b.str("item_type", true);
        std::string description = b.str("description", true);
        double price = requiredNumber(b, "unit_price");
        auto ref = b.optStr("reference_id");
        if (ref && ref->empty()) ref.reset();
        c.res.json(201, svc->AddBillItem(id, type, description, ref, b.str("notes"), b.num("quantity").value_or(0),
                                          price));
      } catch (const std::exception& e) {
        fail(c, e, "bill not found", "failed to add bill item");
      }
    });
  });
  g.POST("/billing/bills/:id/payments", [svc = svc_](http::Context& c) {
    const auto* user = middleware::GetAuthUser(c.req);
    if (!user) return c.res.error(401, "unauthorized");
    withId(c, "id", [&](const std::string& id) {
      try {
        bind::Body b(c.req.body);
        double amount = requiredNumber(b, "amount");
        std::string method = b.str("payment_method", true);
        c.res.json(201, svc->AddPayment(id, method, b.str("reference"), b.str("notes"), user->UserID, amount));
      } catch (const std::exception& e) {
        fail(c, e, "bill not found", "failed to add payment");
      }
    });
  });
  g.POST("/billing/bills/:id/finalize", [svc = svc_](http::Context& c) {
    withId(c, "id", [&](const std::string& id) {
      try {
        c.res.json(200, svc->FinalizeBill(id));
      } catch (const std::exception& e) {
        fail(c, e, "bill not found or not open", "failed to finalize bill");
      }
    });
  });
  g.POST("/billing/bills/:id/void", [svc = svc_](http::Context& c) {
    std::string id = c.req.param("id");
    if (!isUuid(id)) return c.res.error(500, "failed to void bill");
    try {
      c.res.json(200, svc->VoidBill(id));
    } catch (const std::exception& e) {
      fail(c, e, "bill not found", "failed to void bill");
    }
  });
}

}  // namespace tovrel::billing
