/*
 * Exercises pairing, authentication and revocation against a test database, with a clock that
 * moves only when a test moves it. That makes the limits of the time windows exact to the second.
 * Several tests rename the devices table or add a trigger to it, either to make a database call
 * fail or to prove that none is made. Most go through the service alone and then compare its
 * answers with the stored rows.
 */
#include "devices/service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "base/error.h"
#include "base/strings.h"
#include "middleware/pipeline.h"
#include "support/pg_harness.h"

namespace tovrel::devices {
namespace {

using namespace std::chrono_literals;
using testing::TestDatabase;

// Members are built in this order: svc takes its pool from db, so db must come first and is
// destroyed last. The service reads clock through the lambda at each call, so changing the field
// is enough to move time.
struct PairingTest : ::testing::Test {
  TestDatabase db;
  // A whole second, so rfc3339 of it and of the later steps has no fraction.
  TimePoint clock = TimePoint(std::chrono::seconds(1'800'000'000));
  Service svc{db.sharedPool(), [this] { return clock; }};

  // What f threw, or "" when it did not.
  static std::string failure(const std::function<void()>& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
  // A device paired from 10.0.0.7 and approved by user 7: its token.
  std::string pairedToken(const std::string& name = "Bar tablet") {
    // Goes through the full pairing at one clock time. The poll authenticates nothing, so the
    // token is not yet remembered and its first use reads the table.
    auto r = svc.RequestPairing(name, "Android 14", "10.0.0.7");
    svc.Approve(r.id, 7);
    return *svc.Poll(r.id).device_token;
  }
  int64_t count(const std::string& sql) { return db.pool().exec(sql).front().get<int64_t>(0); }
};

TEST_F(PairingTest, NamesAndPlatformsAreCheckedAndCut) {
  // A case with an error must throw exactly that text; the others must succeed with the wanted
  // values. For the cut, one letter and 39 three-byte letters take 118 bytes, and the 40th would
  // need bytes 119 to 121. In the last case the cut at 120 keeps one trailing space, which the
  // trim then removes.
  struct Case {
    std::string name, platform, wantName, wantPlatform, error;
  } cases[] = {
      {"  Bar tablet ", "  Android 14  ", "Bar tablet", "Android 14", ""},
      {"", "x", "", "", "invalid input: device name is required (max 120 characters)"},
      {"   ", "x", "", "", "invalid input: device name is required (max 120 characters)"},
      {std::string(121, 'n'), "x", "", "", "invalid input: device name is required (max 120 characters)"},
      {std::string(120, 'n'), "", std::string(120, 'n'), "", ""},
      // 200 bytes: one letter, 66 three-byte letters, one letter. The first 120
      // bytes would end inside the 40th three-byte letter: it is left out.
      {"Phone", "x" + [] { std::string s; for (int i = 0; i < 66; ++i) s += "ශ"; return s; }() + "a", "Phone",
       "x" + [] { std::string s; for (int i = 0; i < 39; ++i) s += "ශ"; return s; }(), ""},
      // Cut first, then trimmed.
      {"Till", std::string(119, 'p') + " tail", "Till", std::string(119, 'p'), ""},
  };
  for (const auto& c : cases) {
    if (!c.error.empty()) {
      EXPECT_EQ(failure([&] { svc.RequestPairing(c.name, c.platform, "10.0.0.7"); }), c.error) << c.name;
      continue;
    }
    auto r = svc.RequestPairing(c.name, c.platform, "10.0.0.7");
    EXPECT_EQ(r.device_name, c.wantName);
    EXPECT_EQ(r.platform, c.wantPlatform);
    EXPECT_LE(r.platform.size(), 120u);
    EXPECT_TRUE(validUtf8(r.platform));
    EXPECT_EQ(r.status, kPending);
    EXPECT_EQ(r.expires_at, clock + 5min);
  }
}

TEST_F(PairingTest, TwentyPendingAtMostEachWithItsOwnCode) {
  std::set<std::string> codes;
  std::vector<PairingRequest> made;
  for (int i = 0; i < 20; ++i) {
    // One second apart, so the expected order is known; 20 seconds in all stay well inside the
    // five-minute lifetime, so none of the requests expires during the test.
    clock += 1s;
    made.push_back(svc.RequestPairing("Device " + std::to_string(i), "", "10.0.0.7"));
    const auto& code = made.back().code;
    EXPECT_EQ(code.size(), 6u);
    EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos) << code;
    codes.insert(code);
  }
  // A set drops duplicates, so 20 entries mean 20 different codes.
  EXPECT_EQ(codes.size(), 20u);
  try {
    svc.RequestPairing("One too many", "", "10.0.0.7");
    ADD_FAILURE() << "the 21st pending request was taken";
  } catch (const Error& e) {
    EXPECT_TRUE(e.is(ErrTooManyPending));
    EXPECT_STREQ(e.what(), "too many pending pairing requests");
  }
  // The list is the pending ones, oldest first; a decided request frees a place.
  auto pending = svc.Pending();
  ASSERT_EQ(pending.size(), 20u);
  for (size_t i = 0; i < pending.size(); ++i) EXPECT_EQ(pending[i].id, made[i].id);
  // Rejecting takes the request out of the pending count, though it stays in memory with its new
  // status.
  svc.Reject(made[3].id);
  EXPECT_EQ(svc.Pending().size(), 19u);
  EXPECT_NO_THROW(svc.RequestPairing("Now there is room", "", "10.0.0.7"));
}

// Both requests start at 0 s. The steps check 299 s (pending), 300 s (expired), 600 s (still
// expired) and 601 s (gone), which pins down both comparisons in expireLocked.
TEST_F(PairingTest, ExpiryAnswersExpiredForFiveMinutesThenNotFound) {
  auto pending = svc.RequestPairing("Kitchen tablet", "", "10.0.0.7");
  auto approved = svc.RequestPairing("Bar tablet", "", "10.0.0.7");
  svc.Approve(approved.id, 1);
  clock += 5min - 1s;
  EXPECT_EQ(svc.Poll(pending.id).status, kPending);
  clock += 1s;  // the moment of expiry
  EXPECT_EQ(svc.Poll(pending.id).status, kExpired);
  EXPECT_EQ(svc.Poll(approved.id).status, kExpired);  // never claimed: no device
  EXPECT_TRUE(svc.Pending().empty());
  // Too late to decide.
  EXPECT_EQ(failure([&] { svc.Approve(pending.id, 1); }), "not found");
  EXPECT_EQ(failure([&] { svc.Reject(pending.id); }), "not found");
  clock += 5min;
  EXPECT_EQ(svc.Poll(pending.id).status, kExpired);
  clock += 1s;
  EXPECT_EQ(failure([&] { svc.Poll(pending.id); }), "not found");
  EXPECT_EQ(failure([&] { svc.Poll(approved.id); }), "not found");
  // Approval alone writes nothing; a row appears only when a poll claims the request.
  EXPECT_EQ(count("SELECT count(*) FROM devices"), 0);
}

TEST_F(PairingTest, DecisionsActOnlyOnPendingRequests) {
  auto r = svc.RequestPairing("Kitchen tablet", "", "10.0.0.7");
  // A well-formed ID that belongs to no request answers the same as one already decided.
  EXPECT_EQ(failure([&] { svc.Approve("6f1c1c1e-0000-4000-8000-000000000000", 1); }), "not found");
  svc.Reject(r.id);
  EXPECT_EQ(svc.Poll(r.id).status, kRejected);
  EXPECT_EQ(failure([&] { svc.Approve(r.id, 1); }), "not found");
  EXPECT_EQ(failure([&] { svc.Reject(r.id); }), "not found");
  // The same name may ask again: this is a new request with its own ID, untouched by the earlier
  // rejection.
  auto again = svc.RequestPairing("Kitchen tablet", "", "10.0.0.7");
  svc.Approve(again.id, 1);
  EXPECT_EQ(failure([&] { svc.Approve(again.id, 1); }), "not found");
  EXPECT_EQ(failure([&] { svc.Reject(again.id); }), "not found");
}

// Eight threads poll one approved request. The first to get the mutex makes the device, and the
// others then find the request already claimed, so all report kClaimed but one alone carries a
// token.
TEST_F(PairingTest, RacingClaimsMakeOneDeviceAndOneToken) {
  auto r = svc.RequestPairing("Bar tablet", "Android 14", "10.0.0.7");
  svc.Approve(r.id, 7);
  // Sized before the threads start: each writes its own element, so no lock is needed and no
  // reference moves.
  std::vector<Claim> claims(8);
  std::vector<std::thread> polls;
  // Holds the threads back until all exist, so that their polls overlap as far as possible.
  std::atomic<bool> go{false};
  for (auto& c : claims)
    polls.emplace_back([&] {
      while (!go) std::this_thread::yield();
      c = svc.Poll(r.id);
    });
  go = true;
  for (auto& t : polls) t.join();
  int tokens = 0;
  std::string token;
  Device device;
  for (const auto& c : claims) {
    EXPECT_EQ(c.status, kClaimed);
    if (c.device_token) {
      ++tokens;
      token = *c.device_token;
      device = *c.device;
    }
  }
  ASSERT_EQ(tokens, 1);
  EXPECT_EQ(count("SELECT count(*) FROM devices"), 1);
  // 32 random bytes in URL-safe Base64 without padding; only its hash is stored.
  EXPECT_EQ(token.size(), 43u);
  EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  auto row = db.pool().exec("SELECT token_hash, approved_by, last_ip, name, platform FROM devices").front();
  EXPECT_EQ(row.get<std::string>(0), tokenHash(token));
  EXPECT_EQ(row.get<std::string>(0).size(), 64u);
  EXPECT_EQ(row.get<int64_t>(1), 7);
  EXPECT_EQ(row.get<std::string>(2), "10.0.0.7");
  EXPECT_EQ(row.get<std::string>(3), "Bar tablet");
  EXPECT_EQ(row.get<std::string>(4), "Android 14");
  EXPECT_EQ(device.approved_by, 7u);
  // The stored approval time is that of the claiming poll, not of Approve; they agree here because
  // the clock stands still.
  EXPECT_EQ(device.approved_at, rfc3339(clock));
  // Asked again: the status, never the token.
  auto later = svc.Poll(r.id);
  EXPECT_EQ(later.status, kClaimed);
  EXPECT_FALSE(later.device_token);
  EXPECT_FALSE(later.device);
  EXPECT_EQ(svc.List().size(), 1u);
}

TEST_F(PairingTest, AFailedInsertKeepsTheRequestApproved) {
  auto r = svc.RequestPairing("Bar tablet", "", "10.0.0.7");
  svc.Approve(r.id, 7);
  // With the table renamed the insert fails, which must leave the request approved and not
  // claimed.
  db.pool().exec("ALTER TABLE devices RENAME TO devices_away");
  // The streamed text is evaluated only when the check fails, so a passing run polls once here.
  EXPECT_TRUE(startsWith(failure([&] { svc.Poll(r.id); }), "create device: ")) << failure([&] { svc.Poll(r.id); });
  db.pool().exec("ALTER TABLE devices_away RENAME TO devices");
  auto c = svc.Poll(r.id);
  EXPECT_EQ(c.status, kClaimed);
  EXPECT_TRUE(c.device_token);
}

TEST_F(PairingTest, AuthenticateFindsActiveDevicesOnly) {
  std::string token = pairedToken();
  auto d = svc.Authenticate(token, "10.0.0.9");
  EXPECT_EQ(d.name, "Bar tablet");
  // The empty token is refused before any lookup; the other two reach the table, where no row has
  // their hash.
  for (const std::string& bad : {std::string(), std::string("not-a-token"), token + "x"}) {
    try {
      svc.Authenticate(bad, "10.0.0.9");
      ADD_FAILURE() << "accepted " << bad;
    } catch (const Error& e) {
      EXPECT_TRUE(e.is(middleware::ErrDeviceNotPaired)) << e.what();
    }
  }
}

// The clock equals start plus i seconds at each request. Memory lasts less than 60 s, so the table
// is read at 0, 60 and 120 s. A write needs more than 60 s since the last one, so writes fall at
// 0, 61 and 122 s, not on the minute.
TEST_F(PairingTest, ADeviceUsedEverySecondIsWrittenOnceAMinuteAndReadOnceAMinute) {
  std::string token = pairedToken();
  const TimePoint start = clock;
  std::vector<std::string> seen;  // last_seen_at after each request, when it changed
  for (int i = 0; i <= 130; ++i) {
    auto d = svc.Authenticate(token, "10.0.0." + std::to_string(i % 200));
    auto v = db.pool().exec("SELECT last_seen_at FROM devices").front().time(0);
    if (seen.empty() || seen.back() != v) seen.push_back(v);
    if (i == 10) {
      // Within the minute the database is not asked at all: with the table
      // gone, the device still authenticates.
      db.pool().exec("ALTER TABLE devices RENAME TO devices_away");
      // This branch makes its own step of one second and then skips the one at the loop's end, so
      // i and the clock stay in line.
      clock += 1s;
      EXPECT_NO_THROW(svc.Authenticate(token, "10.0.0.9"));
      db.pool().exec("ALTER TABLE devices_away RENAME TO devices");
      continue;
    }
    clock += 1s;
  }
  EXPECT_EQ(seen, (std::vector<std::string>{rfc3339(start), rfc3339(start + 61s), rfc3339(start + 122s)}));
  // The address is stored only with a sighting, so it is that of request 122, the last one that
  // wrote.
  EXPECT_EQ(db.pool().exec("SELECT last_ip FROM devices").front().get<std::string>(0), "10.0.0.122");
}

TEST_F(PairingTest, AFailedTouchFailsTheRequestAndIsTriedAgain) {
  std::string token = pairedToken();
  // The row is found, but it cannot be written.
  db.pool().exec(
      "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'read only'; END $$");
  // Refuses updates only: the lookup still succeeds, so the failure comes from the touch and not
  // from the read.
  db.pool().exec("CREATE TRIGGER refuse BEFORE UPDATE ON devices FOR EACH ROW EXECUTE FUNCTION refuse()");
  EXPECT_TRUE(startsWith(failure([&] { svc.Authenticate(token, "10.0.0.9"); }), "touch device: "));
  // The device is remembered by now, but its failed sighting was taken back, so the next request
  // has to write and Known must say no.
  EXPECT_FALSE(svc.Known(token));
  db.pool().exec("DROP TRIGGER refuse ON devices");
  clock += 1s;
  svc.Authenticate(token, "10.0.0.9");
  EXPECT_EQ(db.pool().exec("SELECT last_seen_at FROM devices").front().time(0), rfc3339(clock));
}

TEST_F(PairingTest, RevokedTokensStopAtOnceAndTheHookRunsEachTime) {
  std::string token = pairedToken();
  std::string other = pairedToken("Kitchen tablet");
  const std::string id = svc.Authenticate(token, "10.0.0.9").id;
  svc.Authenticate(other, "10.0.0.8");
  // Without this check, the false answer after the revocation would prove nothing.
  ASSERT_TRUE(svc.Known(token));
  std::vector<std::string> hooked;
  svc.onRevoke = [&](const std::string& deviceId) { hooked.push_back(deviceId); };
  clock += 1s;
  svc.Revoke(id);
  EXPECT_FALSE(svc.Known(token));
  try {
    svc.Authenticate(token, "10.0.0.9");
    ADD_FAILURE() << "a revoked device authenticated";
  } catch (const Error& e) {
    EXPECT_TRUE(e.is(middleware::ErrDeviceNotPaired)) << e.what();
  }
  EXPECT_NO_THROW(svc.Authenticate(other, "10.0.0.8"));  // the other device is untouched
  const TimePoint firstRevocation = clock;
  // An hour on, a second revocation would show a different time if it replaced the first.
  clock += 1h;
  svc.Revoke(id);  // again: the first time is kept, the hook runs again
  EXPECT_EQ(hooked, (std::vector<std::string>{id, id}));
  auto list = svc.List();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "Kitchen tablet");  // newest first, revoked ones too
  EXPECT_EQ(list[1].revoked_at, rfc3339(firstRevocation));
  // An unknown ID throws before the hook is reached, so the count of calls stays at two.
  EXPECT_EQ(failure([&] { svc.Revoke("6f1c1c1e-0000-4000-8000-000000000000"); }), "not found");
  EXPECT_EQ(hooked.size(), 2u);
}

}  // namespace
}  // namespace tovrel::devices
