/*
 * Tests request signing and the object-store client without a real store. The first two tests tie
 * the fake store's verifier and libcurl to the same published signatures, which gives the later
 * tests their footing: an empty problem list from the fake then means something. The remaining
 * tests go through Client, each with a fake store of its own, and look at stored objects, recorded
 * requests and error texts.
 */
#include "storage/s3.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/error.h"
#include "base/random.h"
#include "storage/storage.h"
#include "support/fake_s3.h"

namespace tovrel::storage {
namespace {

namespace fs = std::filesystem;
using testing::FakeS3;
using testing::SigV4Input;

// The example secret of the published suite. Both signature tests use it, so that their results
// can be compared with the published values.
const std::string kVectorSecret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";

// The published Signature Version 4 test suite's requests (credentials
// AKIDEXAMPLE, 2015-08-30 12:36:00 UTC, us-east-1, service "service").
TEST(SigV4, PublishedVectorsCheckTheFakeStoresVerifier) {
  // The second case lists Param2 before Param1, whereas the canonical form sorts them, so it fails
  // unless the verifier sorts. The first and third differ in method alone, which shows that the
  // method is signed.
  struct Case {
    const char* name;
    const char* method;
    const char* query;
    const char* body;
    const char* signature;
  } cases[] = {
      {"get-vanilla", "GET", "", "", "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
      {"get-vanilla-query-order-key-case", "GET", "Param2=value2&Param1=value1", "",
       "b97d918cfa904a5beff61c982a1b6f458b799221646efd99d3219ec94cdf2500"},
      {"post-vanilla", "POST", "", "", "5da7c1a2acd57cee7505fc6676e4e544621c30862966e37dddb68e92efbe5d6b"},
  };
  for (const auto& c : cases) {
    // Filled by position, so the order must follow the fields of SigV4Input.
    SigV4Input in{c.method,
                  "/",
                  c.query,
                  {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", "20150830T123600Z"}},
                  "host;x-amz-date",
                  testing::sigv4Sha256Hex(c.body),
                  "20150830T123600Z",
                  "us-east-1",
                  "service",
                  kVectorSecret};
    // The case name is printed on failure, as the loop would otherwise hide which request went
    // wrong.
    EXPECT_EQ(testing::sigv4Signature(in), c.signature) << c.name;
  }
}

// libcurl, which signs our requests, gives the published signature for get-vanilla.
TEST(SigV4, LibcurlSignsThePublishedRequestAlike) {
  // A one-shot server on the loopback address captures the raw request. The port is left at zero
  // for the system to choose, and getsockname then writes the chosen one back into a for the URL.
  int ls = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(ls, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len);
  std::string seen;
  std::thread server([&] {
    int fd = ::accept(ls, nullptr, nullptr);
    char buf[8192];
    // A request may arrive in several pieces; the blank line marks the end of its headers. A
    // closed or failed connection ends the loop as well, and the final check then shows what came.
    while (seen.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      seen.append(buf, static_cast<size_t>(n));
    }
    const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    (void)!::send(fd, reply, sizeof reply - 1, MSG_NOSIGNAL);
    ::close(fd);
  });
  CURL* h = curl_easy_init();
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/";
  // Host and date are fixed to the published request's values. The signature covers both, so the
  // real loopback host or the current time would give another result.
  curl_slist* headers = curl_slist_append(nullptr, "Host: example.amazonaws.com");
  headers = curl_slist_append(headers, "X-Amz-Date: 20150830T123600Z");
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_AWS_SIGV4, "aws:amz:us-east-1:service");
  curl_easy_setopt(h, CURLOPT_USERNAME, "AKIDEXAMPLE");
  curl_easy_setopt(h, CURLOPT_PASSWORD, kVectorSecret.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  EXPECT_EQ(curl_easy_perform(h), CURLE_OK);
  curl_easy_cleanup(h);
  curl_slist_free_all(headers);
  // The server thread writes seen, so it must have finished before the text is examined.
  server.join();
  ::close(ls);
  // The signature is the one expected for get-vanilla in the table above, so both implementations
  // are held to the same value.
  EXPECT_NE(seen.find("Authorization: AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/"
                      "aws4_request, SignedHeaders=host;x-amz-date, "
                      "Signature=5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"),
            std::string::npos)
      << seen;
}

// Keeps a fake store and makes clients for it. A test can pass another secret to get a client
// whose signatures the store does not accept.
struct Bucket {
  FakeS3 fake{"AKTEST", "s3cr3t-never-logged"};
  std::shared_ptr<Client> client(const std::string& publicUrl = "", const std::string& secret = "s3cr3t-never-logged") {
    S3Settings s;
    s.endpoint = fake.endpoint();
    s.accessKeyId = "AKTEST";
    s.secretAccessKey = secret;
    return Client::NewS3(s, "hotel", publicUrl);
  }
};

TEST(ObjectStore, UploadsDeletesAndSignsEveryRequest) {
  Bucket b;
  auto c = b.client();
  EXPECT_FALSE(c->IsLocal());
  c->Upload("nic-photos/a.jpg", "image/jpeg", "JPEGDATA");
  // A key with spaces, a plus and non-ASCII bytes is signed as it is sent.
  c->Upload("nic-photos/guest 1+ü.png", "image/png", std::string("\0\x01\x02", 3));
  auto a = b.fake.object("hotel", "nic-photos/a.jpg");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, "JPEGDATA");
  EXPECT_EQ(a->contentType, "image/jpeg");
  auto odd = b.fake.object("hotel", "nic-photos/guest 1+ü.png");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->body, std::string("\0\x01\x02", 3));

  c->Delete("nic-photos/a.jpg");
  EXPECT_FALSE(b.fake.object("hotel", "nic-photos/a.jpg"));
  // Callers may therefore repeat a delete without checking first.
  c->Delete("nic-photos/a.jpg");  // already gone: still success
  EXPECT_TRUE(b.fake.problems().empty()) << ::testing::PrintToString(b.fake.problems());
}

TEST(ObjectStore, StreamsAFileOfSeveralMegabytes) {
  Bucket b;
  auto c = b.client();
  fs::path file = fs::temp_directory_path() / ("tovrel-s3-" + hexLower(randomBytes(6)));
  // 3 MiB plus 17 bytes is 48 hash buffers of 65536 bytes and a short remainder, so both the
  // hashing loop and the upload callback run many times.
  std::string data = randomBytes(3 * 1024 * 1024 + 17);
  // The temporary stream closes at the end of this statement, so the data is written out before
  // the upload opens the file.
  std::ofstream(file, std::ios::binary) << data;
  c->UploadFile("backups/2026-12-17.sql.gz", "application/gzip", file);
  fs::remove(file);
  auto o = b.fake.object("hotel", "backups/2026-12-17.sql.gz");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->contentType, "application/gzip");
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
  EXPECT_TRUE(o->body == data);
  EXPECT_TRUE(b.fake.problems().empty()) << ::testing::PrintToString(b.fake.problems());
}

TEST(ObjectStore, LifecycleRuleIsTheOnlyRuleAndCarriesItsMD5) {
  Bucket b;
  b.client()->SetupNICLifecycle();
  EXPECT_EQ(b.fake.lifecycle("hotel").value_or(""),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<LifecycleConfiguration xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Rule>"
            "<ID>nic-photos-90day-expiry</ID><Filter><Prefix>nic-photos/</Prefix></Filter><Status>Enabled</Status>"
            "<Expiration><Days>90</Days></Expiration></Rule></LifecycleConfiguration>");
  // The fake refuses a body whose Content-MD5 or payload digest is wrong, so no
  // problem here means both were sent and right.
  EXPECT_TRUE(b.fake.problems().empty()) << ::testing::PrintToString(b.fake.problems());
  // An ASSERT, because the next line indexes the first request and must not run on an empty list.
  ASSERT_EQ(b.fake.requests().size(), 1u);
  EXPECT_EQ(b.fake.requests()[0], "PUT /hotel?lifecycle=");
}

TEST(ObjectStore, FailuresNameTheStoresAnswerAndNeverTheSecret) {
  Bucket b;
  auto c = b.client();
  // Prepares the next answer only, so each failure is set just before the call that should meet
  // it.
  b.fake.failNext(500, "InternalError", "We encountered an internal error");
  try {
    c->Upload("nic-photos/a.jpg", "image/jpeg", "x");
    FAIL() << "upload should fail";
  } catch (const Error& e) {
    // The part from "status" on is built by the S3 client out of the reply's Code and Message; the
    // operation and key stand in front of it.
    EXPECT_STREQ(e.what(), "r2 upload nic-photos/a.jpg: status 500: InternalError: We encountered an internal error");
  }
  b.fake.failNext(403, "AccessDenied", "Access Denied");
  try {
    c->SetupNICLifecycle();
    FAIL() << "lifecycle should fail";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "set NIC lifecycle policy: status 403: AccessDenied: Access Denied");
  }
  // A second client on the same store, differing only in its secret, so the refusal comes from the
  // signature check.
  auto wrong = b.client("", "not-the-secret");
  try {
    wrong->Upload("nic-photos/b.jpg", "image/jpeg", "x");
    FAIL() << "a wrong secret should be refused";
  } catch (const Error& e) {
    std::string what = e.what();
    EXPECT_NE(what.find("SignatureDoesNotMatch"), std::string::npos) << what;
    EXPECT_EQ(what.find("not-the-secret"), std::string::npos);
  }
  EXPECT_FALSE(b.fake.object("hotel", "nic-photos/b.jpg"));
}

TEST(ObjectStore, RefusesKeysLeavingTheirPlaceBeforeAnyRequest) {
  Bucket b;
  auto c = b.client();
  for (const char* key : {"../etc/passwd", "", "/abs", "..", "a/../../b", "folder/"})
    EXPECT_THROW(c->Upload(key, "text/plain", "x"), Error) << key;
  // An exception alone could also come from a refused request; the empty list shows that the keys
  // were stopped before sending.
  EXPECT_TRUE(b.fake.requests().empty());
}

TEST(ObjectStore, ObjectURLUsesThePublicAddressOrNothing) {
  Bucket b;
  // The public address ends in a slash, yet the result has just one between host and key.
  EXPECT_EQ(b.client("https://photos.example.com/")->ObjectURL("nic-photos/a.jpg"),
            "https://photos.example.com/nic-photos/a.jpg");
  EXPECT_EQ(b.client("")->ObjectURL("nic-photos/a.jpg"), "");
  // A local purge on a store-backed client removes nothing and reports 0 instead of failing.
  EXPECT_EQ(b.client("")->PurgeLocal("nic-photos", std::chrono::hours(24 * 90)), 0);
}

TEST(ObjectStore, BadSettingsAreLoadErrors) {
  // Runs fn and checks only how the error text begins, so the detail after the prefix may change.
  // A call that does not throw is recorded as a failure, and the remaining cases still run.
  auto expectText = [](auto fn, const std::string& prefix) {
    try {
      fn();
      ADD_FAILURE() << "no error for " << prefix;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()).rfind(prefix, 0), 0u) << e.what();
    }
  };
  // A first argument with dots and a slash is refused; the next three cases each leave one
  // required value empty.
  expectText([] { Client::NewClient("acct.evil.example/x", "AK", "SK", "b", ""); }, "load AWS config: ");
  expectText([] { Client::NewClient("", "AK", "SK", "b", ""); }, "load AWS config: ");
  expectText([] { Client::NewClient("abc123", "", "SK", "b", ""); }, "load AWS config: ");
  expectText([] { Client::NewClient("abc123", "AK", "SK", "", ""); }, "load AWS config: ");
  // The counterpart with every required value present: an empty public address is no error.
  auto ok = Client::NewClient("0123456789abcdef", "AK", "SK", "hotel", "");
  EXPECT_FALSE(ok->IsLocal());
}

}  // namespace
}  // namespace tovrel::storage
