/*
 * Accepts loopback connections on one thread and answers HTTP requests parsed by hand. For each
 * request, handle rebuilds the signature with sigv4Signature from the bytes received, notes every
 * mismatch, and then rejects the request, plays a failure set by failNext, or changes the stored
 * objects. The test thread and the server thread share the maps, the logs, the pending failure and
 * the stop flag, all under mu_. The accessors return copies, so a test may look while the server
 * is running.
 */
#include "support/fake_s3.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace tovrel::testing {

namespace {

// Two lowercase digits per byte, high half first: 0xAF gives 10 and 15, so "af". Signatures are
// compared as text, so the case matters.
std::string toHex(const unsigned char* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

std::string digest(const EVP_MD* md, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
  // The result is raw bytes that may include zeros, so the length is passed: 32 for SHA-256, 16
  // for MD5.
  return std::string(reinterpret_cast<char*>(out), n);
}

std::string hmac(const std::string& key, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &n);
  return std::string(reinterpret_cast<char*>(out), n);
}

std::string base64(const std::string& raw) {
  // Four characters for every three bytes begun, plus one for the NUL that EVP_EncodeBlock writes.
  // A 16-byte MD5 needs 4 * 6 + 1 = 25, cut to 24 below.
  std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(raw.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string lower(std::string s) {
  // tolower is undefined for negative values, which a plain char can hold.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trimSpaces(const std::string& s) {
  std::string out;
  bool space = false;
  for (char c : s) {
    if (c == ' ' || c == '\t') {
      // A gap is only remembered here and written before the next visible character, so "  a   b "
      // becomes "a b" with nothing at either end.
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// An empty string gives no parts, and a separator at the very end adds no empty one; "a;;b" gives
// three parts.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  std::istringstream in(s);
  while (std::getline(in, cur, sep)) out.push_back(cur);
  return out;
}

std::string percentDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      // Skips the two hex digits, and the loop steps past the last: "a%2Fb" gives "a/b". A % with
      // fewer than two characters after it is copied as it is.
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The name must be given in lowercase. The first match wins, and an absent header reads the same
// as an empty one.
std::string headerValue(const std::vector<std::pair<std::string, std::string>>& headers, const std::string& name) {
  for (auto& [k, v] : headers)
    if (lower(k) == name) return v;
  return {};
}

}  // namespace

std::string sigv4Sha256Hex(const std::string& data) {
  std::string d = digest(EVP_sha256(), data);
  return toHex(reinterpret_cast<const unsigned char*>(d.data()), d.size());
}

std::string sigv4Signature(const SigV4Input& in) {
  std::string canonicalHeaders;
  // Follows the order of the signed list, not that of the request. Repeated headers join with
  // commas: "X-A: 1" and "x-a: 2  3" give "x-a:1,2 3". A listed header that was not sent still
  // gets a line, with an empty value.
  for (const auto& name : split(in.signedHeaders, ';')) {
    std::string joined;
    for (auto& [k, v] : in.headers)
      if (lower(k) == name) joined += (joined.empty() ? "" : ",") + trimSpaces(v);
    canonicalHeaders += name + ":" + joined + "\n";
  }
  std::vector<std::pair<std::string, std::string>> params;
  if (!in.query.empty())
    for (const auto& p : split(in.query, '&')) {
      size_t eq = p.find('=');
      // A parameter without "=" is signed with an empty value, so "lifecycle" becomes
      // "lifecycle=".
      params.emplace_back(p.substr(0, eq), eq == std::string::npos ? "" : p.substr(eq + 1));
    }
  // Sorting by name, then value, makes the signature independent of the order sent: "b=2&a=1" is
  // signed as "a=1&b=2".
  std::sort(params.begin(), params.end());
  std::string query;
  for (auto& [k, v] : params) query += (query.empty() ? "" : "&") + k + "=" + v;
  // canonicalHeaders already ends in a newline, so the one added after it makes a blank line that
  // must stay.
  const std::string canonical = in.method + "\n" + in.path + "\n" + query + "\n" + canonicalHeaders + "\n" +
                                in.signedHeaders + "\n" + in.payloadHash;
  const std::string day = in.amzDate.substr(0, 8);
  const std::string scope = day + "/" + in.region + "/" + in.service + "/aws4_request";
  const std::string toSign = "AWS4-HMAC-SHA256\n" + in.amzDate + "\n" + scope + "\n" + sigv4Sha256Hex(canonical);
  // Each HMAC result, as raw bytes, is the key of the next, so the order day, region, service,
  // terminator is fixed. Only the final signature is turned into hex.
  std::string key = hmac("AWS4" + in.secret, day);
  key = hmac(key, in.region);
  key = hmac(key, in.service);
  key = hmac(key, "aws4_request");
  std::string sig = hmac(key, toSign);
  return toHex(reinterpret_cast<const unsigned char*>(sig.data()), sig.size());
}

FakeS3::FakeS3(std::string accessKeyId, std::string secret, std::string region)
    : akid_(std::move(accessKeyId)), secret_(std::move(secret)), region_(std::move(region)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Zeroed, so the port is 0 and the kernel picks a free one, which getsockname reads back below.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listenFd_, 16) != 0)
    throw std::runtime_error("fake s3: cannot listen");
  socklen_t len = sizeof a;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  // Started last, because serve uses the socket and the members from its first step.
  thread_ = std::thread([this] { serve(); });
}

FakeS3::~FakeS3() {
  {
    std::lock_guard lk(mu_);
    // Set before the shutdown, so that when accept fails because of it, serve finds the flag and
    // returns.
    stopping_ = true;
  }
  ::shutdown(listenFd_, SHUT_RDWR);
  // Join before closing, or the descriptor number could be reused while serve still calls accept
  // on it.
  thread_.join();
  ::close(listenFd_);
}

std::string FakeS3::endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeS3::serve() {
  for (;;) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      std::lock_guard lk(mu_);
      if (stopping_) return;
      continue;
    }
    // Serves this connection until it ends; other clients wait in the listen backlog meanwhile.
    handle(fd);
    ::close(fd);
  }
}

void FakeS3::handle(int fd) {
  std::string buf;
  char chunk[65536];
  // Counts what buf already holds, since the read that completed the headers may have brought some
  // or all of the body.
  auto fill = [&](size_t need) {
    while (buf.size() < need) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buf.append(chunk, static_cast<size_t>(n));
    }
    return true;
  };
  for (;;) {
    size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      buf.append(chunk, static_cast<size_t>(n));
    }
    std::vector<std::string> lines;
    {
      std::string head = buf.substr(0, end);
      size_t at = 0;
      while (at <= head.size()) {
        size_t nl = head.find("\r\n", at);
        if (nl == std::string::npos) nl = head.size();
        lines.push_back(head.substr(at, nl - at));
        at = nl + 2;
      }
    }
    buf.erase(0, end + 4);
    auto first = split(lines[0], ' ');
    const std::string method = first.at(0), target = first.at(1);
    std::vector<std::pair<std::string, std::string>> headers;
    for (size_t i = 1; i < lines.size(); ++i) {
      // Splits at the first colon only, so a Host value keeps its port.
      size_t colon = lines[i].find(':');
      if (colon == std::string::npos) continue;
      headers.emplace_back(lines[i].substr(0, colon), trimSpaces(lines[i].substr(colon + 1)));
    }
    size_t length = 0;
    if (auto cl = headerValue(headers, "content-length"); !cl.empty()) length = std::stoul(cl);
    if (!fill(length)) return;
    std::string body = buf.substr(0, length);
    // Anything beyond the body belongs to the next request on this connection and stays in buf.
    buf.erase(0, length);

    const size_t q = target.find('?');
    const std::string path = target.substr(0, q), query = q == std::string::npos ? "" : target.substr(q + 1);
    std::vector<std::string> found;
    const std::string auth = headerValue(headers, "authorization");
    // "AWS4-HMAC-SHA256 Credential=AK/DATE/REGION/s3/aws4_request, SignedHeaders=a;b, Signature=hex"
    auto field = [&](const std::string& name) {
      size_t a = auth.find(name + "=");
      if (a == std::string::npos) return std::string();
      a += name.size() + 1;
      size_t b = auth.find(',', a);
      return auth.substr(a, b == std::string::npos ? std::string::npos : b - a);
    };
    const std::string credential = field("Credential"), signedHeaders = field("SignedHeaders"),
                      signature = field("Signature"), amzDate = headerValue(headers, "x-amz-date"),
                      payload = headerValue(headers, "x-amz-content-sha256");
    auto scope = split(credential, '/');
    // The five parts must be there before scope is indexed below.
    if (auth.rfind("AWS4-HMAC-SHA256 ", 0) != 0 || scope.size() != 5) {
      found.push_back("no SigV4 authorization");
    } else {
      if (scope[0] != akid_) found.push_back("wrong access key id");
      if (scope[2] != region_ || scope[3] != "s3") found.push_back("wrong scope " + credential);
      // sigv4Signature takes its day from x-amz-date and not from the credential, so the two are
      // compared here.
      if (amzDate.substr(0, 8) != scope[1]) found.push_back("date outside the scope");
      auto names = split(signedHeaders, ';');
      for (const char* must : {"host", "x-amz-date", "x-amz-content-sha256"})
        if (std::find(names.begin(), names.end(), must) == names.end())
          found.push_back(std::string(must) + " not signed");
      // The signature covers only the declared hash; this check is what ties it to the body
      // received.
      if (payload != sigv4Sha256Hex(body)) found.push_back("x-amz-content-sha256 does not match the body");
      if (auto md5 = headerValue(headers, "content-md5"); !md5.empty()) {
        if (md5 != base64(digest(EVP_md5(), body))) found.push_back("Content-MD5 does not match the body");
        if (std::find(names.begin(), names.end(), "content-md5") == names.end())
          found.push_back("content-md5 not signed");
      }
      // The path goes in still percent-encoded, as it was signed, and the region and secret are
      // the ones given to the constructor.
      SigV4Input in{method, path, query, headers, signedHeaders, payload, amzDate, region_, "s3", secret_};
      if (sigv4Signature(in) != signature) found.push_back("signature does not match");
    }

    int status = 200;
    std::string reply;
    {
      // The logs are written before the reply is sent, so a client that has its answer will find
      // its request in them.
      std::lock_guard lk(mu_);
      requests_.push_back(method + " " + target);
      authorizations_.push_back(auth);
      for (auto& p : found) problems_.push_back(method + " " + target + ": " + p);
      // Comes before failNext_, so a rejected request does not use up the pending failure.
      if (!found.empty()) {
        status = 403;
        reply = "<Error><Code>SignatureDoesNotMatch</Code><Message>bad request signature</Message></Error>";
      } else if (failNext_) {
        auto [s, code, message] = *failNext_;
        failNext_.reset();
        status = s;
        reply = "<?xml version=\"1.0\"?><Error><Code>" + code + "</Code><Message>" + message + "</Message></Error>";
      } else {
        // "/b/a%20c/d" gives bucket "b" and key "a c/d": only the first slash separates.
        const std::string rest = percentDecode(path.substr(1));
        const size_t slash = rest.find('/');
        const std::string bucket = rest.substr(0, slash), key = slash == std::string::npos ? "" : rest.substr(slash + 1);
        if (method == "PUT" && query == "lifecycle=" && key.empty()) {
          lifecycles_[bucket] = body;
        } else if (method == "PUT" && !key.empty()) {
          objects_[bucket + "/" + key] = Object{headerValue(headers, "content-type"), body};
        } else if (method == "DELETE" && !key.empty()) {
          // Deleting a key that is not stored also answers 204.
          objects_.erase(bucket + "/" + key);
          status = 204;
        } else {
          status = 400;
          reply = "<Error><Code>InvalidRequest</Code><Message>not understood</Message></Error>";
        }
      }
    }
    std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(reply.size()) +
                      "\r\nContent-Type: application/xml\r\n\r\n" + reply;
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would kill the test process.
    if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) < 0) return;
  }
}

// Takes the key in decoded form, "a c" and not "a%20c".
std::optional<FakeS3::Object> FakeS3::object(const std::string& bucket, const std::string& key) const {
  std::lock_guard lk(mu_);
  auto it = objects_.find(bucket + "/" + key);
  if (it == objects_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> FakeS3::lifecycle(const std::string& bucket) const {
  std::lock_guard lk(mu_);
  auto it = lifecycles_.find(bucket);
  if (it == lifecycles_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> FakeS3::problems() const {
  std::lock_guard lk(mu_);
  return problems_;
}

std::vector<std::string> FakeS3::requests() const {
  std::lock_guard lk(mu_);
  return requests_;
}

std::vector<std::string> FakeS3::authorizations() const {
  std::lock_guard lk(mu_);
  return authorizations_;
}

// Holds one failure, not a queue: a second call before the next accepted request replaces the
// first.
void FakeS3::failNext(int status, const std::string& code, const std::string& message) {
  std::lock_guard lk(mu_);
  failNext_ = std::make_tuple(status, code, message);
}

}  // namespace tovrel::testing
