// Which image files uploads accept: JPEG and PNG, judged by the declared content
// type and by the file's own signature bytes, which must agree. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovrel::storage {

// "image/jpeg" or "image/png" when data opens with that format's signature, else "".
std::string_view sniffImageType(std::string_view data);

// ".jpg" or ".png" when contentType begins with "image/jpeg" or "image/png" (case
// aside) and the bytes carry that same format's signature; nullopt otherwise.
std::optional<std::string> acceptedImageExtension(std::string_view contentType, std::string_view data);

}  // namespace tovrel::storage
