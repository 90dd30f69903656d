/*
 * Lets a guest upload identity-card photos through a link, and serves stored files, both without a
 * sign-in. The token in the path is checked when the page opens, again when a photo arrives, and
 * once more when the guest record is updated. A photo goes to storage first and into the guest
 * record second; if the second step fails, the new file is deleted again. Internal failures are
 * recorded with their cause, while the visitor sees a short fixed text.
 */
#include "public/handler.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/strings.h"
#include "middleware/answer.h"
#include "storage/form.h"
#include "storage/image.h"
#include "storage/served_file.h"

extern "C" const char tovrel_upload_page_start[];
extern "C" const char tovrel_upload_page_end[];

namespace tovrel::publicupload {

const std::string_view kExpiredPage =
    "<!DOCTYPE html><html><body style=\"font-family:sans-serif;text-align:center;padding:40px\">"
    "<h2>Link expired or already used</h2><p>Please request a new upload link from the front desk.</p>"
    "</body></html>";

std::string_view uploadPage() {
  // The length is the distance between the two symbols, so the page needs no closing zero byte. If
  // they coincide the view is empty, which the GET route answers with 500.
  return std::string_view(tovrel_upload_page_start, tovrel_upload_page_end - tovrel_upload_page_start);
}

namespace {

// A link that is unknown, spent or expired (as opposed to a failure of ours).
bool linkRefused(const std::exception& e) {
  // The pointer form of dynamic_cast gives null for foreign exceptions instead of throwing, so
  // those count as failures of ours.
  auto* err = dynamic_cast<const Error*>(&e);
  return err && (err->kind() == ErrorKind::NotFound || err->kind() == ErrorKind::InvalidInput);
}

}  // namespace

void Handler::RegisterRoutes(const http::RouteGroup& root) {
  root.GET("/public/upload/:token", [guests = guests_](http::Context& c) {
    try {
      guests->ValidateNICUploadToken(c.req.param("token"));
    } catch (const std::exception& e) {
      // The visitor gets the same 410 either way; only a failure that is not a plain refusal is
      // recorded with its real reason.
      if (!linkRefused(e)) middleware::recordFailure(c, 410, "link expired or already used", e.what());
      return c.res.text(410, std::string(kExpiredPage), "text/html; charset=utf-8");
    }
    std::string_view page = uploadPage();
    if (page.empty()) {
      middleware::recordFailure(c, 500, "internal error", "the upload page is missing from the program");
      return c.res.error(500, "internal error");
    }
    c.res.headers.set("Cache-Control", "no-store");
    c.res.text(200, std::string(page), "text/html; charset=utf-8");
  });
  // The closure holds a shared_ptr to the handler because HandleUpload uses its members.
  // shared_from_this throws std::bad_weak_ptr if no shared_ptr owns the handler yet.
  root.POST("/public/upload/:token", [self = shared_from_this()](http::Context& c) { self->HandleUpload(c); });
}

void Handler::HandleUpload(http::Context& c) {
  const std::string token = c.req.param("token");
  reservations::NICUploadToken link;
  try {
    link = guests_->ValidateNICUploadToken(token);
  } catch (const std::exception& e) {
    if (!linkRefused(e)) middleware::recordFailure(c, 410, "link expired or already used", e.what());
    return c.res.error(410, "link expired or already used");
  }

  auto form = storage::readUploadForm(c.req.headers.get("Content-Type"), c.req.body, kMaxPhotoRequestBytes);
  if (!form) return c.res.error(400, "photo file is required (max 5 MB)");
  // A missing field becomes an empty string and so fails the same check as a wrong value. " front
  // " passes after trimming.
  std::string side = trim(form->value("side").value_or(""));
  if (side != "front" && side != "back") return c.res.error(400, "side must be 'front' or 'back'");
  const storage::FormPart* photo = form->file("photo");
  if (!photo) return c.res.error(400, "photo file is required (max 5 MB)");
  auto ext = storage::acceptedImageExtension(photo->contentType, photo->data);
  if (!ext) return c.res.error(400, "only JPEG and PNG files are allowed");
  if (!store_) {
    middleware::recordFailure(c, 500, "file storage not configured", "no file storage for identity-card photos");
    return c.res.error(500, "file storage not configured");
  }

  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
  // No dot is added before the extension, so ext has to bring its own. Guest 7 with side "front"
  // at 1734400000000 ms gives "nic-photos/7_front_1734400000000" plus ext. The time keeps a
  // repeated upload from overwriting the earlier photo, which the guest record may still name.
  const std::string key = fmt::format("nic-photos/{}_{}_{}{}", link.guest_id, side, ms, *ext);
  try {
    store_->Upload(key, photo->contentType, photo->data);
  } catch (const std::exception& e) {
    middleware::recordFailure(c, 500, "upload failed", e.what());
    return c.res.error(500, "upload failed");
  }
  std::string replaced;
  try {
    replaced = guests_->CompleteNICUpload(token, side, key);
  } catch (const std::exception& e) {
    // Storage keeps no photo that no guest record names.
    try {
      // This has its own try so that a failed delete is only noted, and the answer below still
      // depends on the first error.
      store_->Delete(key);
    } catch (const std::exception& d) {
      c.req.errors.push_back(d.what());
    }
    // The front-photo case is tested before linkRefused, so it keeps its own message whatever its
    // kind is.
    auto* err = dynamic_cast<const Error*>(&e);
    if (err && err->is(reservations::ErrFrontPhotoFirst))
      return c.res.error(400, "please upload the front photo first");
    // The link was spent or ran out while the photo travelled.
    if (linkRefused(e)) return c.res.error(410, "link expired or already used");
    middleware::recordFailure(c, 500, "upload failed", e.what());
    return c.res.error(500, "upload failed");
  }
  // The photo it replaced names nobody any more: it goes now rather than at the purge.
  if (!replaced.empty()) {
    try {
      // The new photo is already on record here, so a failed delete is noted and the visitor still
      // gets the 200.
      store_->Delete(replaced);
    } catch (const std::exception& e) {
      c.req.errors.push_back(e.what());
    }
  }
  if (side == "front")
    c.res.json(200, {{"step", "back"}, {"message", "Front photo saved. Now upload the back of the NIC."}});
  else
    c.res.json(200, {{"step", "done"}, {"message", "Both NIC photos uploaded successfully!"}});
}

void Handler::RegisterUploadsRoute(const http::RouteGroup& root) {
  root.GET("/uploads/*path", [dir = uploadsDir_](http::Context& c) {
    std::string rel = c.req.param("path");
    // The path arrives with its leading slash; "/a/b.jpg" becomes "a/b.jpg", a name relative to
    // dir.
    if (startsWith(rel, "/")) rel.erase(0, 1);
    auto file = storage::readServedFile(dir, rel);
    if (!file) return c.res.text(404, "404 page not found");
    c.res.headers.set("X-Content-Type-Options", "nosniff");
    // "no-cache" lets a browser keep a copy but makes it ask again before using it, unlike the
    // "no-store" on the upload page.
    c.res.headers.set("Cache-Control", "no-cache");
    c.res.text(200, std::move(file->body), file->contentType);
  });
}

http::ModuleRoutes Routes(std::shared_ptr<Handler> h) {
  return http::ModuleRoutes{"public"}
      .on("public.upload", [h](const http::RouteGroup& root) { h->RegisterRoutes(root); })
      .on("uploads", [h](const http::RouteGroup& root) { h->RegisterUploadsRoute(root); });
}

}  // namespace tovrel::publicupload
