// The web client's file tree as the program carries it: read-only bytes compiled
// into the binary, looked up by their path below the tree's root ("index.html",
// "assets/index-3f9a.js"). Immutable after first use; safe to share.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace tovrel::webui {

struct File {
  std::string_view data;
  std::string_view etag;  // a strong entity tag with its quotes; "" for none
};

// Path below the root, without a leading "/"; folders are not entries.
using FileTree = std::map<std::string, File, std::less<>>;

// The tree embedded at build time: web/dist, or the placeholder page when the
// web client was not built.
const FileTree& embeddedFiles();

}  // namespace tovrel::webui
