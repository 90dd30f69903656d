// A step that refuses requests whose query parameters, decoded, are not UTF-8
// text, which no text column can hold: 400 "invalid input: <name> must be valid
// UTF-8 text", before any handler passes such a value on to the database.
// Stateless; safe to share between threads.
#pragma once

#include "http/router.h"

namespace tovrel::middleware {

http::HandlerFunc QueryText();

}  // namespace tovrel::middleware
