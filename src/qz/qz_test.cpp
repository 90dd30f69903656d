// Request signing for browser printing: keys made by the openssl tool, signatures
// checked by it, and the routes present only when a usable key is configured.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/process.h"
#include "base/random.h"
#include "config/settings.h"
#include "qz/handler.h"
#include "support/api_server.h"
#include "support/log_capture.h"

namespace tovrel::qz {
namespace {

// googletest builds a new fixture for each test, so each one gets its own random folder with
// freshly made keys. pkcs8.pem and pkcs1.pem hold the same RSA key in two encodings, which is why
// the one public.pem can check signatures from both. ec.pem is a well-formed key of the wrong
// type.
struct Keys : ::testing::Test {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("tovrel-qz-" + hexLower(randomBytes(6)));
  Keys() {
    makeDirs(dir);
    openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", path("pkcs8.pem")});
    // "-traditional" makes openssl write the PKCS #1 form, which reaches the second attempt in
    // parseKey.
    openssl({"rsa", "-in", path("pkcs8.pem"), "-traditional", "-out", path("pkcs1.pem")});
    openssl({"rsa", "-in", path("pkcs8.pem"), "-pubout", "-out", path("public.pem")});
    openssl({"req", "-x509", "-new", "-key", path("pkcs8.pem"), "-subj", "/CN=Tovrel test", "-days", "1", "-out",
             path("cert.pem")});
    openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", path("ec.pem")});
  }
  ~Keys() override {
    // These settings outlive the fixture, so they are emptied for the next test; Handler::New
    // treats an empty path as not set.
    for (const char* k : {"QZ_PRIVATE_KEY_PATH", "QZ_CERT_PATH"}) config::setInProcess(k, "");
    std::filesystem::remove_all(dir);
  }
  std::string path(const std::string& name) const { return (dir / name).string(); }
  std::string openssl(std::vector<std::string> args) {
    args.insert(args.begin(), "openssl");
    RunResult r = runCapture(args, toolEnvironment());
    // EXPECT is used because the ASSERT macros return without a value and do not compile in a
    // function that returns a string. args[1] is the openssl subcommand, since "openssl" was put
    // in front.
    EXPECT_TRUE(r.ok()) << args[1] << ": " << r.output;
    return r.output;
  }
  // Whether openssl accepts sig (standard Base64) as the SHA-512 RSA signature of text.
  bool verifies(const std::string& text, const std::string& sig) {
    writeFileAtomic(dir / "data", text);
    writeFileAtomic(dir / "sig.b64", sig + "\n");
    // "-A" makes openssl read the Base64 as one line; a 344-character signature is longer than the
    // lines it expects otherwise.
    openssl({"base64", "-d", "-A", "-in", path("sig.b64"), "-out", path("sig.bin")});
    // Calls runCapture and not the openssl() helper, because a rejected signature is an expected
    // result here and the helper would count it as a test failure.
    RunResult r = runCapture({"openssl", "dgst", "-sha512", "-verify", path("public.pem"), "-signature",
                              path("sig.bin"), path("data")},
                             toolEnvironment());
    return r.ok() && r.output.find("Verified OK") != std::string::npos;
  }
};

TEST_F(Keys, SignaturesVerifyAndRepeatForBothKeyForms) {
  // The Sinhala letters take several bytes each in UTF-8, so this also shows that the bytes are
  // signed unchanged.
  const std::string request = "{\"call\":\"print\",\"timestamp\":1734400000000,\"name\":\"Sunil ශ්‍රී\"}";
  for (const char* key : {"pkcs8.pem", "pkcs1.pem"}) {
    auto h = Handler::New(path(key), path("cert.pem"));
    const std::string sig = h->Sign(request);
    EXPECT_TRUE(verifies(request, sig)) << key;
    EXPECT_EQ(h->Sign(request), sig) << key;  // PKCS #1 v1.5 is deterministic
    EXPECT_EQ(sig.size(), 344u);              // 256 bytes in padded Base64
    // One added space must break the signature, which shows that verifies() can also say no.
    EXPECT_FALSE(verifies(request + " ", sig));
  }
}

TEST_F(Keys, UnusableSettingsSayWhy) {
  writeFileAtomic(dir / "junk.pem", "not a key");
  struct Case {
    // error is only the start of the expected message, since the "read ..." messages go on with a
    // path that differs from run to run.
    std::string key, cert, error;
  } cases[] = {
      {"", path("cert.pem"), "QZ_PRIVATE_KEY_PATH and QZ_CERT_PATH must be set"},
      {path("pkcs8.pem"), "", "QZ_PRIVATE_KEY_PATH and QZ_CERT_PATH must be set"},
      {path("ec.pem"), path("cert.pem"), "parse private key: private key is not RSA"},
      {path("junk.pem"), path("cert.pem"), "parse private key: no PEM block found in private key"},
      {path("missing.pem"), path("cert.pem"), "read private key: "},
      {path("pkcs8.pem"), path("missing.pem"), "read certificate: "},
  };
  for (const auto& c : cases) {
    try {
      Handler::New(c.key, c.cert);
      // Reached only when New did not throw; the expected text tells which case it was.
      ADD_FAILURE() << c.error;
    } catch (const Error& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with(c.error)) << e.what();
    }
  }
}

// Starts three servers in turn while the settings build up: a certificate alone, then an EC key
// beside it, then a usable RSA key. The routes are chosen while a server starts, so each setting
// is made before its ApiServer, and each LogCapture comes first to catch the startup message.
TEST_F(Keys, RoutesExistOnlyWithAUsableKey) {
  {
    testing::LogCapture log;
    config::setInProcess("QZ_CERT_PATH", path("cert.pem"));
    testing::ApiServer server;
    EXPECT_TRUE(log.has("⏭️  QZ Tray signing disabled: QZ_PRIVATE_KEY_PATH and QZ_CERT_PATH must be set"));
    std::string token = server.tokenWith({});
    // The call carries a token so that 404 can only mean the route is absent; without one, the
    // last check of this test gets 401.
    EXPECT_EQ(server.call("GET", "/api/v1/qz/cert", nullptr, token).status, 404);
    EXPECT_EQ(server.call("POST", "/api/v1/qz/sign", {{"request", "x"}}, token).status, 404);
  }
  {
    testing::LogCapture log;
    config::setInProcess("QZ_PRIVATE_KEY_PATH", path("ec.pem"));
    testing::ApiServer server;
    EXPECT_TRUE(log.has("⏭️  QZ Tray signing disabled: parse private key: private key is not RSA"));
  }
  testing::LogCapture log;
  config::setInProcess("QZ_PRIVATE_KEY_PATH", path("pkcs8.pem"));
  testing::ApiServer server;
  EXPECT_TRUE(log.has("✅ QZ Tray request signing enabled"));
  std::string token = server.tokenWith({});
  auto cert = server.call("GET", "/api/v1/qz/cert", nullptr, token);
  ASSERT_EQ(cert.status, 200) << cert.raw;
  // The certificate must come back as the file's exact text, line breaks included.
  EXPECT_EQ(cert.data()["certificate"], readFileIfExists(dir / "cert.pem").value());
  auto signed_ = server.call("POST", "/api/v1/qz/sign", {{"request", "hello"}}, token);
  ASSERT_EQ(signed_.status, 200) << signed_.raw;
  EXPECT_TRUE(verifies("hello", signed_.data()["signature"]));
  // An empty object has no "request", so the BindError from the sign route has to come out as 400
  // and not as an internal error.
  auto missing = server.call("POST", "/api/v1/qz/sign", nlohmann::json::object(), token);
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(server.call("GET", "/api/v1/qz/cert").status, 401);
}

}  // namespace
}  // namespace tovrel::qz
