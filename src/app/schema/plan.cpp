/*
 * Compares the declared tables with a catalogue snapshot and writes the DDL that closes the gap,
 * as text only; nothing is executed here. planModel goes over the model three times, for tables
 * and columns, then foreign keys, then indexes, so that a later statement can rely on what an
 * earlier one creates. A missing table is written whole by createTable, while an existing one goes
 * through planColumns, which asks isWidening before it changes a type and otherwise records a
 * warning. Tables and columns known only to the database are passed over.
 */
#include "app/schema/plan.h"

#include <charconv>
#include <optional>

#include "base/strings.h"

namespace tovrel::app::schema {

namespace {

using db::quoteIdent;

std::string identList(const std::vector<std::string>& names) {
  std::string s;
  for (const auto& n : names) {
    if (!s.empty()) s += ", ";
    s += quoteIdent(n);
  }
  return s;
}

std::string columnDdl(const Column& c) {
  // bigserial brings its own sequence default, so def must be empty for such a column: PostgreSQL
  // refuses two defaults. Elsewhere def goes in as raw SQL and must already carry its quotes.
  std::string s = quoteIdent(c.name) + " " + (c.autoIncrement ? std::string("bigserial") : c.type);
  if (!c.def.empty()) s += " DEFAULT " + c.def;
  if (c.notNull) s += " NOT NULL";
  return s;
}

std::string createTable(const Table& t) {
  std::string s = "CREATE TABLE " + quoteIdent(t.name) + " (";
  for (size_t i = 0; i < t.columns.size(); ++i) {
    if (i) s += ", ";
    s += columnDdl(t.columns[i]);
  }
  if (!t.primaryKey.empty()) s += ", PRIMARY KEY (" + identList(t.primaryKey) + ")";
  return s + ")";
}

std::string alter(const Table& t, const Column& c, const std::string& what) {
  return "ALTER TABLE " + quoteIdent(t.name) + " ALTER COLUMN " + quoteIdent(c.name) + " " + what;
}

// The lookup key for the catalogue's references: unquoted columns joined by a bare comma, then the
// target, so (a, b) to t gives "a,b->t". The snapshot must spell its keys the same way, or a
// foreign key known under another name is added twice.
std::string refKey(const ForeignKey& fk) {
  std::string cols;
  for (const auto& c : fk.columns) cols += (cols.empty() ? "" : ",") + c;
  return cols + "->" + fk.refTable;
}

// Parses "name(a)" or "name(a,b)" into its numbers.
std::optional<std::pair<int, int>> typeArgs(const std::string& type, std::string_view name) {
  if (!startsWith(type, name) || type.size() < name.size() + 3 || type[name.size()] != '(' || type.back() != ')')
    return std::nullopt;
  // For "numeric(12,2)" and the name "numeric" the view starts at offset 8 and is 13 - 7 - 2 = 4
  // characters long: "12,2". Without a comma b stays 0, which is also PostgreSQL's scale for
  // numeric(10).
  std::string_view args(type.data() + name.size() + 1, type.size() - name.size() - 2);
  int a = 0, b = 0;
  auto comma = args.find(',');
  auto first = args.substr(0, comma);
  if (std::from_chars(first.data(), first.data() + first.size(), a).ec != std::errc()) return std::nullopt;
  if (comma != std::string_view::npos) {
    auto second = args.substr(comma + 1);
    if (std::from_chars(second.data(), second.data() + second.size(), b).ec != std::errc()) return std::nullopt;
  }
  return std::make_pair(a, b);
}

void planColumns(const Table& t, const CatalogTable& have, Plan& p) {
  for (const auto& c : t.columns) {
    auto it = have.columns.find(c.name);
    if (it == have.columns.end()) {
      p.statements.push_back("ALTER TABLE " + quoteIdent(t.name) + " ADD COLUMN " + columnDdl(c));
      continue;
    }
    const CatalogColumn& cur = it->second;
    if (cur.type != c.type) {
      if (isWidening(cur.type, c.type)) {
        p.statements.push_back(alter(t, c, "TYPE " + c.type));
      } else {
        p.warnings.push_back(t.name + "." + c.name + " is " + cur.type + ", declared " + c.type +
                             "; left unchanged because converting could lose or refuse stored values");
      }
    }
    // A sequence default belongs to the column's own sequence; leave it be.
    if (!c.autoIncrement) {
      // Compared in the catalogue's spelling but set in the DDL one. Comparing c.def itself would
      // find 'OPEN' unlike 'OPEN'::character varying and set the same default on every run.
      std::string want = catalogueDefault(c);
      if (want.empty() && cur.def) {
        p.statements.push_back(alter(t, c, "DROP DEFAULT"));
      } else if (!want.empty() && cur.def.value_or("") != want) {
        p.statements.push_back(alter(t, c, "SET DEFAULT " + c.def));
      }
    }
    // PostgreSQL makes primary key columns NOT NULL by itself, even if the model does not flag
    // them. Without this test the plan would ask to drop that, and the database would refuse.
    bool inKey = false;
    for (const auto& k : t.primaryKey) inKey = inKey || k == c.name;
    if (c.notNull && !cur.notNull) {
      p.statements.push_back(alter(t, c, "SET NOT NULL"));
    } else if (!c.notNull && cur.notNull && !inKey) {
      p.statements.push_back(alter(t, c, "DROP NOT NULL"));
    }
  }
}

}  // namespace

bool isWidening(const std::string& from, const std::string& to) {
  if (from == to) return false;
  if (startsWith(from, "character varying")) {
    if (to == "text") return true;
    auto f = typeArgs(from, "character varying"), t = typeArgs(to, "character varying");
    return f && t && t->first > f->first;
  }
  if (startsWith(from, "numeric(")) {
    // numeric(10,2) to numeric(12,4) passes with 8 integer digits on both sides; numeric(11,4)
    // fails, as it leaves only 7 although both numbers grew.
    auto f = typeArgs(from, "numeric"), t = typeArgs(to, "numeric");
    // Keep every fractional digit and every integer digit.
    return f && t && t->second >= f->second && (t->first - t->second) >= (f->first - f->second);
  }
  if (from == "integer" || from == "smallint") return to == "bigint" || (from == "smallint" && to == "integer");
  return false;
}

Plan planModel(const std::vector<Table>& model, const Catalog& cat) {
  Plan p;
  for (const auto& t : model) {
    auto it = cat.tables.find(t.name);
    if (it == cat.tables.end()) {
      p.statements.push_back(createTable(t));
    } else {
      planColumns(t, it->second, p);
    }
  }
  // Foreign keys once every table exists, so declaration order does not matter.
  // A key that an earlier version made under another name is recognised by its
  // columns and target and not added twice.
  for (const auto& t : model) {
    // A table created in the first pass is absent from the snapshot, so this is the end iterator
    // and all its foreign keys are added.
    auto it = cat.tables.find(t.name);
    for (const auto& fk : t.foreignKeys) {
      if (it != cat.tables.end() &&
          (it->second.constraints.count(fk.name) || it->second.references.count(refKey(fk))))
        continue;
      p.statements.push_back("ALTER TABLE " + quoteIdent(t.name) + " ADD CONSTRAINT " + quoteIdent(fk.name) +
                             " FOREIGN KEY (" + identList(fk.columns) + ") REFERENCES " + quoteIdent(fk.refTable) +
                             " (" + identList(fk.refColumns) + ") ON UPDATE " + refActionSql(fk.onUpdate) +
                             " ON DELETE " + refActionSql(fk.onDelete));
    }
  }
  // Indexes by name: an index that exists under its name is left as it is.
  for (const auto& t : model) {
    for (const auto& ix : t.indexes) {
      if (cat.indexes.count(ix.name)) continue;
      std::string s = std::string(ix.unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") + quoteIdent(ix.name) +
                      " ON " + quoteIdent(t.name) + " (" + identList(ix.columns) + ")";
      if (!ix.where.empty()) s += " WHERE " + ix.where;
      p.statements.push_back(std::move(s));
    }
  }
  return p;
}

}  // namespace tovrel::app::schema
