// The PostgreSQL access layer on libpq: a connection pool, transactions that roll
// back unless committed, bound parameters (std::optional as NULL), typed rows and
// errors that carry SQLSTATE. Pool is thread-safe; Conn, Tx and Result are not.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"

struct pg_conn;
struct pg_result;

namespace tovrel::db {

// Whether a failure with this SQLSTATE means the database cannot serve now (not
// reached, connection lost, shutting down, statement timed out) rather than that
// the statement was wrong. Our own failures before the server answered have none.
bool unavailableState(std::string_view sqlstate);

// A database failure. sqlstate() is the five-character code ("23505"), empty when
// the failure happened before the server answered (connection lost, bad URL);
// constraint() names the constraint a violation broke. Both live in Error, so
// they survive wrap(). Its kind is Unavailable when unavailableState(sqlstate),
// else Internal. Its text is the server's and never reaches a client.
class DbError : public Error {
 public:
  DbError(std::string text, std::string sqlstate, std::string constraint = {})
      // A braced list is evaluated in order: the kind is decided before sqlstate is moved.
      : Error(std::move(text),
              ErrorParts{.kind = unavailableState(sqlstate) ? ErrorKind::Unavailable : ErrorKind::Internal,
                         .sqlstate = std::move(sqlstate),
                         .constraint = std::move(constraint)}) {}
  const std::string& sqlstate() const { return code(); }
};

// A statement of a pipeline failed; step is its index among the steps sent.
class PipelineError : public DbError {
 public:
  PipelineError(const DbError& e, size_t step) : DbError(e), step_(step) {}
  size_t step() const { return step_; }

 private:
  size_t step_;
};

// SQLSTATE classes that callers act on; they see through wrap().
bool isUniqueViolation(const std::exception& e);      // 23505
bool isForeignKeyViolation(const std::exception& e);  // 23503
bool isRetryable(const std::exception& e);            // 40001, 40P01
bool isUnavailable(const std::exception& e);          // see unavailableState
bool isOutOfRange(const std::exception& e);           // 22003: a number too large for its column
// True when the failure broke the named constraint (a unique index, a foreign
// key): callers that can break several tell them apart by name.
bool violates(const std::exception& e, std::string_view constraint);

// One bound parameter in text form; nullopt is SQL NULL.
struct Param {
  std::optional<std::string> value;
};

Param toParam(std::nullptr_t);
Param toParam(std::nullopt_t);
Param toParam(const std::string& v);
Param toParam(std::string_view v);
Param toParam(const char* v);
Param toParam(bool v);
Param toParam(double v);
Param toParam(const Param& p);
template <typename T>
  requires std::is_integral_v<T> && (!std::is_same_v<T, bool>)
Param toParam(T v) {
  return Param{std::to_string(v)};
}
template <typename T>
Param toParam(const std::optional<T>& v) {
  if (!v) return Param{};
  return toParam(*v);
}

using Params = std::vector<Param>;

// A statement the server plans for its values on every run instead of preparing
// it once per connection. For statements whose best plan depends on the values,
// above all membership in an array parameter ("= ANY($1)"): a plan made once
// without knowing the array's length can read whole tables.
struct Unprepared {
  std::string_view sql;
};

// The text of a statement and whether a connection may prepare it (the default).
class Statement {
 public:
  Statement(const char* sql) : sql_(sql) {}
  Statement(std::string_view sql) : sql_(sql) {}
  Statement(const std::string& sql) : sql_(sql) {}
  Statement(Unprepared u) : sql_(u.sql), prepare_(false) {}
  std::string_view sql() const { return sql_; }
  bool prepare() const { return prepare_; }

 private:
  std::string_view sql_;
  bool prepare_ = true;
};

template <typename... A>
Params params(const A&... a) {
  return Params{toParam(a)...};
}

// The array literal of UUID texts ("{a,b}") for a "= ANY($1::uuid[])" parameter.
std::string uuidArray(const std::vector<std::string>& ids);

// One row; it keeps its result alive, so `auto row = pool.exec(...).front();` is safe.
class Row {
 public:
  Row(std::shared_ptr<pg_result> r, int row) : r_(std::move(r)), row_(row) {}
  int columns() const;
  int column(std::string_view name) const;  // throws when missing
  bool isNull(int col) const;
  bool isNull(std::string_view name) const { return isNull(column(name)); }
  std::string_view text(int col) const;  // "" for NULL
  // A timestamptz column as RFC 3339 text ("2026-12-15T02:19:11.213Z").
  std::string time(int col) const;
  std::string time(std::string_view name) const { return time(column(name)); }

  template <typename T>
  T get(int col) const {
    return convert<T>(col);
  }
  template <typename T>
  T get(std::string_view name) const {
    return convert<T>(column(name));
  }
  template <typename T>
  std::optional<T> opt(int col) const {
    if (isNull(col)) return std::nullopt;
    return convert<T>(col);
  }
  template <typename T>
  std::optional<T> opt(std::string_view name) const {
    return opt<T>(column(name));
  }

 private:
  template <typename T>
  T convert(int col) const;
  std::shared_ptr<pg_result> r_;
  int row_;
};

template <> std::string Row::convert<std::string>(int) const;
template <> int64_t Row::convert<int64_t>(int) const;
template <> int Row::convert<int>(int) const;
template <> uint64_t Row::convert<uint64_t>(int) const;
template <> double Row::convert<double>(int) const;
template <> bool Row::convert<bool>(int) const;

class Result {
 public:
  Result() = default;
  explicit Result(pg_result* r);
  int size() const;
  bool empty() const { return size() == 0; }
  Row operator[](int i) const { return Row(r_, i); }
  Row front() const;  // throws Error("no rows") when empty
  int64_t affected() const;  // rows changed by INSERT/UPDATE/DELETE
  int column(std::string_view name) const;

  class iterator {
   public:
    iterator(const std::shared_ptr<pg_result>& r, int i) : r_(r), i_(i) {}
    Row operator*() const { return Row(r_, i_); }
    iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator!=(const iterator& o) const { return i_ != o.i_; }

   private:
    const std::shared_ptr<pg_result>& r_;
    int i_;
  };
  iterator begin() const { return iterator(r_, 0); }
  iterator end() const { return iterator(r_, size()); }

 private:
  std::shared_ptr<pg_result> r_;
};

// One open connection. Not thread-safe; borrowed from a Pool or owned alone.
class Conn {
 public:
  // Opens a connection; throws DbError on failure. connectTimeout bounds the attempt.
  // A queryTimeout above zero becomes the session's statement_timeout, and the
  // connection waits for any answer at most that long and a little more (a server
  // that is stopped cannot time itself out); past that it fails with SQLSTATE
  // 57014 and is never used again.
  static std::unique_ptr<Conn> open(const std::string& url,
                                    std::chrono::seconds connectTimeout = std::chrono::seconds(5),
                                    std::chrono::milliseconds queryTimeout = std::chrono::milliseconds::zero());
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  Result execParams(Statement sql, const Params& p);
  template <typename... A>
  Result exec(Statement sql, const A&... a) {
    return execParams(sql, params(a...));
  }
  // Several statements, no parameters (schema scripts).
  void execScript(std::string_view sql);

  // One statement of a pipeline; its text must outlive the call.
  struct Step {
    Statement sql;
    Params params;
  };
  // Sends the statements together and then waits once: the server runs them
  // one after another without waiting for the client in between, so rows
  // locked by the first are held for the server's work alone. Answers each
  // statement's result in order. The first failing statement is thrown as a
  // PipelineError naming it, and the statements after it do not run; inside a
  // transaction it leaves the transaction failed, as a failing exec does.
  std::vector<Result> pipeline(const std::vector<Step>& steps);

  bool healthy() const;
  // An idle connection has nothing to read; one that has (the server's farewell,
  // or the end of the stream) was closed by the server and is marked broken.
  bool stillOpen();
  bool inTransaction() const;
  std::chrono::milliseconds queryTimeout() const { return queryTimeout_; }
  // Changes the time-out of later statements (one round trip when it differs).
  void setQueryTimeout(std::chrono::milliseconds t);
  // Opens a transaction with the next statement instead of on its own:
  // "BEGIN" travels to the server together with that statement, saving a round trip.
  void beginWithNextStatement() { pending_.emplace_back("BEGIN"); }
  // The same for any statement without parameters that may wait for the next
  // one ("SAVEPOINT s", "RELEASE SAVEPOINT s"): statements waiting go first,
  // in the order given, with the next statement sent.
  void sendWithNextStatement(std::string sql) { pending_.push_back(std::move(sql)); }
  // Takes back sql when it is the last statement still waiting; true when it was.
  bool dropPending(std::string_view sql);
  // Drops every statement still waiting; true when a "BEGIN" was among them
  // (the transaction never started: nothing to end).
  bool dropPendingBegin();
  std::chrono::steady_clock::time_point openedAt() const { return opened_; }
  pg_conn* raw() { return c_; }

 private:
  Conn(pg_conn* c, std::chrono::milliseconds queryTimeout);
  // Waits until the answer to what was sent can be read without blocking;
  // throws (and breaks the connection) when it does not come in time.
  void awaitAnswer(std::chrono::steady_clock::time_point deadline);
  std::chrono::steady_clock::time_point answerDeadline() const;
  // The outcome of one query sent: its last result, or its first failure.
  pg_result* collect();
  pg_conn* c_;
  std::chrono::milliseconds queryTimeout_{0};
  std::chrono::steady_clock::time_point opened_;
  // Statements this connection has prepared, by their text: the server parses
  // a statement once per connection instead of on every use, and after a few
  // uses may keep one plan for all values. Statements marked Unprepared are not.
  std::unordered_map<std::string, std::string> prepared_;
  uint64_t nextStatement_ = 0;
  std::vector<std::string> pending_;  // statements that go with the next one
  bool broken_ = false;  // a pipeline left unfinished: never reused
};

struct PoolOptions {
  int maxOpen = 100;
  int maxIdle = 10;
  std::chrono::seconds maxLifetime{3600};
  std::chrono::milliseconds acquireTimeout{30000};  // waiting for a free connection
  std::chrono::seconds connectTimeout{5};
  std::chrono::milliseconds queryTimeout{0};  // Conn::open; zero: none
};

class Pool;

// A connection borrowed from a pool; returned (or discarded when broken) on destruction.
class Lease {
 public:
  Lease(Pool* pool, std::unique_ptr<Conn> c) : pool_(pool), c_(std::move(c)) {}
  Lease(Lease&&) noexcept = default;
  Lease& operator=(Lease&&) noexcept = default;
  ~Lease();
  Conn* operator->() { return c_.get(); }
  Conn& operator*() { return *c_; }
  bool valid() const { return c_ != nullptr; }

 private:
  Pool* pool_;
  std::unique_ptr<Conn> c_;
};

// A transaction on a leased connection. Rolls back on destruction unless committed.
class Tx {
 public:
  explicit Tx(Lease lease);
  Tx(Tx&&) noexcept = default;
  ~Tx();
  Result execParams(Statement sql, const Params& p) { return lease_->execParams(sql, p); }
  template <typename... A>
  Result exec(Statement sql, const A&... a) {
    return lease_->execParams(sql, params(a...));
  }
  void commit();
  void rollback();
  Conn& conn() { return *lease_; }

 private:
  Lease lease_;
  bool done_ = false;
};

// Work that must follow a commit, never precede it. Inside Pool::transaction on
// this thread, fn waits until that transaction commits and is dropped when the
// attempt fails (a retried function asks again); elsewhere it runs at once.
void afterCommit(std::function<void()> fn);
// Whether this thread is inside Pool::transaction.
bool inTransactionScope();

// What afterCommit collected during one attempt of Pool::transaction.
class CommitScope {
 public:
  CommitScope();
  ~CommitScope();  // drops the work unless committed() was called
  CommitScope(const CommitScope&) = delete;
  CommitScope& operator=(const CommitScope&) = delete;
  // Hands the work to the enclosing transaction, which may still fail, or runs it.
  void committed();

 private:
  friend void afterCommit(std::function<void()> fn);
  std::vector<std::function<void()>> work_;
  CommitScope* outer_;
  bool open_ = true;
};

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  // Opens the pool and pings the server within connectTimeout. Throws DbError with
  // "failed to ping database: <reason>" when the server cannot be reached.
  static std::shared_ptr<Pool> connect(std::string url, PoolOptions opts = {});
  ~Pool();

  Lease acquire();
  Result execParams(Statement sql, const Params& p);
  template <typename... A>
  Result exec(Statement sql, const A&... a) {
    return execParams(sql, params(a...));
  }
  Tx begin();

  // Runs fn in a transaction and commits; retries the whole function on
  // serialization failures and deadlocks (a few times), rethrows everything else.
  template <typename F>
  auto transaction(F&& fn) -> decltype(fn(std::declval<Tx&>())) {
    for (int attempt = 1;; ++attempt) {
      try {
        CommitScope scope;  // before tx: the rollback comes before the work is dropped
        Tx tx = begin();
        if constexpr (std::is_void_v<decltype(fn(tx))>) {
          fn(tx);
          tx.commit();
          scope.committed();
          return;
        } else {
          auto r = fn(tx);
          tx.commit();
          scope.committed();
          return r;
        }
      } catch (const std::exception& e) {
        if (attempt >= 5 || !isRetryable(e)) throw;
      }
    }
  }

  const std::string& url() const { return url_; }
  int openCount() const;
  // The time-out of statements run on connections handed out from now on.
  void setQueryTimeout(std::chrono::milliseconds t);
  // Closes the idle connections: after the server was restarted they are all dead.
  void dropIdle();
  void close();  // closes idle connections; leases still out close when returned

 private:
  friend class Lease;
  Pool(std::string url, PoolOptions opts) : url_(std::move(url)), opts_(opts) {}
  void release(std::unique_ptr<Conn> c);

  std::string url_;
  PoolOptions opts_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<Conn>> idle_;
  int open_ = 0;
  bool closed_ = false;
};

// PostgreSQL's ISO timestamp text as RFC 3339.
std::string toRfc3339(std::string_view pgText);

// Quotes an identifier for the rare statements that cannot take parameters
// (CREATE DATABASE, ALTER ROLE). Callers validate names first.
std::string quoteIdent(std::string_view name);
std::string quoteLiteral(std::string_view value);

}  // namespace tovrel::db
