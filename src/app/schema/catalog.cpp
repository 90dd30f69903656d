/*
 * Loads the part of PostgreSQL's system catalogue that the migration compares with its model into
 * maps keyed by name. The three branches of the query share seven columns, and the kind letter in
 * the first tells readCatalog how to read the rest of a row. Only the column and constraint
 * branches keep to the requested tables; the index branch covers the whole current schema. A
 * failed query is rethrown with context, so no partly filled catalogue reaches the caller.
 */
#include "app/schema/catalog.h"

#include "base/error.h"

namespace tovrel::app::schema {

namespace {

// One round trip: columns (c), indexes (i) and constraints (k) of the current
// schema. Table names arrive as a bound array.
constexpr db::Unprepared kCatalogQuery{R"sql(
WITH t AS (
  SELECT c.oid, c.relname
  FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
  WHERE n.nspname = current_schema() AND c.relkind IN ('r', 'p') AND c.relname = ANY($1::text[])
)
SELECT 'c' AS kind, t.relname AS tbl, a.attname AS name, format_type(a.atttypid, a.atttypmod) AS a,
       ty.typname AS b, a.attnotnull::text AS c, pg_get_expr(d.adbin, d.adrelid) AS d
FROM t
JOIN pg_attribute a ON a.attrelid = t.oid AND a.attnum > 0 AND NOT a.attisdropped
JOIN pg_type ty ON ty.oid = a.atttypid
LEFT JOIN pg_attrdef d ON d.adrelid = t.oid AND d.adnum = a.attnum
UNION ALL
SELECT 'i', tc.relname, ic.relname, x.indisunique::text, (x.indpred IS NOT NULL)::text, NULL, NULL
FROM pg_index x
JOIN pg_class ic ON ic.oid = x.indexrelid
JOIN pg_class tc ON tc.oid = x.indrelid
JOIN pg_namespace n ON n.oid = ic.relnamespace
WHERE n.nspname = current_schema()
UNION ALL
SELECT 'k', t.relname, k.conname, k.contype::text,
       (SELECT string_agg(a.attname, ',' ORDER BY u.ord)
          FROM unnest(k.conkey) WITH ORDINALITY u(num, ord)
          JOIN pg_attribute a ON a.attrelid = k.conrelid AND a.attnum = u.num),
       r.relname, NULL
FROM t
JOIN pg_constraint k ON k.conrelid = t.oid
LEFT JOIN pg_class r ON r.oid = k.confrelid
)sql"};

// {"items", "rooms"} becomes {items,rooms}. An empty list becomes {}, which matches no table, so
// only index rows come back.
std::string textArray(const std::vector<std::string>& items) {
  // Array literal of our own table names (letters, digits and "_" only).
  std::string s = "{";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) s += ',';
    s += items[i];
  }
  return s + "}";
}

}  // namespace

// Null means that either the table or the column is absent. The pointer leads into the map, so it
// must not be used after the catalogue is reassigned or destroyed.
const CatalogColumn* Catalog::column(const std::string& t, const std::string& c) const {
  auto it = tables.find(t);
  if (it == tables.end()) return nullptr;
  auto ct = it->second.columns.find(c);
  return ct == it->second.columns.end() ? nullptr : &ct->second;
}

Catalog readCatalog(db::Conn& conn, const std::vector<std::string>& tables) {
  Catalog cat;
  db::Result r;
  try {
    r = conn.exec(kCatalogQuery, textArray(tables));
  } catch (const std::exception& e) {
    throw wrap("read schema catalogue", e);
  }
  for (auto row : r) {
    const std::string kind = row.get<std::string>(0);
    const std::string table = row.get<std::string>(1);
    const std::string name = row.get<std::string>(2);
    if (kind == "c") {
      CatalogColumn col;
      col.type = row.get<std::string>(3);
      col.typName = row.get<std::string>(4);
      col.notNull = row.get<std::string>(5) == "true";
      // A column without a default has SQL NULL here, which stays distinct from a default
      // expression.
      col.def = row.opt<std::string>(6);
      cat.tables[table].columns[name] = std::move(col);
    } else if (kind == "i") {
      // The name alone is a sufficient key, because PostgreSQL keeps index names unique within a
      // schema.
      cat.indexes[name] = CatalogIndex{table, row.get<std::string>(3) == "true", row.get<std::string>(4) == "true"};
    } else {
      auto& t = cat.tables[table];
      t.constraints.insert(name);
      // A foreign key on (a, b) to t is stored as "a,b->t". The referenced table is NULL for other
      // kinds, so it is read only here.
      if (row.get<std::string>(3) == "f") t.references.insert(row.get<std::string>(4) + "->" + row.get<std::string>(5));
    }
  }
  return cat;
}

}  // namespace tovrel::app::schema
