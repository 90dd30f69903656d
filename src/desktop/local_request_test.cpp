/*
 * Feeds isLocalRequest a table of requests built by hand, with no socket involved, and compares
 * each answer with the expected one. Each refused row departs from an accepted combination in a
 * single value (listener, Host, Origin or peer address), so a failure points at the check that
 * broke.
 */
#include "desktop/local_request.h"

#include <gtest/gtest.h>

namespace tovrel::desktop {
namespace {

TEST(LocalRequest, OnlyLoopbackHostsAndTheirOwnPages) {
  struct Case {
    int listener;
    const char* host;
    const char* origin;
    bool local;
    // Last and with a default, so a row that leaves it out comes from 127.0.0.1.
    const char* remote = "127.0.0.1";
  } cases[] = {
      {0, "127.0.0.1:8787", "", true},
      {0, "localhost:8787", "http://localhost:8787", true},
      {0, "[::1]:8787", "", true},
      {0, "127.0.0.1:8787", "http://127.0.0.1:8787", true},
      {1, "127.0.0.1:8787", "", false},                      // arrived over a LAN listener
      {0, "rebound.example.com:8787", "", false},            // a name pointed at 127.0.0.1
      {0, "127.0.0.1:8787", "http://evil.example.com", false},  // another site's page
      {0, "127.0.0.1:8787", "http://localhost:8787", false},
      {0, "127.0.0.1.evil.com", "", false},
      {0, "", "", false},
      {0, "192.168.1.10:8787", "", false},
      {0, "127.0.0.1:8787", "", false, "192.168.1.20"},  // a peer on the network
      {0, "127.0.0.1:8787", "", true, "::1"},
      {0, "127.0.0.1:8787", "", false, ""},
  };
  for (auto& c : cases) {
    http::Request req;
    req.conn = std::make_shared<http::ConnContext>();
    req.conn->listener = c.listener;
    req.conn->remoteAddress = c.remote;
    // An empty string in the table means the header is absent, not sent empty.
    if (*c.host) req.headers.set("Host", c.host);
    if (*c.origin) req.headers.set("Origin", c.origin);
    EXPECT_EQ(isLocalRequest(req), c.local) << c.listener << " " << c.host << " " << c.origin << " " << c.remote;
  }
}

}  // namespace
}  // namespace tovrel::desktop
