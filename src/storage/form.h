// The multipart form of an upload request, read within a size limit: the body of
// a request whose Content-Type is multipart/form-data and whose size is at most
// maxBytes, parsed; nullopt for anything else. Pure function; the parts point
// into body.
#pragma once

#include <optional>
#include <string_view>

#include "storage/multipart.h"

namespace tovrel::storage {

inline std::optional<MultipartForm> readUploadForm(std::string_view contentType, std::string_view body,
                                                   size_t maxBytes) {
  if (body.size() > maxBytes) return std::nullopt;
  auto boundary = formBoundary(contentType);
  if (!boundary) return std::nullopt;
  try {
    return parseMultipart(body, *boundary);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace tovrel::storage
