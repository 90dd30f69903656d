// Request signing for browser printing: the hotel's certificate for the print
// bridge in the browser, and SHA-512 RSA (PKCS #1 v1.5) signatures of its request
// texts. Optional: the routes exist only when both the key and the certificate
// file are configured and the key loads. Immutable once built; safe for concurrent use.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/module_routes.h"
#include "http/router.h"

struct evp_pkey_st;

namespace tovrel::qz {

class Handler {
 public:
  // Reads the key (the first PEM block: PKCS #8 holding an RSA key, else PKCS #1)
  // and the certificate text. Throws Error: "QZ_PRIVATE_KEY_PATH and QZ_CERT_PATH
  // must be set", "read private key: ...", "parse private key: ...", "read certificate: ...".
  static std::shared_ptr<Handler> New(const std::string& keyPath, const std::string& certPath);
  ~Handler();
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

  // The signature of the request's bytes, in standard Base64 with padding.
  std::string Sign(std::string_view request) const;
  const std::string& certificate() const { return cert_; }

  // GET /qz/cert, POST /qz/sign
  void RegisterRoutes(const http::RouteGroup& g) const;

 private:
  Handler(evp_pkey_st* key, std::string cert) : key_(key), cert_(std::move(cert)) {}
  evp_pkey_st* key_;
  std::string cert_;
};

// The routes on "qz" of the route table, when QZ_PRIVATE_KEY_PATH and QZ_CERT_PATH
// name a usable key and certificate; otherwise nullopt. Either way it logs which.
std::optional<http::ModuleRoutes> RoutesFromSettings();

}  // namespace tovrel::qz
