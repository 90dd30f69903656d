// The schema of every table as data: columns, keys, foreign keys and indexes.
// The migration compares this description with the database catalogue and adds
// what is missing. Immutable after first use; thread-safe.
#pragma once

#include <string>
#include <vector>

namespace tovrel::app::schema {

enum class RefAction { NoAction, Cascade, Restrict, SetNull };

struct Column {
  std::string name;
  std::string type;  // as PostgreSQL's format_type() prints it ("character varying(40)")
  std::string def;   // default expression as written in DDL; empty = none
  bool notNull = false;
  bool autoIncrement = false;  // bigint filled from a sequence (created as bigserial)
};

struct ForeignKey {
  std::string name;
  std::vector<std::string> columns;
  std::string refTable;
  std::vector<std::string> refColumns;
  RefAction onUpdate = RefAction::NoAction;
  RefAction onDelete = RefAction::NoAction;
};

struct Index {
  std::string name;
  std::vector<std::string> columns;
  bool unique = false;
  std::string where;  // predicate of a partial index; empty = whole table
};

struct Table {
  std::string name;
  std::vector<Column> columns;
  std::vector<std::string> primaryKey;
  std::vector<ForeignKey> foreignKeys;
  std::vector<Index> indexes;

  const Column* column(const std::string& n) const;
};

// Every table in creation order (link tables follow the table they belong to).
const std::vector<Table>& tableModel();
const Table& modelTable(const std::string& name);

// The text PostgreSQL shows for a column default (pg_get_expr), so the model can
// be compared with the catalogue: 'OPEN' on a varchar column reads
// 'OPEN'::character varying.
std::string catalogueDefault(const Column& c);

const char* refActionSql(RefAction a);

}  // namespace tovrel::app::schema
