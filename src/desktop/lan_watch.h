// The launcher's LAN watcher: every 5 s it keeps the computer awake exactly
// while a LAN listener is open and hands the LAN summary to the status callback
// (the tray line, once the window exists). Runs on a thread of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <functional>
#include <stop_token>
#include <string>
#include <utility>

#include "power/keeper.h"

namespace tovrel::desktop {

// Whether any LAN listener is open, and the number of other devices connected.
using LanSummaryFn = std::function<std::pair<bool, int>()>;
using LanStatusFn = std::function<void(bool lanOpen, int devices)>;

// The tray's status line for a summary.
std::string lanStatusLine(bool lanOpen, int devices);

// The tray's status line, reached through a reference the window publishes once
// it exists; until then the LAN watcher's callback does nothing. Thread-safe.
class TrayStatus {
 public:
  using SetLineFn = std::function<void(const std::string& line)>;
  void publish(SetLineFn setLine) { setLine_.store(std::make_shared<const SetLineFn>(std::move(setLine))); }
  // The LAN watcher's status callback.
  LanStatusFn callback() {
    return [this](bool lanOpen, int devices) {
      if (auto f = setLine_.load(); f && *f) (*f)(lanStatusLine(lanOpen, devices));
    };
  }

 private:
  std::atomic<std::shared_ptr<const SetLineFn>> setLine_;
};

// Once at start and then every period until stop. A keeper failure is logged as
// "power: ..." once, and again only after the keeper's state or error changed.
void watchLAN(std::stop_token stop, const LanSummaryFn& summary, power::Keeper& keeper, const LanStatusFn& status,
              std::chrono::milliseconds every = std::chrono::seconds(5));

}  // namespace tovrel::desktop
