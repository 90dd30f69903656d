/*
 * Binds the two network routes to the service: GET answers its status, PUT reads the wanted switch
 * position and answers what SetEnabled returns. Each handler holds its own shared pointer, which
 * keeps the service alive as long as the route.
 */
#include "lan/handler.h"

#include <nlohmann/json.hpp>

#include "httpbind/bind.h"
#include "middleware/answer.h"

namespace tovrel::lan {

namespace {

// {"lan_enabled": bool}: false is a value, a missing member is not.
bool bindLanSwitch(const std::string& body) {
  bind::Body b(body);
  auto it = b.json().find("lan_enabled");
  if (it == b.json().end() || it->is_null()) throw bind::BindError("lan_enabled is required");
  if (!it->is_boolean()) throw bind::BindError("lan_enabled must be true or false");
  return it->get<bool>();
}

}  // namespace

void RegisterRoutes(http::RouteGroup& g, std::shared_ptr<Service> svc) {
  g.GET("/system/network", [svc](http::Context& c) {
    middleware::answerErrors(c, {.internal = "failed to list network addresses"},
                             [&] { c.res.json(200, nlohmann::json(svc->Status())); });
  });
  g.PUT("/system/network", [svc](http::Context& c) {
    bool on = false;
    // A body that cannot be bound is answered with 400 here and returns before SetEnabled, so a
    // bad request changes nothing.
    try {
      on = bindLanSwitch(c.req.body);
    } catch (const std::exception& e) {
      return c.res.error(400, e.what());
    }
    middleware::answerErrors(c, {.internal = "failed to save the network setting"},
                             [&] { c.res.json(200, nlohmann::json(svc->SetEnabled(on))); });
  });
}

}  // namespace tovrel::lan
