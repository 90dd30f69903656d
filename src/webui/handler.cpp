#include "webui/handler.h"

#include <vector>

#include "base/strings.h"
#include "webui/serve_content.h"

namespace tovrel::webui {

namespace {
constexpr std::string_view kIndex = "index.html";
constexpr std::string_view kAssets = "assets/";

// True when the request's Accept-Encoding takes gzip: named (or "*") without
// "q=0".
bool acceptsGzip(const http::Request& req) {
  const std::string header = toLower(req.headers.get("Accept-Encoding"));
  for (const auto& part : split(header, ',')) {
    auto fields = split(part, ';');
    if (fields.empty()) continue;
    const std::string coding = trim(fields[0]);
    if (coding != "gzip" && coding != "*") continue;
    bool refused = false;
    for (size_t i = 1; i < fields.size(); ++i) {
      std::string param = trim(fields[i]);
      if (startsWith(param, "q=")) {
        std::string q = param.substr(2);
        refused = q.find_first_not_of("0.") == std::string::npos;
      }
    }
    if (!refused) return true;
  }
  return false;
}

// Serves name from the tree: its gzip form (name + ".gz", made at build time)
// when one exists and the browser takes it, else the file itself. Either way a
// file that has both forms says the answer depends on Accept-Encoding.
void serveFile(const http::Request& req, http::Response& res, const FileTree& files, std::string_view name,
               const File& plain) {
  auto gz = files.find(std::string(name) + ".gz");
  if (gz == files.end()) {
    serveContent(req, res, name, plain);
    return;
  }
  res.headers.set("Vary", "Accept-Encoding");
  if (acceptsGzip(req)) {
    res.headers.set("Content-Encoding", "gzip");
    serveContent(req, res, name, gz->second);
    return;
  }
  serveContent(req, res, name, plain);
}
}  // namespace

bool isAPIPath(std::string_view path) {
  return path == "/health" || startsWith(path, "/api/") || startsWith(path, "/uploads/") ||
         startsWith(path, "/internal/") || startsWith(path, "/public/");
}

std::string cleanPath(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view seg = path.substr(i, slash - i);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    i = slash + 1;
  }
  std::string out;
  for (auto p : parts) {
    out += '/';
    out += p;
  }
  return out.empty() ? "/" : out;
}

bool answersFromMemory(const http::Request& req) {
  return !isAPIPath(req.path) && (req.method == "GET" || req.method == "HEAD");
}

http::ServeFunc Handler(http::ServeFunc router, const FileTree& tree) {
  const FileTree* files = &tree;
  return [router = std::move(router), files](http::Request& req, http::Response& res) {
    if (!answersFromMemory(req)) {
      router(req, res);
      return;
    }
    const std::string name = cleanPath(req.path).substr(1);
    if (!name.empty()) {
      if (auto it = files->find(name); it != files->end()) {
        if (startsWith(name, kAssets)) {
          res.headers.set("Cache-Control", "public, max-age=31536000, immutable");
        } else if (name == kIndex) {
          // The entry page names the current bundles; it must never be kept.
          res.headers.set("Cache-Control", "no-cache");
        }
        serveFile(req, res, *files, name, it->second);
        return;
      }
      // A bundle that is gone must not come back as the entry page: the browser
      // would run HTML as a script or style sheet.
      if (startsWith(name, kAssets)) {
        res.text(404, "404 page not found");
        return;
      }
    }
    auto index = files->find(kIndex);
    if (index == files->end()) {
      res.text(404, "404 page not found");
      return;
    }
    res.headers.set("Cache-Control", "no-cache");
    serveFile(req, res, *files, kIndex, index->second);
  };
}

}  // namespace tovrel::webui
