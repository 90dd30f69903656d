/*
 * Runs the access layer against a live PostgreSQL server and checks what callers can rely on.
 * Tests that need a server build their own TestDatabase and reach it through its pool, a lease
 * from that pool, or a pool or connection opened on its URL. Tests about prepared statements,
 * pipelines or the state of a session hold one lease throughout, because that state belongs to a
 * single connection. Where timing matters, latches, polling or generous upper bounds decide the
 * outcome. The last tests check text conversion: timestamps to RFC 3339 and id lists to array
 * literals.
 */
#include "db/db.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "db/health_watch.h"
#include "support/pg_harness.h"

namespace tovrel::db {
namespace {

using testing::TestDatabase;

TEST(Db, BindsParametersAndNulls) {
  TestDatabase t(TestDatabase::Kind::Empty);
  // The casts give each placeholder a type, since a bare SELECT offers no column to infer one
  // from. The quote and the DROP TABLE travel as a bound value, so they come back as plain text.
  auto r = t.pool().exec("SELECT $1::text AS a, $2::int AS b, $3::numeric AS c, $4::bool AS d, $5::text AS e",
                         std::string("x'; DROP TABLE y; --"), 42, 10.125, true, std::optional<std::string>());
  auto row = r.front();
  EXPECT_EQ(row.get<std::string>("a"), "x'; DROP TABLE y; --");
  EXPECT_EQ(row.get<int>("b"), 42);
  EXPECT_DOUBLE_EQ(row.get<double>("c"), 10.125);
  EXPECT_TRUE(row.get<bool>("d"));
  EXPECT_TRUE(row.isNull("e"));
  EXPECT_EQ(row.opt<std::string>("e"), std::nullopt);
}

TEST(Db, TransactionRollsBackUnlessCommitted) {
  TestDatabase t(TestDatabase::Kind::Empty);
  t.pool().exec("CREATE TABLE k (id int PRIMARY KEY)");
  {
    // The block ends the transaction's life before the count: the destructor rolls back, and only
    // then is the lease returned.
    Tx tx = t.pool().begin();
    tx.exec("INSERT INTO k VALUES (1)");
  }
  EXPECT_EQ(t.pool().exec("SELECT count(*) FROM k").front().get<int>(0), 0);
  // The exception is not a retryable database failure, so transaction() rethrows it, and unwinding
  // destroys the Tx uncommitted.
  EXPECT_THROW(t.pool().transaction([](Tx& tx) {
    tx.exec("INSERT INTO k VALUES (2)");
    throw Error("boom");
  }), Error);
  t.pool().transaction([](Tx& tx) { tx.exec("INSERT INTO k VALUES (3)"); });
  // One look covers all three inserts: 1 and 2 were rolled back, so the aggregate holds 3 alone.
  EXPECT_EQ(t.pool().exec("SELECT array_agg(id)::text FROM k").front().get<std::string>(0), "{3}");
}

TEST(Db, ErrorsCarrySqlstate) {
  TestDatabase t(TestDatabase::Kind::Empty);
  t.pool().exec("CREATE TABLE p (id int PRIMARY KEY)");
  t.pool().exec("CREATE TABLE c (p int REFERENCES p(id))");
  t.pool().exec("INSERT INTO p VALUES (1)");
  try {
    t.pool().exec("INSERT INTO p VALUES (1)");
    FAIL();
  } catch (const DbError& e) {
    EXPECT_EQ(e.sqlstate(), "23505");
    EXPECT_TRUE(isUniqueViolation(e));
    // PostgreSQL names an unnamed primary key after its table, p_pkey, and an unnamed foreign key
    // after table and column, c_p_fkey.
    EXPECT_EQ(e.constraint(), "p_pkey");
  }
  try {
    t.pool().exec("INSERT INTO c VALUES (9)");
    FAIL();
  } catch (const DbError& e) {
    EXPECT_TRUE(isForeignKeyViolation(e));
  }
  // Wrapped twice on its way up, the failure still names its SQLSTATE and constraint.
  try {
    withContext("save child", [&] {
      t.pool().transaction([](Tx& tx) { withContext("insert child", [&] { tx.exec("INSERT INTO c VALUES (9)"); }); });
    });
    FAIL();
  } catch (const Error& e) {
    // rfind with position 0 can match only at the start, so this is a prefix test. The outer
    // context comes first, and the server's own text after the prefix is left open.
    EXPECT_EQ(std::string(e.what()).rfind("save child: insert child: ", 0), 0u) << e.what();
    EXPECT_TRUE(isForeignKeyViolation(e));
    EXPECT_TRUE(violates(e, "c_p_fkey"));
    EXPECT_FALSE(violates(e, "p_pkey"));
  }
  // A failed statement inside a transaction must not poison the pooled connection.
  for (int i = 0; i < 20; ++i) {
    // Repeating the failure gives the pool many chances to hand out a connection still in a failed
    // transaction, on which the final count would be refused.
    try {
      t.pool().transaction([](Tx& tx) { tx.exec("INSERT INTO p VALUES (1)"); });
    } catch (const DbError&) {
    }
  }
  EXPECT_EQ(t.pool().exec("SELECT count(*) FROM p").front().get<int>(0), 1);
}

TEST(Db, ATransactionThatFailsAtOnceLeavesItsConnectionClean) {
  TestDatabase t(TestDatabase::Kind::Empty);
  t.pool().exec("CREATE TABLE f (id int PRIMARY KEY)");
  // The server refuses all three before running them: a syntax error, a literal that is no integer
  // and an unknown table. Each is the first statement of its transaction, so it shares its trip
  // with BEGIN.
  for (const char* first : {"SELEC 1", "INSERT INTO f VALUES ('x')", "INSERT INTO missing VALUES (1)"}) {
    EXPECT_THROW(t.pool().transaction([&](Tx& tx) { tx.exec(first); }), Error) << first;
    // Holding the lease makes both checks look at the same connection; it goes back at the end of
    // each round.
    auto lease = t.pool().acquire();
    EXPECT_FALSE(lease->inTransaction()) << first;
    EXPECT_EQ(lease->exec("SELECT count(*) FROM f").front().get<int>(0), 0) << first;
  }
  // A failure after a good first statement undoes that statement too.
  EXPECT_THROW(t.pool().transaction([](Tx& tx) {
    tx.exec("INSERT INTO f VALUES (1)");
    tx.exec("INSERT INTO f VALUES (1)");
  }), Error);
  EXPECT_EQ(t.pool().exec("SELECT count(*) FROM f").front().get<int>(0), 0);
  // A transaction that runs nothing commits nothing and costs nothing.
  t.pool().transaction([](Tx&) {});
  EXPECT_FALSE(t.pool().acquire()->inTransaction());
}

TEST(Db, StatementsPreparedOnceStillFollowTheTables) {
  TestDatabase t(TestDatabase::Kind::Empty);
  // Prepared statements belong to one connection, so the test keeps a single lease instead of
  // letting the pool choose for each call.
  auto lease = t.pool().acquire();
  Conn& c = *lease;
  c.exec("CREATE TABLE p (id int PRIMARY KEY, name text)");
  for (int i = 1; i <= 3; ++i) c.exec("INSERT INTO p VALUES ($1, $2)", i, "n" + std::to_string(i));
  // The star matters: the columns of the result follow the table, so adding a column later changes
  // what the prepared statement returns.
  const char* pick = "SELECT * FROM p WHERE id = $1";
  EXPECT_EQ(c.exec(pick, 2).front().get<std::string>("name"), "n2");
  EXPECT_EQ(c.exec(pick, 3).front().get<std::string>("name"), "n3");
  // A statement the server refuses is not remembered, and the next one runs.
  EXPECT_THROW(c.exec("SELEC 1"), Error);
  EXPECT_THROW(c.exec("SELEC 1"), Error);
  EXPECT_EQ(c.exec("SELECT count(*) FROM p").front().get<int>(0), 3);
  // The table changes shape under the prepared statement: at worst one call
  // fails, and the statement is prepared afresh for the next.
  c.exec("ALTER TABLE p ADD COLUMN note text DEFAULT 'x'");
  // Either outcome passes. PostgreSQL reports 0A000 when a cached plan would have to change its
  // result type; the call after this one must succeed.
  try {
    c.exec(pick, 1);
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), "0A000") << e.what();
  }
  auto row = c.exec(pick, 1).front();
  EXPECT_EQ(row.get<std::string>("name"), "n1");
  EXPECT_EQ(row.get<std::string>("note"), "x");
}

TEST(Db, TheCallerChoosesWhichStatementsArePrepared) {
  TestDatabase t(TestDatabase::Kind::Empty);
  auto lease = t.pool().acquire();
  Conn& c = *lease;
  const char* any = "SELECT $1::int = ANY($2::int[]) AS hit";
  // Statement and Unprepared hold only a view of the text, so this string has to outlive the calls
  // that use it.
  const std::string each = "SELECT count(*) FROM generate_series(1, $1::int)";
  EXPECT_TRUE(c.exec(any, 2, "{1,2}").front().get<bool>("hit"));
  EXPECT_EQ(c.exec(Unprepared{each}, 3).front().get<int>(0), 3);
  EXPECT_EQ(c.exec(Unprepared{each}, 4).front().get<int>(0), 4);
  std::vector<std::string> prepared;
  // The listing shows this session's prepared statements. It is sent unprepared itself, or it
  // could turn up in its own answer.
  for (auto row : c.exec(Unprepared{"SELECT statement FROM pg_prepared_statements ORDER BY prepare_time"}))
    prepared.push_back(row.get<std::string>(0));
  // The generate_series statement ran twice and is still absent: marking it Unprepared holds for
  // every use, not just the first.
  EXPECT_EQ(prepared, std::vector<std::string>{any});
}

TEST(Db, APipelineAnswersInOrderAndStopsAtItsFirstFailure) {
  TestDatabase t(TestDatabase::Kind::Empty);
  t.pool().exec("CREATE TABLE q (id int PRIMARY KEY)");
  const char* add = "INSERT INTO q VALUES ($1) RETURNING id";
  const char* count = "SELECT count(*) FROM q";
  // With the transaction's BEGIN, prepared and unprepared statements mixed,
  // one of them twice (prepared once): each result in its place.
  t.pool().transaction([&](Tx& tx) {
    // The count is the third step and answers 2, because each statement sees the rows inserted by
    // those before it.
    auto r = tx.conn().pipeline({{add, params(1)}, {add, params(2)}, {Unprepared{count}, {}}});
    // The size is asserted before the results are indexed. A failing ASSERT returns from the
    // lambda only, so transaction() would still go on to commit.
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].front().get<int>(0), 1);
    EXPECT_EQ(r[1].front().get<int>(0), 2);
    EXPECT_EQ(r[2].front().get<int>(0), 2);
  });
  EXPECT_EQ(t.pool().exec(count).front().get<int>(0), 2);
  // The second statement fails: it is the one named, the third never runs,
  // and the transaction's earlier work is undone with it.
  auto lease = t.pool().acquire();
  Conn& c = *lease;
  c.exec("BEGIN");
  try {
    c.pipeline({{add, params(3)}, {add, params(1)}, {add, params(4)}});
    FAIL();
  } catch (const PipelineError& e) {
    // Steps count from 0: inserting 3 is step 0 and succeeds, and inserting the existing 1 is step
    // 1 and breaks the primary key.
    EXPECT_EQ(e.step(), 1u);
    EXPECT_EQ(e.sqlstate(), "23505");
  }
  // A failed transaction refuses further queries until it is ended, so this must come before the
  // next SELECT. It also undoes the insert of 3.
  c.exec("ROLLBACK");
  EXPECT_EQ(c.exec(Unprepared{"SELECT array_agg(id ORDER BY id)::text FROM q"}).front().get<std::string>(0), "{1,2}");
  // A statement the server refuses to prepare is not remembered; the
  // connection goes on, and the statements prepared before are reused.
  EXPECT_THROW(c.pipeline({{"SELEC 1", {}}}), PipelineError);
  auto r = c.pipeline({{add, params(5)}, {count, {}}});
  // Rows 1 and 2 survived the rollback, and 5 was inserted one step earlier, which makes 3.
  EXPECT_EQ(r[1].front().get<int>(0), 3);
  std::vector<std::string> prepared;
  // The filter leaves out other statements this connection has prepared. The refused text is in
  // the list, so it would show up had it been remembered. INSERT sorts before SELECT, which gives
  // the expected order.
  for (auto row : c.exec(Unprepared{"SELECT statement FROM pg_prepared_statements WHERE statement IN ($1, $2, "
                                    "'SELEC 1') ORDER BY statement"},
                         std::string(add), std::string(count)))
    prepared.push_back(row.get<std::string>(0));
  EXPECT_EQ(prepared, (std::vector<std::string>{add, count}));
}

TEST(Db, StatementsMayWaitToTravelWithTheNext) {
  TestDatabase t(TestDatabase::Kind::Empty);
  t.pool().exec("CREATE TABLE w (id int PRIMARY KEY)");
  t.pool().transaction([](Tx& tx) {
    Conn& c = tx.conn();
    c.sendWithNextStatement("SAVEPOINT a");
    c.exec("INSERT INTO w VALUES (1)");  // BEGIN and the savepoint go first
    // This undoes row 1 but keeps savepoint a, so the later RELEASE is still valid.
    c.exec(Unprepared{"ROLLBACK TO SAVEPOINT a"});
    c.sendWithNextStatement("SAVEPOINT b");
    EXPECT_TRUE(c.dropPending("SAVEPOINT b"));  // taken back: never sent
    EXPECT_FALSE(c.dropPending("SAVEPOINT b"));
    // The release goes ahead of the insert of row 2, so by the time of the pipeline below the
    // savepoint no longer exists.
    c.sendWithNextStatement("RELEASE SAVEPOINT a");
    c.exec("INSERT INTO w VALUES (2)");
    // Rolling back to b would fail had it been sent; a is released.
    EXPECT_THROW(c.pipeline({{Unprepared{"ROLLBACK TO SAVEPOINT a"}, {}}}), PipelineError);
  });
  // EXPECT_THROW swallows the pipeline's failure, so the lambda returns normally and transaction()
  // does not throw. The server's transaction had already failed, though, so row 2 is lost as well.
  EXPECT_EQ(t.pool().exec("SELECT count(*) FROM w").front().get<int>(0), 0);
  t.pool().transaction([](Tx& tx) {
    tx.exec("INSERT INTO w VALUES (3)");
    tx.conn().sendWithNextStatement("SAVEPOINT c");  // still waiting at the commit: dropped
  });
  EXPECT_EQ(t.pool().exec(Unprepared{"SELECT array_agg(id)::text FROM w"}).front().get<std::string>(0), "{3}");
  EXPECT_FALSE(t.pool().acquire()->inTransaction());
}

TEST(Db, PoolCapsOpenConnectionsUnderLoad) {
  TestDatabase t(TestDatabase::Kind::Empty);
  PoolOptions o;
  // Eight threads compete for three connections, so some must wait in acquire(). The default wait
  // of 30 seconds leaves room for that; an exception escaping a thread would end the whole
  // process.
  o.maxOpen = 3;
  o.maxIdle = 2;
  auto pool = Pool::connect(t.url(), o);
  pool->exec("CREATE TABLE n (v int)");
  std::atomic<int> maxSeen{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&] {
      for (int k = 0; k < 10; ++k) {
        pool->transaction([&](Tx& tx) {
          tx.exec("INSERT INTO n VALUES (1)");
          int open = pool->openCount();
          int prev = maxSeen.load();
          // A failed exchange reloads prev with the current maximum, so the loop ends once this
          // thread stores its value or another has stored one at least as large.
          while (open > prev && !maxSeen.compare_exchange_weak(prev, open)) {
          }
        });
      }
    });
  for (auto& th : ts) th.join();
  EXPECT_LE(maxSeen.load(), 3);
  // Eight threads with ten transactions each make 80 rows, so no transaction was lost while
  // waiting.
  EXPECT_EQ(pool->exec("SELECT count(*) FROM n").front().get<int>(0), 80);
}

// Runs a transaction whose first attempt the server aborts, in real contention
// with another session, and counts the attempts.
TEST(Db, TransactionRetriesSerializationFailuresAndDeadlocks) {
  struct Case {
    const char* name;
    const char* state;
  } cases[] = {{"serialization failure", "40001"}, {"deadlock", "40P01"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestDatabase t(TestDatabase::Kind::Empty);
    Pool& pool = t.pool();
    pool.exec("CREATE TABLE acct (id int PRIMARY KEY, balance int)");
    pool.exec("INSERT INTO acct VALUES (1, 100), (2, 100)");
    // The rival has its own connection outside the pool. Conn is not thread-safe: this thread uses
    // it only before the rival starts and leaves it alone afterwards.
    auto other = Conn::open(t.url());
    // A latch opens once, so each case gets fresh ones. otherDone tells that the rival's update is
    // committed, otherHolds that it has locked row 2 or failed trying.
    std::latch firstRead(1), otherDone(1), otherHolds(1);
    std::thread rival;
    const bool deadlock = std::string(c.state) == "40P01";
    int attempts = 0;
    std::string failure, rivalFailure;
    pool.transaction([&](Tx& tx) {
      // A retry runs the whole function again. It must skip the staging, since assigning to a
      // std::thread that is still joinable ends the process. After the deadlock, this update may
      // first wait for the rival to commit.
      if (++attempts > 1) {
        tx.exec("UPDATE acct SET balance = balance - 10 WHERE id = 1");
        return;
      }
      if (!deadlock) {
        // A snapshot taken, then a row changed by a committed rival: the update fails.
        tx.exec("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ");
        // Under REPEATABLE READ the first query takes the snapshot, not BEGIN. Without this read
        // the snapshot could come after the rival's commit, and the update would succeed.
        tx.exec("SELECT balance FROM acct WHERE id = 1");
        rival = std::thread([&] {
          other->exec("UPDATE acct SET balance = balance + 5 WHERE id = 1");
          otherDone.count_down();
        });
        otherDone.wait();
      } else {
        // Rows locked in opposite orders; this session finds the cycle first.
        tx.exec("SET LOCAL deadlock_timeout = '10ms'");
        tx.exec("UPDATE acct SET balance = balance - 1 WHERE id = 1");
        const int rivalPid = other->exec("SELECT pg_backend_pid()").front().get<int>(0);
        rival = std::thread([&] {
          bool holds = false;
          try {
            other->execScript("SET deadlock_timeout = '10s'; BEGIN");
            other->exec("UPDATE acct SET balance = balance + 1 WHERE id = 2");
            holds = true;
            otherHolds.count_down();
            // This blocks on the row the main transaction has locked, and goes on once the server
            // aborts that transaction.
            other->exec("UPDATE acct SET balance = balance + 1 WHERE id = 1");
            other->execScript("COMMIT");
          } catch (const std::exception& e) {
            rivalFailure = e.what();
            // If the rival fails before it holds its row, the latch is still released, or the main
            // thread would wait forever. The flag prevents counting down twice.
            if (!holds) otherHolds.count_down();
          }
        });
        otherHolds.wait();
        // The deadlock check runs once, after the time-out: the rival must be
        // waiting for this session's row before this session waits for its row.
        for (int i = 0; i < 1000; ++i) {
          // The question goes through the pool, on another connection than the one tx holds. The
          // loop gives up after 1000 rounds, about five seconds.
          auto w = pool.exec("SELECT wait_event_type = 'Lock' FROM pg_stat_activity WHERE pid = $1", rivalPid);
          if (!w.empty() && w.front().get<bool>(0)) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      }
      try {
        tx.exec(deadlock ? "UPDATE acct SET balance = balance - 1 WHERE id = 2"
                         : "UPDATE acct SET balance = balance - 10 WHERE id = 1");
      } catch (const DbError& e) {
        // The state is only noted on its way out. Without the rethrow, transaction() would not see
        // the failure and would not retry.
        failure = e.sqlstate();
        throw;
      }
    });
    // Joining first makes rivalFailure safe to read and ensures the rival's change is in the
    // balance.
    rival.join();
    EXPECT_EQ(rivalFailure, "");
    EXPECT_EQ(failure, c.state);
    EXPECT_EQ(attempts, 2);
    // The first attempt's debit is rolled back. Deadlock: 100 + 1 - 10 = 91. Serialization
    // failure: 100 + 5 - 10 = 95.
    int want = deadlock ? 91 : 95;  // the rival's change and one retried debit
    EXPECT_EQ(pool.exec("SELECT balance FROM acct WHERE id = 1").front().get<int>(0), want);
  }
}

TEST(Db, QueriesAreBoundedByTheServerAndByTheClient) {
  TestDatabase t(TestDatabase::Kind::Empty);
  auto c = Conn::open(t.url(), std::chrono::seconds(5), std::chrono::milliseconds(200));
  // The server cancels a statement past its time-out; the connection stays usable.
  try {
    c->exec("SELECT pg_sleep(5)");
    ADD_FAILURE() << "no time-out";
  } catch (const DbError& e) {
    EXPECT_EQ(e.sqlstate(), "57014") << e.what();
    EXPECT_TRUE(isUnavailable(e));
  }
  EXPECT_TRUE(c->healthy());
  EXPECT_EQ(c->exec("SELECT 1").front().get<int>(0), 1);
  // A server that does not answer at all (here: one told not to time out) is
  // given up on by the client a little later, and the connection is dropped.
  c->execScript("SET statement_timeout = 0");
  auto started = std::chrono::steady_clock::now();
  try {
    c->exec("SELECT pg_sleep(30)");
    ADD_FAILURE() << "no time-out";
  } catch (const DbError& e) {
    EXPECT_EQ(std::string(e.what()), "the database did not answer within 2.2s");
    EXPECT_EQ(e.kind(), ErrorKind::Unavailable);
  }
  // Ten seconds is far below the 30 the statement sleeps, so passing shows that the client stopped
  // waiting by itself.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_FALSE(c->healthy());
  EXPECT_THROW(c->exec("SELECT 1"), DbError);
}

TEST(Db, PoolCheckoutsWaitNoLongerThanTheirDeadline) {
  TestDatabase t(TestDatabase::Kind::Empty);
  PoolOptions o;
  o.maxOpen = 1;
  o.acquireTimeout = std::chrono::milliseconds(100);
  auto pool = Pool::connect(t.url(), o);
  // This lease takes the only connection allowed and must stay alive until the second acquire()
  // has failed.
  auto held = pool->acquire();
  auto started = std::chrono::steady_clock::now();
  try {
    pool->acquire();
    ADD_FAILURE() << "a second connection";
  } catch (const DbError& e) {
    EXPECT_TRUE(isUnavailable(e)) << e.what();
  }
  // The bound is loose for slow machines, yet well under the default wait of 30 seconds, so it
  // shows that the 100 ms option was used.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(Db, HealthWatchTellsAnUnreachableDatabase) {
  TestDatabase t(TestDatabase::Kind::Empty);
  HealthWatch up(t.url(), {.interval = std::chrono::milliseconds(10)});
  HealthWatch down("postgres://nobody@127.0.0.1:1/none", {.interval = std::chrono::milliseconds(10)});
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The watch needs time to notice, so the test polls for up to ten seconds and goes on at the
  // first problem reported.
  while (!down.problem() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(down.problem(), "the database does not answer");
  EXPECT_EQ(up.problem(), std::nullopt);
}

TEST(Db, BadUrlFailsWithPingText) {
  try {
    Pool::connect("postgres://nobody:x@127.0.0.1:1/none?sslmode=disable");
    FAIL();
  } catch (const DbError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("failed to ping database: ", 0), 0u) << e.what();
  }
}

}  // namespace
}  // namespace tovrel::db

namespace tovrel::db {
namespace {

TEST(Db, TimestampsReadBackAsRfc3339InUtc) {
  testing::TestDatabase t(testing::TestDatabase::Kind::Empty);
  auto row = t.pool().exec("SELECT '2026-03-01 10:20:30.5+05:30'::timestamptz AS a, '2026-03-01 00:00:00+00'::timestamptz AS b").front();
  // 10:20:30.5 at +05:30 is 04:50:30.5 in UTC. The fraction keeps only the digits it has, and a
  // whole second gets none.
  EXPECT_EQ(row.time("a"), "2026-03-01T04:50:30.5Z");
  EXPECT_EQ(row.time("b"), "2026-03-01T00:00:00Z");
  // toRfc3339 alone rewrites the form and does not shift the time: a nonzero offset stays.
  EXPECT_EQ(toRfc3339("2026-03-01 04:50:30+05:30"), "2026-03-01T04:50:30+05:30");
  // An offset of hours alone gains its minutes (-03 becomes -03:00), a zero offset of either sign
  // becomes Z, and text without an offset gets a Z appended, even a bare date.
  for (auto [in, out] : {std::pair{"2026-03-01 04:50:30.25-03", "2026-03-01T04:50:30.25-03:00"},
                         std::pair{"2026-03-01 04:50:30-00", "2026-03-01T04:50:30Z"},
                         std::pair{"2026-03-01 04:50:30+00:00", "2026-03-01T04:50:30Z"},
                         std::pair{"2026-03-01 04:50:30", "2026-03-01T04:50:30Z"},
                         std::pair{"2026-03-01", "2026-03-01Z"}})
    EXPECT_EQ(toRfc3339(in), out) << in;
}

TEST(Db, UuidArraysAreArrayLiterals) {
  // An empty list still gives a valid array, and "= ANY" over it matches no row.
  EXPECT_EQ(uuidArray({}), "{}");
  EXPECT_EQ(uuidArray({"a"}), "{a}");
  EXPECT_EQ(uuidArray({"a", "b", "c"}), "{a,b,c}");
}

}  // namespace
}  // namespace tovrel::db
