// The assembled API server on a loopback port for tests that speak HTTP to it:
// started on a thread of its own against the test's database, stopped and joined
// on destruction. Header-only; link tovrel_app.
#pragma once

#include <future>
#include <stop_token>
#include <thread>

#include "app/server.h"

namespace tovrel::testing {

struct RunningServer {
  explicit RunningServer(app::Options opts) {
    opts.Addr = "127.0.0.1:0";
    opts.SkipDotEnv = true;
    auto user = opts.OnServe;
    opts.OnServe = [this, user](app::Server& s) {
      if (user) user(s);
      port.set_value(s.port());
    };
    runner = std::thread([this, opts] {
      try {
        app::Run(stop.get_token(), opts);
      } catch (...) {
        port.set_exception(std::current_exception());
      }
    });
    p = port.get_future().get();
  }
  ~RunningServer() {
    stop.request_stop();
    runner.join();
  }
  std::stop_source stop;
  std::promise<uint16_t> port;
  std::thread runner;
  uint16_t p = 0;
};

}  // namespace tovrel::testing
