// HTTP endpoints of the guest register and of upload links for identity-card
// photos. Every guest it answers with has its photo keys turned into URLs.
// Stateless.
#pragma once

#include <memory>

#include "http/router.h"
#include "reservations/guest_service.h"
#include "storage/storage.h"

namespace tovrel::reservations {

class GuestHandler {
 public:
  // store may be null (no file storage configured): photo keys are then shown as stored.
  GuestHandler(std::shared_ptr<GuestService> svc, std::shared_ptr<const storage::Client> store)
      : svc_(std::move(svc)), store_(std::move(store)) {}
  // GET /guests, /guests/by-phone, /guests/:id, /guests/:id/nic-photo-urls.
  void RegisterReadRoutes(const http::RouteGroup& g);
  // Creating, changing and deleting guests; upload links.
  void RegisterRoutes(const http::RouteGroup& g);

 private:
  std::shared_ptr<GuestService> svc_;
  std::shared_ptr<const storage::Client> store_;
};

}  // namespace tovrel::reservations
