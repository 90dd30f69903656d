// tovrel-route-guards: prints the web client's copy of the route table
// (web/src/generated/route-guards.ts); `make route-guards` writes it.
#include <cstdio>
#include <exception>

#include "app/route_guards.h"

int main() {
  try {
    std::string ts = tovrel::app::renderRouteGuards(tovrel::app::serverRouteListing());
    std::fwrite(ts.data(), 1, ts.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tovrel-route-guards: %s\n", e.what());
    return 1;
  }
}
