// A small S3 client for an S3-compatible object store (the hotel's bucket holds
// identity-card photos and the daily database dump). Requests are path-style and
// signed with AWS Signature Version 4 by libcurl; the payload's SHA-256 is worked
// out here and sent as x-amz-content-sha256, so the body is signed too. Errors
// name the operation's outcome (status, the store's error code and message) and
// never the credentials or the signed headers. Safe to share between threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tovrel::storage {

struct S3Settings {
  // Scheme and host, no path: "https://<account>.r2.cloudflarestorage.com".
  std::string endpoint;
  std::string region = "auto";
  std::string accessKeyId;
  std::string secretAccessKey;
  std::chrono::seconds connectTimeout{30};
  // A transfer slower than 1 KiB/s for this long is given up.
  std::chrono::seconds stallTimeout{120};
};

class S3Client {
 public:
  // Throws Error when the endpoint is not an http(s) address without a path, or a
  // credential is missing.
  explicit S3Client(S3Settings settings);

  void PutObject(std::string_view bucket, std::string_view key, std::string_view contentType,
                 std::string_view data) const;
  // Streams the file's bytes; the length is the file's size when opened.
  void PutObjectFile(std::string_view bucket, std::string_view key, std::string_view contentType,
                     const std::filesystem::path& file) const;
  void DeleteObject(std::string_view bucket, std::string_view key) const;
  // Replaces the bucket's lifecycle configuration (sent with its Content-MD5).
  void PutBucketLifecycle(std::string_view bucket, std::string_view xml) const;

  const S3Settings& settings() const { return s_; }

 private:
  struct Call;
  void perform(const Call& call) const;
  S3Settings s_;
};

// The key as it appears in a request path: each segment percent-encoded, "/" kept.
std::string s3EncodeKey(std::string_view key);

// The bucket's lifecycle rule for identity-card photos: "nic-photos/" objects
// expire after 90 days, and it is the only rule.
std::string nicLifecycleXML();

// Digests used for signing and integrity headers.
std::string sha256Hex(std::string_view data);
std::string sha256HexOfFile(const std::filesystem::path& file, std::uint64_t* size = nullptr);
std::string md5Base64(std::string_view data);

}  // namespace tovrel::storage
