/*
 * Binds the cashbook's HTTP requests to service calls and writes the results as JSON. Each route
 * runs its work inside answerErrors, with the messages for the failures it expects, so the lambdas
 * just throw. Body fields are read one after another, so the first bad one ends the request before
 * the service is called. Creating an entry or a transfer needs a signed-in user, whose id is taken
 * from the authentication data and not from the body.
 */
#include "cashbook/handler.h"

#include <nlohmann/json.hpp>

#include "base/random.h"
#include "base/validate.h"
#include "httpbind/bind.h"
#include "middleware/answer.h"
#include "middleware/auth.h"

namespace tovrel::cashbook {

using middleware::answerErrors;

namespace {

constexpr std::string_view kTransferCategoriesMissing = "system transfer categories not found; please contact support";

// The field name serves both to find the value and to name it to the length check, so the two
// can't drift apart.
std::string text(const bind::Body& b, const char* name, size_t max, bool required = false) {
  std::string v = b.str(name, required);
  checkMaxChars(v, max, name);
  return v;
}

// A required amount; 0 counts as missing.
double amount(const bind::Body& b) {
  // Only zero is turned away here; other values go on to the service as read.
  double v = b.reqNum("amount");
  if (v == 0) throw bind::BindError("amount is required");
  return v;
}

// The fallback is 0, which is handed on to the service as the limit or offset.
int queryInt(const http::Context& c, const char* name) { return bind::intOr(c.req.query(name), 0); }

}  // namespace

// Each lambda holds its own shared pointer to the service, so a registered route does not depend
// on this Handler staying alive.
void Handler::RegisterRoutes(const http::RouteGroup& g) {
  // The conflict message is for a code that is already taken. Name and code have a length limit
  // here; type is only required, and its value is passed on to the service.
  g.POST("/cashbook/categories", [svc = svc_](http::Context& c) {
    answerErrors(c,
                 {.conflict = "category with given code already exists", .internal = "failed to create category"},
                 [&] {
                   bind::Body b(c.req.body);
                   std::string name = text(b, "name", 100, true);
                   std::string type = b.str("type", true);
                   std::string code = text(b, "code", 40, true);
                   c.res.json(201, svc->CreateCategory(name, type, code));
                 });
  });
  g.GET("/cashbook/categories", [svc = svc_](http::Context& c) {
    answerErrors(c, {.internal = "failed to list categories"}, [&] {
      auto page = svc->ListCategories(c.req.query("type"), queryInt(c, "limit"), queryInt(c, "offset"));
      // "count" is the number of categories in this answer, "total" the number the service reports
      // beside the page.
      c.res.json(200, {{"categories", page.categories}, {"count", page.categories.size()}, {"total", page.total}});
    });
  });

  g.POST("/cashbook/entries", [svc = svc_](http::Context& c) {
    const auto* user = middleware::GetAuthUser(c.req);
    // This test comes before the body is parsed, so a request without a user gets 401 even when
    // its body is malformed.
    if (!user) return c.res.error(401, "unauthorized");
    answerErrors(c, {.internal = "failed to create entry"}, [&] {
      bind::Body b(c.req.body);
      CreateEntryRequest in;
      in.user = user->UserID;
      in.category_id = b.str("category_id", true);
      // The entry insert casts this value to uuid in SQL. Checking it here makes a malformed id a
      // binding error that names the field instead of a failed statement.
      if (!isUuid(in.category_id)) throw bind::BindError("category_id must be a UUID");
      in.type = b.str("type", true);
      in.account_type = b.str("account_type");
      in.amount = amount(b);
      in.description = text(b, "description", 250, true);
      in.reference = text(b, "reference", 100);
      in.entry_date = b.str("entry_date", true);
      in.notes = b.str("notes");
      c.res.json(201, svc->CreateEntry(in));
    });
  });
  g.GET("/cashbook/entries", [svc = svc_](http::Context& c) {
    answerErrors(c, {.internal = "failed to list entries"}, [&] {
      EntryFilter f;
      f.type = c.req.query("type");
      f.account_type = c.req.query("account_type");
      f.category_id = c.req.query("category_id");
      f.from = c.req.query("from");
      f.to = c.req.query("to");
      f.limit = queryInt(c, "limit");
      f.offset = queryInt(c, "offset");
      auto page = svc->ListEntries(f);
      // As with categories, "count" describes this page and "total" comes from the service.
      c.res.json(200, {{"entries", page.entries}, {"count", page.entries.size()}, {"total", page.total}});
    });
  });
  g.GET("/cashbook/entries/:id", [svc = svc_](http::Context& c) {
    // This route names its own message for a missing entry, apart from the one for internal
    // failures.
    answerErrors(c, {.notFound = "entry not found", .internal = "failed to load entry"},
                 [&] { c.res.json(200, svc->GetEntryByID(c.req.param("id"))); });
  });
  g.GET("/cashbook/summary", [svc = svc_](http::Context& c) {
    answerErrors(c, {.internal = "failed to get summary"},
                 [&] { c.res.json(200, svc->GetSummary(c.req.query("from"), c.req.query("to"))); });
  });

  g.POST("/cashbook/transfer", [svc = svc_](http::Context& c) {
    const auto* user = middleware::GetAuthUser(c.req);
    if (!user) return c.res.error(401, "unauthorized");
    answerErrors(c, {.internal = "failed to create transfer"}, [&] {
      bind::Body b(c.req.body);
      TransferRequest in;
      in.user = user->UserID;
      in.from_account = b.str("from_account", true);
      in.to_account = b.str("to_account", true);
      in.amount = amount(b);
      in.description = text(b, "description", 250, true);
      text(b, "reference", 100);  // checked, not stored: both legs carry the transfer's own reference
      in.transfer_date = b.str("transfer_date", true);
      in.notes = b.str("notes");
      try {
        // The inner try sees the exception before answerErrors does, so that a NotFound from the
        // service can be answered as 500. Other kinds are rethrown and take the usual path.
        c.res.json(201, svc->CreateTransfer(in));
      } catch (const Error& e) {
        // Without its system categories no transfer can be booked: the
        // installation is broken, not the request.
        if (e.kind() != ErrorKind::NotFound) throw;
        // The exception's own text goes to the failure record, while the client gets the fixed
        // sentence.
        middleware::recordFailure(c, 500, kTransferCategoriesMissing, e.what());
        c.res.error(500, std::string(kTransferCategoriesMissing));
      }
    });
  });
}

// The callback shares ownership of the handler, which keeps it alive until the routes have been
// registered, whenever that happens.
http::ModuleRoutes Routes(std::shared_ptr<Service> svc) {
  auto h = std::make_shared<Handler>(std::move(svc));
  return http::ModuleRoutes{"cashbook"}.on("cashbook", [h](const http::RouteGroup& g) { h->RegisterRoutes(g); });
}

}  // namespace tovrel::cashbook
