/*
 * Maps reservation requests to Service calls: a route gathers path, query or JSON body values into
 * an input struct, calls the service inside answerErrors and sends the result as JSON. Routes are
 * grouped under read, manage and approve permissions, and the guest routes are mounted under the
 * first two. Route callbacks hold the service by shared pointer, so it lives as long as they do.
 * Who created or approved a reservation is taken from the authenticated user, not from the request
 * body.
 */
#include "reservations/handler.h"

#include <nlohmann/json.hpp>

#include "base/random.h"
#include "base/strings.h"
#include "httpbind/bind.h"
#include "middleware/answer.h"
#include "middleware/auth.h"

namespace tovrel::reservations {

using middleware::answerErrors;

namespace {

using nlohmann::json;

// Every route of the stay: a room conflict answers with its own detail ("room 101
// is already booked for the selected dates"), the rest with the route's texts.
RouteErrors route(std::string_view failed) {
  return {.notFound = "reservation not found", .conflictDetail = true, .internal = failed};
}

// A malformed ID answers 400 here and f is not run, so the service sees only well-formed UUIDs.
// The string passed to f lives only for that call.
template <typename F>
void withId(http::Context& c, F&& f) {
  std::string id = c.req.param("id");
  if (!isUuid(id)) return c.res.error(400, "invalid input: invalid uuid");
  f(id);
}

// Throws BindError for a wrong shape, so it has to be called inside answerErrors. An empty list is
// not refused here and gives an empty vector.
std::vector<RoomInput> roomsFrom(const json& rooms) {
  if (!rooms.is_array()) throw bind::BindError("rooms must be a list");
  std::vector<RoomInput> out;
  for (const auto& r : rooms) {
    if (!r.is_object()) throw bind::BindError("rooms must be a list of objects");
    // The element is written out and parsed again so that the typed getters of bind::Body can read
    // it.
    bind::Body b(r.dump());
    RoomInput in;
    in.room_id = b.str("room_id");
    in.room_rate = b.num("room_rate");
    // A room given only by its ID counts as one adult and no children; the rate gets no default
    // here.
    in.adults = b.integer("adults").value_or(1);
    in.children = b.integer("children").value_or(0);
    out.push_back(std::move(in));
  }
  return out;
}

}  // namespace

void Handler::RegisterReadRoutes(const http::RouteGroup& g) {
  g.GET("/reservations", [svc = svc_](http::Context& c) {
    answerErrors(c, route("failed to list reservations"), [&] {
      ReservationFilter f;
      f.status = c.req.query("status");
      f.guest_id = c.req.query("guest_id");
      f.search = c.req.query("search");
      f.arrival_from = c.req.query("arrival_from");
      f.arrival_to = c.req.query("arrival_to");
      f.order = c.req.query("order");
      // The fallbacks are 50 and 0; no upper limit is applied at this point.
      f.limit = bind::intOr(c.req.query("limit"), 50);
      f.offset = bind::intOr(c.req.query("offset"), 0);
      ReservationPage page = svc->ListReservations(f);
      // count is the number of reservations in this page, total the service's own figure.
      c.res.json(200, {{"reservations", page.reservations}, {"count", page.reservations.size()}, {"total", page.total}});
    });
  });
  // Registered ahead of /reservations/:id, whose pattern also fits this path; taken as an ID,
  // "checked-in" would fail the UUID check and answer 400.
  g.GET("/reservations/checked-in", [svc = svc_](http::Context& c) {
    answerErrors(c, {.internal = "failed to list checked-in reservations"}, [&] {
      auto rs = svc->ListCheckedIn();
      c.res.json(200, {{"reservations", rs}, {"count", rs.size()}});
    });
  });
  g.GET("/reservations/:id", [svc = svc_](http::Context& c) {
    withId(c, [&](const std::string& id) {
      answerErrors(c, route("failed to load reservation"), [&] {
        c.res.json(200, svc->GetReservation(id));
      });
    });
  });
}

void Handler::RegisterRoutes(const http::RouteGroup& g) {
  g.POST("/reservations", [svc = svc_](http::Context& c) {
    // Checked before the body is read, so a request without a user gets 401 even when its body is
    // invalid.
    const auto* user = middleware::GetAuthUser(c.req);
    if (!user) return c.res.error(401, "unauthorized");
    answerErrors(c, route("failed to create reservation"), [&] {
      bind::Body b(c.req.body);
      CreateReservationInput in;
      in.guest_id = b.str("guest_id", true);
      in.booking_type = b.str("booking_type", true);
      in.check_in = b.str("check_in", true);
      in.check_out = b.str("check_out", true);
      in.notes = b.str("notes");
      if (!b.has("rooms")) throw bind::BindError("rooms is required");
      in.rooms = roomsFrom(b.json()["rooms"]);
      in.created_by = user->UserID;
      c.res.json(201, svc->CreateReservation(in));
    });
  });
  // The body is read with optional getters, so the service can tell members that were not sent
  // from those that were.
  g.PATCH("/reservations/:id", [svc = svc_](http::Context& c) {
    withId(c, [&](const std::string& id) {
      answerErrors(c, route("failed to update reservation"), [&] {
        bind::Body b(c.req.body);
        UpdateReservationInput in;
        in.guest_id = b.optStr("guest_id");
        in.booking_type = b.optStr("booking_type");
        in.check_in = b.optStr("check_in");
        in.check_out = b.optStr("check_out");
        in.notes = b.optStr("notes");
        // An explicit null is treated like an absent member, while [] is passed on as an empty
        // list.
        if (b.has("rooms") && !b.json()["rooms"].is_null()) in.rooms = roomsFrom(b.json()["rooms"]);
        c.res.json(200, svc->UpdateReservation(id, in));
      });
    });
  });
  g.POST("/reservations/walk-in", [svc = svc_](http::Context& c) {
    const auto* user = middleware::GetAuthUser(c.req);
    if (!user) return c.res.error(401, "unauthorized");
    answerErrors(c, route("failed to create walk-in reservation"), [&] {
      bind::Body b(c.req.body);
      WalkInInput in;
      in.guest_name = b.str("guest_name", true);
      in.guest_nic = b.str("guest_nic");
      in.guest_phone = b.str("guest_phone", true);
      in.guest_email = b.str("guest_email");
      in.booking_type = b.str("booking_type", true);
      in.check_in = b.str("check_in", true);
      in.check_out = b.str("check_out", true);
      in.notes = b.str("notes");
      if (!b.has("rooms")) throw bind::BindError("rooms is required");
      in.rooms = roomsFrom(b.json()["rooms"]);
      // Only an object counts as an advance payment; null or a bare number is treated as none. An
      // object without an amount gives 0.
      if (b.has("advance_payment") && b.json()["advance_payment"].is_object()) {
        bind::Body adv(b.json()["advance_payment"].dump());
        in.advance_payment = AdvancePayment{adv.num("amount").value_or(0), adv.str("method")};
      }
      in.created_by = user->UserID;
      c.res.json(201, svc->WalkIn(in));
    });
  });
  // The stay's moves and cancel: a path ID, one service call, the reservation back.
  using Move = Reservation (Service::*)(const std::string&);
  // The three methods share one signature, so another move of the same shape needs only a row
  // here.
  const std::pair<const char*, std::pair<Move, const char*>> moves[] = {
      {"/reservations/:id/check-in", {&Service::CheckIn, "failed to check in"}},
      {"/reservations/:id/check-out", {&Service::CheckOut, "failed to check out"}},
      {"/reservations/:id/cancel", {&Service::CancelReservation, "failed to cancel reservation"}},
  };
  for (const auto& [path, action] : moves) {
    // The table is gone once this function returns, so each callback copies its method pointer and
    // text pointer; the text itself is a string literal and stays valid.
    g.POST(path, [svc = svc_, move = action.first, failed = action.second](http::Context& c) {
      withId(c, [&](const std::string& id) {
        answerErrors(c, route(failed), [&] {
          // shared_ptr has no ->* operator, so the service is dereferenced before the member
          // pointer is applied.
          c.res.json(200, ((*svc).*move)(id));
        });
      });
    });
  }
}

// The user is checked before the ID, so a request lacking both a user and a valid ID gets 401, not
// 400. The user's ID goes to the service with the approval.
void Handler::RegisterApproveRoutes(const http::RouteGroup& g) {
  g.POST("/reservations/:id/approve", [svc = svc_](http::Context& c) {
    const auto* user = middleware::GetAuthUser(c.req);
    if (!user) return c.res.error(401, "unauthorized");
    withId(c, [&](const std::string& id) {
      answerErrors(c, route("failed to approve reservation"), [&] {
        c.res.json(200, svc->ApproveReservation(id, user->UserID));
      });
    });
  });
}

// The callbacks share one Handler and keep it alive until routes are registered; each route then
// holds its own reference to the service. Approval has no guest routes, so only the reservation
// handler is captured there.
http::ModuleRoutes Routes(std::shared_ptr<GuestHandler> guests, std::shared_ptr<Service> reservations) {
  auto h = std::make_shared<Handler>(std::move(reservations));
  return http::ModuleRoutes{"reservations"}
      .on("reservations.read",
          [guests, h](const http::RouteGroup& g) {
            guests->RegisterReadRoutes(g);
            h->RegisterReadRoutes(g);
          })
      .on("reservations.manage",
          [guests, h](const http::RouteGroup& g) {
            guests->RegisterRoutes(g);
            h->RegisterRoutes(g);
          })
      .on("reservations.approve", [h](const http::RouteGroup& g) { h->RegisterApproveRoutes(g); });
}

}  // namespace tovrel::reservations
