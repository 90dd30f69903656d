/*
 * Runs the daily cashbook postings against a test database and checks the entries and log lines
 * they leave. A fixture inserts payments, orders, stock movements and purchases at chosen
 * instants, and builds schedulers that read its own settable clock. The tests then run the job
 * directly, through the midnight timer or through the refresh hook, and read the entries back by
 * their scheduler reference. Entry numbers such as CB-00002 are part of what is expected, so the
 * order in which a test makes its postings matters.
 */
#include "scheduler/scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "auth/service.h"
#include "base/calendar.h"
#include "scheduler/postings.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/pg_harness.h"
#include "worker/executor.h"

namespace tovrel::scheduler {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using testing::eventually;
using testing::LogCapture;
using testing::TestDatabase;

// Reads fixed character positions, so the text must have exactly this layout, and the parsed day
// is dereferenced, so it must be a real date.
db::Instant at(const std::string& utc) {  // "2025-03-14 18:00:00"
  sys_days d = *parseCalendarDay(utc.substr(0, 10));
  int h = std::stoi(utc.substr(11, 2)), m = std::stoi(utc.substr(14, 2)), s = std::stoi(utc.substr(17, 2));
  return db::Instant(d) + hours(h) + minutes(m) + seconds(s);
}

// Schedulers from make() share this fixture's pool and cashbook and call back into its clock, so
// none may run once the fixture is gone.
struct Postings : ::testing::Test {
  TestDatabase db;
  LogCapture log;
  std::shared_ptr<cashbook::Service> cashbook = std::make_shared<cashbook::Service>(db.sharedPool());
  // Microseconds since the epoch, the unit make() turns back into an instant. Atomic because the
  // timer thread reads it while the test moves it.
  std::atomic<int64_t> clockUs{at("2025-03-14 12:00:00").time_since_epoch().count()};
  uint64_t user = 0;
  std::string bill, item, supplier, store;

  Postings() {
    // The helpers below pass these ids, so the rows are made first; the user comes before the
    // bill, which names it as creator.
    user = one("INSERT INTO users (email, name, password_hash) VALUES ('acc@hotel.lk', 'Acc', 'x') RETURNING id")
               .get<uint64_t>(0);
    bill = one("INSERT INTO bills (bill_number, created_by) VALUES ('BILL-00001', $1) RETURNING id::text", user)
               .get<std::string>(0);
    item = one("INSERT INTO items (name, unit_type) VALUES ('Rice', 'kg') RETURNING id::text").get<std::string>(0);
    supplier = one("INSERT INTO suppliers (name) VALUES ('Grain Co') RETURNING id::text").get<std::string>(0);
    store = one("INSERT INTO locations (code, name, type) VALUES ('MAIN', 'Main', 'STORE') RETURNING id::text")
                .get<std::string>(0);
  }
  std::shared_ptr<Scheduler> make(const std::string& zone = "UTC", std::shared_ptr<worker::Executor> ex = nullptr,
                                   PurgeTokensFn purge = {}) {
    Settings s;
    s.zone = std::make_shared<const db::HotelZone>(zone);
    // Captures the fixture rather than a value, so a scheduler that already exists sees a later
    // setClock().
    s.now = [this] { return db::Instant(microseconds(clockUs.load())); };
    // A short tick lets the timer notice setClock() within milliseconds instead of the default
    // minute.
    s.tick = 5ms;
    return Scheduler::New(db.sharedPool(), cashbook, std::move(purge), std::move(ex), s);
  }
  void setClock(const std::string& utc) { clockUs = at(utc).time_since_epoch().count(); }

  // The statement must yield at least one row, since front() is taken at once; inserts qualify
  // through RETURNING.
  template <typename... A>
  db::Row one(const std::string& sql, const A&... a) {
    return db.pool().exec(sql, a...).front();
  }
  // The text carries its own offset ("+00"), so the stored instant does not depend on the
  // session's time zone.
  void payment(const std::string& when, double amount, const std::string& method) {
    db.pool().exec("INSERT INTO payments (bill_id, amount, payment_method, received_by, created_at) "
                   "VALUES ($1::uuid, $2, $3, $4, $5::timestamptz)",
                   bill, amount, method, user, when);
  }
  void order(const std::string& when, double total, std::optional<std::string> method, bool toBill = false,
             bool payLater = false, const std::string& status = "COMPLETED") {
    // Static, so the numbers go on rising across the tests of one process and never repeat within
    // a database.
    static int n = 0;
    db.pool().exec("INSERT INTO pos_orders (order_number, order_type, status, bill_id, grand_total, pay_later, "
                   "payment_method, created_by, created_at) VALUES ($1, 'DINE_IN', $2, $3::uuid, $4, $5, $6, $7, "
                   "$8::timestamptz)",
                   "POS-" + std::to_string(++n), status, toBill ? std::optional(bill) : std::nullopt, total,
                   payLater, method, user, when);
  }
  void movement(const std::string& when, double qty, double cost, const std::string& type) {
    db.pool().exec("INSERT INTO stock_movements (item_id, quantity_change, unit_cost, movement_type, logged_by, "
                   "created_at) VALUES ($1::uuid, $2, $3, $4, $5, $6::timestamptz)",
                   item, qty, cost, type, user, when);
  }
  // A purchase order received at `when` with one line; billed: it has a supplier bill.
  void purchase(const std::string& when, double qty, double cost, bool billed = false,
                const std::string& status = "RECEIVED") {
    // Also numbers the supplier bill, so PO-3 and SB-3 belong together. received_at is set
    // whatever the status, so an APPROVED order differs from a received one by its status alone.
    static int n = 0;
    std::string po = one("INSERT INTO purchase_orders (order_number, supplier_id, destination_id, status, "
                         "requested_by, received_at) VALUES ($1, $2::uuid, $3::uuid, $4, $5, $6::timestamptz) "
                         "RETURNING id::text",
                         "PO-" + std::to_string(++n), supplier, store, status, user, when)
                         .get<std::string>(0);
    // $3 fills both the ordered and the received quantity, so a PARTIAL_RECEIVED order is partial
    // in name only.
    db.pool().exec("INSERT INTO purchase_order_lines (purchase_order_id, item_id, ordered_qty, received_qty, "
                   "unit_cost) VALUES ($1::uuid, $2::uuid, $3, $3, $4)",
                   po, item, qty, cost);
    if (billed)
      db.pool().exec("INSERT INTO supplier_bills (bill_number, supplier_id, purchase_order_id, bill_date, "
                     "payment_type, created_by) VALUES ($1, $2::uuid, $3::uuid, DATE '2025-03-14', 'CREDIT', $4)",
                     "SB-" + std::to_string(n), supplier, po, user);
  }
  // "<entry number> <amount> <account>" of the day's posting of code, or "" when there is none.
  std::string posted(const std::string& day, const std::string& code) {
    // A single NULL would turn the whole concatenation into NULL, hence the COALESCE on the
    // account.
    auto r = db.pool().exec("SELECT entry_number || ' ' || amount || ' ' || COALESCE(account_type, '?') "
                            "FROM cashbook_entries WHERE scheduler_ref = $1",
                            schedulerRef(day, code));
    // Looks at the first row only, so tests that care about duplicates count the rows as well.
    return r.empty() ? "" : r.front().get<std::string>(0);
  }
  // Counts hand entries and transfer legs too, not just automatic postings.
  int64_t entries() { return one("SELECT COUNT(*) FROM cashbook_entries").get<int64_t>(0); }
};

// Three identical runs must leave two entries, numbered 1 and 2: a rerun lands on the entry it
// made before. Cash and card payments go to separate postings.
TEST_F(Postings, RoomPaymentsPostOncePerDayAndLaterPaymentsOnlyChangeTheAmount) {
  auto s = make();
  payment("2025-03-14 09:00:00+00", 5000, "CASH");
  payment("2025-03-14 10:00:00+00", 2000, "CARD");
  // One second before the UTC day begins; if it leaked in, the cash sum would be 5700 instead of
  // 5000.
  payment("2025-03-13 23:59:59+00", 700, "CASH");  // another day
  for (int i = 0; i < 3; ++i) s->RunDailyJob("2025-03-14");
  EXPECT_EQ(posted("2025-03-14", "SYS-INC-ROOM"), "CB-00001 5000.00 CASH");
  EXPECT_EQ(posted("2025-03-14", "SYS-INC-ROOM-BANK"), "CB-00002 2000.00 BANK");
  EXPECT_EQ(entries(), 2);
  EXPECT_TRUE(log.has("[scheduler] processing cashbook entries for 2025-03-14"));
  EXPECT_TRUE(log.has("[scheduler] upserted SYS-INC-ROOM → 5000.00"));
  // No order was inserted, so the sum is zero: the run logs the skip and writes no row.
  EXPECT_TRUE(log.has("[scheduler] skipping SYS-INC-POS (amount=0)"));

  // The remaining columns of an automatic entry: no creating user, not a transfer, dated on the
  // day itself and filed under the category whose code is the posting's.
  auto e = one("SELECT e.type, e.description, e.is_auto, e.is_transfer, e.created_by IS NULL, "
               "to_char(e.entry_date, 'YYYY-MM-DD'), e.reference, c.code FROM cashbook_entries e "
               "JOIN cashbook_categories c ON c.id = e.category_id WHERE e.entry_number = 'CB-00001'");
  EXPECT_EQ(e.get<std::string>(0), "INCOME");
  EXPECT_EQ(e.get<std::string>(1), "Room income (cash) \u2013 2025-03-14");
  EXPECT_TRUE(e.get<bool>(2));
  EXPECT_FALSE(e.get<bool>(3));
  EXPECT_TRUE(e.get<bool>(4));
  EXPECT_EQ(e.get<std::string>(5), "2025-03-14");
  EXPECT_EQ(e.get<std::string>(6), "");
  EXPECT_EQ(e.get<std::string>(7), "SYS-INC-ROOM");

  // CARD and BANK_TRANSFER share the bank posting: 2000 + 1000.005 comes out as 3000.01 at two
  // decimals, and the entry keeps its number.
  payment("2025-03-14 20:00:00+00", 1000.005, "BANK_TRANSFER");
  s->RunDailyJob("2025-03-14");
  EXPECT_EQ(posted("2025-03-14", "SYS-INC-ROOM-BANK"), "CB-00002 3000.01 BANK");

  // A day whose sum falls to nothing keeps what it posted.
  db.pool().exec("DELETE FROM payments");
  // The sum is now 0, which takes the skip path rather than an update, so the 5000.00 of the
  // earlier runs stands.
  s->RunDailyJob("2025-03-14");
  EXPECT_EQ(posted("2025-03-14", "SYS-INC-ROOM"), "CB-00001 5000.00 CASH");
}

// Rows that must stay out carry 500 or 1000, so one that leaks shows plainly in a total.
TEST_F(Postings, EachPostingSumsOnlyWhatItCovers) {
  const std::string day = "2025-03-14 12:00:00+00";
  // Cash posting: 100 CASH + 40 OTHER = 140. Bank posting: 200 CARD + 30 CHEQUE = 230.
  order(day, 100, "CASH");
  order(day, 40, "OTHER");
  order(day, 200, "CARD");
  order(day, 30, "CHEQUE");
  order(day, 1000, "CASH", /*toBill=*/true);   // its payment on the bill counts instead
  order(day, 1000, "CASH", false, /*payLater=*/true);
  order(day, 1000, "CASH", false, false, "OPEN");
  order(day, 1000, std::nullopt);  // no method: neither column
  // Stock going out is negative, yet its cost posts as a positive amount: 2 × 1.5 + 1 × 10 = 13.
  // The PURCHASE movement does not count as ingredient cost.
  movement(day, -2, 1.5, "RECIPE_USE");
  movement(day, -1, 10, "POS_SALE");
  movement(day, 5, 100, "PURCHASE");
  // Quantity times unit cost of the unbilled orders: 3 × 2.5 + 1 × 1 = 8.50. The billed order and
  // the one merely APPROVED stay out.
  purchase(day, 3, 2.5);
  purchase(day, 1, 1, false, "PARTIAL_RECEIVED");
  purchase(day, 1000, 1, /*billed=*/true);
  purchase(day, 1000, 1, false, "APPROVED");

  make()->RunDailyJob("2025-03-14");
  // With no payments the room postings use up no entry number, so the first sales posting gets
  // CB-00001.
  EXPECT_EQ(posted("2025-03-14", "SYS-INC-ROOM"), "");
  EXPECT_EQ(posted("2025-03-14", "SYS-INC-POS"), "CB-00001 140.00 CASH");
  EXPECT_EQ(posted("2025-03-14", "SYS-INC-POS-BANK"), "CB-00002 230.00 BANK");
  EXPECT_EQ(posted("2025-03-14", "SYS-EXP-COGS"), "CB-00003 13.00 CASH");
  EXPECT_EQ(posted("2025-03-14", "SYS-EXP-PO"), "CB-00004 8.50 CASH");
}

// All six sums are above zero, so an absent posting was stopped by its own failure and not by the
// zero-amount skip.
TEST_F(Postings, AMissingCategoryOrAFailingSumSkipsOnlyItsPosting) {
  payment("2025-03-14 09:00:00+00", 10, "CASH");
  payment("2025-03-14 09:00:00+00", 20, "CARD");
  order("2025-03-14 09:00:00+00", 30, "CASH");
  order("2025-03-14 09:00:00+00", 40, "CARD");
  movement("2025-03-14 09:00:00+00", -1, 50, "RECIPE_USE");
  purchase("2025-03-14 09:00:00+00", 1, 60);
  db.pool().exec("DELETE FROM cashbook_categories WHERE code = 'SYS-EXP-PO'");
  // The ingredient cost query now fails inside the database because a column it needs is gone. The
  // other postings must still commit, so one failed statement may not take the rest of the run
  // with it.
  db.pool().exec("ALTER TABLE stock_movements RENAME COLUMN unit_cost TO cost");

  make()->RunDailyJob("2025-03-14");
  EXPECT_TRUE(log.has("[scheduler] calc SYS-EXP-COGS error: "));
  EXPECT_TRUE(log.has("[scheduler] system category SYS-EXP-PO not found, skipping"));
  for (const char* code : {"SYS-INC-ROOM", "SYS-INC-ROOM-BANK", "SYS-INC-POS", "SYS-INC-POS-BANK"})
    EXPECT_NE(posted("2025-03-14", code), "") << code;
  // Six postings less the two broken ones.
  EXPECT_EQ(entries(), 4);

  // Without the table no category can be looked up, so the run throws instead of skipping.
  // rfind(prefix, 0) == 0 below asks whether the message starts with that text.
  db.pool().exec("DROP TABLE cashbook_categories CASCADE");
  try {
    make()->RunDailyJob("2025-03-14");
    ADD_FAILURE() << "a run without categories succeeded";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("resolve system categories: ", 0), 0u) << e.what();
  }
}

TEST_F(Postings, DaysAreTheHotelsAndTheMidnightTimerPostsTheDayThatEnded) {
  // Colombo is UTC+05:30: 18:00Z is 23:30 on the 14th there, 19:00Z is 00:30 on the 15th.
  payment("2025-03-14 18:00:00+00", 100, "CASH");
  payment("2025-03-14 19:00:00+00", 200, "CASH");
  auto s = make("Asia/Colombo");
  // In Colombo it is already the 15th while UTC still says the 14th, so a day taken from UTC would
  // fail the checks below.
  setClock("2025-03-14 19:00:00");
  EXPECT_EQ(s->Today(), "2025-03-15");
  EXPECT_EQ(s->Yesterday(), "2025-03-14");
  // The first of the two runs for the 15th that the log count below expects; it also ties CB-00001
  // to that day.
  EXPECT_EQ(s->RefreshToday(), "2025-03-15");
  EXPECT_EQ(posted("2025-03-15", "SYS-INC-ROOM"), "CB-00001 200.00 CASH");

  setClock("2025-03-15 18:29:59");  // a second before midnight in Colombo
  s->Start();
  // Several ticks pass while the test clock stands still, so midnight is not reached. The 14th had
  // ended before Start, and the timer does not catch up on it.
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(posted("2025-03-14", "SYS-INC-ROOM"), "");
  // 00:00:01 on the 16th in Colombo; the timer learns of it when it next reads the clock.
  setClock("2025-03-15 18:30:01");
  // The midnight that ends the 15th in Colombo: the timer posts the 15th.
  EXPECT_TRUE(eventually([&] { return log.count("[scheduler] processing cashbook entries for 2025-03-15") == 2; }));
  // The awaited log line may appear before the run is over. Stop waits for that run, so the table
  // can then be read without a race.
  s->Stop();
  EXPECT_TRUE(log.has("[scheduler] midnight cron started"));
  EXPECT_TRUE(log.has("[scheduler] cron stopped"));
  EXPECT_EQ(posted("2025-03-14", "SYS-INC-ROOM"), "");  // the timer posts the day that ended only
  // The timer's run rewrote the entry of the 15th, so the 14th takes the next number, CB-00002.
  s->RunDailyJob("2025-03-14");
  EXPECT_EQ(posted("2025-03-14", "SYS-INC-ROOM"), "CB-00002 100.00 CASH");
}

// 24 threads overlap: four single runs, four hand entries, four transfers and twelve more runs, so
// each of the four days is posted four times.
TEST_F(Postings, OverlappingRunsAndHandEntriesNeverCollide) {
  auto s = make();
  for (int d = 10; d <= 13; ++d) {
    payment("2025-03-" + std::to_string(d) + " 09:00:00+00", 10, "CASH");
    payment("2025-03-" + std::to_string(d) + " 09:00:00+00", 20, "CARD");
  }
  std::string sales = cashbook->CreateCategory("Sales", "INCOME", "SALES").id;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 12; ++i)
    threads.emplace_back([&, i] {
      try {
        // i = 0, 3, 6, 9 gives i % 4 = 0, 3, 2, 1, so these runs cover the 10th to the 13th once
        // each.
        if (i % 3 == 0) {
          s->RunDailyJob("2025-03-1" + std::to_string(i % 4));
        } else if (i % 3 == 1) {
          cashbook->CreateEntry({.user = user, .category_id = sales, .type = "INCOME", .amount = 1,
                                 .description = "tip", .entry_date = "2025-03-14"});
        } else {
          cashbook->CreateTransfer({.user = user, .from_account = "CASH", .to_account = "BANK", .amount = 1,
                                    .description = "float", .transfer_date = "2025-03-14"});
        }
      } catch (const std::exception& e) {
        ++failures;
        ADD_FAILURE() << e.what();
      }
    });
  for (int day = 0; day < 4; ++day)  // every day's first run at once, several times over
    for (int k = 0; k < 3; ++k) threads.emplace_back([&, day] { s->RunDailyJob("2025-03-1" + std::to_string(day)); });
  // The lambdas refer to locals of this test, so the threads must end before those are read or
  // destroyed.
  for (auto& t : threads) t.join();

  EXPECT_EQ(failures, 0);
  // A failing posting is logged rather than thrown, so the failure count alone would miss it.
  EXPECT_FALSE(log.has("error"));
  // substr(entry_number, 4) drops "CB-", so CB-00020 reads as 20. Twenty distinct numbers with 20
  // as the highest leave no hole.
  auto r = one("SELECT COUNT(*), COUNT(DISTINCT entry_number), MAX(substr(entry_number, 4)::int), "
               "COUNT(*) FILTER (WHERE is_auto), COUNT(DISTINCT scheduler_ref) FILTER (WHERE is_auto) "
               "FROM cashbook_entries");
  EXPECT_EQ(r.get<int64_t>(0), 4 + 2 * 4 + 8);  // hand entries, transfer legs, two postings a day
  EXPECT_EQ(r.get<int64_t>(1), r.get<int64_t>(0));
  EXPECT_EQ(r.get<int64_t>(2), r.get<int64_t>(0));  // no gaps
  EXPECT_EQ(r.get<int64_t>(3), 8);
  // Eight automatic rows with eight different references: no posting was written twice.
  EXPECT_EQ(r.get<int64_t>(4), 8);
}

// The fixture's clock stands at noon on 2025-03-14, so the hook posts the very day whose lock is
// held below.
TEST_F(Postings, ABurstOfRefreshesRunsAtMostTwiceOnTheWorkerAndSeesTheLastPayment) {
  auto ex = std::make_shared<worker::Executor>();
  std::atomic<int> purges{0};
  auto s = make("UTC", ex, [&] {
    ++purges;
    return int64_t{0};
  });
  CashbookRefreshFn refresh = s->refreshHook();
  // Hold the day so that the first refresh waits inside its run while the burst arrives.
  db::Tx hold = db.pool().begin();
  // The lock key pairs a hash of the name with the day counted from 2000-01-01, here 9204. It
  // belongs to the transaction, so the rollback below frees it.
  hold.exec("SELECT pg_advisory_xact_lock(hashtext('tovrel.cashbook.daily_postings'), "
            "(DATE '2025-03-14' - DATE '2000-01-01'))");
  payment("2025-03-14 09:00:00+00", 100, "CASH");
  refresh();
  // Waits until the first refresh is running; were it still queued, the burst could fold into it
  // and the second run would go untested.
  ASSERT_TRUE(eventually([&] { return ex->stats().running == 1; }));
  for (int i = 0; i < 99; ++i) {
    // i = 98 is the last turn, so exactly one refresh call follows this payment. That call must
    // not be lost although a run is already under way.
    if (i == 98) payment("2025-03-14 11:00:00+00", 50, "CASH");
    refresh();
  }
  hold.rollback();
  EXPECT_TRUE(ex->shutdown(5s));
  // A hundred calls give at most two runs: the one held at the lock and one more for the calls
  // that came meanwhile.
  EXPECT_LE(ex->stats().finished, 2u);
  EXPECT_LE(purges.load(), 2);
  EXPECT_EQ(posted("2025-03-14", "SYS-INC-ROOM"), "CB-00001 150.00 CASH");
}

TEST_F(Postings, EachRunPurgesDeadRefreshTokens) {
  // The signer only fills the constructor's argument; this test asks for no access token.
  auto identity = std::make_shared<auth::Service>(
      db.sharedPool(), [](uint64_t, const std::string&, bool, const std::vector<std::string>&) { return ""; },
      seconds(3600));
  // Token a has expired, b is revoked with time left and c is live, so two go. The first letter of
  // each hash tells which rows remain.
  db.pool().exec("INSERT INTO refresh_tokens (user_id, token_hash, expires_at, revoked_at) VALUES "
                 "($1, repeat('a', 64), now() - interval '1 hour', NULL), "
                 "($1, repeat('b', 64), now() + interval '1 hour', now()), "
                 "($1, repeat('c', 64), now() + interval '1 hour', NULL)",
                 user);
  make("UTC", nullptr, [identity] { return identity->DeleteExpiredRefreshTokens(); })->RunDailyJob("2025-03-14");
  EXPECT_TRUE(log.has("[scheduler] purged 2 expired/revoked refresh tokens"));
  EXPECT_EQ(one("SELECT string_agg(left(token_hash, 1), '') FROM refresh_tokens").get<std::string>(0), "c");
}

}  // namespace
}  // namespace tovrel::scheduler
