// The routes that need no sign-in: the identity-card upload page and its upload
// endpoint ("/public/upload/:token"), and the uploaded files under "/uploads".
// Stateless; the page is built into the program.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "http/module_routes.h"
#include "http/router.h"
#include "reservations/guest_service.h"
#include "storage/storage.h"

namespace tovrel::publicupload {

inline constexpr size_t kMaxPhotoRequestBytes = 5 * 1024 * 1024;

// The upload page as built into the program.
std::string_view uploadPage();
// The 410 page for a link that is unknown, used or expired.
extern const std::string_view kExpiredPage;

class Handler : public std::enable_shared_from_this<Handler> {
 public:
  // store: where photos go (null: not configured). uploadsDir: the folder served under "/uploads".
  Handler(std::shared_ptr<reservations::GuestService> guests, std::shared_ptr<const storage::Client> store,
          std::filesystem::path uploadsDir)
      : guests_(std::move(guests)), store_(std::move(store)), uploadsDir_(std::move(uploadsDir)) {}

  // The time that names photo files; tests replace it.
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };

  // GET and POST /public/upload/:token on the root group (the handler must be
  // owned by a shared_ptr: the upload route keeps it alive).
  void RegisterRoutes(const http::RouteGroup& root);
  // GET /uploads/* on the root group.
  void RegisterUploadsRoute(const http::RouteGroup& root);

  void HandleUpload(http::Context& c);

 private:
  std::shared_ptr<reservations::GuestService> guests_;
  std::shared_ptr<const storage::Client> store_;
  std::filesystem::path uploadsDir_;
};

// The module's routes: "public.upload" and "uploads" of the route table.
http::ModuleRoutes Routes(std::shared_ptr<Handler> h);

}  // namespace tovrel::publicupload
