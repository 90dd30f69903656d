/*
 * Splits a multipart/form-data body into named parts without copying their data. A caller first
 * gets the boundary from the request's content type through formBoundary, then hands it with the
 * body to parseMultipart, which walks from delimiter to delimiter and has each header block read
 * on its own. The same header value parser serves the request's content type and each part's
 * Content-Disposition. Syntax errors inside the body end in one kind of exception, while a bad
 * content type gives nullopt.
 */
#include "storage/multipart.h"

#include "base/error.h"
#include "base/strings.h"

namespace tovrel::storage {

namespace {

[[noreturn]] void malformed(std::string_view why) {
  throw Error("malformed multipart body: " + std::string(why), ErrorKind::InvalidInput);
}

// The characters allowed in header names, parameter names and unquoted parameter values.
bool isTokenChar(char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isBoundaryChar(char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::string_view("'()+_,-./:=? ").find(c) != std::string_view::npos;
}

// "type/subtype; a=b; c=\"d\"": the lower-cased type and the parameters (names
// lower-cased). Returns false on a syntax error.
struct HeaderValue {
  std::string value;
  std::vector<std::pair<std::string, std::string>> params;
  std::optional<std::string> param(std::string_view name) const {
    for (auto& [k, v] : params)
      if (k == name) return v;
    return std::nullopt;
  }
};

// Works left to right with one index. For form-data; name="a\"b"; filename=x.png it yields the
// value form-data, name a"b and filename x.png. On false, out may be partly filled and must not be
// used.
bool parseHeaderValue(std::string_view s, HeaderValue& out) {
  size_t i = 0;
  auto skipBlanks = [&] {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  };
  skipBlanks();
  size_t start = i;
  while (i < s.size() && s[i] != ';') ++i;
  out.value = toLower(trim(s.substr(start, i - start)));
  if (out.value.empty()) return false;
  while (i < s.size()) {
    // The index stands on a ';' here: the type scan stops at one, and the check after each
    // parameter lets nothing else through.
    ++i;  // the ';'
    skipBlanks();
    if (i == s.size()) break;  // a trailing ';' is tolerated
    size_t ks = i;
    while (i < s.size() && isTokenChar(s[i])) ++i;
    std::string key = toLower(s.substr(ks, i - ks));
    skipBlanks();
    if (key.empty() || i == s.size() || s[i] != '=') return false;
    ++i;
    skipBlanks();
    std::string val;
    if (i < s.size() && s[i] == '"') {
      ++i;
      bool closed = false;
      while (i < s.size()) {
        char c = s[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        // A backslash makes the next character literal, so an escaped quote does not close the
        // string.
        if (c == '\\') {
          if (i == s.size()) return false;
          c = s[i++];
        }
        val += c;
      }
      if (!closed) return false;
    } else {
      size_t vs = i;
      while (i < s.size() && isTokenChar(s[i])) ++i;
      val = std::string(s.substr(vs, i - vs));
      // An unquoted value must have at least one character; a quoted one may be empty.
      if (val.empty()) return false;
    }
    skipBlanks();
    if (i < s.size() && s[i] != ';') return false;
    for (auto& [k, v] : out.params)
      if (k == key) return false;  // a repeated parameter is ambiguous
    out.params.emplace_back(std::move(key), std::move(val));
  }
  return true;
}

// After a delimiter: transport padding, then CRLF (another part follows) or "--"
// (the end). Returns true at the end; advances pos past what it read.
bool afterDelimiter(std::string_view body, size_t& pos) {
  // "--b--" ends the form and "--b" with CRLF opens a part. With boundary b, a line "--bc" matches
  // the delimiter too, and is refused here because "c" follows.
  if (body.substr(pos, 2) == "--") {
    pos += 2;
    return true;
  }
  while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
  if (body.substr(pos, 2) != "\r\n") malformed("bad boundary line");
  pos += 2;
  return false;
}

// Expects a block that is empty or ends in CRLF, as parseMultipart cuts it, so the search for a
// line end succeeds on each round. Headers other than the two handled here are checked for syntax
// and then ignored.
FormPart parsePartHeaders(std::string_view block) {
  FormPart part;
  bool disposition = false, type = false;
  size_t i = 0;
  while (i < block.size()) {
    size_t eol = block.find("\r\n", i);
    std::string_view line = block.substr(i, eol - i);
    i = eol + 2;
    // Catches a lone CR or LF and a NUL. The explicit length 3 keeps the NUL in the set.
    if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) malformed("bad header line");
    size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) malformed("bad header line");
    for (char c : line.substr(0, colon))
      if (!isTokenChar(c)) malformed("bad header name");
    std::string name = toLower(line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    if (name == "content-disposition") {
      if (disposition) malformed("repeated Content-Disposition");
      disposition = true;
      HeaderValue hv;
      if (!parseHeaderValue(value, hv) || hv.value != "form-data") malformed("bad Content-Disposition");
      auto n = hv.param("name");
      if (!n) malformed("part without a name");
      part.name = *n;
      // The mere presence of a filename, even an empty one, makes this a file part for file() and
      // value().
      part.filename = hv.param("filename");
    } else if (name == "content-type") {
      if (type) malformed("repeated Content-Type");
      type = true;
      part.contentType = trim(value);
    }
  }
  if (!disposition) malformed("part without Content-Disposition");
  return part;
}

}  // namespace

const FormPart* MultipartForm::file(std::string_view name) const {
  for (auto& p : parts)
    if (p.name == name && p.filename) return &p;
  return nullptr;
}

std::optional<std::string_view> MultipartForm::value(std::string_view name) const {
  for (auto& p : parts)
    if (p.name == name && !p.filename) return p.data;
  return std::nullopt;
}

std::optional<std::string> formBoundary(std::string_view contentType) {
  HeaderValue hv;
  if (!parseHeaderValue(contentType, hv) || hv.value != "multipart/form-data") return std::nullopt;
  auto b = hv.param("boundary");
  // The blank is a valid boundary character, but not as the last one.
  if (!b || b->empty() || b->size() > 70 || b->back() == ' ') return std::nullopt;
  for (char c : *b)
    if (!isBoundaryChar(c)) return std::nullopt;
  return b;
}

// With boundary b the delimiter is CRLF plus "--b". Throughout the loop pos stands just past what
// has been consumed, and anything after the closing "--" is ignored. The returned views are valid
// only while body's memory lives.
MultipartForm parseMultipart(std::string_view body, std::string_view boundary, const MultipartLimits& limits) {
  if (boundary.empty() || boundary.size() > 70) malformed("bad boundary");
  const std::string dash = "--" + std::string(boundary);
  const std::string delimiter = "\r\n" + dash;

  // The first delimiter opens the body, or ends a preamble that is ignored.
  size_t pos;
  // At the very start of the body no CRLF precedes the boundary, so the shorter form is compared.
  if (body.substr(0, dash.size()) == dash) {
    pos = dash.size();
  } else {
    size_t at = body.find(delimiter);
    if (at == std::string_view::npos) malformed("no opening boundary");
    pos = at + delimiter.size();
  }

  MultipartForm form;
  bool done = afterDelimiter(body, pos);
  while (!done) {
    // Tested before the next part is read: with a limit of 8, the ninth part is refused.
    if (form.parts.size() == limits.maxParts) malformed("too many parts");
    std::string_view rest = body.substr(pos);
    std::string_view block;
    if (rest.substr(0, 2) == "\r\n") {
      pos += 2;  // a part with no headers at all
    } else {
      // The search sees only the first maxHeaderBytes bytes, so the blank line must lie wholly
      // within them.
      size_t end = rest.substr(0, limits.maxHeaderBytes).find("\r\n\r\n");
      if (end == std::string_view::npos) malformed("part headers too long or unterminated");
      // Keeps the last header's own CRLF and drops the blank line; pos then skips all four bytes.
      block = rest.substr(0, end + 2);
      pos += end + 4;
    }
    FormPart part = parsePartHeaders(block);
    // The CRLF before the boundary belongs to the delimiter, so it is not part of the data.
    size_t end = body.find(delimiter, pos);
    if (end == std::string_view::npos) malformed("missing closing boundary");
    part.data = body.substr(pos, end - pos);
    form.parts.push_back(std::move(part));
    pos = end + delimiter.size();
    done = afterDelimiter(body, pos);
  }
  return form;
}

}  // namespace tovrel::storage
