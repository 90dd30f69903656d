// The keep-awake keeper with a stand-in blocker, and the logind inhibitor as far
// as this machine allows (it may have no system bus).
#include <gtest/gtest.h>

#include "base/error.h"
#include "power/keeper.h"

namespace tovrel::power {
namespace {

struct CountingBlocker : Blocker {
  explicit CountingBlocker(int& live) : live_(live) { ++live_; }
  ~CountingBlocker() override { --live_; }
  int& live_;
};

TEST(Keeper, StartsOneBlockerAndReleasesIt) {
  int live = 0, started = 0;
  std::string reason;
  Keeper k([&](const std::string& why) {
    ++started;
    reason = why;
    return std::make_unique<CountingBlocker>(live);
  });
  EXPECT_FALSE(k.Awake());
  k.Set(true, "serving");
  k.Set(true, "serving");
  EXPECT_TRUE(k.Awake());
  EXPECT_EQ(started, 1);
  EXPECT_EQ(live, 1);
  EXPECT_EQ(reason, "serving");
  k.Set(false, "");
  EXPECT_FALSE(k.Awake());
  EXPECT_EQ(live, 0);
  k.Set(false, "");  // off when already off: nothing
  EXPECT_EQ(live, 0);
}

TEST(Keeper, AFailedStartLeavesItAsleepAndReportsTheCause) {
  Keeper k([](const std::string&) -> std::unique_ptr<Blocker> { throw Error("logind inhibit: no bus"); });
  EXPECT_THROW(k.Set(true, "x"), Error);
  EXPECT_FALSE(k.Awake());
}

TEST(Keeper, LogindInhibitorHoldsTheLockOrSaysWhyNot) {
  Keeper k;
  try {
    k.Set(true, "Serving Tovrel Hotel to other computers");
    EXPECT_TRUE(k.Awake());
    k.Set(false, "");
    EXPECT_FALSE(k.Awake());
  } catch (const Error& e) {
    // No system bus or no logind where the tests run: the failure names itself.
    EXPECT_TRUE(std::string(e.what()).starts_with("logind inhibit: ")) << e.what();
    EXPECT_FALSE(k.Awake());
  }
}

}  // namespace
}  // namespace tovrel::power
