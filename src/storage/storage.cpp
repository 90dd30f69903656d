#include "storage/storage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/error.h"
#include "base/files.h"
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

fs::path Client::localPath(std::string_view key) const {
  auto refuse = [&] { return Error("invalid object key " + quote(key), ErrorKind::InvalidInput); };
  if (key.empty() || key.find('\0') != std::string_view::npos) throw refuse();
  fs::path p(std::string{key});
  if (p.is_absolute()) throw refuse();
  fs::path clean = p.lexically_normal();
  std::string s = clean.generic_string();
  if (s.empty() || s == "." || s == "./" || s == ".." || startsWith(s, "../")) throw refuse();
  // A key naming a folder ("a/b/") has no file to be.
  if (endsWith(s, "/")) throw refuse();
  return root_ / clean;
}

void Client::Upload(std::string_view key, std::string_view contentType, std::string_view data) const {
  fs::path path = localPath(key);
  try {
    makeDirs(path.parent_path(), 0700);
    writeFileAtomic(path, data, 0600, ".upload-");
  } catch (const std::exception& e) {
    throw wrap("local upload " + std::string(key), e);
  }
}

void Client::Delete(std::string_view key) const {
  fs::path path = localPath(key);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    throw Error("local delete " + std::string(key) + ": " + std::strerror(errno));
}

std::string Client::ObjectURL(std::string_view key) const { return "/uploads/" + std::string(key); }

int Client::PurgeLocal(std::string_view prefix, std::chrono::seconds age,
                       std::chrono::system_clock::time_point now) const {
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
