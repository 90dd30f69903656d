/*
 * Maps HTTP requests to calls on the settings service and writes the results as JSON. Routes
 * builds one Handler and ties its read routes and its changing routes to two separate entries of
 * the route table. Most routes run inside answerErrors, which is given the route's own message for
 * internal failures. Field rules are left to the service; the logo route also checks the upload
 * itself before calling it.
 */
#include "settings/handler.h"

#include <nlohmann/json.hpp>

#include "base/json_body.h"
#include "middleware/answer.h"
#include "storage/form.h"
#include "storage/image.h"

namespace tovrel::settings {

using middleware::answerErrors;

constexpr const char* kChargeNotFound = "charge config not found";

void Handler::RegisterReadRoutes(const http::RouteGroup& g) {
  // The lambdas copy the shared pointer instead of capturing this, so a registered route keeps the
  // service alive without needing the Handler.
  g.GET("/settings", [svc = svc_](http::Context& c) {
    answerErrors(c, {.internal = "failed to get settings"}, [&] { c.res.json(200, svc->Get()); });
  });
  g.GET("/settings/charges", [svc = svc_](http::Context& c) {
    answerErrors(c, {.internal = "failed to list charge configs"}, [&] {
      auto charges = svc->ListCharges();
      c.res.json(200, {{"charges", charges}, {"count", charges.size()}});
    });
  });
}

void Handler::RegisterRoutes(const http::RouteGroup& g) {
  g.PUT("/settings", [svc = svc_](http::Context& c) {
    answerErrors(c, {.internal = "failed to update settings"}, [&] {
      JsonBody b(c.req.body);
      // Fields are passed on as optionals, and the service leaves a setting unchanged when its
      // optional is empty. The order must match the members of UpdateSettingsInput.
      UpdateSettingsInput in{b.str("business_name"), b.num("tax_rate"),          b.boolean("tax_enabled"),
                             b.boolean("discount_enabled"), b.num("discount_rate"), b.num("discount_min_amount"),
                             b.str("receipt_header_mode")};
      c.res.json(200, svc->Update(in));
    });
  });
  // A body past the limit is refused as the handler would, before it is read.
  const http::BodyLimit logoLimit{kMaxLogoBytes, 400, "logo file is required (max 2 MB)"};
  g.POST("/settings/logo", http::WithBodyLimit(logoLimit, [svc = svc_](http::Context& c) {
    auto form = storage::readUploadForm(c.req.headers.get("Content-Type"), c.req.body, kMaxLogoBytes);
    // Points into form, which therefore has to live until the upload is done.
    const storage::FormPart* logo = form ? form->file("logo") : nullptr;
    if (!logo) return c.res.error(400, "logo file is required (max 2 MB)");
    // UploadLogo makes the same check; here it answers 400 directly, before the service is called.
    if (!storage::acceptedImageExtension(logo->contentType, logo->data))
      return c.res.error(400, "only JPEG and PNG files are allowed");
    answerErrors(c, {.internal = "upload failed"},
                 [&] { c.res.json(200, {{"logo_url", svc->UploadLogo(logo->contentType, logo->data)}}); });
  }));
  g.DELETE("/settings/logo", [svc = svc_](http::Context& c) {
    answerErrors(c, {.internal = "failed to delete logo"}, [&] {
      svc->DeleteLogo();
      c.res.json(200, {{"message", "logo deleted"}});
    });
  });
  g.POST("/settings/charges", [svc = svc_](http::Context& c) {
    answerErrors(c, {.internal = "failed to create charge config"}, [&] {
      JsonBody b(c.req.body);
      // Missing texts become "", which the service refuses by name or kind. A missing amount
      // becomes 0, which passes its check for negative amounts.
      CreateChargeInput in{b.str("name").value_or(""), b.str("charge_type").value_or(""),
                           b.str("amount_type").value_or(""), b.num("amount").value_or(0)};
      c.res.json(201, svc->CreateCharge(in));
    });
  });
  g.PUT("/settings/charges/:id", [svc = svc_](http::Context& c) {
    answerErrors(c, {.notFound = kChargeNotFound, .internal = "failed to update charge config"}, [&] {
      JsonBody b(c.req.body);
      // No defaults here, unlike on creation: an empty optional means "keep the stored value".
      UpdateChargeInput in{b.str("name"), b.str("charge_type"), b.str("amount_type"), b.num("amount"),
                           b.boolean("is_active")};
      c.res.json(200, svc->UpdateCharge(c.req.param("id"), in));
    });
  });
  g.DELETE("/settings/charges/:id", [svc = svc_](http::Context& c) {
    answerErrors(c, {.notFound = kChargeNotFound, .internal = "failed to delete charge config"}, [&] {
      svc->DeleteCharge(c.req.param("id"));
      c.res.json(200, {{"status", "deleted"}});
    });
  });
}

http::ModuleRoutes Routes(std::shared_ptr<Service> svc) {
  // Both callbacks share this handler, so it lives as long as either of them.
  auto h = std::make_shared<Handler>(std::move(svc));
  return http::ModuleRoutes{"settings"}
      .on("settings.read", [h](const http::RouteGroup& g) { h->RegisterReadRoutes(g); })
      .on("settings.manage", [h](const http::RouteGroup& g) { h->RegisterRoutes(g); });
}

}  // namespace tovrel::settings
