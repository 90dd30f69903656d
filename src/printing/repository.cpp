/*
 * Stores printers, category routes and print jobs in PostgreSQL and reads the order lines for
 * kitchen tickets. The SQL stands in constants at the top; the methods bind parameters and turn
 * rows into structs through printerFrom and jobFrom. A job starts as queued and moves through sent
 * to done or failed by updates whose WHERE clause names the states they may leave, so a late or
 * repeated call changes no row. Methods work on the caller's connection and begin no transaction
 * themselves.
 */
#include "printing/repository.h"

#include "base/random.h"
#include "printing/escpos/delivery.h"

namespace tovrel::printing {

namespace {

// ---- printers ----
#define PRINTER_COLUMNS                                                                                  \
  "id::text AS id, name, kind, connection, address, agent_id::text AS agent_id, paper_mm, render_mode, " \
  "has_cash_drawer, active, created_at, updated_at"
// The id breaks ties between equal names, so the order stays the same from call to call.
constexpr const char* kListPrinters = "SELECT " PRINTER_COLUMNS " FROM printers ORDER BY name, id";
constexpr const char* kPrinter = "SELECT " PRINTER_COLUMNS " FROM printers WHERE id = $1::uuid";
// Leaves the id and both times to the database, which is why the stored row is read back with
// RETURNING.
constexpr const char* kInsertPrinter =
    "INSERT INTO printers (name, kind, connection, address, agent_id, paper_mm, render_mode, has_cash_drawer, "
    "active) VALUES ($1, $2, $3, $4, $5::uuid, $6, $7, $8, $9) RETURNING " PRINTER_COLUMNS;
// Inserts under the caller's id or overwrites the row that has it. created_at is not in the SET
// list, so an existing printer keeps it. With the id first, the other parameters sit one place
// later than in the plain insert.
constexpr const char* kSavePrinter =
    "INSERT INTO printers (id, name, kind, connection, address, agent_id, paper_mm, render_mode, has_cash_drawer, "
    "active) VALUES ($1::uuid, $2, $3, $4, $5, $6::uuid, $7, $8, $9, $10) ON CONFLICT (id) DO UPDATE SET "
    "name = EXCLUDED.name, kind = EXCLUDED.kind, connection = EXCLUDED.connection, address = EXCLUDED.address, "
    "agent_id = EXCLUDED.agent_id, paper_mm = EXCLUDED.paper_mm, render_mode = EXCLUDED.render_mode, "
    "has_cash_drawer = EXCLUDED.has_cash_drawer, active = EXCLUDED.active, updated_at = now() "
    "RETURNING " PRINTER_COLUMNS;
constexpr const char* kDeletePrinterRoutes = "DELETE FROM print_routes WHERE printer_id = $1::uuid";
constexpr const char* kDeletePrinter = "DELETE FROM printers WHERE id = $1::uuid";
constexpr const char* kAgentPrinters =
    "SELECT " PRINTER_COLUMNS " FROM printers WHERE agent_id = $1::uuid AND active ORDER BY name, id";
#undef PRINTER_COLUMNS

// ---- routes ----
constexpr const char* kListRoutes =
    "SELECT id::text, category, printer_id::text FROM print_routes ORDER BY category";
// A category has one route: storing it again points the same row at the new printer. ON CONFLICT
// needs a unique index on category.
constexpr const char* kUpsertRoute =
    "INSERT INTO print_routes (category, printer_id) VALUES ($1, $2::uuid) "
    "ON CONFLICT (category) DO UPDATE SET printer_id = EXCLUDED.printer_id";
constexpr const char* kDeleteRoute = "DELETE FROM print_routes WHERE category = $1";

// ---- kitchen ----
constexpr const char* kKitchenLines =
    "SELECT i.name, i.quantity::float8, COALESCE(i.notes, ''), m.category, o.order_number, "
    "COALESCE(o.guest_name, ''), COALESCE(u.name, ''), "
    "(extract(epoch FROM o.created_at) * 1000000)::bigint "
    "FROM pos_order_items i JOIN menu_items m ON m.id = i.menu_item_id JOIN pos_orders o ON o.id = i.order_id "
    "LEFT JOIN users u ON u.id = o.created_by "
    "WHERE i.order_id = $1::uuid ORDER BY i.created_at, i.name";

// ---- jobs ----
#define JOB_COLUMNS                                                                                            \
  "id::text AS id, kind, COALESCE(ref, '') AS ref, printer_id::text AS printer_id, status, attempts, "         \
  "COALESCE(last_error, '') AS last_error, content_type, COALESCE(requested_by, 0) AS requested_by, "          \
  "created_at, sent_at, done_at"
// The payload travels as hex text and is decoded to bytes by the database. The status is fixed
// here, whatever the passed job holds.
constexpr const char* kInsertJob =
    "INSERT INTO print_jobs (kind, ref, printer_id, status, content_type, payload, requested_by) "
    "VALUES ($1, $2, $3::uuid, 'queued', $4, decode($5, 'hex'), $6) RETURNING " JOB_COLUMNS;
constexpr const char* kJob = "SELECT " JOB_COLUMNS " FROM print_jobs WHERE id = $1::uuid";
// Payloads can be large, so just this query and the queue query fetch them; jobFrom may be asked
// for the payload with these two alone.
constexpr const char* kJobWithPayload =
    "SELECT " JOB_COLUMNS ", encode(payload, 'hex') AS payload FROM print_jobs WHERE id = $1::uuid";
// The newest 100 jobs of the last 24 hours; the id settles equal times.
constexpr const char* kRecentJobs = "SELECT " JOB_COLUMNS
                                    " FROM print_jobs WHERE created_at >= now() - interval '24 hours' "
                                    "ORDER BY created_at DESC, id LIMIT 100";
// Oldest first, so jobs print in the order they were queued. Jobs older than $2 seconds are
// returned too, with fresh set to false, which leaves the decision about them to the caller. The
// age is measured by the database clock, the one that set created_at.
constexpr const char* kQueuedJobs = "SELECT " JOB_COLUMNS
                                    ", encode(payload, 'hex') AS payload, "
                                    "created_at >= now() - make_interval(secs => $2) AS fresh FROM print_jobs "
                                    "WHERE printer_id = ANY($1::uuid[]) AND status = 'queued' ORDER BY created_at, id";
#undef JOB_COLUMNS
// Every status change names the states it leaves, and none leaves "done": a
// printed job stays printed whatever answer or timer comes late.
constexpr const char* kMarkSent =
    "UPDATE print_jobs SET status = 'sent', sent_at = now(), attempts = attempts + 1 "
    "WHERE id = $1::uuid AND status = 'queued'";
// Takes back a kMarkSent. The right-hand sides see the old row: with attempts at 1 the job returns
// to 0 and sent_at is cleared, while with 3 it goes to 2 and sent_at stays. A job that has
// meanwhile become done or failed is left alone.
constexpr const char* kUnsend =
    "UPDATE print_jobs SET status = 'queued', attempts = GREATEST(attempts - 1, 0), "
    "sent_at = CASE WHEN attempts <= 1 THEN NULL ELSE sent_at END WHERE id = $1::uuid AND status = 'sent'";
// Also accepts a failed or queued job, since proof of printing outweighs an earlier failure.
// Skipping done jobs preserves the first done_at.
constexpr const char* kMarkDone =
    "UPDATE print_jobs SET status = 'done', done_at = now() WHERE id = $1::uuid AND status <> 'done'";
constexpr const char* kMarkFailed =
    "UPDATE print_jobs SET status = 'failed', last_error = $2 WHERE id = $1::uuid AND status <> 'done'";
// For a failure that matters just while the job is still out; a job already requeued or finished
// keeps its state.
constexpr const char* kFailIfSent =
    "UPDATE print_jobs SET status = 'failed', last_error = $2 WHERE id = $1::uuid AND status = 'sent'";
constexpr const char* kFailIfQueued =
    "UPDATE print_jobs SET status = 'failed', last_error = $2 WHERE id = $1::uuid AND status = 'queued'";
// An agent's answer changes only a job of a printer attached to that agent.
constexpr const char* kApplyResult =
    "WITH own AS (SELECT j.id FROM print_jobs j JOIN printers p ON p.id = j.printer_id "
    "WHERE j.id = $1::uuid AND p.agent_id = $2::uuid), "
    "changed AS (UPDATE print_jobs SET "
    "status = CASE WHEN $3::boolean THEN 'done' ELSE 'failed' END, "
    "done_at = CASE WHEN $3::boolean THEN now() ELSE done_at END, "
    "last_error = CASE WHEN $3::boolean THEN '' ELSE $4::text END "
    "WHERE id IN (SELECT id FROM own) AND status IN ('sent', 'failed', 'queued') RETURNING id) "
    "SELECT EXISTS (SELECT 1 FROM own), EXISTS (SELECT 1 FROM changed)";
// Resetting created_at makes the job count as fresh again and puts it at the end of the queue. The
// attempts count is kept, and a done job is not touched.
constexpr const char* kRequeue =
    "UPDATE print_jobs SET status = 'queued', last_error = '', created_at = now() "
    "WHERE id = $1::uuid AND status IN ('failed', 'queued', 'sent')";

Printer printerFrom(const db::Row& r) {
  Printer p;
  p.id = r.get<std::string>("id");
  p.name = r.get<std::string>("name");
  p.kind = r.get<std::string>("kind");
  p.connection = r.get<std::string>("connection");
  p.address = r.get<std::string>("address");
  // NULL when the printer is attached to no agent, hence the optional read.
  p.agent_id = r.opt<std::string>("agent_id");
  p.paper_mm = r.get<int64_t>("paper_mm");
  p.render_mode = r.get<std::string>("render_mode");
  p.has_cash_drawer = r.get<bool>("has_cash_drawer");
  p.active = r.get<bool>("active");
  p.created_at = r.time("created_at");
  p.updated_at = r.time("updated_at");
  return p;
}

// Gives the value of one hex digit in either case and throws on other characters, so a damaged
// payload is not printed.
int hexNibble(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  throw Error("malformed job payload");
}

std::string fromHex(std::string_view hex) {
  std::string out;
  out.reserve(hex.size() / 2);
  // Two digits make one byte, the first being the high half: "1b" gives 1 << 4 | 11 = 27, the ESC
  // byte.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(hexNibble(hex[i]) << 4 | hexNibble(hex[i + 1])));
  return out;
}

// withPayload must match the query: the payload column is absent from the plain job columns, and
// asking for it there would fail.
PrintJob jobFrom(const db::Row& r, bool withPayload) {
  PrintJob j;
  j.id = r.get<std::string>("id");
  j.kind = r.get<std::string>("kind");
  j.ref = r.get<std::string>("ref");
  j.printer_id = r.get<std::string>("printer_id");
  j.status = r.get<std::string>("status");
  j.attempts = r.get<int64_t>("attempts");
  j.last_error = r.get<std::string>("last_error");
  j.content_type = r.get<std::string>("content_type");
  // Clamped before the cast, because a negative number would wrap to a huge unsigned one. A
  // missing requester was already turned into 0 by the query.
  j.requested_by = static_cast<uint64_t>(std::max<int64_t>(0, r.get<int64_t>("requested_by")));
  j.created_at = r.time("created_at");
  // Both times are NULL until the job reaches that state, so they are tested before reading.
  if (!r.isNull("sent_at")) j.sent_at = r.time("sent_at");
  if (!r.isNull("done_at")) j.done_at = r.time("done_at");
  if (withPayload) j.payload = fromHex(r.text(r.column("payload")));
  return j;
}

}  // namespace

std::vector<Printer> Repository::listPrinters(db::Conn& c) {
  std::vector<Printer> out;
  for (const auto& r : c.exec(kListPrinters)) out.push_back(printerFrom(r));
  return out;
}

std::optional<Printer> Repository::printer(db::Conn& c, const std::string& id) {
  auto res = c.exec(kPrinter, id);
  if (res.empty()) return std::nullopt;
  return printerFrom(res.front());
}

// front() relies on RETURNING giving one row for a successful insert; a failed statement is
// expected to throw instead.
Printer Repository::insertPrinter(db::Conn& c, const Printer& p) {
  return printerFrom(c.exec(kInsertPrinter, p.name, p.kind, p.connection, p.address, p.agent_id, p.paper_mm,
                            p.render_mode, p.has_cash_drawer, p.active)
                         .front());
}

Printer Repository::savePrinter(db::Conn& c, const Printer& p) {
  return printerFrom(c.exec(kSavePrinter, p.id, p.name, p.kind, p.connection, p.address, p.agent_id, p.paper_mm,
                            p.render_mode, p.has_cash_drawer, p.active)
                         .front());
}

// Routes go first, so none is left pointing at a missing printer. The result reports on the
// printer alone: true if its row existed.
bool Repository::deletePrinter(db::Conn& c, const std::string& id) {
  c.exec(kDeletePrinterRoutes, id);
  return c.exec(kDeletePrinter, id).affected() > 0;
}

std::vector<Printer> Repository::agentPrinters(db::Conn& c, const std::string& agentId) {
  std::vector<Printer> out;
  for (const auto& r : c.exec(kAgentPrinters, agentId)) out.push_back(printerFrom(r));
  return out;
}

std::vector<PrintRoute> Repository::listRoutes(db::Conn& c) {
  std::vector<PrintRoute> out;
  // Read by position, so the order here must follow the SELECT list: id, category, printer id.
  for (const auto& r : c.exec(kListRoutes))
    out.push_back({r.get<std::string>(0), r.get<std::string>(1), r.get<std::string>(2)});
  return out;
}

void Repository::upsertRoute(db::Conn& c, const std::string& category, const std::string& printerId) {
  c.exec(kUpsertRoute, category, printerId);
}

void Repository::deleteRoute(db::Conn& c, const std::string& category) { c.exec(kDeleteRoute, category); }

// Maps category to printer id for lookups; a category without a route is simply absent.
std::map<std::string, std::string> Repository::routeMap(db::Conn& c) {
  std::map<std::string, std::string> out;
  for (const auto& r : listRoutes(c)) out[r.category] = r.printer_id;
  return out;
}

// A line whose menu item no longer exists drops out through the inner join, while an order without
// a known creator stays and gets an empty server name. Columns are read by position and must keep
// the order of the SELECT.
std::vector<KitchenLine> Repository::kitchenLines(db::Conn& c, const std::string& orderId) {
  std::vector<KitchenLine> out;
  for (const auto& r : c.exec(kKitchenLines, orderId)) {
    KitchenLine l;
    l.name = r.get<std::string>(0);
    l.quantity = r.get<double>(1);
    l.notes = r.get<std::string>(2);
    l.category = r.get<std::string>(3);
    l.orderNumber = r.get<std::string>(4);
    l.guestName = r.get<std::string>(5);
    l.server = r.get<std::string>(6);
    // The query delivers whole microseconds since 1970, so 1.5 seconds after the epoch arrives as
    // 1500000 and no floating-point time is involved.
    l.orderTime = std::chrono::system_clock::time_point(std::chrono::microseconds(r.get<int64_t>(7)));
    out.push_back(std::move(l));
  }
  return out;
}

PrintJob Repository::insertJob(db::Conn& c, const PrintJob& job) {
  PrintJob stored = jobFrom(c.exec(kInsertJob, job.kind, job.ref, job.printer_id, job.content_type,
                                   hexLower(job.payload), static_cast<int64_t>(job.requested_by))
                                .front(),
                            false);
  // The insert doesn't return the payload, so it is copied from the argument to give the caller a
  // complete job.
  stored.payload = job.payload;
  return stored;
}

std::optional<PrintJob> Repository::job(db::Conn& c, const std::string& id, bool withPayload) {
  auto res = c.exec(withPayload ? kJobWithPayload : kJob, id);
  if (res.empty()) return std::nullopt;
  return jobFrom(res.front(), withPayload);
}

std::vector<PrintJob> Repository::recentJobs(db::Conn& c) {
  std::vector<PrintJob> out;
  for (const auto& r : c.exec(kRecentJobs)) out.push_back(jobFrom(r, false));
  return out;
}

std::vector<Repository::QueuedJob> Repository::queuedJobs(db::Conn& c, const std::vector<std::string>& printerIds,
                                                          std::chrono::seconds maxAge) {
  std::vector<QueuedJob> out;
  // An empty id list matches no rows, as = ANY of an empty array is false.
  for (const auto& r : c.exec(db::Unprepared{kQueuedJobs}, db::uuidArray(printerIds), static_cast<int64_t>(maxAge.count())))
    out.push_back({jobFrom(r, true), r.get<bool>("fresh")});
  return out;
}

// Works as a claim: when two senders try the same queued job, the row lock lets one change it, and
// the other then finds the status changed and gets false.
bool Repository::markSent(db::Conn& c, const std::string& id) { return c.exec(kMarkSent, id).affected() > 0; }
void Repository::unsend(db::Conn& c, const std::string& id) { c.exec(kUnsend, id); }
void Repository::markDone(db::Conn& c, const std::string& id) { c.exec(kMarkDone, id); }
// Overrides a queued or sent state alike; the two methods below are narrower and act on one state
// each.
void Repository::markFailed(db::Conn& c, const std::string& id, const std::string& error) {
  c.exec(kMarkFailed, id, lastErrorText(error));
}
void Repository::failIfSent(db::Conn& c, const std::string& id, const std::string& error) {
  c.exec(kFailIfSent, id, lastErrorText(error));
}
void Repository::failIfQueued(db::Conn& c, const std::string& id, const std::string& error) {
  c.exec(kFailIfQueued, id, lastErrorText(error));
}
// Ownership and change are decided in one statement. The answer may come when the job is already
// failed or queued again and still counts; for a done job the result is Unchanged. An unknown id
// gives NotItsJob, the same as another agent's job.
Repository::ResultApplied Repository::applyResult(db::Conn& c, const std::string& id, const std::string& agentId,
                                                  bool done, const std::string& error) {
  auto r = c.exec(kApplyResult, id, agentId, done, lastErrorText(error));
  if (!r.front().get<bool>(0)) return ResultApplied::NotItsJob;
  return r.front().get<bool>(1) ? ResultApplied::Changed : ResultApplied::Unchanged;
}

// False means that the job is done or doesn't exist.
bool Repository::requeue(db::Conn& c, const std::string& id) { return c.exec(kRequeue, id).affected() > 0; }

}  // namespace tovrel::printing
