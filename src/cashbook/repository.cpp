/*
 * Holds the cashbook's SQL and runs it on a connection passed in by the caller, which therefore
 * decides where a transaction begins and ends. Rows are turned into categories, entries and
 * summaries by reading columns by name, so the aliases in the queries and the readers must change
 * together. Statements run inside withContext, which ties a failure to the operation it came from.
 * To add an entry, the caller draws a number first and inserts in the same transaction, because
 * the numbering lock ends with it.
 */
#include "cashbook/repository.h"

#include <fmt/format.h>

#include "base/error.h"

namespace tovrel::cashbook {

namespace {

// ---- numbers ----
// Every writer of entries takes this lock before counting, so two writers never
// draw the same number; the lock is held until the writer's transaction ends.
constexpr const char* kLockNumbers = "SELECT pg_advisory_xact_lock(hashtext('tovrel.cashbook_entries.entry_number'))";
// Counts every entry, automatic postings and transfer legs included, as they share one number
// series. Rows must be kept for the count to keep pace with the numbers given out.
constexpr const char* kCountEntries = "SELECT COUNT(*) FROM cashbook_entries";

// ---- categories ----
constexpr const char* kCategoryColumns =
    "id::text AS id, name, type, code, is_active, is_system, created_at, updated_at";
// Looks at the code alone, so an inactive category is found too, unlike in the list below.
const std::string kCategoryByCode =
    std::string("SELECT ") + kCategoryColumns + " FROM cashbook_categories WHERE code = $1";
const std::string kCategoriesByCode =
    std::string("SELECT ") + kCategoryColumns + " FROM cashbook_categories WHERE code = ANY($1::text[])";
// RETURNING hands back the stored row with the id and times set by the database, which saves a
// second query. Categories made this way are active and not system ones.
const std::string kInsertCategory = std::string(
    "INSERT INTO cashbook_categories (name, type, code, is_active, is_system) VALUES ($1, $2, $3, TRUE, FALSE) "
    "RETURNING ") + kCategoryColumns;
// An empty type matches all types. A NULL limit means no limit in PostgreSQL; limitOrAll makes use
// of that.
const std::string kListCategories = std::string("SELECT ") + kCategoryColumns +
                                    " FROM cashbook_categories WHERE is_active AND ($1 = '' OR type = $1) "
                                    "ORDER BY type, name LIMIT $2 OFFSET $3";
// The condition must stay the same as in the list query, or the total would not fit the pages.
constexpr const char* kCountCategories =
    "SELECT COUNT(*) FROM cashbook_categories WHERE is_active AND ($1 = '' OR type = $1)";

// ---- entries ----
constexpr const char* kInsertEntry =
    "INSERT INTO cashbook_entries (entry_number, category_id, type, account_type, amount, description, reference, "
    "entry_date, notes, created_by, is_auto, is_transfer, scheduler_ref) VALUES ($1, $2::uuid, $3, $4, "
    "round($5::numeric, 2), $6, $7, $8::date, $9, $10, $11, $12, $13) RETURNING id::text";
// An entry beside its category, the category's columns prefixed "c_".
constexpr const char* kEntrySelect =
    "SELECT e.id::text AS id, e.entry_number, e.category_id::text AS category_id, e.type, "
    "COALESCE(e.account_type, '') AS account_type, e.amount, e.description, COALESCE(e.reference, '') AS reference, "
    "to_char(e.entry_date, 'YYYY-MM-DD') AS entry_date, COALESCE(e.notes, '') AS notes, e.created_by, e.is_auto, "
    "e.is_transfer, COALESCE(e.scheduler_ref, '') AS scheduler_ref, e.created_at, e.updated_at, "
    "c.id::text AS c_id, c.name AS c_name, c.type AS c_type, c.code AS c_code, c.is_active AS c_is_active, "
    "c.is_system AS c_is_system, c.created_at AS c_created_at, c.updated_at AS c_updated_at "
    "FROM cashbook_entries e JOIN cashbook_categories c ON c.id = e.category_id ";
// The inner join is what lets entryFrom fill in the category from the same row.
const std::string kEntry = std::string(kEntrySelect) + "WHERE e.id = $1::uuid";
// The list's filters; an empty value filters nothing. A NULL account counts as cash.
#define ENTRY_FILTER                                                                                     \
  "WHERE ($1 = '' OR e.type = $1) AND ($2 = '' OR COALESCE(e.account_type, 'CASH') = $2) "              \
  "AND ($3 = '' OR e.category_id = NULLIF($3, '')::uuid) AND ($4 = '' OR e.entry_date >= NULLIF($4, '')::date) " \
  "AND ($5 = '' OR e.entry_date <= NULLIF($5, '')::date) "
// The filter is pasted in as a string literal, so list and count share one text and the same first
// five parameters; limit and offset follow as $6 and $7. NULLIF is needed because SQL does not
// promise to skip the right side of an OR, and casting an empty string to uuid or date would fail.
const std::string kListEntries =
    std::string(kEntrySelect) + ENTRY_FILTER "ORDER BY e.entry_date DESC, e.created_at DESC LIMIT $6 OFFSET $7";
// No join is needed for counting, but the table must keep the alias "e", which the filter uses.
constexpr const char* kCountFiltered = "SELECT COUNT(*) FROM cashbook_entries e " ENTRY_FILTER;
#undef ENTRY_FILTER

// Transfers move money between accounts: they count in the balances, never in
// income or expense. A NULL account counts as cash.
constexpr const char* kSummary =
    "SELECT "
    "COALESCE(SUM(amount) FILTER (WHERE type = 'INCOME' AND NOT is_transfer), 0) AS total_income, "
    "COALESCE(SUM(amount) FILTER (WHERE type = 'EXPENSE' AND NOT is_transfer), 0) AS total_expense, "
    "COALESCE(SUM(CASE type WHEN 'INCOME' THEN amount WHEN 'EXPENSE' THEN -amount END) FILTER (WHERE NOT "
    "is_transfer), 0) AS net_balance, "
    "COUNT(*) AS entry_count, "
    "COALESCE(SUM(amount) FILTER (WHERE acc = 'CASH' AND type = 'INCOME' AND NOT is_transfer), 0) AS cash_income, "
    "COALESCE(SUM(amount) FILTER (WHERE acc = 'CASH' AND type = 'EXPENSE' AND NOT is_transfer), 0) AS cash_expense, "
    "COALESCE(SUM(CASE type WHEN 'INCOME' THEN amount WHEN 'EXPENSE' THEN -amount END) FILTER (WHERE acc = 'CASH'), "
    "0) AS cash_balance, "
    "COALESCE(SUM(amount) FILTER (WHERE acc = 'BANK' AND type = 'INCOME' AND NOT is_transfer), 0) AS bank_income, "
    "COALESCE(SUM(amount) FILTER (WHERE acc = 'BANK' AND type = 'EXPENSE' AND NOT is_transfer), 0) AS bank_expense, "
    "COALESCE(SUM(CASE type WHEN 'INCOME' THEN amount WHEN 'EXPENSE' THEN -amount END) FILTER (WHERE acc = 'BANK'), "
    "0) AS bank_balance, "
    "COALESCE(SUM(amount) FILTER (WHERE acc = 'PETTY_CASH' AND type = 'INCOME' AND NOT is_transfer), 0) "
    "AS petty_cash_income, "
    "COALESCE(SUM(amount) FILTER (WHERE acc = 'PETTY_CASH' AND type = 'EXPENSE' AND NOT is_transfer), 0) "
    "AS petty_cash_expense, "
    "COALESCE(SUM(CASE type WHEN 'INCOME' THEN amount WHEN 'EXPENSE' THEN -amount END) "
    "FILTER (WHERE acc = 'PETTY_CASH'), 0) AS petty_cash_balance "
    "FROM (SELECT amount, type, is_transfer, COALESCE(account_type, 'CASH') AS acc FROM cashbook_entries "
    "WHERE ($1 = '' OR entry_date >= NULLIF($1, '')::date) AND ($2 = '' OR entry_date <= NULLIF($2, '')::date)) r";

// ---- automatic postings ----
// The conditions of the partial unique index are repeated so that the planner
// uses it whatever the references bound.
constexpr const char* kPostingsByRef =
    "SELECT scheduler_ref, id::text, amount::text FROM cashbook_entries WHERE scheduler_ref = ANY($1::text[]) "
    "AND scheduler_ref IS NOT NULL AND scheduler_ref <> ''";
// updated_at is set by the statement itself. An id that matches no row changes nothing and raises
// no error.
constexpr const char* kSetPostingAmount =
    "UPDATE cashbook_entries SET amount = round($2::numeric, 2), updated_at = now() WHERE id = $1::uuid";

// Five digits is a minimum width: 42 gives "CB-00042" and 100000 gives "CB-100000".
std::string entryNumber(int64_t n) { return fmt::format("CB-{:05d}", n); }

// The prefix lets one reader serve both the category queries, with plain column names, and the
// entry queries, where "c_" keeps the category's id, type and times apart from the entry's own.
CashbookCategory categoryFrom(const db::Row& r, const std::string& prefix = "") {
  CashbookCategory c;
  c.id = r.get<std::string>(prefix + "id");
  c.name = r.get<std::string>(prefix + "name");
  c.type = r.get<std::string>(prefix + "type");
  c.code = r.get<std::string>(prefix + "code");
  c.is_active = r.get<bool>(prefix + "is_active");
  c.is_system = r.get<bool>(prefix + "is_system");
  c.created_at = r.time(prefix + "created_at");
  c.updated_at = r.time(prefix + "updated_at");
  return c;
}

// Expects the columns of kEntrySelect. That query turns a NULL account, reference, notes or
// scheduler_ref into an empty string, so these can be read as plain strings; created_by has no
// such default and is read as an optional.
CashbookEntry entryFrom(const db::Row& r) {
  CashbookEntry e;
  e.id = r.get<std::string>("id");
  e.entry_number = r.get<std::string>("entry_number");
  e.category_id = r.get<std::string>("category_id");
  e.type = r.get<std::string>("type");
  e.account_type = r.get<std::string>("account_type");
  e.amount = r.get<double>("amount");
  e.description = r.get<std::string>("description");
  e.reference = r.get<std::string>("reference");
  e.entry_date = r.get<std::string>("entry_date");
  e.notes = r.get<std::string>("notes");
  e.created_by = r.opt<uint64_t>("created_by");
  e.is_auto = r.get<bool>("is_auto");
  e.is_transfer = r.get<bool>("is_transfer");
  e.scheduler_ref = r.get<std::string>("scheduler_ref");
  e.created_at = r.time("created_at");
  e.updated_at = r.time("updated_at");
  e.category = categoryFrom(r, "c_");
  return e;
}

// "{a,b}": a text array literal of codes and references, which hold no quotes,
// commas, braces or blanks.
std::string textArray(const std::vector<std::string>& items) {
  // Two items "A" and "B" give "{A,B}". No items give "{}", an empty array that matches no row.
  // Nothing is escaped, so the items must keep to the form described above.
  std::string s = "{";
  for (size_t i = 0; i < items.size(); ++i) s += (i ? "," : "") + items[i];
  return s + "}";
}

// The empty optional is bound as NULL, which lifts the LIMIT: 0 or a negative limit returns all
// rows.
std::optional<int> limitOrAll(int limit) {
  if (limit <= 0) return std::nullopt;
  return limit;
}

}  // namespace

// Must run inside the transaction that also inserts the entry; otherwise the lock is gone before
// the row is counted by others. Lock and count are separate statements so that, under READ
// COMMITTED, the count takes its snapshot after the wait and sees the rows the previous holder
// committed. With 41 entries stored, the result is "CB-00042".
std::string Repository::NextEntryNumber(db::Conn& c) {
  return withContext("count cashbook entries", [&] {
    c.exec(kLockNumbers);
    return entryNumber(c.exec(kCountEntries).front().get<int64_t>(0) + 1);
  });
}

// Both numbers come from a single count. Two calls of NextEntryNumber with no insert between them
// would return the same number twice. With 41 entries stored, this gives "CB-00042" and
// "CB-00043", and both rows should be inserted before the transaction ends.
std::pair<std::string, std::string> Repository::NextTwoEntryNumbers(db::Conn& c) {
  return withContext("count cashbook entries", [&] {
    c.exec(kLockNumbers);
    int64_t n = c.exec(kCountEntries).front().get<int64_t>(0);
    return std::make_pair(entryNumber(n + 1), entryNumber(n + 2));
  });
}

CashbookCategory Repository::GetCategoryByCode(db::Conn& c, const std::string& code) {
  auto r = withContext("get cashbook category by code", [&] { return c.exec(kCategoryByCode, code); });
  // Thrown outside withContext, so a missing category is told by its kind and is not reported as a
  // failed query.
  if (r.empty()) throw marker(ErrorKind::NotFound);
  return categoryFrom(r.front());
}

// Fetches several categories in one query, keyed by code. A code with no category is simply absent
// from the map, so the caller has to check for each one it needs.
std::map<std::string, CashbookCategory> Repository::categoriesByCode(db::Conn& c,
                                                                     const std::vector<std::string>& codes) {
  return withContext("get cashbook categories by code", [&] {
    std::map<std::string, CashbookCategory> out;
    for (const auto& r : c.exec(kCategoriesByCode, textArray(codes))) {
      CashbookCategory cat = categoryFrom(r);
      // The key is copied from the category before the category is moved, because the map's pair
      // builds its first member first.
      out.emplace(cat.code, std::move(cat));
    }
    return out;
  });
}

// A successful insert returns exactly one row, so front() has something to read. A failed one
// throws before that.
CashbookCategory Repository::insertCategory(db::Conn& c, const std::string& name, const std::string& type,
                                            const std::string& code) {
  return withContext("create cashbook category",
                     [&] { return categoryFrom(c.exec(kInsertCategory, name, type, code).front()); });
}

// Lists active categories only, ordered by type and then name. The arguments are bound in the
// order $1 type, $2 limit, $3 offset.
std::vector<CashbookCategory> Repository::listCategories(db::Conn& c, const std::string& type, int limit,
                                                         int offset) {
  return withContext("list cashbook categories", [&] {
    std::vector<CashbookCategory> out;
    for (const auto& r : c.exec(kListCategories, type, limitOrAll(limit), offset)) out.push_back(categoryFrom(r));
    return out;
  });
}

// Ignores paging, so the result covers all pages of listCategories for the same type.
int64_t Repository::countCategories(db::Conn& c, const std::string& type) {
  return withContext("count cashbook categories",
                     [&] { return c.exec(kCountCategories, type).front().get<int64_t>(0); });
}

// Returns only the new id; the full entry with its category can be read back through entry(). The
// entry number must already be drawn, and the amount is rounded to two decimals by the database.
std::string Repository::insertEntry(db::Conn& c, const NewEntry& e) {
  return withContext("create cashbook entry", [&] {
    std::optional<std::string> account;
    // An empty account is stored as NULL, not as an empty string, because the list filter and the
    // summary count NULL as cash. An empty string would match none of the accounts there.
    if (!e.account_type.empty()) account = e.account_type;
    return c
        .exec(kInsertEntry, e.entry_number, e.category_id, e.type, account, e.amount, e.description, e.reference,
              e.entry_date, e.notes, e.created_by, e.is_auto, e.is_transfer, e.scheduler_ref)
        .front()
        .get<std::string>(0);
  });
}

// A missing entry is an empty result here, not an exception as in GetCategoryByCode, so the caller
// decides what it means.
std::optional<CashbookEntry> Repository::entry(db::Conn& c, const std::string& id) {
  auto r = withContext("get cashbook entry", [&] { return c.exec(kEntry, id); });
  if (r.empty()) return std::nullopt;
  return entryFrom(r.front());
}

// Limit and offset are bound as given, without limitOrAll, so the caller must have settled the
// page size: a limit of 0 returns no rows.
std::vector<CashbookEntry> Repository::listEntries(db::Conn& c, const EntryFilter& f) {
  return withContext("list cashbook entries", [&] {
    std::vector<CashbookEntry> out;
    for (const auto& r : c.exec(kListEntries, f.type, f.account_type, f.category_id, f.from, f.to, f.limit, f.offset))
      out.push_back(entryFrom(r));
    return out;
  });
}

// Binds the same five filters as listEntries and leaves out limit and offset, so the total stays
// the same from page to page.
int64_t Repository::countEntries(db::Conn& c, const EntryFilter& f) {
  return withContext("count cashbook entries", [&] {
    return c.exec(kCountFiltered, f.type, f.account_type, f.category_id, f.from, f.to).front().get<int64_t>(0);
  });
}

// The dates are inclusive, and an empty one leaves that side open. A transfer leg of type EXPENSE
// for 100 on CASH lowers cash_balance by 100 but leaves cash_expense, total_expense and
// net_balance alone. An account's balance can therefore differ from its income minus its expense.
// entry_count includes transfer legs.
CashbookSummary Repository::summary(db::Conn& c, const std::string& from, const std::string& to) {
  return withContext("cashbook summary", [&] {
    // An aggregate without GROUP BY yields one row even when no entry matches, and COALESCE turns
    // its empty sums into 0.
    auto r = c.exec(kSummary, from, to).front();
    CashbookSummary s;
    s.total_income = r.get<double>("total_income");
    s.total_expense = r.get<double>("total_expense");
    s.net_balance = r.get<double>("net_balance");
    s.entry_count = r.get<int64_t>("entry_count");
    s.cash_income = r.get<double>("cash_income");
    s.cash_expense = r.get<double>("cash_expense");
    s.cash_balance = r.get<double>("cash_balance");
    s.bank_income = r.get<double>("bank_income");
    s.bank_expense = r.get<double>("bank_expense");
    s.bank_balance = r.get<double>("bank_balance");
    s.petty_cash_income = r.get<double>("petty_cash_income");
    s.petty_cash_expense = r.get<double>("petty_cash_expense");
    s.petty_cash_balance = r.get<double>("petty_cash_balance");
    return s;
  });
}

// Finds which references have already been posted, with the id and amount of each. References
// without a posting are absent from the map. Columns are read by position, so the order in
// kPostingsByRef matters. The amount stays text, which avoids a trip through double before it is
// compared or written back.
std::map<std::string, StoredPosting> Repository::postingsByRef(db::Conn& c, const std::vector<std::string>& refs) {
  return withContext("find automatic postings", [&] {
    std::map<std::string, StoredPosting> out;
    for (const auto& r : c.exec(kPostingsByRef, textArray(refs)))
      out[r.get<std::string>(0)] = {r.get<std::string>(1), r.get<std::string>(2)};
    return out;
  });
}

// Takes the amount as text, the form postingsByRef returns, and lets the database convert and
// round it: "12.345" is stored as 12.35. Only the amount and the update time change; number, date
// and category stay as posted.
void Repository::setPostingAmount(db::Conn& c, const std::string& id, const std::string& amount) {
  withContext("update automatic posting", [&] { c.exec(kSetPostingAmount, id, amount); });
}

}  // namespace tovrel::cashbook
