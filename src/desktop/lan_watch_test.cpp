// The launcher's LAN watcher: keep-awake follows the LAN listeners, a failing
// keeper is logged once, and the status callback gets every summary.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/error.h"
#include "desktop/lan_watch.h"
#include "support/log_capture.h"

namespace tovrel::desktop {
namespace {

using namespace std::chrono_literals;

struct NoopBlocker : power::Blocker {};

// Runs the watcher every 10 ms until `ticks` summaries were taken.
void watchFor(int ticks, const std::function<std::pair<bool, int>(int)>& summaryAt, power::Keeper& keeper,
              const LanStatusFn& status) {
  std::atomic<int> n{0};
  std::stop_source stop;
  watchLAN(
      stop.get_token(),
      [&] {
        int i = n++;
        if (i + 1 >= ticks) stop.request_stop();
        return summaryAt(i);
      },
      keeper, status, 10ms);
}

TEST(LanWatch, KeepsAwakeExactlyWhileAListenerIsOpen) {
  ::tovrel::testing::LogCapture log;
  power::Keeper keeper([](const std::string&) { return std::make_unique<NoopBlocker>(); });
  std::vector<std::string> lines;
  TrayStatus tray;
  auto cb = tray.callback();
  cb(true, 1);  // before the window exists: nothing happens
  tray.publish([&](const std::string& l) { lines.push_back(l); });
  watchFor(4, [](int i) { return std::make_pair(i == 1 || i == 2, i == 2 ? 2 : 0); }, keeper, cb);
  EXPECT_FALSE(keeper.Awake());
  EXPECT_EQ(log.count("☕ Preventing sleep while LAN mode is on"), 1u);
  EXPECT_EQ(log.count("💤 Sleep allowed again"), 1u);
  EXPECT_EQ(lines, (std::vector<std::string>{"LAN mode: off — this computer only",
                                             "LAN mode: on — 0 other device(s) connected",
                                             "LAN mode: on — 2 other device(s) connected",
                                             "LAN mode: off — this computer only"}));
}

TEST(LanWatch, AFailingKeeperIsLoggedOnceUntilItsStateChanges) {
  ::tovrel::testing::LogCapture log;
  power::Keeper keeper([](const std::string&) -> std::unique_ptr<power::Blocker> {
    throw Error("logind inhibit: connect to the system bus: No such file or directory");
  });
  // On for five ticks, off for one, on again for two.
  watchFor(8, [](int i) { return std::make_pair(i != 5, 0); }, keeper, {});
  EXPECT_EQ(log.count("power: logind inhibit: connect to the system bus"), 2u) << log.text();
  EXPECT_FALSE(log.has("☕"));
}

}  // namespace
}  // namespace tovrel::desktop
