// The file store for uploaded files: identity-card photos (and, through the same
// local client, the hotel logo). Local mode keeps objects as files under a root
// folder; keys are checked so that no key can leave that folder. A Client holds no
// mutable state and is shared by all requests.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace tovrel::storage {

class Client {
 public:
  // Local storage rooted at folder, created with its parents (mode 0700).
  // Throws "create uploads dir: <reason>".
  static std::shared_ptr<Client> NewLocal(const std::filesystem::path& folder);

  // Stores data under key: a temporary ".upload-<random>" file in the key's folder,
  // flushed and renamed into place, so a reader never sees half a file.
  // Throws "invalid object key %q" or "local upload <key>: <reason>".
  void Upload(std::string_view key, std::string_view contentType, std::string_view data) const;
  // Removes the object; a missing one counts as success.
  void Delete(std::string_view key) const;
  // The address a browser fetches the object from: "/uploads/" + key locally.
  std::string ObjectURL(std::string_view key) const;
  bool IsLocal() const { return !root_.empty(); }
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
  std::filesystem::path root_;
};

}  // namespace tovrel::storage
