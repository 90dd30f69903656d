/*
 * Turns a request path into the bytes and content type of a regular file under a folder. The text
 * of the path is checked first, then root and target are both resolved to canonical form and
 * compared, and only then is the target opened, checked and read through one descriptor. A refused
 * path and a missing file both end as nullopt, so the caller cannot tell them apart.
 */
#include "storage/served_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/strings.h"

namespace tovrel::storage {

namespace fs = std::filesystem;

namespace {

std::string contentTypeFor(const fs::path& p) {
  std::string ext = toLower(p.extension().string());
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".png") return "image/png";
  return "application/octet-stream";
}

}  // namespace

std::optional<ServedFile> readServedFile(const fs::path& root, std::string_view rel) {
  if (rel.empty() || rel.find('\0') != std::string_view::npos || rel.find('\\') != std::string_view::npos)
    return std::nullopt;
  for (auto& seg : split(rel, '/'))
    if (seg.empty() || seg.front() == '.') return std::nullopt;  // "..", ".", hidden names, "//"

  std::error_code ec;
  fs::path base = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  fs::path real = fs::canonical(base / fs::path(std::string(rel)), ec);
  if (ec) return std::nullopt;
  // Links are resolved above; what they reach must still be inside the folder.
  auto [b, r] = std::mismatch(base.begin(), base.end(), real.begin(), real.end());
  // Whole path components are compared: with base /u, a target /u2/x stops at u against u2, where
  // a text prefix test would pass. r at its end means the target is the root itself.
  if (b != base.end() || r == real.end()) return std::nullopt;

  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer before fstat can turn it away.
  // O_NOFOLLOW refuses a link put in the last place after the path was resolved.
  int fd = ::open(real.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  ServedFile f;
  // The type follows the resolved name, so a link a.png that leads to b.jpg gives image/jpeg.
  f.contentType = contentTypeFor(real);
  f.body.resize(static_cast<size_t>(st.st_size));
  size_t off = 0;
  while (off < f.body.size()) {
    ssize_t n = ::read(fd, f.body.data() + off, f.body.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  ::close(fd);
  // A file that became shorter after fstat ends the loop early; the cut drops the zero bytes that
  // were never filled.
  f.body.resize(off);
  return f;
}

}  // namespace tovrel::storage
