/*
 * Runs the migration against PostgreSQL test databases and checks the schema, the rows and the
 * report it leaves behind. Several tests first build an older table shape or add early columns by
 * hand, then migrate, and many migrate again to show that nothing is left to do. For whole-schema
 * checks, dumpSchema reads the live catalogue and parseExpected reads the declared text; both give
 * the same map from table to text block, so they compare directly. The type-widening rules are
 * tested on their own, without a database.
 */
#include "app/schema/migrate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "app/schema/plan.h"
#include "base/process.h"
#include "db/pg_install.h"
#include "support/pg_harness.h"

namespace tovrel::app {
namespace {

using testing::TestDatabase;

// The included file supplies the initializer, so it has to expand to string literals and nothing
// else. Its layout is the one parseExpected reads.
const char* const kExpectedSchema =
#include "app/schema/expected_schema_test.inc"
    ;

// The test's own reading of the catalogue, in the compact form of kExpectedSchema.
constexpr const char* kDumpQuery = R"sql(
WITH t AS (
  SELECT c.oid, c.relname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
  WHERE n.nspname = current_schema() AND c.relkind = 'r'
)
SELECT t.relname, 1 AS part, a.attnum AS ord,
       a.attname || ' ' ||
       replace(replace(replace(format_type(a.atttypid, a.atttypmod), 'character varying', 'varchar'),
                       'timestamp with time zone', 'timestamptz'), 'character(', 'char(') ||
       CASE WHEN a.attnotnull THEN ' NN' ELSE '' END ||
       COALESCE(' = ' || CASE WHEN pg_get_expr(d.adbin, d.adrelid) LIKE 'nextval(%' THEN 'serial'
                              ELSE regexp_replace(pg_get_expr(d.adbin, d.adrelid), '::(character varying|bpchar|text)$', '') END, '')
FROM t JOIN pg_attribute a ON a.attrelid = t.oid AND a.attnum > 0 AND NOT a.attisdropped
LEFT JOIN pg_attrdef d ON d.adrelid = t.oid AND d.adnum = a.attnum
UNION ALL
SELECT t.relname, 2, 0, 'PK (' ||
       (SELECT string_agg(a.attname, ',' ORDER BY u.o) FROM unnest(k.conkey) WITH ORDINALITY u(n, o)
          JOIN pg_attribute a ON a.attrelid = k.conrelid AND a.attnum = u.n) || ')'
FROM t JOIN pg_constraint k ON k.conrelid = t.oid AND k.contype = 'p'
UNION ALL
SELECT t.relname, 3, 0, 'FK ' || k.conname || ' (' ||
       (SELECT string_agg(a.attname, ',' ORDER BY u.o) FROM unnest(k.conkey) WITH ORDINALITY u(n, o)
          JOIN pg_attribute a ON a.attrelid = k.conrelid AND a.attnum = u.n) || ') -> ' || r.relname || '(' ||
       (SELECT string_agg(a.attname, ',' ORDER BY u.o) FROM unnest(k.confkey) WITH ORDINALITY u(n, o)
          JOIN pg_attribute a ON a.attrelid = k.confrelid AND a.attnum = u.n) || ') ' ||
       CASE k.confupdtype WHEN 'a' THEN 'no action' WHEN 'r' THEN 'restrict' WHEN 'c' THEN 'cascade'
                          WHEN 'n' THEN 'set null' ELSE 'set default' END || '/' ||
       CASE k.confdeltype WHEN 'a' THEN 'no action' WHEN 'r' THEN 'restrict' WHEN 'c' THEN 'cascade'
                          WHEN 'n' THEN 'set null' ELSE 'set default' END
FROM t JOIN pg_constraint k ON k.conrelid = t.oid AND k.contype = 'f' JOIN pg_class r ON r.oid = k.confrelid
UNION ALL
SELECT t.relname, 4, 0, CASE WHEN x.indisunique THEN 'UX ' ELSE 'IX ' END || i.relname || ' (' ||
       (SELECT string_agg(a.attname, ',' ORDER BY u.o) FROM unnest(x.indkey::int2[]) WITH ORDINALITY u(n, o)
          JOIN pg_attribute a ON a.attrelid = x.indrelid AND a.attnum = u.n) || ')' ||
       COALESCE(' WHERE ' || pg_get_expr(x.indpred, x.indrelid), '')
FROM t JOIN pg_index x ON x.indrelid = t.oid AND NOT x.indisprimary JOIN pg_class i ON i.oid = x.indexrelid
)sql";

using SchemaText = std::map<std::string, std::string>;  // table -> its block

// The query has no overall ORDER BY, so the order is made here. Nested maps sort by table and then
// by part: 1 columns, 2 primary key, 3 foreign keys, 4 indexes. The result therefore does not
// depend on the order in which the server returns rows.
SchemaText dumpSchema(db::Pool& pool) {
  std::map<std::string, std::map<int, std::vector<std::pair<int, std::string>>>> parts;
  for (auto row : pool.exec(kDumpQuery))
    parts[row.get<std::string>(0)][row.get<int>(1)].push_back({row.get<int>(2), row.get<std::string>(3)});
  SchemaText out;
  for (auto& [table, byPart] : parts) {
    std::string block;
    for (auto& [part, lines] : byPart) {
      // Keys and indexes sort by name, whatever their kind prefix ("UX ", "IX ").
      std::sort(lines.begin(), lines.end(), [&](const auto& a, const auto& b) {
        // Only columns carry a real position, their attnum; the other parts all have 0 and fall
        // through to the comparison by text.
        if (a.first != b.first) return a.first < b.first;
        // Skipping three characters puts "UX idx_a" before "IX idx_b"; comparing whole lines would
        // put every IX line first.
        return part == 1 ? a.second < b.second : a.second.substr(3) < b.second.substr(3);
      });
      // The two-space indent matches the expected text, whose lines are compared with their
      // indentation kept.
      for (const auto& l : lines) block += "  " + l.second + "\n";
    }
    out[table] = block;
  }
  return out;
}

// A line that starts without a space names a table, and the indented lines after it form that
// table's block. Blank lines only separate and are dropped.
SchemaText parseExpected(const std::string& text) {
  SchemaText out;
  std::istringstream in(text);
  std::string line, table;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (line[0] != ' ') {
      table = line;
      // Creates the entry at once, so a table name with no lines below it still counts as an
      // expected table.
      out[table];
    } else {
      out[table] += line + "\n";
    }
  }
  return out;
}

// pg_dump --schema-only of the database, with the password handed over in the
// environment rather than on the command line.
std::string pgDump(const std::string& url) {
  // The match results point into url rather than copying it, so url has to stay unchanged while m
  // is in use.
  std::smatch m;
  // The groups are user, password, host, port and database, and all five must be present. A tail
  // such as ?sslmode=disable is left out of the database name.
  std::regex re(R"(^postgres(?:ql)?://([^:@/]+):([^@]*)@([^:/]+):(\d+)/([^?]+))");
  // An ASSERT macro cannot be used here, because it returns without a value and this function
  // returns a string.
  EXPECT_TRUE(std::regex_search(url, m, re)) << "unexpected test URL form";
  auto bin = db::systemPgBinDir();
  auto r = runCapture({(bin / "pg_dump").string(), "--schema-only", "--no-owner", "-h", m[3], "-p", m[4], "-U",
                       m[1], m[5]},
                      {"PGPASSWORD=" + m[2].str(), "PGSSLMODE=disable", "LC_ALL=C"});
  EXPECT_TRUE(r.ok()) << r.describe() << "\n" << r.output;
  // Newer pg_dump versions frame the dump with a random key; it is not schema.
  std::string out;
  // Without this filter two dumps of an unchanged database could differ, and the comparison in
  // SecondRunChangesNothing would fail.
  std::istringstream in(r.output);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("\\restrict", 0) != 0 && line.rfind("\\unrestrict", 0) != 0) out += line + "\n";
  return out;
}

// The first line where two texts differ, or "" when they are equal; keeps
// failure output short for long dumps.
std::string firstDifference(const std::string& a, const std::string& b) {
  std::istringstream ia(a), ib(b);
  std::string la, lb;
  for (int n = 1;; ++n) {
    // Both reads must happen in every round, even when the first one fails; otherwise a text that
    // merely ends earlier could not be told from an equal one.
    bool ea = !std::getline(ia, la), eb = !std::getline(ib, lb);
    if (ea && eb) return "";
    if (ea != eb || la != lb) return "line " + std::to_string(n) + ": \"" + la + "\" vs \"" + lb + "\"";
  }
}

// Collects the migration's log lines for a test. Lines from several runs add up in the same
// vector, in the order they were logged.
struct Logged {
  std::vector<std::string> lines;
  // The default is an engaged optional holding an empty string, not nullopt. With nullopt,
  // migrate() would read the setting from the configuration, and the outcome would depend on the
  // machine running the test.
  MigrateOptions options(std::optional<std::string> reset = std::string()) {
    MigrateOptions o;
    // The lambda keeps this object's address, so the object must stay alive and in place for as
    // long as the options are used.
    o.log = [this](std::string_view l) { lines.emplace_back(l); };
    o.resetLegacyInventory = std::move(reset);
    return o;
  }
};

// Compares in three stages, so that a failure says whether the count, the names or the content of
// the tables is wrong.
TEST(Migrate, FreshDatabaseHasExactlyTheDeclaredSchema) {
  TestDatabase t(TestDatabase::Kind::Empty);
  Logged log;
  MigrationReport rep = migrate(t.pool(), log.options());
  EXPECT_TRUE(rep.warnings.empty());

  SchemaText want = parseExpected(kExpectedSchema);
  SchemaText got = dumpSchema(t.pool());
  // Guards the expectation itself: if the text were cut short or parsed wrongly, the later
  // comparisons would be made against the wrong set of tables.
  ASSERT_EQ(want.size(), 50u) << "48 tables and the two link tables";
  // The name lists are compared separately because the loop below visits only expected tables and
  // would miss an extra one in the database.
  std::vector<std::string> wantNames, gotNames;
  for (auto& [k, v] : want) wantNames.push_back(k);
  for (auto& [k, v] : got) gotNames.push_back(k);
  EXPECT_EQ(gotNames, wantNames);
  // For a missing table, got[table] creates an empty block, so the absence shows up as an ordinary
  // mismatch.
  for (auto& [table, block] : want) EXPECT_EQ(got[table], block) << "table " << table;
}

// Checks both what each later run reports and what the database looks like at the end. The reports
// matter because two runs that undid each other's changes would leave an equal dump.
TEST(Migrate, SecondRunChangesNothing) {
  TestDatabase t(TestDatabase::Kind::Empty);
  Logged log;
  migrate(t.pool(), log.options());
  std::string first = pgDump(t.url());
  // Proves that the dump holds real content; two empty dumps would also compare equal.
  ASSERT_NE(first.find("CREATE TABLE public.users"), std::string::npos);

  for (int run = 0; run < 2; ++run) {
    MigrationReport again = migrate(t.pool(), log.options());
    // The message is built only when the check fails, and then the list has a first element, so
    // front() is not called on an empty list.
    EXPECT_TRUE(again.modelStatements.empty()) << again.modelStatements.front();
    EXPECT_EQ(again.reservationRoomsCopied, 0);
    EXPECT_EQ(again.requisitionsReversed, 0);
  }
  EXPECT_EQ(firstDifference(pgDump(t.url()), first), "");
}

// Each thread opens its own pool, as a separate server would. The advisory lock lasts until the
// transaction ends, so a waiting run reads the catalogue only after the one before it has
// finished, and finds the tables already there.
TEST(Migrate, ServersStartingTogetherTakeTurns) {
  TestDatabase t(TestDatabase::Kind::Empty);
  std::vector<std::thread> servers;
  // Sized before any thread starts, and each thread writes only its own element, so no mutex is
  // needed.
  std::vector<std::string> errors(3);
  for (int i = 0; i < 3; ++i) {
    servers.emplace_back([&, i] {
      // An exception that left the thread function would end the whole test program, so its text
      // is stored and checked after the join.
      try {
        auto pool = db::Pool::connect(t.url());
        Logged log;
        migrate(*pool, log.options());
      } catch (const std::exception& e) {
        errors[i] = e.what();
      }
    });
  }
  // Joining comes first because it makes the threads' writes to errors visible here.
  for (auto& s : servers) s.join();
  for (const auto& e : errors) EXPECT_EQ(e, "");
  EXPECT_EQ(dumpSchema(t.pool()).size(), 50u);
}

// Rules that the partial unique indexes enforce from the very first start.
TEST(Migrate, PartialUniqueIndexesHoldFromTheFirstStart) {
  // All cases share this one database and run in order, so the rows and changes of earlier cases
  // are still there for later ones. Reordering them can change what is allowed.
  TestDatabase t(TestDatabase::Kind::Empty);
  Logged log;
  migrate(t.pool(), log.options());
  auto& p = t.pool();
  // These rows are the live ones that the cases below collide with; the category is what the
  // cashbook entries refer to.
  p.exec("INSERT INTO users (email, name, password_hash) VALUES ('a@x.lk', 'A', 'h')");
  p.exec("INSERT INTO room_types (name, code) VALUES ('Deluxe', 'DLX')");
  p.exec("INSERT INTO rooms (room_number, room_type_id) SELECT '101', id FROM room_types");
  p.exec("INSERT INTO cashbook_categories (name, type, code) VALUES ('C', 'INCOME', 'C1')");

  struct Case {
    const char* what;
    // Its effect lasts beyond its own case. Once the first room 101 is deactivated, a new active
    // 101 is accepted, and the next case adds a further inactive one.
    const char* setup;  // makes the existing row inactive, or nothing
    // Some statements insert several rows that clash with each other rather than with stored ones.
    // CB-3 and CB-4 carry the same scheduler_ref, so the whole statement is refused and neither
    // row stays.
    const char* insert;
    bool allowed;
  } cases[] = {
      {"same e-mail as a live user", "", "INSERT INTO users (email, name, password_hash) VALUES ('a@x.lk', 'B', 'h')",
       false},
      {"same e-mail as a deleted user", "UPDATE users SET deleted_at = now()",
       "INSERT INTO users (email, name, password_hash) VALUES ('a@x.lk', 'B', 'h')", true},
      {"same number as an active room", "",
       "INSERT INTO rooms (room_number, room_type_id) SELECT '101', id FROM room_types LIMIT 1", false},
      {"same number as a deactivated room", "UPDATE rooms SET is_active = FALSE",
       "INSERT INTO rooms (room_number, room_type_id) SELECT '101', id FROM room_types LIMIT 1", true},
      {"two inactive rooms with one number", "",
       "INSERT INTO rooms (room_number, room_type_id, is_active) SELECT '101', id, FALSE FROM room_types LIMIT 1",
       true},
      {"same code as an active room type", "", "INSERT INTO room_types (name, code) VALUES ('D2', 'DLX')", false},
      {"same code as a deactivated room type", "UPDATE room_types SET is_active = FALSE",
       "INSERT INTO room_types (name, code) VALUES ('D2', 'DLX')", true},
      {"many manual entries with empty references", "",
       "INSERT INTO cashbook_entries (entry_number, category_id, type, amount, description, entry_date, scheduler_ref)"
       " SELECT n, (SELECT id FROM cashbook_categories), 'INCOME', 1, 'd', current_date, ''"
       " FROM (VALUES ('CB-1'), ('CB-2')) v(n)",
       true},
      {"the same automatic posting twice", "",
       "INSERT INTO cashbook_entries (entry_number, category_id, type, amount, description, entry_date, scheduler_ref)"
       " SELECT n, (SELECT id FROM cashbook_categories), 'INCOME', 1, 'd', current_date, 'AUTO-2025-01-01-X'"
       " FROM (VALUES ('CB-3'), ('CB-4')) v(n)",
       false},
      {"one AI run debited twice", "",
       "INSERT INTO credit_transactions (type, amount, balance_after, run_id) VALUES ('USAGE', -1, 1, 'r1'), "
       "('USAGE', -1, 0, 'r1')",
       false},
      {"usage rows without a run", "",
       "INSERT INTO credit_transactions (type, amount, balance_after, run_id) VALUES ('USAGE', -1, 1, ''), "
       "('USAGE', -1, 0, ''), ('USAGE', -1, 0, NULL)",
       true},
  };
  for (const auto& c : cases) {
    // Tests the first character, so an empty setup string runs nothing.
    if (*c.setup) p.exec(c.setup);
    bool ok = true;
    try {
      p.exec(c.insert);
    } catch (const db::DbError& e) {
      ok = false;
      // A refusal counts only if uniqueness caused it. A missing NOT NULL value or a broken
      // reference would otherwise pass for the expected result.
      EXPECT_TRUE(db::isUniqueViolation(e)) << c.what << ": " << e.what();
    }
    EXPECT_EQ(ok, c.allowed) << c.what;
  }
}

// A database from an earlier version: columns missing or narrower, other
// defaults and nullability, whole-table unique indexes, and a column that no
// longer exists in the model. The start brings it in line and keeps the data.
TEST(Migrate, OlderTablesAreBroughtInLineWithoutLosingData) {
  TestDatabase t(TestDatabase::Kind::Empty);
  auto& p = t.pool();
  // legacy_code is NOT NULL and unknown to the model; it has to survive with its default, so that
  // inserts which do not name it keep working.
  p.exec(R"(CREATE TABLE guests (id uuid PRIMARY KEY DEFAULT gen_random_uuid(), name varchar(100) NOT NULL,
            nic varchar(30), phone varchar(40), legacy_code text NOT NULL DEFAULT 'x'))");
  // This index has no successor in the model, so it should disappear, unlike the room number index
  // below, which comes back in partial form.
  p.exec("CREATE UNIQUE INDEX idx_guests_nic ON guests (nic)");
  p.exec(R"(CREATE TABLE room_types (id uuid PRIMARY KEY DEFAULT gen_random_uuid(), name varchar(100) NOT NULL,
            code varchar(40) NOT NULL))");
  p.exec("INSERT INTO room_types (name, code) VALUES ('Standard', 'STD')");
  p.exec(R"(CREATE TABLE rooms (id uuid PRIMARY KEY DEFAULT gen_random_uuid(), room_number varchar(10) NOT NULL,
            room_type_id uuid NOT NULL, floor integer, status varchar(30) DEFAULT 'FREE', is_active boolean NOT NULL DEFAULT true,
            notes varchar(20)))");
  p.exec("CREATE UNIQUE INDEX idx_rooms_room_number ON rooms (room_number)");
  p.exec(R"(CREATE TABLE cashbook_entries (id uuid PRIMARY KEY DEFAULT gen_random_uuid(), created_by bigint NOT NULL,
            amount numeric(14,2) NOT NULL))");
  // Rows go in before the migration, so the type changes, new defaults and NOT NULL rules are
  // applied to tables that hold data.
  p.exec("INSERT INTO guests (name, nic, phone) VALUES ('Nimal Perera', '901234567V', '0771234567')");
  p.exec(R"(INSERT INTO rooms (room_number, room_type_id, floor, status, notes)
            SELECT '101', id, 1, 'FREE', 'sea view' FROM room_types)");

  Logged log;
  MigrationReport rep = migrate(t.pool(), log.options());

  // Gives one column's line from a fresh dump, without its indent. The space after the name in the
  // search keeps "name" from matching a longer name that begins the same way.
  auto col = [&](const std::string& table, const std::string& column) {
    SchemaText s = dumpSchema(p);
    std::istringstream in(s[table]);
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("  " + column + " ", 0) == 0) return line.substr(2);
    return std::string("(missing)");
  };
  struct Case {
    const char* table;
    const char* column;
    const char* want;
  } cases[] = {
      {"guests", "name", "name varchar(150) NN"},                 // widened
      {"guests", "email", "email varchar(120)"},                  // added
      {"guests", "legacy_code", "legacy_code text NN = 'x'"},     // not declared: kept as it was
      {"rooms", "room_number", "room_number varchar(20) NN"},     // widened
      {"rooms", "floor", "floor bigint NN = 0"},                  // integer to bigint, default, NOT NULL
      {"rooms", "status", "status varchar(30) NN = 'AVAILABLE'"},  // default aligned
      {"rooms", "notes", "notes text"},                           // varchar to text keeps every value
      {"cashbook_entries", "created_by", "created_by bigint"},    // automatic entries have no author
      {"cashbook_entries", "amount", "amount numeric(14,2) NN"},  // narrowing would refuse values: left alone
  };
  for (const auto& c : cases) EXPECT_EQ(col(c.table, c.column), c.want) << c.table << "." << c.column;

  // The single warning belongs to cashbook_entries.amount, whose numeric(14,2) is kept although
  // the model declares another type. The other differences are settled without a warning.
  EXPECT_EQ(rep.warnings.size(), 1u);
  for (const auto& w : rep.warnings) EXPECT_NE(w.find("cashbook_entries.amount"), std::string::npos) << w;

  auto idx = p.exec(R"(SELECT indexname, indexdef FROM pg_indexes
                       WHERE indexname IN ('idx_guests_nic', 'idx_rooms_room_number') ORDER BY 1)");
  // Two names were asked for and one row is left, so the guests index is gone; the predicate below
  // shows that the survivor is the rebuilt room index.
  ASSERT_EQ(idx.size(), 1);
  EXPECT_NE(idx[0].get<std::string>(1).find("WHERE (is_active = true)"), std::string::npos);

  auto guests = p.exec("SELECT name, nic, phone FROM guests");
  auto guest = guests.front();
  EXPECT_EQ(guest.get<std::string>(0), "Nimal Perera");
  EXPECT_EQ(guest.get<std::string>(1), "901234567V");
  auto rooms = p.exec("SELECT room_number, floor, status, notes FROM rooms");
  auto room = rooms.front();
  EXPECT_EQ(room.get<std::string>(0), "101");
  // The value came through the change from integer to bigint, and the new default of 0 did not
  // replace it.
  EXPECT_EQ(room.get<int>(1), 1);
  // The column default is now 'AVAILABLE', but a default applies only to later inserts, so the
  // stored value stays.
  EXPECT_EQ(room.get<std::string>(2), "FREE");
  EXPECT_EQ(room.get<std::string>(3), "sea view");

  // Once brought in line, the next start has nothing left to do.
  MigrationReport again = migrate(t.pool(), log.options());
  EXPECT_TRUE(again.modelStatements.empty()) << again.modelStatements.front();
}

// For numeric(p,s) both the scale s and the integer digits p-s must not shrink. From
// numeric(12,2), with 10 integer digits, numeric(12,4) leaves 8 and is refused, while
// numeric(14,4) keeps 10 and passes.
TEST(Migrate, WideningOnlyForTypesThatKeepEveryValue) {
  struct Case {
    const char* from;
    const char* to;
    bool widening;
  } cases[] = {
      {"character varying(10)", "character varying(20)", true},
      {"character varying(20)", "character varying(10)", false},
      {"character varying(20)", "text", true},
      {"text", "character varying(200)", false},
      {"numeric(10,2)", "numeric(12,2)", true},
      {"numeric(10,3)", "numeric(12,2)", false},  // would round the third decimal
      {"numeric(12,2)", "numeric(12,4)", false},  // would cut two integer digits
      {"numeric(12,2)", "numeric(14,4)", true},
      {"integer", "bigint", true},
      {"bigint", "integer", false},
      {"text", "uuid", false},
      {"timestamp without time zone", "timestamp with time zone", false},
  };
  for (const auto& c : cases) EXPECT_EQ(schema::isWidening(c.from, c.to), c.widening) << c.from << " -> " << c.to;
}

// An inventory schema from the first versions keyed its rows by integers.
void makeEarlyInventory(db::Pool& p, bool withRows) {
  // Builds just three of the inventory tables, which also exercises the emptiness check and the
  // drop with the others absent. The integer items.id is already enough for the schema to be
  // recognised as early.
  p.exec("CREATE TABLE items (id serial PRIMARY KEY, name text)");
  p.exec("CREATE TABLE locations (id serial PRIMARY KEY, code text)");
  p.exec("CREATE TABLE stock_movements (id serial PRIMARY KEY, item_id int REFERENCES items(id), qty numeric)");
  if (withRows) {
    p.exec("INSERT INTO items (name) VALUES ('Rice')");
    // The first serial value is 1, so this movement refers to the item inserted just above.
    p.exec("INSERT INTO stock_movements (item_id, qty) VALUES (1, 5)");
  }
}

// Covers the three ways through the legacy step: empty tables are rebuilt without asking, filled
// ones only with permission, and otherwise the start is refused.
TEST(Migrate, EarlyInventorySchema) {
  const std::string refused =
      "legacy inventory schema detected (non-uuid id columns). Set DB_RESET_LEGACY_INVENTORY=true to recreate "
      "inventory tables after backup";
  struct Case {
    const char* what;
    bool rows;
    // The value " TRUE " is accepted because the setting is trimmed and lowercased before it is
    // compared with "true".
    const char* reset;
    bool rebuilt;
    // Null where the start is refused, since the reason then arrives as an exception and not as a
    // log line.
    const char* logLine;
  } cases[] = {
      {"empty tables", false, "", true,
       "⚠️ Legacy inventory schema detected with empty tables, recreating inventory tables..."},
      {"rows, no permission", true, "", false, nullptr},
      {"rows, permission refused", true, "false", false, nullptr},
      {"rows, permission given", true, " TRUE ", true,
       "⚠️ DB_RESET_LEGACY_INVENTORY=true set, recreating inventory tables..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case gets a new database, because a rebuilt schema would no longer be recognised as
    // early by the next case.
    TestDatabase t(TestDatabase::Kind::Empty);
    makeEarlyInventory(t.pool(), c.rows);
    Logged log;
    if (c.rebuilt) {
      MigrationReport rep = migrate(t.pool(), log.options(c.reset));
      EXPECT_TRUE(rep.legacyInventoryDropped);
      // The legacy step runs before the other steps, so its line has to be the first one logged.
      EXPECT_EQ(log.lines.front(), c.logLine);
      SchemaText s = dumpSchema(t.pool());
      EXPECT_EQ(s["items"], parseExpected(kExpectedSchema)["items"]);
      EXPECT_EQ(s["stock_movements"], parseExpected(kExpectedSchema)["stock_movements"]);
      // With permission given, the item row is lost along with its table; the rebuilt table starts
      // empty.
      EXPECT_EQ(t.pool().exec("SELECT count(*) FROM items").front().get<int>(0), 0);
    } else {
      try {
        migrate(t.pool(), log.options(c.reset));
        // Without this, a migration that wrongly went through would skip the catch block and leave
        // the refusal itself unchecked.
        ADD_FAILURE() << "the start went on";
      } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), refused);
      }
      // Nothing was dropped or created.
      EXPECT_EQ(t.pool().exec("SELECT count(*) FROM stock_movements").front().get<int>(0), 1);
      // Three is the number of tables makeEarlyInventory creates. The refusal is thrown before the
      // first schema change, so the count must not move.
      EXPECT_EQ(t.pool().exec("SELECT count(*) FROM pg_tables WHERE schemaname = 'public'").front().get<int>(0), 3);
    }
  }
}

TEST(Migrate, EarlyReservationRoomsAreCopiedOnce) {
  // The first run creates the current tables. The early columns are then added to them, so the
  // second run meets a database that holds both forms.
  TestDatabase t(TestDatabase::Kind::Empty);
  Logged log;
  migrate(t.pool(), log.options());
  auto& p = t.pool();
  // The single-room columns of early reservations.
  p.exec(R"(ALTER TABLE reservations ADD COLUMN room_id uuid, ADD COLUMN room_rate numeric(12,2),
            ADD COLUMN adults bigint NOT NULL DEFAULT 1, ADD COLUMN children bigint)");
  p.exec("INSERT INTO users (email, name, password_hash) VALUES ('a@x.lk', 'A', 'h')");
  p.exec("INSERT INTO guests (name, phone) VALUES ('G', '077')");
  p.exec("INSERT INTO room_types (name, code) VALUES ('Std', 'STD')");
  p.exec("INSERT INTO rooms (room_number, room_type_id) SELECT r, id FROM room_types, (VALUES ('101'), ('102')) v(r)");
  // The parameters are total, room, rate and number of children. The adults column is left out and
  // takes its default of 1.
  const char* insert = R"(INSERT INTO reservations (guest_id, booking_type, check_in, check_out, total_amount,
        created_by, created_at, room_id, room_rate, children)
      SELECT (SELECT id FROM guests), 'BB', '2024-03-01', '2024-03-03', $1::numeric, (SELECT id FROM users),
             '2024-02-01T10:00:00Z', $2::uuid, $3::numeric, $4::bigint
      RETURNING id)";
  auto roomId = [&](const char* n) {
    return p.exec("SELECT id::text FROM rooms WHERE room_number = $1", n).front().get<std::string>(0);
  };
  std::string full = p.exec(insert, 30000.0, roomId("101"), 15000.0, 1).front().get<std::string>(0);
  // Two adults differ from both the column default and the copy's fallback of 1, so the check
  // shows that the stored value is what gets copied.
  p.exec("UPDATE reservations SET adults = 2 WHERE id = $1", full);
  // Incomplete early row: no rate, no children count.
  std::string partial = p.exec(insert, 9000.0, roomId("102"), std::nullopt, std::nullopt).front().get<std::string>(0);
  // The last two reservations must not be copied: this one has no room, and the next names an id
  // that no room has. The added room_id column has no foreign key, so such an id can be stored.
  std::string noRoom = p.exec(insert, 0.0, std::nullopt, 1.0, 0).front().get<std::string>(0);
  std::string goneRoom =
      p.exec(insert, 0.0, "00000000-0000-4000-8000-000000000001", 1.0, 0).front().get<std::string>(0);

  MigrationReport rep = migrate(t.pool(), log.options());
  EXPECT_EQ(rep.reservationRoomsCopied, 2);

  struct Case {
    std::string reservation;
    // In the incomplete row the missing rate becomes 0 and prints as 0.00, and the missing
    // children become 0; its 1 adult is the column's default.
    const char* want;  // room|rate|adults|children|total|created_at, or "" for no row
  } cases[] = {
      {full, "101|15000.00|2|1|30000.00|2024-02-01 10:00:00+00"},
      {partial, "102|0.00|1|0|9000.00|2024-02-01 10:00:00+00"},
      {noRoom, ""},
      {goneRoom, ""},
  };
  // A timestamptz is printed in the session's time zone, and the expected texts end in +00.
  p.exec("SET TIME ZONE 'UTC'");
  for (const auto& c : cases) {
    // A reservation copied twice would show as two parts joined by ";", and one never copied gives
    // NULL, which the check below reads as "".
    auto r = p.exec(R"(SELECT string_agg(concat_ws('|', m.room_number, x.room_rate, x.adults, x.children,
                              x.total_amount, x.created_at), ';')
                       FROM reservation_rooms x JOIN rooms m ON m.id = x.room_id WHERE x.reservation_id = $1)",
                    c.reservation);
    EXPECT_EQ(r.front().opt<std::string>(0).value_or(""), c.want) << c.reservation;
  }
  // Only adults was added as NOT NULL, so this checks that the migration lifted that rule. With no
  // column left to list, string_agg gives NULL.
  auto nullable = p.exec(R"(SELECT string_agg(column_name, ',' ORDER BY column_name) FROM information_schema.columns
                            WHERE table_name = 'reservations' AND is_nullable = 'NO'
                              AND column_name IN ('room_id', 'room_rate', 'adults', 'children'))");
  EXPECT_TRUE(nullable.front().isNull(0)) << "still NOT NULL: " << nullable.front().get<std::string>(0);

  MigrationReport again = migrate(t.pool(), log.options());
  EXPECT_EQ(again.reservationRoomsCopied, 0);
  // Counts the table itself, not just the report, to show that the existing copies kept the second
  // run from adding more.
  EXPECT_EQ(p.exec("SELECT count(*) FROM reservation_rooms").front().get<int>(0), 2);
}

TEST(Migrate, RequisitionsToMainAreReversedOnce) {
  // This kind of database already has its tables, as the rows below go in before the first
  // migration.
  TestDatabase t;
  auto& p = t.pool();
  p.exec("INSERT INTO users (email, name, password_hash) VALUES ('a@x.lk', 'A', 'h')");
  p.exec(R"(INSERT INTO locations (code, name, type) VALUES ('MAIN', 'Main store', 'STORE'),
            ('KITCHEN', 'Kitchen', 'KITCHEN'), ('BAR', 'Bar', 'BAR'))");
  auto add = [&](const char* no, const char* from, const char* to) {
    p.exec(R"(INSERT INTO internal_requisitions (requisition_no, from_location_id, to_location_id, requested_by)
              SELECT $1, (SELECT id FROM locations WHERE code = $2), (SELECT id FROM locations WHERE code = $3), 1)",
           no, from, to);
  };
  // One row for each situation: MAIN as receiver, which is turned; MAIN as giver; no MAIN at all;
  // and MAIN at both ends.
  add("REQ-1", "KITCHEN", "MAIN");
  add("REQ-2", "MAIN", "BAR");
  add("REQ-3", "BAR", "KITCHEN");
  add("REQ-4", "MAIN", "MAIN");
  // Puts all requisitions into one string as number:from>to, sorted by number, so a single
  // comparison also shows that the other rows did not move.
  auto directions = [&] {
    return p.exec(R"(SELECT string_agg(q.requisition_no || ':' || f.code || '>' || o.code, ' ' ORDER BY q.requisition_no)
                     FROM internal_requisitions q JOIN locations f ON f.id = q.from_location_id
                     JOIN locations o ON o.id = q.to_location_id)")
        .front()
        .get<std::string>(0);
  };
  Logged log;
  EXPECT_EQ(migrate(p, log.options()).requisitionsReversed, 1);
  const std::string want = "REQ-1:MAIN>KITCHEN REQ-2:MAIN>BAR REQ-3:BAR>KITCHEN REQ-4:MAIN>MAIN";
  EXPECT_EQ(directions(), want);
  // REQ-1 now has KITCHEN as its receiver and no longer meets the condition, so another run does
  // not turn it back.
  EXPECT_EQ(migrate(p, log.options()).requisitionsReversed, 0);
  EXPECT_EQ(directions(), want);
}

}  // namespace
}  // namespace tovrel::app
