/*
 * Registers the printing routes and translates between JSON bodies and Service calls. A request's
 * path id is checked first, then the body is bound and handed to the service, all but the id check
 * inside answerErrors, which is given the messages for that route. The binding helpers report bad
 * input by throwing BindError, so a handler reaches the service only with members that passed
 * their checks. Routes shares one Handler between the two route groups and gives the agent socket
 * the same service.
 */
#include "printing/handler.h"

#include <nlohmann/json.hpp>

#include "base/random.h"
#include "httpbind/bind.h"
#include "middleware/answer.h"
#include "middleware/auth.h"
#include "printing/pdf/pdf.h"
#include "printing/render/types.h"

namespace tovrel::printing {

using middleware::answerErrors;
using nlohmann::json;

namespace {

// Shared by the create and update routes, which both end in SavePrinter.
constexpr RouteErrors kPrinterErrors{.notFound = "printer not found", .internal = "failed to save printer"};

// A path id that is no UUID answers 400 "invalid id" before anything is read.
bool pathIdOk(http::Context& c, std::string& id) {
  // id is filled in even when the check fails. On false the answer has already been written, so
  // the caller must return without touching the response.
  id = c.req.param("id");
  if (isUuid(id)) return true;
  c.res.error(400, "invalid id");
  return false;
}

// An optional UUID member: absent, null or "" is none.
std::optional<std::string> uuidMember(const bind::Body& b, const char* name) {
  const json& j = b.json();
  auto it = j.find(name);
  if (it == j.end() || it->is_null()) return std::nullopt;
  // A value of the wrong type is refused rather than taken as none, so a number sent by mistake
  // does not pass for "no printer".
  if (!it->is_string()) throw bind::BindError(std::string(name) + " must be a UUID");
  std::string v = it->get<std::string>();
  if (v.empty()) return std::nullopt;
  if (!isUuid(v)) throw bind::BindError(std::string(name) + " must be a UUID");
  return v;
}

// null and "" count as missing here, as uuidMember returns none for them; a malformed value gets
// the "must be a UUID" message instead.
std::string requiredUuid(const bind::Body& b, const char* name) {
  auto v = uuidMember(b, name);
  if (!v) throw bind::BindError(std::string(name) + " is required");
  return *v;
}

// Returns a pointer into the body's own JSON, so the body must outlive its use. An explicit null
// counts as absent; whether the value is really an object is left to the parser that receives it.
const json* objectMember(const bind::Body& b, const char* name) {
  auto it = b.json().find(name);
  return it == b.json().end() || it->is_null() ? nullptr : &*it;
}

// Reads the body for both create and update. Members left out get the defaults below, not the
// stored values: an update without "active" hands the service a printer with active set to true.
Printer bindPrinter(const bind::Body& b) {
  Printer p;
  p.name = b.str("name");
  p.kind = b.str("kind");
  p.connection = b.str("connection");
  p.address = b.str("address");
  auto agent = b.json().find("agent_id");
  if (agent != b.json().end() && !agent->is_null()) {
    if (!agent->is_string()) throw bind::BindError("agent_id must be a UUID");
    // An empty string leaves agent_id unset, the same as null or an absent member.
    if (!agent->get<std::string>().empty()) p.agent_id = agent->get<std::string>();
  }
  p.paper_mm = b.integer("paper_mm").value_or(80);
  p.render_mode = b.str("render_mode");
  p.has_cash_drawer = b.boolean("has_cash_drawer").value_or(false);
  // A printer saved without saying is in service, as the column's default says.
  p.active = b.boolean("active").value_or(true);
  return p;
}

// 0 stands for a request without a signed-in user.
uint64_t caller(const http::Context& c) {
  const auto* user = middleware::GetAuthUser(c.req);
  return user ? user->UserID : 0;
}

// POST /print-jobs: renders and queues the documents the body asks for.
void printJobs(Service& svc, http::Context& c) {
  bind::Body b(c.req.body);
  const std::string kind = b.str("kind");
  const uint64_t user = caller(c);
  // The bytes that reach a printer always come from our renderers: nothing in
  // the body is passed through.
  if (kind == "kitchen") {
    // Kitchen jobs are asked for by order and take no printer from the body, so this branch comes
    // before printer_id is required.
    const std::string order = requiredUuid(b, "order_id");
    auto jobs = svc.PrintKitchen(order, b.boolean("reprint").value_or(false), user);
    // "jobs" is null when the service returns no job list.
    c.res.json(201, {{"jobs", jobs ? json(*jobs) : json(nullptr)}});
    return;
  }
  // Checked before printer_id, so a mistyped kind is reported as such and not as a missing
  // printer. It also means the last else below can only be "drawer"; a new kind must be added here
  // as well as in the chain.
  if (kind != "receipt" && kind != "invoice" && kind != "test" && kind != "drawer")
    throw bind::BindError("unknown kind");
  const std::string printer = requiredUuid(b, "printer_id");
  PrintJob job;
  if (kind == "receipt") {
    const json* r = objectMember(b, "receipt");
    if (!r) throw bind::BindError("receipt is required");
    // The receipt is parsed while the arguments are evaluated, so one that fails to parse throws
    // before the service is called and no job is made.
    job = svc.PrintReceipt(printer, render::parseReceipt(*r), b.boolean("open_drawer").value_or(false), user);
  } else if (kind == "invoice") {
    const json* inv = objectMember(b, "invoice");
    if (!inv) throw bind::BindError("invoice is required");
    job = svc.PrintInvoice(printer, pdf::parseInvoice(*inv), user);
  } else if (kind == "test") {
    job = svc.PrintTest(printer, user);
  } else {
    job = svc.OpenDrawer(printer, user);
  }
  // The single job is wrapped in an array so that clients read "jobs" the same way as for kitchen
  // printing.
  c.res.json(201, {{"jobs", json::array({job})}});
}

}  // namespace

void Handler::RegisterRoutes(const http::RouteGroup& g) {
  // The lambdas capture a copy of the shared pointer, not this, so the registered routes keep the
  // service alive on their own.
  g.GET("/printers", [svc = svc_](http::Context& c) {
    answerErrors(c, {.internal = "failed to list printers"},
                 [&] { c.res.json(200, {{"printers", svc->ListPrinters()}}); });
  });

  g.POST("/print-jobs", [svc = svc_](http::Context& c) {
    answerErrors(c, {.internal = "failed to print"}, [&] {
      // Other routes can only miss one kind of thing and give answerErrors a fixed notFound text.
      // Here it may be either of two, so NotFound is answered on the spot with the service's
      // detail, and other errors are thrown on to answerErrors.
      try {
        printJobs(*svc, c);
      } catch (const Error& e) {
        // What was missing, the order or a printer, is named by the service.
        if (e.kind() != ErrorKind::NotFound) throw;
        c.res.error(404, e.detail() + " not found");
      }
    });
  });

  g.GET("/print-jobs/:id", [svc = svc_](http::Context& c) {
    std::string id;
    // Outside answerErrors because pathIdOk writes its own answer.
    if (!pathIdOk(c, id)) return;
    answerErrors(c, {.notFound = "print job not found", .internal = "failed to load print job"},
                 [&] { c.res.json(200, svc->GetJob(id)); });
  });

  g.POST("/print-jobs/:id/retry", [svc = svc_](http::Context& c) {
    std::string id;
    if (!pathIdOk(c, id)) return;
    answerErrors(c, {.notFound = "print job not found", .internal = "failed to retry print job"},
                 [&] { c.res.json(200, svc->Retry(id)); });
  });
}

void Handler::RegisterAdminRoutes(const http::RouteGroup& g) {
  g.POST("/printers", [svc = svc_](http::Context& c) {
    answerErrors(c, kPrinterErrors, [&] {
      bind::Body b(c.req.body);
      // The printer goes to the service without an id being set here. The flag is true for this
      // route and false for the update below.
      c.res.json(200, svc->SavePrinter(bindPrinter(b), true));
    });
  });
  g.PUT("/printers/:id", [svc = svc_](http::Context& c) {
    std::string id;
    if (!pathIdOk(c, id)) return;
    answerErrors(c, kPrinterErrors, [&] {
      bind::Body b(c.req.body);
      Printer p = bindPrinter(b);
      // The path alone decides which printer is saved: bindPrinter reads no id, so one in the body
      // has no effect.
      p.id = id;
      c.res.json(200, svc->SavePrinter(std::move(p), false));
    });
  });
  g.DELETE("/printers/:id", [svc = svc_](http::Context& c) {
    std::string id;
    if (!pathIdOk(c, id)) return;
    answerErrors(c, {.notFound = "printer not found", .internal = "failed to delete printer"}, [&] {
      svc->DeletePrinter(id);
      c.res.json(200, {{"ok", true}});
    });
  });
  g.GET("/printers/discovered", [svc = svc_](http::Context& c) {
    answerErrors(c, {.internal = "failed to list discovered printers"},
                 [&] { c.res.json(200, {{"agents", svc->Discovered()}}); });
  });

  g.GET("/print-routes", [svc = svc_](http::Context& c) {
    answerErrors(c, {.internal = "failed to list print routes"},
                 [&] { c.res.json(200, {{"routes", svc->ListRoutes()}}); });
  });
  g.PUT("/print-routes", [svc = svc_](http::Context& c) {
    answerErrors(c, {.notFound = "printer not found", .internal = "failed to save print route"}, [&] {
      bind::Body b(c.req.body);
      std::string category = b.str("category");
      // An absent, null or empty printer_id is passed on as no printer instead of being refused,
      // which is why this uses uuidMember and not requiredUuid.
      svc->SetRoute(category, uuidMember(b, "printer_id"));
      c.res.json(200, {{"ok", true}});
    });
  });

  g.GET("/print-jobs", [svc = svc_](http::Context& c) {
    answerErrors(c, {.internal = "failed to list print jobs"},
                 [&] { c.res.json(200, {{"jobs", svc->RecentJobs()}}); });
  });
}

// The lambdas hold the handler, the service and the socket options by value, so they stay valid
// after this function returns and whenever the routes are registered.
http::ModuleRoutes Routes(std::shared_ptr<Service> svc, AgentSocketOptions agentSocket) {
  auto h = std::make_shared<Handler>(svc);
  return http::ModuleRoutes{"printing"}
      .on("agents.socket", [svc, agentSocket](const http::RouteGroup& g) { RegisterAgentSocket(g, svc, agentSocket); })
      .on("printing", [h](const http::RouteGroup& g) { h->RegisterRoutes(g); })
      .on("settings.manage", [h](const http::RouteGroup& g) { h->RegisterAdminRoutes(g); });
}

}  // namespace tovrel::printing
