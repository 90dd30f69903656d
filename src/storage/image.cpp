/*
 * Accepts an upload only when its declared type and opening bytes name the same format, and gives
 * the extension to store it under.
 */
#include "storage/image.h"

#include "base/strings.h"

namespace tovrel::storage {

std::string_view sniffImageType(std::string_view data) {
  if (startsWith(data, "\xFF\xD8\xFF")) return "image/jpeg";
  if (startsWith(data, "\x89PNG\r\n\x1A\n")) return "image/png";
  return "";
}

std::optional<std::string> acceptedImageExtension(std::string_view contentType, std::string_view data) {
  std::string declared = toLower(contentType);
  std::string_view actual = sniffImageType(data);
  // A prefix match lets parameters through: "image/jpeg; q=1" passes, "image/jpg" does not.
  if (startsWith(declared, "image/jpeg") && actual == "image/jpeg") return ".jpg";
  if (startsWith(declared, "image/png") && actual == "image/png") return ".png";
  return std::nullopt;
}

}  // namespace tovrel::storage
