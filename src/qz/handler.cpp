/*
 * Loads an RSA key and a certificate once at start and offers them as two routes: one hands out
 * the certificate, the other signs a text. RoutesFromSettings builds the handler through New,
 * which reads the key file, unpacks its PEM block, parses the key and then reads the certificate.
 * An exception on the way leaves the routes out and puts the reason in the log. The handler owns
 * the OpenSSL key and frees it in its destructor.
 */
#include "qz/handler.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/log.h"
#include "config/settings.h"
#include "httpbind/bind.h"
#include "middleware/answer.h"

namespace tovrel::qz {

namespace {

std::string readWhole(const std::string& path, const char* what) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw Error(std::string(what) + ": open " + path + ": no such file or not readable");
  std::ostringstream ss;
  ss << f.rdbuf();
  // Only a read error counts here. An empty key file comes back as an empty string and is turned
  // down by firstPemBlock.
  if (f.bad()) throw Error(std::string(what) + ": read " + path + " failed");
  return ss.str();
}

// The DER bytes of the first PEM block of text.
std::string firstPemBlock(const std::string& text) {
  const size_t begin = text.find("-----BEGIN ");
  if (begin == std::string::npos) throw Error("no PEM block found in private key");
  // 11 is the length of "-----BEGIN ", so this finds the dashes that close the BEGIN line. The
  // body starts 5 characters later, after those dashes.
  const size_t bodyStart = text.find("-----", begin + 11);
  const size_t end = text.find("-----END ", bodyStart == std::string::npos ? begin : bodyStart + 5);
  if (bodyStart == std::string::npos || end == std::string::npos) throw Error("no PEM block found in private key");
  std::string b64;
  for (size_t i = bodyStart + 5; i < end; ++i)
    if (!std::isspace(static_cast<unsigned char>(text[i]))) b64.push_back(text[i]);
  // EVP_DecodeBlock takes groups of four characters, hence the whitespace removal above and this
  // check. It also makes b64 at least 4 long, so the padding loop cannot run off its front.
  if (b64.empty() || b64.size() % 4 != 0) throw Error("no PEM block found in private key");
  std::string der(b64.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(der.data()),
                                reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  if (n < 0) throw Error("no PEM block found in private key");
  // EVP_DecodeBlock counts padding as decoded zero bytes. Eight characters ending in "==" give n =
  // 6 and pad = 2, so 4 real bytes remain.
  size_t pad = 0;
  while (pad < 2 && b64[b64.size() - 1 - pad] == '=') ++pad;
  der.resize(static_cast<size_t>(n) - pad);
  return der;
}

// PKCS #8 first (which must hold an RSA key), then PKCS #1.
EVP_PKEY* parseKey(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  if (PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size()))) {
    EVP_PKEY* key = EVP_PKCS82PKEY(info);
    PKCS8_PRIV_KEY_INFO_free(info);
    if (key) {
      // A readable PKCS #8 key of another type, such as EC, ends here with a clear message instead
      // of going on to the PKCS #1 attempt.
      if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
        EVP_PKEY_free(key);
        throw Error("private key is not RSA");
      }
      return key;
    }
  }
  // The d2i functions may move the pointer they are given, so the second attempt starts again from
  // the first byte.
  p = reinterpret_cast<const unsigned char*>(der.data());
  if (EVP_PKEY* key = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size()))) return key;
  throw Error("not a PKCS #8 or PKCS #1 RSA private key");
}

std::string base64Std(const std::string& bytes) {
  // Rounds up to whole groups of three: 256 bytes give 4 * 86 = 344 characters. The zero byte that
  // EVP_EncodeBlock adds falls on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

std::shared_ptr<Handler> Handler::New(const std::string& keyPath, const std::string& certPath) {
  if (keyPath.empty() || certPath.empty()) throw Error("QZ_PRIVATE_KEY_PATH and QZ_CERT_PATH must be set");
  const std::string pem = readWhole(keyPath, "read private key");
  EVP_PKEY* key;
  try {
    key = parseKey(firstPemBlock(pem));
  } catch (const Error& e) {
    throw wrap("parse private key", e);
  }
  std::string cert;
  // The key is still a raw pointer without an owner, so it has to be freed by hand if the
  // certificate cannot be read. From the constructor on, the handler owns it.
  try {
    cert = readWhole(certPath, "read certificate");
  } catch (...) {
    EVP_PKEY_free(key);
    throw;
  }
  return std::shared_ptr<Handler>(new Handler(key, std::move(cert)));
}

Handler::~Handler() { EVP_PKEY_free(key_); }

std::string Handler::Sign(std::string_view request) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx) throw Error("sign: out of memory");
  std::string sig;
  size_t len = 0;
  // The first EVP_DigestSign call has no output buffer and only reports the largest signature
  // size. The second one signs and sets len to the size really used, hence the two resizes.
  bool ok = EVP_DigestSignInit(ctx, nullptr, EVP_sha512(), nullptr, key_) == 1 &&
            EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(request.data()),
                           request.size()) == 1;
  if (ok) {
    sig.resize(len);
    ok = EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                        reinterpret_cast<const unsigned char*>(request.data()), request.size()) == 1;
    sig.resize(len);
  }
  // Freed before the check below, so that the throw does not leak the context.
  EVP_MD_CTX_free(ctx);
  if (!ok) throw Error("sign request: the key refused to sign");
  return base64Std(sig);
}

void Handler::RegisterRoutes(const http::RouteGroup& g) const {
  g.GET("/qz/cert", [cert = cert_](http::Context& c) { c.res.json(200, {{"certificate", cert}}); });
  // The handler lives as long as its routes.
  g.POST("/qz/sign", [this](http::Context& c) {
    middleware::answerErrors(c, {.internal = "failed to sign request"}, [&] {
      bind::Body b(c.req.body);
      // Both tests come before get<std::string>(), so a missing or non-string field is reported as
      // a BindError and not as a JSON type error.
      if (!b.json().contains("request") || !b.json()["request"].is_string())
        throw bind::BindError("request is required");
      c.res.json(200, {{"signature", Sign(b.json()["request"].get<std::string>())}});
    });
  });
}

std::optional<http::ModuleRoutes> RoutesFromSettings() {
  std::shared_ptr<Handler> h;
  // Signing is optional, so a failure to build the handler must not leave this function as an
  // exception.
  try {
    h = Handler::New(config::get("QZ_PRIVATE_KEY_PATH"), config::get("QZ_CERT_PATH"));
  } catch (const std::exception& e) {
    log::printf("⏭️  QZ Tray signing disabled: {}", e.what());
    return std::nullopt;
  }
  log::line("✅ QZ Tray request signing enabled");
  // The callback holds h by value, because the sign route itself captures a bare this.
  return http::ModuleRoutes{"qz"}.on("qz", [h](const http::RouteGroup& g) { h->RegisterRoutes(g); });
}

}  // namespace tovrel::qz
