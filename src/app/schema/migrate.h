// Brings a database's schema up to date at every start: the tables of every
// subsystem, their columns, keys and indexes, and the one-off data fixes.
// Safe to run again; never drops data. Runs in one transaction under an advisory
// lock, so two servers starting on one database take turns.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/schema/catalog.h"
#include "db/db.h"

namespace tovrel::app {

using LogFn = std::function<void(std::string_view line)>;

struct MigrateOptions {
  LogFn log;  // empty: standard error
  // The DB_RESET_LEGACY_INVENTORY setting; nullopt reads it from the settings.
  std::optional<std::string> resetLegacyInventory;
};

// What a run did, for the log and for tests.
struct MigrationReport {
  std::vector<std::string> modelStatements;  // DDL of the model step
  std::vector<std::string> warnings;
  bool legacyInventoryDropped = false;
  int64_t reservationRoomsCopied = 0;
  int64_t requisitionsReversed = 0;
};

MigrationReport migrate(db::Pool& pool, const MigrateOptions& opts = {});

// migrate() with the default options; throws Error on failure.
void runMigrations(db::Pool& pool);

namespace schema {

// The inventory tables of the early schema, in the order they are checked and dropped.
const std::vector<std::string>& legacyInventoryTables();

// True when items.id or stock_movements.item_id exists with a type other than uuid.
bool hasLegacyInventorySchema(const Catalog& cat);
// True when every existing inventory table is empty (stops at the first with rows).
bool inventoryTablesAreEmpty(db::Conn& conn, const Catalog& cat);
// Drops the inventory tables that exist, with what depends on them.
void dropInventoryTables(db::Conn& conn);

}  // namespace schema
}  // namespace tovrel::app
