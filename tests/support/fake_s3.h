// A loopback stand-in for an S3-compatible object store, for tests: it keeps the
// objects and lifecycle documents it is sent, and checks every request's
// Signature Version 4 (worked out here independently of the client), its
// x-amz-content-sha256 against the body, and any Content-MD5. Requests are
// served one at a time on a thread of its own.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tovrel::testing {

struct SigV4Input {
  std::string method, path, query;                      // path as sent, query without "?"
  std::vector<std::pair<std::string, std::string>> headers;  // every request header
  std::string signedHeaders;                            // "host;x-amz-date"
  std::string payloadHash;                              // hex SHA-256 of the body (or as declared)
  std::string amzDate;                                  // "20150830T123600Z"
  std::string region, service, secret;
};
// The hex signature of a request, from first principles.
std::string sigv4Signature(const SigV4Input& in);
std::string sigv4Sha256Hex(const std::string& data);

class FakeS3 {
 public:
  FakeS3(std::string accessKeyId, std::string secret, std::string region = "auto");
  ~FakeS3();
  FakeS3(const FakeS3&) = delete;
  FakeS3& operator=(const FakeS3&) = delete;

  std::string endpoint() const;  // "http://127.0.0.1:<port>"

  struct Object {
    std::string contentType, body;
  };
  std::optional<Object> object(const std::string& bucket, const std::string& key) const;
  std::optional<std::string> lifecycle(const std::string& bucket) const;
  // Problems found with requests (bad signature, wrong digest …); empty when all was right.
  std::vector<std::string> problems() const;
  // "PUT /bucket/key" for every request served.
  std::vector<std::string> requests() const;
  // The Authorization header of every request, to check none leaks elsewhere.
  std::vector<std::string> authorizations() const;
  // The next request is answered with this status and an S3 error document.
  void failNext(int status, const std::string& code, const std::string& message);

 private:
  void serve();
  void handle(int fd);
  std::string akid_, secret_, region_;
  int listenFd_ = -1;
  int port_ = 0;
  bool stopping_ = false;
  mutable std::mutex mu_;
  std::map<std::string, Object> objects_;
  std::map<std::string, std::string> lifecycles_;
  std::vector<std::string> problems_, requests_, authorizations_;
  std::optional<std::tuple<int, std::string, std::string>> failNext_;
  std::thread thread_;
};

}  // namespace tovrel::testing
