/*
 * Polls the LAN summary in a loop, sets the keep-awake state to match it and passes each summary
 * on to the status callback, until a stop is requested.
 */
#include "desktop/lan_watch.h"

#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "base/log.h"

namespace tovrel::desktop {

std::string lanStatusLine(bool lanOpen, int devices) {
  if (lanOpen) return fmt::format("LAN mode: on — {} other device(s) connected", devices);
  return "LAN mode: off — this computer only";
}

void watchLAN(std::stop_token stop, const LanSummaryFn& summary, power::Keeper& keeper, const LanStatusFn& status,
              std::chrono::milliseconds every) {
  std::mutex m;
  std::condition_variable_any cv;
  std::string lastFailure;  // the keeper's last failure, logged once
  for (;;) {
    auto [open, devices] = summary();
    // Compared with the state after Set, so a line is logged only on a change.
    bool was = keeper.Awake();
    try {
      keeper.Set(open, "Serving Tovrel Hotel to other computers");
      lastFailure.clear();
      bool now = keeper.Awake();
      if (now != was) log::line(now ? "☕ Preventing sleep while LAN mode is on" : "💤 Sleep allowed again");
    } catch (const std::exception& e) {
      if (lastFailure != e.what()) log::printf("power: {}", e.what());
      lastFailure = e.what();
    }
    if (status) status(open, devices);
    std::unique_lock lk(m);
    // The predicate stays false, so this is a pause that a stop request cuts short; the check
    // after it then ends the loop.
    if (cv.wait_for(lk, stop, every, [] { return false; })) break;
    if (stop.stop_requested()) break;
  }
}

}  // namespace tovrel::desktop
