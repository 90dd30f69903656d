/*
 * Maps the pairing and device routes onto the device service. A device asks to be paired and then
 * polls on the public routes, while administrators list, approve, reject and revoke on the others.
 * Each route checks its input, calls the service inside answerErrors(), which turns exceptions
 * into answers, and writes JSON.
 */
#include "devices/handler.h"

#include <nlohmann/json.hpp>

#include "base/random.h"
#include "base/strings.h"
#include "httpbind/bind.h"
#include "middleware/answer.h"
#include "middleware/auth.h"

namespace tovrel::devices {

using middleware::answerErrors;
using nlohmann::json;

namespace {

// Shared by poll, approve and reject, so an unknown request and an expired one read the same
// everywhere.
constexpr std::string_view kPairingNotFound = "pairing request not found or expired";

// The path's ID, or nullopt after answering 400 "invalid id".
std::optional<std::string> pathId(http::Context& c) {
  std::string id = c.req.param("id");
  if (!isUuid(id)) {
    c.res.error(400, "invalid id");
    return std::nullopt;
  }
  // Lower case gives an ID one spelling, however the caller typed it, before it is compared with
  // stored ones.
  return toLower(id);
}

}  // namespace

void Handler::RegisterPublicRoutes(const http::RouteGroup& g) const {
  // The lambdas hold their own copy of svc_ and don't capture this.
  auto svc = svc_;
  // Pairing keeps its requests in memory, but a claim holds the same mutex while
  // it inserts the device: none of these routes runs on a socket thread.
  g.POST("/devices/pair", [svc](http::Context& c) {
    answerErrors(c, {.internal = "failed to create pairing request"}, [&] {
      bind::Body b(c.req.body);
      auto name = b.optStr("device_name");
      // Catches only a missing or empty name; one made of blanks is left for the service to
      // refuse.
      if (!name || name->empty()) throw bind::BindError("device_name is required");
      try {
        auto r = svc->RequestPairing(*name, b.optStr("platform").value_or(""), c.req.clientIP());
        c.res.json(201, {{"id", r.id}, {"code", r.code}, {"expires_at", rfc3339(r.expires_at)}});
      } catch (const Error& e) {
        // The one error answered here, because it needs 429; the rest go on to answerErrors().
        if (!e.is(ErrTooManyPending)) throw;
        c.res.error(429, ErrTooManyPending.text);
      }
    });
  });
  g.GET("/devices/pair/:id", [svc](http::Context& c) {
    auto id = pathId(c);
    // pathId() has already answered 400, so writing anything more would be a second answer.
    if (!id) return;
    answerErrors(c, {.notFound = kPairingNotFound, .internal = "failed to pair device"},
                 [&] { c.res.json(200, json(svc->Poll(*id))); });
  });
}

void Handler::RegisterAdminRoutes(const http::RouteGroup& g) const {
  auto svc = svc_;
  // The callers' permission isn't checked in these handlers; it rests on the group they are
  // registered under in Routes().
  g.GET("/devices", [svc](http::Context& c) {
    answerErrors(c, {.internal = "failed to list devices"}, [&] { c.res.json(200, {{"devices", svc->List()}}); });
  });
  g.GET("/devices/pairing-requests", [svc](http::Context& c) {
    answerErrors(c, {.internal = "failed to list pairing requests"}, [&] {
      c.res.json(200, {{"requests", svc->Pending()}});
    });
  });
  g.POST("/devices/pairing-requests/:id/approve", [svc](http::Context& c) {
    auto id = pathId(c);
    if (!id) return;
    const auto* user = middleware::GetAuthUser(c.req);
    answerErrors(c, {.notFound = kPairingNotFound, .internal = "failed to approve pairing request"}, [&] {
      // 0 stands for an approver that isn't known.
      svc->Approve(*id, user ? user->UserID : 0);
      c.res.json(200, {{"ok", true}});
    });
  });
  g.POST("/devices/pairing-requests/:id/reject", [svc](http::Context& c) {
    auto id = pathId(c);
    if (!id) return;
    answerErrors(c, {.notFound = kPairingNotFound, .internal = "failed to reject pairing request"}, [&] {
      svc->Reject(*id);
      c.res.json(200, {{"ok", true}});
    });
  });
  g.POST("/devices/:id/revoke", [svc](http::Context& c) {
    auto id = pathId(c);
    if (!id) return;
    answerErrors(c, {.notFound = "device not found", .internal = "failed to revoke device"}, [&] {
      svc->Revoke(*id);
      c.res.json(200, {{"ok", true}});
    });
  });
}

// Each lambda holds the shared pointer, so the handler lives as long as the route table. The name
// given to on() decides who may call the group, so a route registered in the wrong one changes its
// access.
http::ModuleRoutes Routes(std::shared_ptr<const Handler> h) {
  return http::ModuleRoutes{"devices"}
      .on("devices.public", [h](const http::RouteGroup& g) { h->RegisterPublicRoutes(g); })
      .on("settings.manage", [h](const http::RouteGroup& g) { h->RegisterAdminRoutes(g); });
}

}  // namespace tovrel::devices
