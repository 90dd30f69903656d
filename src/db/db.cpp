/*
 * Runs PostgreSQL statements over libpq on connections lent out by a pool. A Pool hands a Conn to
 * a Lease, whose destructor gives it back; a Tx holds such a lease and lets BEGIN wait in the
 * connection's pending_ list, so that it travels with the next statement. Sending and waiting are
 * separate steps, which lets answers be awaited against a client-side deadline. A failed send or
 * wait sets broken_, and the pool drops that connection on its return. Work given to afterCommit
 * is held per thread until the outermost CommitScope has committed.
 */
#include "db/db.h"

#include <libpq-fe.h>
#include <poll.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/duration.h"
#include "base/log.h"
#include "base/strings.h"

namespace tovrel::db {

namespace {

// Gives an empty string for an exception that is not an Error, so the state checks below answer
// false for it.
std::string sqlstateOf(const std::exception& e) {
  auto* err = dynamic_cast<const Error*>(&e);
  return err ? err->code() : std::string();
}

std::string trimmedMessage(const char* m) { return trim(m ? m : ""); }

}  // namespace

bool isUniqueViolation(const std::exception& e) { return sqlstateOf(e) == "23505"; }
bool isForeignKeyViolation(const std::exception& e) { return sqlstateOf(e) == "23503"; }
bool isOutOfRange(const std::exception& e) { return sqlstateOf(e) == "22003"; }
// SQLSTATE class 23 covers integrity violations in general, so this finds a unique, foreign key or
// check constraint by its name.
bool violates(const std::exception& e, std::string_view constraint) {
  auto* err = dynamic_cast<const Error*>(&e);
  return err && startsWith(err->code(), "23") && err->constraint() == constraint;
}
// Serialization failure and deadlock: the server has aborted the transaction, and running it again
// from its start may succeed.
bool isRetryable(const std::exception& e) {
  std::string s = sqlstateOf(e);
  return s == "40001" || s == "40P01";
}

// An empty state is what this code gives errors that carry no SQLSTATE from the server, such as a
// lost connection. The others are connection failures, server shutdown or start-up, too many
// connections, and a cancelled statement, whose 57014 awaitAnswer also uses when its own deadline
// passes.
bool unavailableState(std::string_view s) {
  return s.empty() || s.substr(0, 2) == "08" || s == "57P01" || s == "57P02" || s == "57P03" || s == "57014" ||
         s == "53300";
}

bool isUnavailable(const std::exception& e) {
  auto* err = dynamic_cast<const Error*>(&e);
  return err && err->kind() == ErrorKind::Unavailable;
}

Param toParam(std::nullptr_t) { return Param{}; }
Param toParam(std::nullopt_t) { return Param{}; }
Param toParam(const std::string& v) { return Param{v}; }
Param toParam(std::string_view v) { return Param{std::string(v)}; }
Param toParam(const char* v) { return v ? Param{std::string(v)} : Param{}; }
Param toParam(bool v) { return Param{v ? "true" : "false"}; }
Param toParam(const Param& p) { return p; }

// Builds the text of a PostgreSQL array, "{a,b}" for two ids and "{}" for none. Elements go in
// bare, which suits UUID text because it contains no array syntax.
std::string uuidArray(const std::vector<std::string>& ids) {
  size_t size = 2;
  for (const auto& id : ids) size += id.size() + 1;
  std::string s;
  s.reserve(size);
  s += '{';
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) s += ',';
    s += ids[i];
  }
  s += '}';
  return s;
}
Param toParam(double v) {
  // The shortest text that reads back as the same double, so 0.1 is sent as "0.1".
  char buf[32];
  // 17 significant digits bring back any finite double, so the loop ends on a match for those.
  // 1234.5 fails at precision 4, which prints 1234, and stops at 5.
  for (int prec = 1; prec <= 17; ++prec) {
    std::snprintf(buf, sizeof buf, "%.*g", prec, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  return Param{buf};
}

// ---- Row ----

int Row::columns() const { return PQnfields(r_.get()); }

// PQfnumber folds an unquoted name to lower case, as SQL does, so a mixed-case column is found
// only when its name is passed in double quotes.
int Row::column(std::string_view name) const {
  std::string n(name);
  int c = PQfnumber(r_.get(), n.c_str());
  if (c < 0) throw Error("no column " + n + " in result");
  return c;
}

bool Row::isNull(int col) const { return PQgetisnull(r_.get(), row_, col) != 0; }

// libpq hands out empty text for a NULL, so isNull is needed to tell it from an empty string. In
// the conversions below, a NULL makes the number types throw and gives false for bool.
std::string_view Row::text(int col) const {
  return std::string_view(PQgetvalue(r_.get(), row_, col), static_cast<size_t>(PQgetlength(r_.get(), row_, col)));
}

template <>
std::string Row::convert<std::string>(int col) const {
  return std::string(text(col));
}

template <typename I>
static I parseInt(std::string_view s) {
  I v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The end check rejects leftovers: "12.00" stops at the point and throws instead of giving 12.
  if (ec != std::errc() || p != s.data() + s.size()) throw Error("not an integer: " + std::string(s));
  return v;
}

template <>
int64_t Row::convert<int64_t>(int col) const {
  return parseInt<int64_t>(text(col));
}
template <>
int Row::convert<int>(int col) const {
  return parseInt<int>(text(col));
}
template <>
uint64_t Row::convert<uint64_t>(int col) const {
  return parseInt<uint64_t>(text(col));
}
template <>
double Row::convert<double>(int col) const {
  std::string s(text(col));
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (end == s.c_str()) throw Error("not a number: " + s);
  return v;
}
template <>
bool Row::convert<bool>(int col) const {
  auto t = text(col);
  return !t.empty() && (t[0] == 't' || t[0] == 'T' || t[0] == '1');
}

std::string Row::time(int col) const { return toRfc3339(text(col)); }

// The search for the zone sign starts at 19, the length of "2026-12-15 02:19:11", to get past the
// hyphens of the date. A zone of hours only gains its minutes, "+03" becoming "+03:00", and text
// without a zone is taken as UTC.
std::string toRfc3339(std::string_view pg) {
  // "2026-12-15 02:19:11.2134+00" -> "2026-12-15T02:19:11.2134Z"; "+05:30" kept.
  // Built in one allocation: lists read two of these per row.
  const size_t tz = pg.find_first_of("+-", 19);
  const std::string_view zone = tz == std::string_view::npos ? std::string_view() : pg.substr(tz);
  const bool utc = zone.empty() || zone == "+00" || zone == "+00:00" || zone == "-00";
  std::string s;
  s.reserve(pg.size() + 4);
  s.append(pg.substr(0, tz));
  if (s.size() > 10 && s[10] == ' ') s[10] = 'T';
  if (utc) {
    s += 'Z';
  } else {
    s.append(zone);
    if (zone.size() == 3) s += ":00";
  }
  return s;
}

// ---- Result ----

Result::Result(pg_result* r) : r_(r, PQclear) {}
int Result::size() const { return r_ ? PQntuples(r_.get()) : 0; }
Row Result::front() const {
  if (empty()) throw Error("no rows in result set");
  return (*this)[0];
}
// PQcmdTuples gives empty text for commands that count no rows, which is reported as 0.
int64_t Result::affected() const {
  if (!r_) return 0;
  const char* n = PQcmdTuples(r_.get());
  return (n && *n) ? std::atoll(n) : 0;
}
// Needs only the column names, so it works on a result without rows; row 0 is never read.
int Result::column(std::string_view name) const { return Row(r_, 0).column(name); }

// ---- Conn ----

Conn::Conn(pg_conn* c, std::chrono::milliseconds queryTimeout)
    : c_(c), queryTimeout_(queryTimeout), opened_(std::chrono::steady_clock::now()) {}

Conn::~Conn() {
  if (c_) PQfinish(c_);
}

// The URL goes in as dbname and is expanded there. Keys after it override the same settings inside
// the URL, so dbname has to stay first for the time zone, date style and time-outs set here to
// hold. A queryTimeout of zero sends no statement_timeout and leaves the server's own default in
// force.
std::unique_ptr<Conn> Conn::open(const std::string& url, std::chrono::seconds connectTimeout,
                                 std::chrono::milliseconds queryTimeout) {
  std::string timeout = std::to_string(std::max<long>(2, connectTimeout.count()));
  // Sessions run in UTC with ISO dates, so timestamps read back in one fixed form;
  // the hotel's local day is worked out in the program, never by the session.
  std::string options = "-c TimeZone=UTC -c DateStyle=ISO,YMD";
  if (queryTimeout > std::chrono::milliseconds::zero())
    options += " -c statement_timeout=" + std::to_string(queryTimeout.count());
  const char* keys[] = {"dbname", "connect_timeout", "client_encoding", "options", nullptr};
  const char* vals[] = {url.c_str(), timeout.c_str(), "UTF8", options.c_str(), nullptr};
  PGconn* c = PQconnectdbParams(keys, vals, /*expand_dbname=*/1);
  if (!c) throw DbError("out of memory opening a database connection", "");
  if (PQstatus(c) != CONNECTION_OK) {
    std::string msg = trimmedMessage(PQerrorMessage(c));
    PQfinish(c);
    throw DbError(msg, "");
  }
  // Notices (NOTICE/WARNING from DDL) are not errors; keep them off standard error.
  PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
  return std::unique_ptr<Conn>(new Conn(c, std::max(queryTimeout, std::chrono::milliseconds::zero())));
}

// Without a server result, or with one lacking a primary message, the text comes from the
// connection. The state is empty whenever the server supplied none, which unavailableState counts
// as unavailable.
static DbError errorFrom(PGconn* c, PGresult* r) {
  const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  const char* cons = r ? PQresultErrorField(r, PG_DIAG_CONSTRAINT_NAME) : nullptr;
  const char* prim = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  const char* sev = r ? PQresultErrorField(r, PG_DIAG_SEVERITY_NONLOCALIZED) : nullptr;
  std::string msg;
  if (prim) {
    msg = std::string(sev ? sev : "ERROR") + ": " + prim;
    if (state) msg += std::string(" (SQLSTATE ") + state + ")";
  } else {
    msg = trimmedMessage(PQerrorMessage(c));
  }
  return DbError(msg, state ? state : "", cons ? cons : "");
}

namespace {
// Past this many distinct statements a connection runs further ones unprepared,
// so that statements built from varying filters cannot grow it without end.
constexpr size_t kMaxPreparedStatements = 256;

// A missing result counts as a failure, and so does each status other than the two listed, such as
// the one for an empty query or for a command skipped in an aborted pipeline.
bool failed(PGresult* r) {
  auto st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
  return st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK;
}
}  // namespace

// r when the statement succeeded; otherwise frees it and throws its error.
static PGresult* checked(PGconn* c, PGresult* r) {
  if (!failed(r)) return r;
  // The error copies its texts out of r, so it has to be built before PQclear frees them.
  DbError e = errorFrom(c, r);
  if (r) PQclear(r);
  throw e;
}

namespace {
// How much longer than its own statement time-out the client waits for the
// server: enough for the server to cancel the statement and say so.
constexpr auto kAnswerSlack = std::chrono::seconds(2);
}  // namespace

// With a query time-out of 30 s the client gives up after 32 s. Without a time-out,
// time_point::max() stands for waiting without limit.
std::chrono::steady_clock::time_point Conn::answerDeadline() const {
  if (queryTimeout_ <= std::chrono::milliseconds::zero()) return std::chrono::steady_clock::time_point::max();
  return std::chrono::steady_clock::now() + queryTimeout_ + kAnswerSlack;
}

// Returns once PQgetResult can answer without blocking. libpq buffers what has arrived, so each
// round asks PQisBusy first and polls the socket only when more input is needed.
void Conn::awaitAnswer(std::chrono::steady_clock::time_point deadline) {
  if (deadline == std::chrono::steady_clock::time_point::max()) return;  // PQgetResult waits
  while (PQisBusy(c_)) {
    // Rounded up, so that a rest of 0.4 ms polls for 1 ms instead of being taken for an expired
    // deadline.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) {
      // The late answer could still arrive and be read as the answer to the next statement, so the
      // connection cannot be used again.
      broken_ = true;
      throw DbError("the database did not answer within " + formatDuration(queryTimeout_ + kAnswerSlack), "57014");
    }
    pollfd p{PQsocket(c_), POLLIN, 0};
    // Capped at a minute so that the wait fits poll's int; the loop works out the rest again
    // afterwards.
    int r = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 60000)));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (r > 0 && PQconsumeInput(c_) == 0)) {
      broken_ = true;
      std::string msg = trimmedMessage(PQerrorMessage(c_));
      throw DbError(msg.empty() ? "lost the database connection" : msg, "");
    }
  }
}

// Reads until PQgetResult returns NULL, because libpq accepts no new command before that. Of
// several results it keeps the last one, or the first failure. One deadline covers them together,
// and the caller owns what is returned.
PGresult* Conn::collect() {
  const auto deadline = answerDeadline();
  PGresult* keep = nullptr;
  try {
    for (;;) {
      awaitAnswer(deadline);
      PGresult* r = PQgetResult(c_);
      if (!r) break;
      if (!keep) {
        keep = r;
      } else if (failed(keep)) {
        PQclear(r);  // the first failure is the one to report
      } else {
        PQclear(keep);
        keep = r;
      }
    }
  } catch (...) {
    if (keep) PQclear(keep);
    throw;
  }
  return keep;
}

namespace {
void requireSent(int sent, PGconn* c, bool& broken) {
  if (sent == 1) return;
  broken = true;
  std::string msg = trimmedMessage(PQerrorMessage(c));
  throw DbError(msg.empty() ? "lost the database connection" : msg, "");
}
}  // namespace

// Sends the waiting statements and the steps in one go and returns one Result per step, in step
// order. Two steps with the same new text after a waiting BEGIN are sent as BEGIN, prepare, query,
// query: four results come back, and the last two are returned. An error makes the server skip
// everything up to the sync point, so the first real failure is the one thrown.
std::vector<Result> Conn::pipeline(const std::vector<Step>& steps) {
  if (broken_) throw DbError("lost the database connection", "");
  if (PQenterPipelineMode(c_) != 1) throw DbError(trimmedMessage(PQerrorMessage(c_)), "");
  // What each result read back answers, in the order sent: a statement that
  // waited to travel with these ("BEGIN"), the preparation of a statement this
  // connection has not prepared yet, or one of the steps.
  struct Sent {
    enum Kind { Pending, Prepare, Query } kind;
    size_t step = 0;
    std::string name;  // the prepared statement's name, when there is one
  };
  std::vector<Sent> sent;
  bool ok = true;
  // pending_ is emptied before sending, so a failure here cannot make a later call send these
  // again.
  for (const std::string& q : std::exchange(pending_, {})) {
    ok = ok && PQsendQueryParams(c_, q.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
    sent.push_back({Sent::Pending});
  }
  std::unordered_map<std::string, std::string> preparing;  // text -> name, prepared in this pipeline
  for (size_t i = 0; ok && i < steps.size(); ++i) {
    const std::string q(steps[i].sql.sql());
    std::vector<const char*> values;
    values.reserve(steps[i].params.size());
    for (auto& v : steps[i].params) values.push_back(v.value ? v.value->c_str() : nullptr);
    const int n = static_cast<int>(values.size());
    std::string name;
    if (steps[i].sql.prepare()) {
      // prepared_ holds names the server has confirmed, preparing those only sent in this batch.
      // Checking both keeps a text that occurs twice from being prepared twice.
      if (auto it = prepared_.find(q); it != prepared_.end()) {
        name = it->second;
      } else if (auto p = preparing.find(q); p != preparing.end()) {
        name = p->second;
      } else if (prepared_.size() + preparing.size() < kMaxPreparedStatements) {
        name = "tovrel_s" + std::to_string(++nextStatement_);
        ok = PQsendPrepare(c_, name.c_str(), q.c_str(), n, nullptr) == 1;
        sent.push_back({Sent::Prepare, i, name});
        preparing.emplace(q, name);
      }
    }
    if (ok)
      ok = (name.empty() ? PQsendQueryParams(c_, q.c_str(), n, nullptr, values.data(), nullptr, nullptr, 0)
                         : PQsendQueryPrepared(c_, name.c_str(), n, values.data(), nullptr, nullptr, 0)) == 1;
    sent.push_back({Sent::Query, i, name});
  }
  if (ok) ok = PQpipelineSync(c_) == 1;
  if (!ok) {
    // The connection is broken; the pool discards it on release.
    broken_ = true;
    std::string msg = trimmedMessage(PQerrorMessage(c_));
    throw DbError(msg.empty() ? "lost the database connection" : msg, "");
  }
  // One result per command in the order sent, then the sync point.
  std::vector<PGresult*> results;
  int empty = 0;
  const auto deadline = answerDeadline();
  for (;;) {
    try {
      awaitAnswer(deadline);
    } catch (...) {
      for (PGresult* r : results) PQclear(r);
      throw;
    }
    PGresult* r = PQgetResult(c_);
    if (!r) {
      // A NULL ends each command's results; two in a row mean nothing more is coming.
      if (++empty > 1 || PQstatus(c_) == CONNECTION_BAD) break;
      continue;
    }
    empty = 0;
    if (PQresultStatus(r) == PGRES_PIPELINE_SYNC) {
      PQclear(r);
      break;
    }
    results.push_back(r);
  }
  // libpq refuses to leave pipeline mode while results are outstanding; a connection stuck there
  // cannot run plain statements.
  if (PQexitPipelineMode(c_) != 1) broken_ = true;
  std::vector<Result> out;
  const Sent* failedAt = nullptr;
  PGresult* failure = nullptr;
  for (size_t k = 0; k < results.size() && k < sent.size(); ++k) {
    PGresult* r = results[k];
    const bool bad = failed(r);
    // Recorded only after the server accepted it. A name from a failed or skipped prepare would
    // make later executions fail.
    if (sent[k].kind == Sent::Prepare && !bad) {
      prepared_.emplace(std::string(steps[sent[k].step].sql.sql()), sent[k].name);
    }
    if (bad && !failure && PQresultStatus(r) != PGRES_PIPELINE_ABORTED) {
      failure = r;
      failedAt = &sent[k];
    }
  }
  // Fewer results than commands without a reported failure means the connection ended midway, so
  // the message is taken from it.
  if (failure || results.size() != sent.size()) {
    DbError e = failure ? errorFrom(c_, failure) : DbError(trimmedMessage(PQerrorMessage(c_)), "");
    for (PGresult* r : results) PQclear(r);
    // A table changed under a prepared statement in a way its plan cannot
    // follow: prepare it afresh next time.
    if (failedAt && failedAt->kind == Sent::Query && !failedAt->name.empty() && e.code() == "0A000")
      prepared_.erase(std::string(steps[failedAt->step].sql.sql()));
    // A failure in a waiting statement belongs to no step and is thrown as a plain error; the
    // others carry the index of their step.
    if (failedAt && failedAt->kind != Sent::Pending) throw PipelineError(e, failedAt->step);
    throw e;
  }
  for (size_t k = 0; k < results.size(); ++k) {
    // Query results pass to Result, which frees them; results of BEGIN and prepares are of no use
    // to the caller.
    if (sent[k].kind == Sent::Query)
      out.emplace_back(results[k]);
    else
      PQclear(results[k]);
  }
  return out;
}

// Runs one statement, prepared on its first use by this connection and by name afterwards. Once
// the limit is reached, or when the statement asks not to be prepared, it is sent with its text
// instead.
Result Conn::execParams(Statement sql, const Params& p) {
  if (broken_) throw DbError("lost the database connection", "");
  // Statements waiting for this one travel with it.
  if (!pending_.empty()) return std::move(pipeline({{sql, p}}).front());
  std::string q(sql.sql());
  std::vector<const char*> values;
  values.reserve(p.size());
  // The pointers refer to strings inside p, and a null pointer is sent as SQL NULL, distinct from
  // an empty string.
  for (auto& v : p) values.push_back(v.value ? v.value->c_str() : nullptr);
  const int n = static_cast<int>(p.size());

  const bool mayPrepare = sql.prepare();
  auto it = mayPrepare ? prepared_.find(q) : prepared_.end();
  if (it == prepared_.end() && mayPrepare && prepared_.size() < kMaxPreparedStatements) {
    std::string name = "tovrel_s" + std::to_string(++nextStatement_);
    requireSent(PQsendPrepare(c_, name.c_str(), q.c_str(), n, nullptr), c_, broken_);
    // The prepare is answered in full before the query is sent, so a syntax error is thrown here
    // and its name is not stored.
    PQclear(checked(c_, collect()));
    it = prepared_.emplace(q, std::move(name)).first;
  }
  const std::string* name = it != prepared_.end() ? &it->second : nullptr;
  try {
    requireSent(name ? PQsendQueryPrepared(c_, name->c_str(), n, values.data(), nullptr, nullptr, 0)
                     : PQsendQueryParams(c_, q.c_str(), n, nullptr, values.data(), nullptr, nullptr, 0),
                c_, broken_);
    return Result(checked(c_, collect()));
  } catch (const DbError& e) {
    // A table changed under a prepared statement in a way its plan cannot follow:
    // prepare it afresh next time.
    if (name && e.code() == "0A000") prepared_.erase(it);
    throw;
  }
}

// Uses the simple query protocol, which takes several statements in one string but no parameters.
// A waiting BEGIN before SELECT 1 goes out as "BEGIN; SELECT 1".
void Conn::execScript(std::string_view sql) {
  if (broken_) throw DbError("lost the database connection", "");
  // Statements waiting go first in the same message.
  std::string q;
  for (const std::string& w : std::exchange(pending_, {})) q += w + "; ";
  q += sql;
  requireSent(PQsendQuery(c_, q.c_str()), c_, broken_);
  PQclear(checked(c_, collect()));
}

// An unchanged value costs no round trip. SET still runs under the old deadline, and the field
// follows only once the server has accepted the new value, so the two stay in step. Zero switches
// the limit off on both sides.
void Conn::setQueryTimeout(std::chrono::milliseconds t) {
  t = std::max(t, std::chrono::milliseconds::zero());
  if (t == queryTimeout_) return;
  execScript("SET statement_timeout = " + std::to_string(t.count()));
  queryTimeout_ = t;
}

bool Conn::healthy() const { return !broken_ && PQstatus(c_) == CONNECTION_OK; }

bool Conn::stillOpen() {
  if (!healthy()) return false;
  pollfd p{PQsocket(c_), POLLIN, 0};
  // An idle connection has nothing to read. Input or a hang-up therefore means the server closed
  // it or sent something unasked, and the connection is given up. The zero time-out keeps this
  // from blocking.
  if (::poll(&p, 1, 0) != 0) broken_ = true;
  return !broken_;
}
bool Conn::dropPending(std::string_view sql) {
  if (pending_.empty() || pending_.back() != sql) return false;
  pending_.pop_back();
  return true;
}

// Forgets all waiting statements. True means BEGIN was still among them at the front, so the
// server knows of no transaction and needs no COMMIT or ROLLBACK.
bool Conn::dropPendingBegin() {
  const bool begin = !pending_.empty() && pending_.front() == "BEGIN";
  pending_.clear();
  return begin;
}

// Also true for a failed transaction and for a lost connection, whose state libpq reports as
// unknown.
bool Conn::inTransaction() const { return PQtransactionStatus(c_) != PQTRANS_IDLE; }

// ---- Lease and Tx ----

Lease::~Lease() {
  if (c_ && pool_) pool_->release(std::move(c_));
}

Tx::Tx(Lease lease) : lease_(std::move(lease)) { lease_->beginWithNextStatement(); }

// Rolls back a transaction that was neither committed nor rolled back, as when an exception leaves
// its block. Errors are swallowed because a destructor must not throw during unwinding.
Tx::~Tx() {
  if (!done_ && lease_.valid()) {
    try {
      rollback();
    } catch (...) {
      // The connection is broken; the pool discards it on release.
    }
  }
}

void Tx::commit() {
  // Set before the statement runs, so a COMMIT that throws is not followed by a ROLLBACK from the
  // destructor. If the connection is still inside the transaction, release deals with it.
  done_ = true;
  if (!lease_->dropPendingBegin()) lease_->execScript("COMMIT");
}

void Tx::rollback() {
  done_ = true;
  if (!lease_->dropPendingBegin()) lease_->execScript("ROLLBACK");
}

// ---- work after commit ----

namespace {
thread_local CommitScope* currentScope = nullptr;

// The commit has already happened when this runs, so an exception is logged instead of reaching a
// caller who would take the transaction for failed.
void runNow(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    log::printf("work after commit failed: {}", e.what());
  }
}
}  // namespace

CommitScope::CommitScope() : outer_(currentScope) { currentScope = this; }

// Without a call to committed the stored work is discarded along with the scope.
CommitScope::~CommitScope() {
  if (open_) currentScope = outer_;
}

// Call it once the commit has succeeded. The scope is taken off the thread first, so work that
// calls afterCommit while it runs is not added to the list being walked. A nested scope hands its
// work to the outer one, where it waits for that commit.
void CommitScope::committed() {
  open_ = false;
  currentScope = outer_;
  if (outer_) {
    for (auto& w : work_) outer_->work_.push_back(std::move(w));
  } else {
    for (auto& w : work_) runNow(w);
  }
  work_.clear();
}

// Outside a CommitScope on this thread nothing is left to wait for, so the work runs at once.
void afterCommit(std::function<void()> fn) {
  if (currentScope) currentScope->work_.push_back(std::move(fn));
  else runNow(fn);
}

bool inTransactionScope() { return currentScope != nullptr; }

// ---- Pool ----

std::shared_ptr<Pool> Pool::connect(std::string url, PoolOptions opts) {
  std::shared_ptr<Pool> p(new Pool(std::move(url), opts));
  try {
    auto c = Conn::open(p->url_, opts.connectTimeout, opts.queryTimeout);
    c->execScript("SELECT 1");
    std::lock_guard lk(p->mu_);
    ++p->open_;
    p->idle_.push_back(std::move(c));
  } catch (const std::exception& e) {
    throw DbError(std::string("failed to ping database: ") + e.what(), "");
  }
  return p;
}

Pool::~Pool() { close(); }

// Takes the most recently returned idle connection, opens a new one while below maxOpen, or waits
// until the deadline. Expired and dead idle ones are dropped on the way and lower open_: with
// maxOpen 5 and five dead ones, open_ falls to 0 and a fresh connection is opened in the same
// call.
Lease Pool::acquire() {
  std::unique_lock lk(mu_);
  auto deadline = std::chrono::steady_clock::now() + opts_.acquireTimeout;
  for (;;) {
    if (closed_) throw DbError("database pool is closed", "");
    while (!idle_.empty()) {
      auto c = std::move(idle_.back());
      idle_.pop_back();
      bool expired = std::chrono::steady_clock::now() - c->openedAt() > opts_.maxLifetime;
      if (!expired && c->stillOpen()) {
        const auto timeout = opts_.queryTimeout;
        lk.unlock();
        // The lease exists before the time-out is set, and the lock is already released: if SET
        // throws, the lease's destructor calls release, which takes the same mutex.
        Lease lease(this, std::move(c));
        lease->setQueryTimeout(timeout);  // a failure returns the connection, which is then dropped
        return lease;
      }
      --open_;
    }
    if (open_ < opts_.maxOpen) {
      // The slot is claimed before unlocking, so that other threads cannot exceed maxOpen during
      // the slow connect. A failed connect gives it back and wakes a waiter.
      ++open_;
      const auto timeout = opts_.queryTimeout;
      lk.unlock();
      try {
        return Lease(this, Conn::open(url_, opts_.connectTimeout, timeout));
      } catch (...) {
        lk.lock();
        --open_;
        cv_.notify_one();
        throw;
      }
    }
    if (cv_.wait_until(lk, deadline) == std::cv_status::timeout)
      throw DbError("timed out waiting for a database connection", "");
  }
}

void Pool::release(std::unique_ptr<Conn> c) {
  // A connection left inside a transaction (an exception between BEGIN and the
  // end) is rolled back before anyone else may use it; statements still
  // waiting to be sent are dropped.
  c->dropPendingBegin();
  if (c->healthy() && c->inTransaction()) {
    try {
      c->execScript("ROLLBACK");
    } catch (...) {
    }
  }
  const bool lost = !c->healthy();
  bool keep = !lost && !c->inTransaction() && std::chrono::steady_clock::now() - c->openedAt() <= opts_.maxLifetime;
  // Declared before the lock, so it is destroyed after it: the swapped-out connections are closed
  // without holding up other threads.
  std::deque<std::unique_ptr<Conn>> drop;
  std::lock_guard lk(mu_);
  if (keep && !closed_ && static_cast<int>(idle_.size()) < opts_.maxIdle) {
    idle_.push_back(std::move(c));
  } else {
    --open_;
    c.reset();
  }
  // A lost connection most often means the server went away: the idle ones
  // would fail the next requests one by one.
  if (lost) {
    // Only idle connections are subtracted here; those still on lease stay counted until they are
    // released.
    open_ -= static_cast<int>(idle_.size());
    drop.swap(idle_);
  }
  cv_.notify_all();
}

// The connection returns to the pool when the call ends, while the result stays readable because
// libpq keeps it apart from the connection. Consecutive calls may use different connections, so
// statements that belong together need begin.
Result Pool::execParams(Statement sql, const Params& p) {
  Lease l = acquire();
  return l->execParams(sql, p);
}

Tx Pool::begin() { return Tx(acquire()); }

int Pool::openCount() const {
  std::lock_guard lk(mu_);
  return open_;
}

// Reaches a connection the next time it is acquired; those on lease keep their present limit.
void Pool::setQueryTimeout(std::chrono::milliseconds t) {
  std::lock_guard lk(mu_);
  opts_.queryTimeout = t;
}

void Pool::dropIdle() {
  std::deque<std::unique_ptr<Conn>> drop;
  std::lock_guard lk(mu_);
  open_ -= static_cast<int>(idle_.size());
  drop.swap(idle_);
}

// Connections on lease are left to finish; release closes them when they come back, because
// closed_ is set. Waiting threads are woken and fail with the closed error.
void Pool::close() {
  std::deque<std::unique_ptr<Conn>> drop;
  {
    std::lock_guard lk(mu_);
    closed_ = true;
    open_ -= static_cast<int>(idle_.size());
    drop.swap(idle_);
  }
  cv_.notify_all();
}

// Doubles embedded quotes, so a"b becomes "a""b". A quoted name also keeps its case, which
// PostgreSQL would otherwise fold to lower case.
std::string quoteIdent(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string quoteLiteral(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

}  // namespace tovrel::db
