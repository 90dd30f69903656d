// The front handler: the first code every HTTP request meets. API, upload,
// internal and public paths, "/health" and every method other than GET and HEAD go
// to the router (and through the request pipeline); everything else is answered
// from the web client's file tree, with the single-page entry page for browser
// addresses that name no file, so that deep links work. Static answers skip the
// pipeline. Stateless; safe for concurrent requests.
#pragma once

#include <string>
#include <string_view>

#include "http/server.h"
#include "webui/files.h"

namespace tovrel::webui {

// True for exactly "/health" and for paths beginning "/api/", "/uploads/",
// "/internal/" or "/public/".
bool isAPIPath(std::string_view path);

// True for a request the front handler answers itself from the file tree (a GET
// or HEAD outside the API paths); such a request never blocks.
bool answersFromMemory(const http::Request& req);

// A rooted path with "." and ".." resolved and repeated or trailing "/" removed
// ("/a/../b/" → "/b"); ".." never climbs above "/".
std::string cleanPath(std::string_view path);

// The front handler in front of router. tree must outlive the handler.
http::ServeFunc Handler(http::ServeFunc router, const FileTree& tree = embeddedFiles());

}  // namespace tovrel::webui
