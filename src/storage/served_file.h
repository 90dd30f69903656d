// Reading an uploaded file for the "/uploads" route. Only regular files inside
// the uploads folder are served: no "..", no hidden names (temporary uploads
// start with "."), no folders and no symbolic links that lead out of the folder.
// Thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovrel::storage {

struct ServedFile {
  std::string body;
  std::string contentType;
};

// The file at rel (the decoded path after "/uploads/") under root, or nullopt
// when it may not or does not exist.
std::optional<ServedFile> readServedFile(const std::filesystem::path& root, std::string_view rel);

}  // namespace tovrel::storage
