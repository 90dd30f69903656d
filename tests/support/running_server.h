// The assembled API server on a loopback port for tests that speak HTTP to it:
// started on a thread of its own against the test's database, stopped and joined
// on destruction. Header-only; link tovrel_app.
#pragma once

#include <filesystem>
#include <future>
#include <stop_token>
#include <thread>

#include "app/server.h"
#include "base/random.h"

namespace tovrel::testing {

struct RunningServer {
  explicit RunningServer(app::Options opts) {
    opts.Addr = "127.0.0.1:0";
    opts.SkipDotEnv = true;
    // Uploads go to a private folder of this server; there is no object storage in tests.
    opts.LocalStorage = true;
    if (opts.UploadsDir.empty()) {
      uploads = std::filesystem::temp_directory_path() / ("tovrel-test-uploads-" + newUuid());
      opts.UploadsDir = uploads.string();
    }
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
    std::error_code ec;
    if (!uploads.empty()) std::filesystem::remove_all(uploads, ec);
  }
  std::filesystem::path uploads;
  std::stop_source stop;
  std::promise<uint16_t> port;
  std::thread runner;
  uint16_t p = 0;
};

}  // namespace tovrel::testing
