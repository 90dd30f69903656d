/*
 * Sends signed requests to an object store over libcurl. Each public operation builds a Call with
 * an encoded path and the SHA-256 of its payload, and perform turns that into one HTTP exchange,
 * returning on a 2xx status and throwing otherwise. Bodies are pulled by a read callback from
 * memory or from an open file. The digest must be known before sending, so a file is read twice:
 * once to hash and measure it, once to upload it. Each request has its own curl handle, and the
 * settings do not change after construction.
 */
#include "storage/s3.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/error.h"
#include "base/random.h"
#include "base/strings.h"

namespace tovrel::storage {

// The body of one request: a piece of memory or an open file, read from the start.
struct S3Body {
  std::string_view data;
  // A negative descriptor means that the bytes come from data instead.
  int fd = -1;
  // The size announced to the store; the read callback does not go beyond it.
  std::uint64_t length = 0;
  std::uint64_t sent = 0;
};

namespace {

struct EvpMdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using EvpMdCtx = std::unique_ptr<EVP_MD_CTX, EvpMdCtxFree>;

// The context is owned before it is initialised, so a failed start frees it as well.
EvpMdCtx s3NewDigest(const EVP_MD* md) {
  EvpMdCtx c(EVP_MD_CTX_new());
  if (!c || EVP_DigestInit_ex(c.get(), md, nullptr) != 1) throw Error("digest: cannot initialise");
  return c;
}

std::string s3FinishDigest(EVP_MD_CTX* c) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(c, out, &n) != 1) throw Error("digest: cannot finish");
  return std::string(reinterpret_cast<char*>(out), n);
}

// libcurl calls this repeatedly to fill its buffer; returning 0 says that the body is complete.
// Progress is kept in sent, so an S3Body serves one transfer only.
size_t s3ReadBody(char* buf, size_t size, size_t n, void* userp) {
  auto* b = static_cast<S3Body*>(userp);
  size_t want = size * n;
  std::uint64_t left = b->length - b->sent;
  // Stops at the announced length, so bytes appended to a file after it was hashed are not sent.
  if (want > left) want = static_cast<size_t>(left);
  if (want == 0) return 0;
  if (b->fd < 0) {
    std::memcpy(buf, b->data.data() + b->sent, want);
    b->sent += want;
    return want;
  }
  ssize_t got;
  do got = ::read(b->fd, buf, want);
  while (got < 0 && errno == EINTR);
  // More bytes were still due at this point, so even a plain end of file must abort the transfer.
  if (got <= 0) return CURL_READFUNC_ABORT;  // the file shrank or failed under us
  b->sent += static_cast<std::uint64_t>(got);
  return static_cast<size_t>(got);
}

size_t s3KeepReply(char* buf, size_t size, size_t n, void* userp) {
  auto* reply = static_cast<std::string*>(userp);
  const size_t len = size * n;
  // Error documents are small; anything past 64 KiB is not needed to explain a failure.
  if (reply->size() < 65536) reply->append(buf, std::min(len, 65536 - reply->size()));
  // Reports the full length even when bytes were dropped: libcurl takes a smaller count as a write
  // error and fails the transfer.
  return len;
}

// A plain text search for the first such element, with no XML parsing: entities stay as they are
// and an opening tag with attributes is not found. The result is cut to 300 bytes, and is empty
// when either tag is missing.
std::string s3XmlField(const std::string& xml, const std::string& tag) {
  const std::string open = "<" + tag + ">", close = "</" + tag + ">";
  size_t a = xml.find(open);
  if (a == std::string::npos) return {};
  a += open.size();
  size_t b = xml.find(close, a);
  if (b == std::string::npos) return {};
  return xml.substr(a, std::min<size_t>(b - a, 300));
}

struct CurlEasyFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct CurlSlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::string sha256Hex(std::string_view data) {
  auto c = s3NewDigest(EVP_sha256());
  EVP_DigestUpdate(c.get(), data.data(), data.size());
  return hexLower(s3FinishDigest(c.get()));
}

namespace {
// Hashes an open file from its start and leaves the offset back at the start.
std::string s3Sha256OfFd(int fd, const std::string& name, std::uint64_t* size) {
  auto c = s3NewDigest(EVP_sha256());
  std::uint64_t total = 0;
  std::string buf(1 << 16, '\0');
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    // A signal can interrupt the read before any data arrives; that is no failure, so it is tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Error("read " + name + ": " + std::strerror(errno));
    if (n == 0) break;
    EVP_DigestUpdate(c.get(), buf.data(), static_cast<size_t>(n));
    total += static_cast<std::uint64_t>(n);
  }
  // The upload reads through the same descriptor, so without the rewind it would start at the end
  // and abort.
  if (::lseek(fd, 0, SEEK_SET) != 0) throw Error("seek " + name + ": " + std::strerror(errno));
  // Counts the bytes that were hashed rather than asking the file system, so size and digest
  // describe the same content.
  if (size) *size = total;
  return hexLower(s3FinishDigest(c.get()));
}

// Closes the descriptor on scope exit, exceptions included. Keep it uncopied: a copy would close
// the same number twice.
struct S3Fd {
  int fd;
  ~S3Fd() {
    if (fd >= 0) ::close(fd);
  }
};
}  // namespace

std::string sha256HexOfFile(const std::filesystem::path& file, std::uint64_t* size) {
  S3Fd f{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) throw Error("open " + file.string() + ": " + std::strerror(errno));
  return s3Sha256OfFd(f.fd, file.string(), size);
}

std::string md5Base64(std::string_view data) {
  auto c = s3NewDigest(EVP_md5());
  EVP_DigestUpdate(c.get(), data.data(), data.size());
  std::string raw = s3FinishDigest(c.get());
  // Base64 gives 4 characters for each 3 bytes begun, and EVP_EncodeBlock adds a NUL. MD5's 16
  // bytes need 4 * 6 + 1 = 25; the returned count of 24 leaves the NUL out, and the resize trims
  // it.
  std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(raw.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string s3EncodeKey(std::string_view key) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(key.size());
  // Works on bytes, not characters: a space becomes %20, "+" becomes %2B and a UTF-8 "ü" becomes
  // %C3%BC. The unsigned type keeps bytes above 127 valid for isalnum and for the table index.
  for (unsigned char c : key) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string nicLifecycleXML() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<LifecycleConfiguration xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
         "<Rule><ID>nic-photos-90day-expiry</ID><Filter><Prefix>nic-photos/</Prefix></Filter>"
         "<Status>Enabled</Status><Expiration><Days>90</Days></Expiration></Rule>"
         "</LifecycleConfiguration>";
}

S3Client::S3Client(S3Settings settings) : s_(std::move(settings)) {
  while (endsWith(s_.endpoint, "/")) s_.endpoint.pop_back();
  const bool http = startsWith(s_.endpoint, "https://") || startsWith(s_.endpoint, "http://");
  const std::string host = http ? s_.endpoint.substr(s_.endpoint.find("//") + 2) : std::string();
  // What follows the scheme must be a host with an optional port; a path, query, fragment, user
  // part or blank is refused.
  if (!http || host.empty() || host.find_first_of("/?#@ ") != std::string::npos)
    throw Error("invalid object storage endpoint " + quote(s_.endpoint));
  if (s_.accessKeyId.empty() || s_.secretAccessKey.empty()) throw Error("object storage credentials are missing");
  // perform joins the region into a colon-separated signing string, where a colon of its own would
  // shift the fields.
  if (s_.region.empty() || s_.region.find(':') != std::string::npos) throw Error("invalid object storage region");
}

struct S3Client::Call {
  const char* method;
  std::string path;  // already encoded, with its query
  std::string payloadSha256;
  std::string contentType;
  std::string contentMD5;
  // Not owned; null for a request without a body. It must outlive perform.
  S3Body* body = nullptr;
};

void S3Client::perform(const Call& call) const {
  std::unique_ptr<CURL, CurlEasyFree> h(curl_easy_init());
  if (!h) throw Error("cannot start an HTTP request");
  CURL* c = h.get();
  const std::string url = s_.endpoint + call.path;
  const std::string sigv4 = "aws:amz:" + s_.region + ":s3";
  char errbuf[CURL_ERROR_SIZE] = {0};
  std::string reply;

  std::unique_ptr<curl_slist, CurlSlistFree> headers;
  // The old head must be released before the reset, because it is usually the same pointer as the
  // new one and would otherwise be freed while in use.
  auto add = [&](const std::string& line) {
    // Appending returns the list's head, or null (the list untouched) when out of memory.
    curl_slist* head = curl_slist_append(headers.get(), line.c_str());
    if (!head) throw Error("out of memory");
    (void)headers.release();
    headers.reset(head);
  };
  add("x-amz-content-sha256: " + call.payloadSha256);
  if (!call.contentType.empty()) add("Content-Type: " + call.contentType);
  if (!call.contentMD5.empty()) add("Content-MD5: " + call.contentMD5);
  add("Expect:");  // send the body at once rather than waiting for "100 Continue"

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for timeouts, which matters in a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_AWS_SIGV4, sigv4.c_str());
  curl_easy_setopt(c, CURLOPT_USERNAME, s_.accessKeyId.c_str());
  curl_easy_setopt(c, CURLOPT_PASSWORD, s_.secretAccessKey.c_str());
  // libcurl does not copy this list, so headers has to live until the transfer is over.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(s_.connectTimeout.count()));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1024L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(s_.stallTimeout.count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, s3KeepReply);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
  if (call.body) {
    // Upload mode makes the request a PUT, so method is consulted only for calls without a body.
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, s3ReadBody);
    curl_easy_setopt(c, CURLOPT_READDATA, call.body);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(call.body->length));
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, call.method);
  }

  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) throw Error(errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // Redirects are not followed, so a 3xx answer ends up as an error too.
  if (status >= 200 && status < 300) return;
  std::string what = "status " + std::to_string(status);
  // Either field may be missing, for instance when the reply is not XML; the text then holds just
  // the status and what was found.
  const std::string code = s3XmlField(reply, "Code"), message = s3XmlField(reply, "Message");
  if (!code.empty()) what += ": " + code;
  if (!message.empty()) what += ": " + message;
  throw Error(what);
}

void S3Client::PutObject(std::string_view bucket, std::string_view key, std::string_view contentType,
                         std::string_view data) const {
  S3Body body{data, -1, data.size(), 0};
  perform(Call{"PUT", "/" + s3EncodeKey(bucket) + "/" + s3EncodeKey(key), sha256Hex(data), std::string(contentType),
               {}, &body});
}

void S3Client::PutObjectFile(std::string_view bucket, std::string_view key, std::string_view contentType,
                             const std::filesystem::path& file) const {
  S3Fd f{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) throw Error("open " + file.string() + ": " + std::strerror(errno));
  S3Body body;
  body.fd = f.fd;
  // Also fills in body.length, so it has to run before the request is made. Hashing and sending
  // share one descriptor, so replacing the file at that path in between does not change what is
  // read.
  std::string digest = s3Sha256OfFd(f.fd, file.string(), &body.length);
  perform(Call{"PUT", "/" + s3EncodeKey(bucket) + "/" + s3EncodeKey(key), digest, std::string(contentType), {},
               &body});
}

void S3Client::DeleteObject(std::string_view bucket, std::string_view key) const {
  // There is no body, but the signature still needs a payload digest, here that of zero bytes.
  perform(Call{"DELETE", "/" + s3EncodeKey(bucket) + "/" + s3EncodeKey(key), sha256Hex({}), {}, {}, nullptr});
}

void S3Client::PutBucketLifecycle(std::string_view bucket, std::string_view xml) const {
  S3Body body{xml, -1, xml.size(), 0};
  // "lifecycle=" rather than "lifecycle": the signed query must be in canonical form.
  perform(Call{"PUT", "/" + s3EncodeKey(bucket) + "?lifecycle=", sha256Hex(xml), "application/xml", md5Base64(xml),
               &body});
}

}  // namespace tovrel::storage
