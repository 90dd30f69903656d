/*
 * Splits the raw query at '&' and decodes each name and value only to test it, passing the request
 * on when no pair fails.
 */
#include "middleware/query_text.h"

#include "base/strings.h"

namespace tovrel::middleware {

http::HandlerFunc QueryText() {
  return http::NonBlocking([](http::Context& c) {
    std::string_view q = c.req.rawQuery;
    while (!q.empty()) {
      size_t amp = q.find('&');
      std::string_view pair = q.substr(0, amp);
      q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
      size_t eq = pair.find('=');
      std::string name = http::decodeQueryComponent(pair.substr(0, eq));
      // The name is tested before the value because the refusal of a value repeats the name.
      if (!validUtf8(name)) return c.abortWithError(400, "invalid input: query parameter names must be valid UTF-8 text");
      if (eq != std::string_view::npos && !validUtf8(http::decodeQueryComponent(pair.substr(eq + 1))))
        return c.abortWithError(400, "invalid input: " + name + " must be valid UTF-8 text");
    }
    c.next();
  });
}

}  // namespace tovrel::middleware
