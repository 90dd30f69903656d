/*
 * Binds the setup requests to the setup service and the launcher's client-mode hooks. Bodies are
 * checked here for presence and type, the service checks their content, and answerErrors is given
 * the texts for failures.
 */
#include "setup/handler.h"

#include <nlohmann/json.hpp>

#include "httpbind/bind.h"
#include "middleware/answer.h"

namespace tovrel::setup {

using middleware::answerErrors;
using nlohmann::json;

namespace {

// A text member that must be present and not empty; blanks are left for the
// service's checks, whose messages say more.
std::string requiredText(const json& obj, const char* name, const std::string& label) {
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) throw bind::BindError(label + " is required");
  if (!it->is_string()) throw bind::BindError(label + " must be text");
  std::string v = it->get<std::string>();
  if (v.empty()) throw bind::BindError(label + " is required");
  return v;
}

// Members are checked in a fixed order and the first fault is the one reported. The phone is
// optional: missing or null leaves it as Request made it, while another type is refused.
Request bindRequest(const std::string& body) {
  bind::Body b(body);
  Request r;
  r.hotel_name = requiredText(b.json(), "hotel_name", "hotel_name");
  auto admin = b.json().find("admin");
  if (admin == b.json().end() || admin->is_null()) throw bind::BindError("admin is required");
  if (!admin->is_object()) throw bind::BindError("admin must be an object");
  r.admin.name = requiredText(*admin, "name", "admin.name");
  r.admin.email = requiredText(*admin, "email", "admin.email");
  r.admin.password = requiredText(*admin, "password", "admin.password");
  if (auto phone = admin->find("phone"); phone != admin->end() && !phone->is_null()) {
    if (!phone->is_string()) throw bind::BindError("admin.phone must be text");
    r.admin.phone = phone->get<std::string>();
  }
  return r;
}

}  // namespace

// An empty local function refuses everyone, so a forgotten test closes the group instead of
// opening it.
http::HandlerFunc LocalOnly(LocalFn local, std::string refusal) {
  return [local = std::move(local), refusal = std::move(refusal)](http::Context& c) {
    if (!local || !local(c.req)) c.abortWithError(403, refusal);
  };
}

// The routes capture copies of the shared pointers, not this, so they keep working after the
// Handler is gone.
void Handler::RegisterRoutes(const http::RouteGroup& g) const {
  auto svc = svc_;
  auto hooks = clientMode_;

  g.GET("/status", [svc, hooks](http::Context& c) {
    answerErrors(c, {.internal = "failed to check setup status"}, [&] {
      c.res.json(200, {{"setup_complete", svc->SetupComplete()}, {"client_mode_available", hooks != nullptr}});
    });
  });

  g.POST("", [svc](http::Context& c) {
    answerErrors(c, {.conflict = "setup is already complete", .internal = "setup failed"},
                 [&] { c.res.json(200, svc->Run(bindRequest(c.req.body))); });
  });

  g.GET("/main-computers", [hooks](http::Context& c) {
    // A launcher may supply only some of the hooks; each is tested before it is called.
    if (!hooks || !hooks->Discover) return c.res.error(404, "not available");
    answerErrors(c, {.internal = "failed to look for main computers"},
                 [&] { c.res.json(200, {{"main_computers", json(hooks->Discover())}}); });
  });

  g.POST("/client-mode", [svc, hooks](http::Context& c) {
    if (!hooks || !hooks->Choose) return c.res.error(404, "not available");
    answerErrors(c, {.internal = "failed to switch to client mode"}, [&] {
      bind::Body b(c.req.body);
      std::string url = normalizeMainComputerURL(requiredText(b.json(), "url", "url"));
      // Checked before Choose runs, so a computer with a hotel user is not switched. The inner
      // catch then turns a failure of Choose into a 400 with its own text, not the general one.
      if (svc->SetupComplete()) return c.res.error(409, "this computer already holds a hotel");
      try {
        hooks->Choose(url);
      } catch (const std::exception& e) {
        // The launcher's own words for the user ("no Tovrel main computer answers at ...").
        return c.res.error(400, e.what());
      }
      c.res.json(200, {{"restarting", true}});
    });
  });
}

http::ModuleRoutes Routes(std::shared_ptr<const Handler> h) {
  // Capturing h keeps the handler alive until the routes are registered.
  return http::ModuleRoutes{"setup"}.on("setup", [h](const http::RouteGroup& g) { h->RegisterRoutes(g); });
}

}  // namespace tovrel::setup
