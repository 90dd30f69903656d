// tovrel-server: the API server on its own, for a property that runs its own
// PostgreSQL. Settings come from the environment and an optional ".env" file;
// SIGINT or SIGTERM stops it gracefully.
#include <csignal>
#include <cstdio>
#include <thread>

#include "app/server.h"
#include "base/process.h"

int main() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // every thread started below inherits the mask
  tovrel::ignoreSigpipe();

  std::stop_source stop;
  std::thread signals([&] {
    int sig = 0;
    sigwait(&set, &sig);
    stop.request_stop();
  });
  signals.detach();

  try {
    tovrel::app::Run(stop.get_token(), tovrel::app::Options{});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
