// What the database holds now, read from pg_catalog in one query: the columns of
// the model's tables, every index of the schema and the foreign keys. The
// migration plans its statements from this snapshot. Plain data; not shared.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "db/db.h"

namespace tovrel::app::schema {

struct CatalogColumn {
  std::string type;     // format_type(): "character varying(40)"
  std::string typName;  // the base type's name, as information_schema's udt_name ("uuid", "int4")
  bool notNull = false;
  std::optional<std::string> def;  // pg_get_expr of the default
};

struct CatalogTable {
  std::map<std::string, CatalogColumn> columns;
  std::set<std::string> constraints;  // names of every constraint on the table
  std::set<std::string> references;   // foreign keys as "col1,col2->reftable"
};

struct CatalogIndex {
  std::string table;
  bool unique = false;
  bool partial = false;
};

struct Catalog {
  std::map<std::string, CatalogTable> tables;
  std::map<std::string, CatalogIndex> indexes;  // every index of the schema, by name

  bool hasTable(const std::string& t) const { return tables.count(t) > 0; }
  const CatalogColumn* column(const std::string& t, const std::string& c) const;
};

// Reads the snapshot for the given tables of the current schema.
Catalog readCatalog(db::Conn& conn, const std::vector<std::string>& tables);

}  // namespace tovrel::app::schema
