/*
 * Turns one in-memory file and the request headers into a 200, 206, 304, 412 or 416 answer.
 * serveContent runs in a fixed order: If-Match, then If-None-Match, then Range, and the first
 * check that settles the answer returns. The tag helpers split the condition headers and compare
 * them with the file's tag; parseRanges turns the Range header into clipped offsets that
 * contentRange and the body code can use without further bounds checks. The request method is not
 * looked at, so a HEAD request gets the same body set as a GET.
 */
#include "webui/serve_content.h"

#include <array>
#include <charconv>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/random.h"
#include "base/strings.h"

namespace tovrel::webui {

namespace {

struct Range {
  // Offsets in bytes. parseRanges stores only lengths of at least 1 that end inside the content,
  // so start + length - 1 in contentRange cannot wrap.
  size_t start = 0, length = 0;
};

// Keys are lower case without the dot, because contentTypeFor lowers the extension before
// comparing. Keep the count equal to the rows: a larger one leaves empty pairs, which would match
// a name ending in "." and give it an empty type.
constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kTypes{{
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"webmanifest", "application/manifest+json"},
    {"txt", "text/plain; charset=utf-8"},
    {"xml", "text/xml; charset=utf-8"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"ico", "image/x-icon"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"wasm", "application/wasm"},
    {"pdf", "application/pdf"},
}};

// The entity tags of an If-Match / If-None-Match list; "*" comes back as itself.
std::vector<std::string_view> tagList(std::string_view header) {
  // The tags are views into header, so the caller's string must outlive the list.
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < header.size()) {
    while (i < header.size() && (header[i] == ' ' || header[i] == '\t' || header[i] == ',')) ++i;
    if (i >= header.size()) break;
    if (header[i] == '*') {
      out.push_back("*");
      ++i;
      continue;
    }
    // The tag keeps its W/ prefix and quotes, since strongMatch needs the prefix to reject weak
    // tags.
    size_t start = i;
    if (header.substr(i, 2) == "W/") i += 2;
    if (i >= header.size() || header[i] != '"') break;  // malformed: stop reading
    // Searching for the closing quote, not a comma, keeps a comma inside a tag from splitting it.
    size_t close = header.find('"', i + 1);
    if (close == std::string_view::npos) break;
    out.push_back(header.substr(start, close + 1 - start));
    i = close + 1;
  }
  return out;
}

std::string_view opaque(std::string_view tag) { return tag.substr(0, 2) == "W/" ? tag.substr(2) : tag; }

// A weak tag in the header never counts here, even when its quoted part is the same as the file's.
bool strongMatch(std::string_view header, std::string_view etag) {
  if (etag.empty()) return false;
  for (auto t : tagList(header))
    if (t == "*" || (t.substr(0, 2) != "W/" && t == etag)) return true;
  return false;
}

// W/ is stripped from both sides, so W/"a" matches "a". For a file without a tag only "*" matches.
bool weakMatch(std::string_view header, std::string_view etag) {
  for (auto t : tagList(header))
    if (t == "*" || (!etag.empty() && opaque(t) == opaque(etag))) return true;
  return false;
}

// Accepts plain digits with blanks around them. A sign, trailing text such as "12x" or a value too
// big for size_t gives nullopt, which makes parseRanges give up on the whole header.
std::optional<size_t> number(std::string_view raw) {
  const std::string s = trim(raw);
  if (s.empty()) return std::nullopt;
  size_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// The satisfiable ranges of a "bytes=" header, in the order asked. nullopt when
// the header cannot be read (it is then ignored); an empty list when it can but
// nothing in it overlaps the content.
std::optional<std::vector<Range>> parseRanges(std::string_view header, size_t size) {
  if (header.substr(0, 6) != "bytes=") return std::nullopt;
  std::vector<Range> out;
  for (auto part : split(header.substr(6), ',')) {
    // Held in a named string because range, a and b below are views into it.
    const std::string rangeText = trim(part);
    std::string_view range = rangeText;
    if (range.empty()) continue;
    size_t dash = range.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    std::string_view a = range.substr(0, dash), b = range.substr(dash + 1);
    if (trim(a).empty()) {  // the last n bytes
      auto n = number(b);
      if (!n) return std::nullopt;
      // "-0" asks for no bytes, so it is skipped as unsatisfiable and does not spoil the other
      // ranges.
      if (*n == 0 || size == 0) continue;
      size_t len = std::min(*n, size);
      out.push_back({size - len, len});
      continue;
    }
    auto start = number(a);
    if (!start) return std::nullopt;
    std::optional<size_t> end;
    if (!trim(b).empty()) {
      end = number(b);
      if (!end || *end < *start) return std::nullopt;
    }
    // Besides dropping ranges past the end, this guarantees size is at least 1, so size - 1 below
    // cannot wrap.
    if (*start >= size) continue;
    // The end is inclusive and clipped: "20-999" of 22 bytes gives last = 21 and length 2.
    size_t last = end ? std::min(*end, size - 1) : size - 1;
    out.push_back({*start, last - *start + 1});
  }
  return out;
}

std::string contentRange(const Range& r, size_t size) {
  return "bytes " + std::to_string(r.start) + "-" + std::to_string(r.start + r.length - 1) + "/" +
         std::to_string(size);
}

}  // namespace

std::string_view contentTypeFor(std::string_view name) {
  size_t slash = name.rfind('/');
  // The folder part is cut off first, so the dot in "v1.2/README" is not taken for an extension.
  std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  size_t dot = base.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext = toLower(base.substr(dot + 1));
    for (const auto& [e, type] : kTypes)
      if (e == ext) return type;
  }
  return "application/octet-stream";
}

void serveContent(const http::Request& req, http::Response& res, std::string_view name, const File& file) {
  // The type follows name, not the bytes: serveFile passes the plain name with the gzip form, so a
  // packed script keeps its script type. Size and ranges then count the compressed bytes.
  const std::string_view type = contentTypeFor(name);
  const size_t size = file.data.size();
  // Set before the checks, so that a 304 carries the tag as well.
  if (!file.etag.empty()) res.headers.set("ETag", std::string(file.etag));
  res.headers.set("Accept-Ranges", "bytes");

  std::string ifMatch = req.headers.get("If-Match");
  if (!ifMatch.empty() && !strongMatch(ifMatch, file.etag)) {
    res.headers.erase("Accept-Ranges");
    res.text(412, "412 precondition failed");
    return;
  }
  std::string ifNoneMatch = req.headers.get("If-None-Match");
  if (!ifNoneMatch.empty() && weakMatch(ifNoneMatch, file.etag)) {
    res.noContent(304);
    return;
  }

  std::string rangeHeader = req.headers.get("Range");
  std::string ifRange = req.headers.get("If-Range");
  // A Range with an If-Range that names another version asks for the whole file.
  if (!rangeHeader.empty() && !ifRange.empty() && (file.etag.empty() || ifRange != file.etag)) rangeHeader.clear();

  // Stays empty both without a Range header and with an unreadable one; either way the whole file
  // is sent. A present but empty list means 416.
  std::optional<std::vector<Range>> ranges;
  if (!rangeHeader.empty()) ranges = parseRanges(rangeHeader, size);
  if (ranges && ranges->empty()) {
    res.headers.set("Content-Range", "bytes */" + std::to_string(size));
    res.text(416, "416 requested range not satisfiable");
    return;
  }
  // Overlaps count each time: "0-20,1-21" of 22 bytes asks for 42 and gets the whole file, while
  // exactly 22 still gets a 206.
  size_t asked = 0;
  if (ranges)
    for (const auto& r : *ranges) asked += r.length;
  // Ranges that add up to more than the file are cheaper (and safer) sent whole.
  if (!ranges || asked > size) {
    res.text(200, std::string(file.data), type);
    return;
  }
  if (ranges->size() == 1) {
    const Range& r = ranges->front();
    res.headers.set("Content-Range", contentRange(r, size));
    res.text(206, std::string(file.data.substr(r.start, r.length)), type);
    return;
  }
  // Random, so that the separator is not expected to turn up inside the file's own bytes.
  std::string boundary = hexLower(randomBytes(16));
  std::string body;
  for (const auto& r : *ranges) {
    // The leading line break ends the previous part's data; the blank line ends this part's
    // headers.
    body += "\r\n--" + boundary + "\r\nContent-Type: " + std::string(type) + "\r\nContent-Range: " +
            contentRange(r, size) + "\r\n\r\n";
    body.append(file.data.substr(r.start, r.length));
  }
  body += "\r\n--" + boundary + "--\r\n";
  res.text(206, std::move(body), "multipart/byteranges; boundary=" + boundary);
}

}  // namespace tovrel::webui
