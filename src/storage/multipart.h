// A parser for multipart/form-data bodies (photo uploads from guests' phones, logo
// uploads from staff). The body is already held in memory within the server's
// size limit; the parser copies no file data (parts point into the body) and
// bounds what it accepts: part count, header block size, boundary syntax, and
// the closing delimiter. Pure functions; safe to call from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrel::storage {

struct MultipartLimits {
  size_t maxParts = 8;
  size_t maxHeaderBytes = 4096;  // one part's header block, blank line included
};

struct FormPart {
  std::string name;
  std::optional<std::string> filename;  // set for file parts
  std::string contentType;               // as sent; "" when absent
  std::string_view data;                 // points into the parsed body
};

struct MultipartForm {
  std::vector<FormPart> parts;
  // The first file part with that name, or nullptr.
  const FormPart* file(std::string_view name) const;
  // The first plain (non-file) part with that name.
  std::optional<std::string_view> value(std::string_view name) const;
};

// The boundary of a "multipart/form-data; boundary=..." content type; nullopt when
// the type is another or the boundary is missing or not a valid boundary (1 to 70
// characters of the set that RFC 2046 allows, not ending in a blank).
std::optional<std::string> formBoundary(std::string_view contentType);

// Parses body. Throws Error (invalid input) "malformed multipart body: <why>".
MultipartForm parseMultipart(std::string_view body, std::string_view boundary, const MultipartLimits& limits = {});

}  // namespace tovrel::storage
