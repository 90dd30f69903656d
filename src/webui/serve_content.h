// Answers a GET or HEAD request with bytes held in memory: the content type from
// the file name, an entity tag, conditional requests (If-Match, If-None-Match,
// If-Range) and byte ranges (one range, or several as multipart/byteranges).
// Pure functions of their arguments; safe from any thread.
#pragma once

#include <string_view>

#include "http/message.h"
#include "webui/files.h"

namespace tovrel::webui {

// "text/javascript; charset=utf-8" for "app.js"; "application/octet-stream" when
// the extension is unknown.
std::string_view contentTypeFor(std::string_view name);

// Fills res for file named name. Headers set before the call (Cache-Control) stay.
void serveContent(const http::Request& req, http::Response& res, std::string_view name, const File& file);

}  // namespace tovrel::webui
