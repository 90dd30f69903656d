/*
 * Translates HTTP requests about guests into calls on the guest service and its results into JSON.
 * Reading and changing routes are registered separately, so a caller can put them on different
 * groups. Guests pass through withPhotoURLs before they are sent, and answerErrors turns the
 * service's exceptions into the texts given beside each route. The closures copy the service and
 * store pointers, so they do not depend on the handler object itself.
 */
#include "reservations/guest_handler.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "base/json_body.h"
#include "middleware/answer.h"
#include "middleware/auth.h"

namespace tovrel::reservations {

using middleware::answerErrors;

namespace {

constexpr const char* kGuestNotFound = "guest not found";

// The whole text must be a number: "20" gives 20, while "", "20x", "+5" and a value too large for
// int64_t give 0. "-5" passes as -5, so the range is left to the caller.
int64_t intOrZero(const std::string& s) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size() ? v : 0;
}

}  // namespace

void GuestHandler::RegisterReadRoutes(const http::RouteGroup& g) {
  g.GET("/guests", [svc = svc_, store = store_](http::Context& c) {
    answerErrors(c, {.internal = "failed to list guests"}, [&] {
      // A missing or malformed limit or offset reaches the service as 0 and is not answered with
      // an error.
      auto page = svc->List(c.req.query("search"), intOrZero(c.req.query("limit")), intOrZero(c.req.query("offset")));
      nlohmann::json guests = nlohmann::json::array();
      for (auto& guest : page.guests) guests.push_back(withPhotoURLs(store.get(), guest));
      // count is the length of this page, while total is the figure the service reports.
      c.res.json(200, {{"guests", guests}, {"count", page.guests.size()}, {"total", page.total}});
    });
  });
  // Registered ahead of "/guests/:id", whose pattern also fits this path with "by-phone" as the
  // id.
  g.GET("/guests/by-phone", [svc = svc_, store = store_](http::Context& c) {
    std::string phone = c.req.query("phone");
    if (phone.empty()) return c.res.error(400, "phone query param is required");
    answerErrors(c, {.notFound = kGuestNotFound, .internal = "failed to find guest"},
                 [&] { c.res.json(200, withPhotoURLs(store.get(), svc->FindByPhone(phone))); });
  });
  g.GET("/guests/:id", [svc = svc_, store = store_](http::Context& c) {
    answerErrors(c, {.notFound = kGuestNotFound, .internal = "failed to load guest"},
                 [&] { c.res.json(200, withPhotoURLs(store.get(), svc->Get(c.req.param("id")))); });
  });
  g.GET("/guests/:id/nic-photo-urls", [svc = svc_, store = store_](http::Context& c) {
    answerErrors(c, {.notFound = kGuestNotFound, .internal = "failed to load guest"}, [&] {
      // Loads the whole guest and reuses withPhotoURLs, so these two addresses are made the same
      // way as in the other answers.
      Guest guest = withPhotoURLs(store.get(), svc->Get(c.req.param("id")));
      c.res.json(200, {{"front_url", guest.nic_photo_url}, {"back_url", guest.nic_photo_back_url}});
    });
  });
}

void GuestHandler::RegisterRoutes(const http::RouteGroup& g) {
  g.POST("/guests", [svc = svc_, store = store_](http::Context& c) {
    answerErrors(c, {.conflict = "guest with given phone already exists", .internal = "failed to create guest"}, [&] {
      JsonBody b(c.req.body);
      // The values are matched to the struct by position, so their order must follow the fields of
      // CreateGuestInput. Absent fields become empty strings.
      CreateGuestInput in{b.str("name").value_or(""),    b.str("nic").value_or(""),
                          b.str("phone").value_or(""),   b.str("email").value_or(""),
                          b.str("address").value_or(""), b.str("nationality").value_or(""),
                          b.str("notes").value_or("")};
      c.res.json(201, withPhotoURLs(store.get(), svc->Create(in)));
    });
  });
  g.PATCH("/guests/:id", [svc = svc_, store = store_](http::Context& c) {
    answerErrors(c, {.notFound = kGuestNotFound, .conflict = "guest with given phone already exists",
                     .internal = "failed to update guest"}, [&] {
      JsonBody b(c.req.body);
      // Here the optionals are passed on as they are, so the service can tell a field that was
      // left out from one sent as "". The order again has to match the struct, and "nic" is not
      // among the fields read.
      UpdateGuestInput in{b.str("name"),    b.str("phone"),       b.str("email"),
                          b.str("address"), b.str("nationality"), b.str("notes")};
      c.res.json(200, withPhotoURLs(store.get(), svc->Update(c.req.param("id"), in)));
    });
  });
  g.DELETE("/guests/:id", [svc = svc_](http::Context& c) {
    answerErrors(c, {.notFound = kGuestNotFound, .conflict = "cannot delete a guest with existing reservations",
                     .internal = "failed to delete guest"}, [&] {
      svc->Delete(c.req.param("id"));
      c.res.json(200, {{"deleted", true}});
    });
  });
  g.POST("/guests/:id/nic-upload-token", [svc = svc_](http::Context& c) {
    // Checked before the service is called, so no link is made for a request without a signed-in
    // user.
    if (!middleware::GetAuthUser(c.req)) return c.res.error(401, "unauthorized");
    answerErrors(c, {.notFound = kGuestNotFound, .internal = "failed to create upload token"}, [&] {
      auto link = svc->CreateNICUploadToken(c.req.param("id"));
      c.res.json(201, {{"token", link.token}, {"upload_url", link.upload_url}, {"expires_at", link.expires_at}});
    });
  });
}

}  // namespace tovrel::reservations
