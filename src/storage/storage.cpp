#include "storage/storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/error.h"
#include "base/files.h"
#include "base/random.h"
#include "base/strings.h"

namespace tovrel::storage {

namespace fs = std::filesystem;

std::shared_ptr<Client> Client::NewLocal(const fs::path& folder) {
  try {
    makeDirs(folder, 0700);
  } catch (const std::exception& e) {
    throw wrap("create uploads dir", e);
  }
  return std::shared_ptr<Client>(new Client(folder));
}

std::shared_ptr<Client> Client::NewS3(S3Settings settings, const std::string& bucket, const std::string& publicUrl) {
  std::shared_ptr<const S3Client> s3;
  try {
    if (bucket.empty()) throw Error("the bucket is not named");
    s3 = std::make_shared<const S3Client>(std::move(settings));
  } catch (const std::exception& e) {
    throw wrap("load AWS config", e);
  }
  std::string base = publicUrl;
  while (endsWith(base, "/")) base.pop_back();
  return std::shared_ptr<Client>(new Client(std::move(s3), bucket, std::move(base)));
}

std::shared_ptr<Client> Client::NewClient(const std::string& accountId, const std::string& accessKeyId,
                                          const std::string& secretAccessKey, const std::string& bucket,
                                          const std::string& publicUrl) {
  // The account ID becomes a host name label; anything else would point the
  // client somewhere other than the account's endpoint.
  const bool label = !accountId.empty() && accountId.size() <= 63 &&
                     accountId.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-") ==
                         std::string::npos;
  if (!label) throw Error("load AWS config: invalid account ID " + quote(accountId));
  S3Settings s;
  s.endpoint = "https://" + accountId + ".r2.cloudflarestorage.com";
  s.accessKeyId = accessKeyId;
  s.secretAccessKey = secretAccessKey;
  return NewS3(std::move(s), bucket, publicUrl);
}

namespace {
// Copies a file to a private temporary name beside path, flushes it, then renames
// it into place; the temporary file goes on every way out.
void copyIntoPlace(const fs::path& from, const fs::path& path) {
  fs::path tmp = path.parent_path() / (".upload-" + hexLower(randomBytes(8)));
  try {
    fs::copy_file(from, tmp);
    fs::permissions(tmp, fs::perms::owner_read | fs::perms::owner_write);
    int fd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
      int err = errno;
      if (fd >= 0) ::close(fd);
      throw Error("sync " + tmp.string() + ": " + std::strerror(err));
    }
    ::close(fd);
    fs::rename(tmp, path);
  } catch (...) {
    std::error_code ec;
    fs::remove(tmp, ec);
    throw;
  }
}

// The key in its clean form, the same for a folder and for a bucket.
std::string cleanObjectKey(std::string_view key) {
  auto refuse = [&] { return Error("invalid object key " + quote(key), ErrorKind::InvalidInput); };
  if (key.empty() || key.find('\0') != std::string_view::npos) throw refuse();
  fs::path p(std::string{key});
  if (p.is_absolute()) throw refuse();
  fs::path clean = p.lexically_normal();
  std::string s = clean.generic_string();
  if (s.empty() || s == "." || s == "./" || s == ".." || startsWith(s, "../")) throw refuse();
  // A key naming a folder ("a/b/") has no file to be.
  if (endsWith(s, "/")) throw refuse();
  return s;
}
}  // namespace

fs::path Client::localPath(std::string_view key) const { return root_ / cleanObjectKey(key); }

void Client::put(std::string_view key, const std::function<void(const std::string&)>& toBucket,
                 const std::function<void(const fs::path&)>& toFile) const {
  if (!IsLocal()) {
    const std::string clean = cleanObjectKey(key);
    try {
      toBucket(clean);
    } catch (const std::exception& e) {
      throw wrap("r2 upload " + std::string(key), e);
    }
    return;
  }
  fs::path path = localPath(key);
  try {
    makeDirs(path.parent_path(), 0700);
    toFile(path);
  } catch (const std::exception& e) {
    throw wrap("local upload " + std::string(key), e);
  }
}

void Client::Upload(std::string_view key, std::string_view contentType, std::string_view data) const {
  put(
      key, [&](const std::string& clean) { s3_->PutObject(bucket_, clean, contentType, data); },
      [&](const fs::path& path) { writeFileAtomic(path, data, 0600, ".upload-"); });
}

void Client::UploadFile(std::string_view key, std::string_view contentType, const fs::path& file) const {
  put(
      key, [&](const std::string& clean) { s3_->PutObjectFile(bucket_, clean, contentType, file); },
      [&](const fs::path& path) { copyIntoPlace(file, path); });
}

void Client::Delete(std::string_view key) const {
  if (!IsLocal()) {
    s3_->DeleteObject(bucket_, cleanObjectKey(key));
    return;
  }
  fs::path path = localPath(key);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    throw Error("local delete " + std::string(key) + ": " + std::strerror(errno));
}

std::string Client::ObjectURL(std::string_view key) const {
  if (IsLocal()) return "/uploads/" + std::string(key);
  if (publicUrl_.empty()) return {};
  return publicUrl_ + "/" + std::string(key);
}

void Client::SetupNICLifecycle() const {
  if (IsLocal()) return;
  try {
    s3_->PutBucketLifecycle(bucket_, nicLifecycleXML());
  } catch (const std::exception& e) {
    throw wrap("set NIC lifecycle policy", e);
  }
}

int Client::PurgeLocal(std::string_view prefix, std::chrono::seconds age,
                       std::chrono::system_clock::time_point now) const {
  if (!IsLocal()) return 0;  // a bucket expires its photos by its own rule
  fs::path dir = localPath(prefix);
  std::error_code ec;
  // A missing folder has nothing to purge; a folder that is a link to elsewhere
  // is not ours to purge.
  if (!fs::is_directory(fs::symlink_status(dir, ec))) return 0;
  const auto cutoff = now - age;
  int removed = 0;
  // Symbolic links to folders are not followed: the purge never leaves its folder.
  fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec), end;
  if (ec) throw Error("purge " + std::string(prefix) + ": " + ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) throw Error("purge " + std::string(prefix) + ": " + ec.message());
    struct stat st;
    // Only regular files: links (to files or folders) are left as they are.
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    auto mtime = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                       std::chrono::nanoseconds(st.st_mtim.tv_nsec));
    if (mtime >= cutoff) continue;
    if (::unlink(it->path().c_str()) == 0)
      ++removed;
    else if (errno != ENOENT)
      throw Error("purge remove " + it->path().string() + ": " + std::strerror(errno));
  }
  return removed;
}

}  // namespace tovrel::storage
