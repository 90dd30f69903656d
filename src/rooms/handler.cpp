/*
 * Turns requests into calls of the rooms service and its results into JSON. Each route reads its
 * query or body, calls one service method and writes the answer inside answerErrors, which holds
 * that route's texts for failures; input errors thrown on the way end there too. Creating routes
 * replace missing fields with defaults, while updating routes pass them on as absent. The routes
 * are registered in four groups, so that the route table can treat reading, managing, the calendar
 * and housekeeping separately.
 */
#include "rooms/handler.h"

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/json_body.h"
#include "base/strings.h"
#include "middleware/answer.h"
#include "middleware/auth.h"

namespace tovrel::rooms {

using middleware::answerErrors;

namespace {

using nlohmann::json;

// Each entry is written back to text and parsed again, so that the typed readers of JsonBody work
// on it as on a whole body. Missing fields get defaults: an entry with only booking_type and
// price_1 comes out disabled, with its other prices 0.
std::vector<RateInput> ratesFrom(const json& arr) {
  std::vector<RateInput> out;
  for (auto& item : arr) {
    JsonBody r(item.dump());
    RateInput x;
    x.booking_type = r.str("booking_type").value_or("");
    x.enabled = r.boolean("enabled").value_or(false);
    x.price_1 = r.num("price_1").value_or(0);
    x.price_2 = r.num("price_2").value_or(0);
    x.price_3 = r.num("price_3").value_or(0);
    x.price_4_plus = r.num("price_4_plus").value_or(0);
    out.push_back(std::move(x));
  }
  return out;
}

// These texts are shared by several routes, so a change here shows in each of them.
constexpr const char* kTypeNotFound = "room type not found";
constexpr const char* kTypeConflict = "room type with given code already exists";
constexpr const char* kRoomNotFound = "room not found";
constexpr const char* kRoomConflict = "room with given room_number already exists";

// The guests' identity-card photo keys go only to those who handle
// reservations; the board and calendar also serve the restaurant and room staff.
bool maySeePhotoKeys(const http::Context& c) {
  // Any one of the three permissions is enough, and a request without a user gets none of the
  // keys. The result is passed to the service, which fills in or leaves out the keys.
  const auto* user = middleware::GetAuthUser(c.req);
  return user && (user->has("reservations:view") || user->has("reservations:manage") ||
                  user->has("reservations:approve"));
}

// Both views share this envelope and differ only in the function that writes a room.
json roomsAnswer(const std::vector<BoardRoom>& rooms, json (*view)(const BoardRoom&)) {
  json list = json::array();
  for (auto& r : rooms) list.push_back(view(r));
  // The count is taken from rooms and not from list, which is being moved from in the same
  // expression.
  return {{"rooms", std::move(list)}, {"count", rooms.size()}};
}

}  // namespace

void Handler::RegisterReadRoutes(const http::RouteGroup& g) {
  // The lambda holds its own copy of the service pointer, so the route does not depend on this
  // Handler staying alive. The other routes do the same.
  g.GET("/rooms/status-board", [svc = svc_](http::Context& c) {
    answerErrors(c, {.internal = "failed to load room status board"}, [&] {
      // The date goes on as raw text; without one the board isn't tied to a day, and a malformed
      // one is refused by the service.
      c.res.json(200, roomsAnswer(svc->StatusBoard(c.req.query("date"), maySeePhotoKeys(c)), boardJson));
    });
  });
  g.GET("/rooms/types", [svc = svc_](http::Context& c) {
    answerErrors(c, {.internal = "failed to list room types"}, [&] {
      // Only the exact text "true" includes inactive types; "1" or "TRUE" count as no.
      auto types = svc->ListRoomTypes(c.req.query("include_inactive") == "true");
      c.res.json(200, {{"room_types", types}, {"count", types.size()}});
    });
  });
  g.GET("/rooms", [svc = svc_](http::Context& c) {
    answerErrors(c, {.internal = "failed to list rooms"}, [&] {
      // Filled by position, so the values must keep the order of the fields in ListRoomsQuery.
      // Limit, offset and floor are passed on as text.
      ListRoomsQuery q{c.req.query("include_inactive") == "true", c.req.query("limit"), c.req.query("offset"),
                       c.req.query("room_type_id"), c.req.query("floor"), c.req.query("status")};
      auto rooms = svc->ListRooms(q);
      c.res.json(200, {{"rooms", rooms}, {"count", rooms.size()}});
    });
  });
  g.GET("/rooms/:id", [svc = svc_](http::Context& c) {
    answerErrors(c, {.notFound = kRoomNotFound, .internal = "failed to load room"},
                 [&] { c.res.json(200, svc->GetRoom(c.req.param("id"))); });
  });
}

void Handler::RegisterRoutes(const http::RouteGroup& g) {
  g.POST("/rooms/types", [svc = svc_](http::Context& c) {
    answerErrors(c, {.conflict = kTypeConflict, .internal = "failed to create room type"}, [&] {
      JsonBody b(c.req.body);
      // Missing fields become blank, 0 or false, so the service can't tell a field that was left
      // out from one sent with that value.
      CreateRoomTypeInput in;
      in.name = b.str("name").value_or("");
      in.code = b.str("code").value_or("");
      in.description = b.str("description").value_or("");
      in.base_rate = b.num("base_rate").value_or(0);
      in.advanced_rates_enabled = b.boolean("advanced_rates_enabled").value_or(false);
      // Without a list, in.rates keeps its initial value.
      if (auto r = b.array("rates")) in.rates = ratesFrom(*r);
      c.res.json(201, svc->CreateRoomType(in));
    });
  });
  g.PATCH("/rooms/types/:id", [svc = svc_](http::Context& c) {
    answerErrors(c, {.notFound = kTypeNotFound, .conflict = kTypeConflict,
                     .internal = "failed to update room type"}, [&] {
      JsonBody b(c.req.body);
      // The optionals are handed on as they are, so a field left out differs from one sent: a
      // base_rate of 0 asks for 0, no base_rate asks for nothing.
      UpdateRoomTypeInput in;
      in.name = b.str("name");
      in.code = b.str("code");
      in.description = b.str("description");
      in.base_rate = b.num("base_rate");
      in.is_active = b.boolean("is_active");
      in.advanced_rates_enabled = b.boolean("advanced_rates_enabled");
      // An empty list is still a list and sets in.rates to an empty one; only a missing list
      // leaves it as it was.
      if (auto r = b.array("rates")) in.rates = ratesFrom(*r);
      c.res.json(200, svc->UpdateRoomType(c.req.param("id"), in));
    });
  });
  g.DELETE("/rooms/types/:id", [svc = svc_](http::Context& c) {
    // A conflict here means that the type is in use, not that its code is taken, hence the
    // separate text.
    answerErrors(c, {.notFound = kTypeNotFound, .conflict = "room type is in use",
                     .internal = "failed to delete room type"}, [&] {
      svc->DeleteRoomType(c.req.param("id"));
      c.res.noContent(204);
    });
  });
  g.POST("/rooms", [svc = svc_](http::Context& c) {
    answerErrors(c, {.conflict = kRoomConflict, .internal = "failed to create room"}, [&] {
      JsonBody b(c.req.body);
      CreateRoomInput in;
      in.room_number = b.str("room_number").value_or("");
      in.room_type_id = b.str("room_type_id").value_or("");
      in.floor = b.integer("floor").value_or(0);
      in.status = b.str("status").value_or("");
      in.notes = b.str("notes").value_or("");
      c.res.json(201, svc->CreateRoom(in));
    });
  });
  g.PATCH("/rooms/:id", [svc = svc_](http::Context& c) {
    answerErrors(c, {.notFound = kRoomNotFound, .conflict = kRoomConflict, .internal = "failed to update room"}, [&] {
      JsonBody b(c.req.body);
      // By position again: number, type, notes. A status in this body is not read; it has its own
      // route below.
      UpdateRoomInput in{b.str("room_number"), b.str("room_type_id"), b.str("notes")};
      c.res.json(200, svc->UpdateRoom(c.req.param("id"), in));
    });
  });
  g.PATCH("/rooms/:id/status", [svc = svc_](http::Context& c) {
    answerErrors(c, {.notFound = kRoomNotFound, .internal = "failed to update room status"}, [&] {
      JsonBody b(c.req.body);
      auto status = b.str("status");
      // Thrown inside answerErrors, so a missing status is answered like the service's own input
      // errors and the service is not called.
      if (!status || status->empty()) throw invalidInput("status is required");
      c.res.json(200, svc->UpdateRoomStatus(c.req.param("id"), {*status, b.str("notes"), b.str("cleaned_at")}));
    });
  });
  g.DELETE("/rooms/:id", [svc = svc_](http::Context& c) {
    answerErrors(c, {.notFound = kRoomNotFound, .internal = "failed to delete room"}, [&] {
      svc->DeleteRoom(c.req.param("id"));
      c.res.noContent(204);
    });
  });
}

void Handler::RegisterCalendarRoutes(const http::RouteGroup& g) {
  g.GET("/rooms/calendar", [svc = svc_](http::Context& c) {
    answerErrors(c, {.internal = "failed to load room calendar"}, [&] {
      // Both dates go on as raw text; the service requires them and checks their format, order and
      // span.
      auto rooms = svc->Calendar(c.req.query("start_date"), c.req.query("end_date"), maySeePhotoKeys(c));
      c.res.json(200, roomsAnswer(rooms, calendarJson));
    });
  });
}

void Handler::RegisterHousekeepingRoutes(const http::RouteGroup& g) {
  g.POST("/housekeeping/tasks", [svc = svc_](http::Context& c) {
    // Checked before the body is read, because the task needs the user's id and the pointer is
    // used further down.
    const auto* user = middleware::GetAuthUser(c.req);
    if (!user) return c.res.error(401, "unauthorized");
    answerErrors(c, {.internal = "failed to create housekeeping task"}, [&] {
      JsonBody b(c.req.body);
      CreateTaskInput in;
      in.room_id = b.str("room_id").value_or("");
      in.title = b.str("title").value_or("");
      in.notes = b.str("notes").value_or("");
      in.priority = b.str("priority").value_or("");
      // Both stay optional: a task may have no assignee and no due time, which are stored as NULL.
      in.assigned_to = b.integer("assigned_to");
      in.due_at = b.str("due_at");
      // The requester is the signed-in user; nothing in the body can name another.
      in.requested_by = static_cast<int64_t>(user->UserID);
      c.res.json(201, svc->CreateTask(in));
    });
  });
  g.GET("/housekeeping/tasks", [svc = svc_](http::Context& c) {
    answerErrors(c, {.internal = "failed to list housekeeping tasks"}, [&] {
      // Room, status, limit and offset, in the order of the query's fields.
      auto tasks = svc->ListTasks(
          {c.req.query("room_id"), c.req.query("status"), c.req.query("limit"), c.req.query("offset")});
      c.res.json(200, {{"tasks", tasks}, {"count", tasks.size()}});
    });
  });
  g.PATCH("/housekeeping/tasks/:id/status", [svc = svc_](http::Context& c) {
    answerErrors(c, {.notFound = "housekeeping task not found", .internal = "failed to update housekeeping task status"},
                 [&] {
                   JsonBody b(c.req.body);
                   auto status = b.str("status");
                   // Spaces alone count as missing too.
                   if (!status || trim(*status).empty()) throw invalidInput("status is required");
                   // Notes left out of the body clear the stored ones: a body with only a status
                   // of OPEN reopens the task and empties its notes.
                   c.res.json(200, svc->UpdateTaskStatus(c.req.param("id"), *status, b.str("notes")));
                 });
  });
}

http::ModuleRoutes Routes(std::shared_ptr<Service> svc) {
  // Each lambda below shares ownership of the handler, which has to outlive this function because
  // the groups are registered later.
  auto h = std::make_shared<Handler>(std::move(svc));
  return http::ModuleRoutes{"rooms"}
      .on("rooms.read", [h](const http::RouteGroup& g) { h->RegisterReadRoutes(g); })
      .on("rooms.manage", [h](const http::RouteGroup& g) { h->RegisterRoutes(g); })
      .on("rooms.calendar", [h](const http::RouteGroup& g) { h->RegisterCalendarRoutes(g); })
      .on("housekeeping", [h](const http::RouteGroup& g) { h->RegisterHousekeepingRoutes(g); });
}

}  // namespace tovrel::rooms
