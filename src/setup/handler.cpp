#include "setup/handler.h"

#include <nlohmann/json.hpp>

#include "httpbind/bind.h"

namespace tovrel::setup {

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

http::HandlerFunc LocalOnly(LocalFn local, std::string refusal) {
  return [local = std::move(local), refusal = std::move(refusal)](http::Context& c) {
    if (!local || !local(c.req)) c.abortWithError(403, refusal);
  };
}

void Handler::RegisterRoutes(const http::RouteGroup& g) const {
  auto svc = svc_;
  auto hooks = clientMode_;

  g.GET("/status", [svc, hooks](http::Context& c) {
    try {
      c.res.json(200, {{"setup_complete", svc->SetupComplete()}, {"client_mode_available", hooks != nullptr}});
    } catch (const std::exception& e) {
      c.res.error(500, e.what());
    }
  });

  g.POST("", [svc](http::Context& c) {
    try {
      c.res.json(200, svc->Run(bindRequest(c.req.body)));
    } catch (const Error& e) {
      if (isAlreadyComplete(e)) return c.res.error(409, "setup is already complete");
      if (e.kind() == ErrorKind::InvalidInput) return c.res.error(400, e.what());
      c.res.error(500, e.what());
    } catch (const std::exception& e) {
      c.res.error(500, e.what());
    }
  });

  g.GET("/main-computers", [hooks](http::Context& c) {
    if (!hooks || !hooks->Discover) return c.res.error(404, "not available");
    try {
      c.res.json(200, {{"main_computers", json(hooks->Discover())}});
    } catch (const std::exception& e) {
      c.res.error(500, e.what());
    }
  });

  g.POST("/client-mode", [svc, hooks](http::Context& c) {
    if (!hooks || !hooks->Choose) return c.res.error(404, "not available");
    std::string url;
    try {
      bind::Body b(c.req.body);
      url = normalizeMainComputerURL(requiredText(b.json(), "url", "url"));
    } catch (const bind::BindError& e) {
      return c.res.error(400, e.what());
    }
    try {
      if (svc->SetupComplete()) return c.res.error(409, "this computer already holds a hotel");
    } catch (const std::exception& e) {
      return c.res.error(500, e.what());
    }
    try {
      hooks->Choose(url);
    } catch (const std::exception& e) {
      return c.res.error(400, e.what());
    }
    c.res.json(200, {{"restarting", true}});
  });
}

}  // namespace tovrel::setup
