// The file store for uploaded files: identity-card photos (and, through the same
// local client, the hotel logo). Local mode keeps objects as files under a root
// folder; keys are checked so that no key can leave that folder. Without a local
// folder the objects live in an S3-compatible bucket. A Client holds no mutable
// state and is shared by all requests.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "storage/s3.h"

namespace tovrel::storage {

class Client {
 public:
  // Local storage rooted at folder, created with its parents (mode 0700).
  // Throws "create uploads dir: <reason>".
  static std::shared_ptr<Client> NewLocal(const std::filesystem::path& folder);

  // Object storage in the bucket of an account's S3 endpoint. Throws
  // "load AWS config: <reason>" when the settings cannot make a client.
  static std::shared_ptr<Client> NewClient(const std::string& accountId, const std::string& accessKeyId,
                                           const std::string& secretAccessKey, const std::string& bucket,
                                           const std::string& publicUrl);
  // The same against any endpoint (a test's loopback store).
  static std::shared_ptr<Client> NewS3(S3Settings settings, const std::string& bucket, const std::string& publicUrl);

  // Stores data under key: a temporary ".upload-<random>" file in the key's folder,
  // flushed and renamed into place, so a reader never sees half a file.
  // Throws "invalid object key %q", "local upload <key>: <reason>" or
  // "r2 upload <key>: <reason>".
  void Upload(std::string_view key, std::string_view contentType, std::string_view data) const;
  // The same with the bytes of a file, streamed rather than held in memory.
  void UploadFile(std::string_view key, std::string_view contentType, const std::filesystem::path& file) const;
  // Removes the object; a missing one counts as success.
  void Delete(std::string_view key) const;
  // The address a browser fetches the object from: "/uploads/" + key locally; in a
  // bucket, its public URL + "/" + key, or empty text when it has none.
  std::string ObjectURL(std::string_view key) const;
  bool IsLocal() const { return !root_.empty(); }
  // Installs the bucket's 90-day expiry of identity-card photos (nothing locally).
  // Throws "set NIC lifecycle policy: <reason>".
  void SetupNICLifecycle() const;
  const std::filesystem::path& root() const { return root_; }

  // Deletes every file under the prefix's folder modified before now - age; folders
  // stay. A missing folder is no error. Returns how many files went.
  int PurgeLocal(std::string_view prefix, std::chrono::seconds age,
                 std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) const;

  // The file of key under the root. Throws "invalid object key %q" for an empty or
  // absolute key, ".", "..", a key climbing out with "../", or a NUL byte.
  std::filesystem::path localPath(std::string_view key) const;

 private:
  explicit Client(std::filesystem::path root) : root_(std::move(root)) {}
  Client(std::shared_ptr<const S3Client> s3, std::string bucket, std::string publicUrl)
      : s3_(std::move(s3)), bucket_(std::move(bucket)), publicUrl_(std::move(publicUrl)) {}
  // Stores under the cleaned key: toBucket with object storage, else toFile with
  // the key's path once its folder exists; failures get the mode's prefix.
  void put(std::string_view key, const std::function<void(const std::string&)>& toBucket,
           const std::function<void(const std::filesystem::path&)>& toFile) const;
  std::filesystem::path root_;
  std::shared_ptr<const S3Client> s3_;
  std::string bucket_, publicUrl_;
};

}  // namespace tovrel::storage
