#include "app/schema/migrate.h"

#include "app/schema/model.h"
#include "app/schema/plan.h"
#include "base/log.h"
#include "base/strings.h"
#include "config/settings.h"

namespace tovrel::app {

namespace schema {

const std::vector<std::string>& legacyInventoryTables() {
  static const std::vector<std::string> tables = {
      "stock_movements", "item_location_stocks", "inventory_batches", "purchase_order_lines",
      "purchase_orders", "recipe_lines",         "recipes",           "stock_adjustment_tickets",
      "suppliers",       "locations",            "items"};
  return tables;
}

bool hasLegacyInventorySchema(const Catalog& cat) {
  // Early versions keyed inventory rows by integers; the current tables use uuid.
  for (auto [table, column] : {std::pair{"items", "id"}, std::pair{"stock_movements", "item_id"}}) {
    if (const CatalogColumn* c = cat.column(table, column); c && c->typName != "uuid") return true;
  }
  return false;
}

bool inventoryTablesAreEmpty(db::Conn& conn, const Catalog& cat) {
  for (const auto& t : legacyInventoryTables()) {
    if (!cat.hasTable(t)) continue;
    try {
      if (conn.exec("SELECT EXISTS (SELECT 1 FROM " + db::quoteIdent(t) + ")").front().get<bool>(0)) return false;
    } catch (const std::exception& e) {
      throw wrap("count table " + t, e);
    }
  }
  return true;
}

void dropInventoryTables(db::Conn& conn) {
  std::string script;
  for (const auto& t : legacyInventoryTables()) script += "DROP TABLE IF EXISTS " + db::quoteIdent(t) + " CASCADE;\n";
  try {
    conn.execScript(script);
  } catch (const std::exception& e) {
    throw wrap("drop inventory table", e);
  }
}

}  // namespace schema

namespace {

using namespace schema;

// Any constant of our own; both servers starting on one database use it.
constexpr int64_t kMigrationLock = 0x54564d4947524154;  // "TVMIGRAT"

// Runs a fix-up statement whose failure must not stop the start: inside a
// savepoint, so a failure leaves the migration's transaction usable. Returns the
// rows changed, or nullopt after logging the failure.
std::optional<int64_t> tryExec(db::Tx& tx, std::string_view sql, const LogFn& log) {
  tx.conn().execScript("SAVEPOINT migrate_step");
  try {
    int64_t n = tx.exec(sql).affected();
    tx.conn().execScript("RELEASE SAVEPOINT migrate_step");
    return n;
  } catch (const std::exception& e) {
    tx.conn().execScript("ROLLBACK TO SAVEPOINT migrate_step; RELEASE SAVEPOINT migrate_step");
    log(std::string("⚠️ Migration fix-up skipped: ") + e.what());
    return std::nullopt;
  }
}

std::vector<std::string> modelTableNames() {
  std::vector<std::string> names;
  for (const auto& t : tableModel()) names.push_back(t.name);
  return names;
}

void legacyInventoryStep(db::Tx& tx, Catalog& cat, const std::string& reset, const LogFn& log,
                         MigrationReport& report) {
  if (!hasLegacyInventorySchema(cat)) return;
  if (inventoryTablesAreEmpty(tx.conn(), cat)) {
    log("⚠️ Legacy inventory schema detected with empty tables, recreating inventory tables...");
  } else if (toLower(trim(reset)) == "true") {
    log("⚠️ DB_RESET_LEGACY_INVENTORY=true set, recreating inventory tables...");
  } else {
    throw Error(
        "legacy inventory schema detected (non-uuid id columns). Set DB_RESET_LEGACY_INVENTORY=true to "
        "recreate inventory tables after backup");
  }
  dropInventoryTables(tx.conn());
  report.legacyInventoryDropped = true;
  cat = readCatalog(tx.conn(), modelTableNames());
}

// Indexes whose form changed in later versions: the unique index on guests.nic
// is gone, and unique indexes that earlier versions made over the whole table
// are now partial. Dropping the old form lets the model step build the new one.
void replaceOldIndexes(db::Tx& tx, Catalog& cat, const LogFn& log) {
  std::vector<std::string> drop;
  if (cat.indexes.count("idx_guests_nic")) drop.push_back("idx_guests_nic");
  for (const auto& t : tableModel()) {
    for (const auto& ix : t.indexes) {
      auto it = cat.indexes.find(ix.name);
      if (ix.where.empty() || it == cat.indexes.end()) continue;
      if (!it->second.partial || it->second.unique != ix.unique) drop.push_back(ix.name);
    }
  }
  for (const auto& name : drop) {
    if (tryExec(tx, "DROP INDEX IF EXISTS " + db::quoteIdent(name), log)) cat.indexes.erase(name);
  }
}

void modelStep(db::Tx& tx, const Catalog& cat, const LogFn& log, MigrationReport& report) {
  Plan plan = planModel(tableModel(), cat);
  for (const auto& w : plan.warnings) log("⚠️ Schema: " + w);
  report.warnings = plan.warnings;
  if (plan.statements.empty()) return;
  std::string script;
  for (const auto& s : plan.statements) script += s + ";\n";
  tx.conn().execScript(script);
  report.modelStatements = std::move(plan.statements);
  log("🐘 Schema updated: " + std::to_string(report.modelStatements.size()) + " change(s)");
}

// Early reservations held one room in columns of their own; each is copied once
// into reservation_rooms. Missing values take the column defaults there, so one
// incomplete early row cannot stop the others from being copied.
constexpr const char* kCopyReservationRooms = R"sql(
INSERT INTO reservation_rooms (id, reservation_id, room_id, room_rate, adults, children, total_amount, created_at, updated_at)
SELECT gen_random_uuid(), r.id, r.room_id, COALESCE(r.room_rate, 0), COALESCE(r.adults, 1), COALESCE(r.children, 0),
       COALESCE(r.total_amount, 0), COALESCE(r.created_at, now()), COALESCE(r.updated_at, now())
FROM reservations r
WHERE r.room_id IS NOT NULL
  AND EXISTS (SELECT 1 FROM rooms m WHERE m.id = r.room_id)
  AND NOT EXISTS (SELECT 1 FROM reservation_rooms x WHERE x.reservation_id = r.id)
)sql";

void reservationRoomsStep(db::Tx& tx, const Catalog& before, const LogFn& log, MigrationReport& report) {
  if (!before.column("reservations", "room_id")) return;
  for (const char* c : {"room_id", "room_rate", "adults", "children"}) {
    const CatalogColumn* col = before.column("reservations", c);
    if (col && col->notNull)
      tryExec(tx, std::string("ALTER TABLE reservations ALTER COLUMN ") + db::quoteIdent(c) + " DROP NOT NULL", log);
  }
  report.reservationRoomsCopied = tryExec(tx, kCopyReservationRooms, log).value_or(0);
  if (report.reservationRoomsCopied > 0)
    log("🐘 Copied " + std::to_string(report.reservationRoomsCopied) + " early reservation room(s) into reservation_rooms");
}

// Requisitions run from the giving to the receiving location; rows that name the
// main store as the receiver were written the wrong way round and are turned.
// Both SET expressions read the old row, so the two ends swap. A row whose both
// ends are main stores is left alone, or it would turn at every start.
constexpr const char* kReverseRequisitions = R"sql(
UPDATE internal_requisitions q
SET from_location_id = q.to_location_id, to_location_id = q.from_location_id
WHERE q.from_location_id <> q.to_location_id
  AND q.to_location_id IN (SELECT id FROM locations WHERE upper(code) = 'MAIN')
  AND q.from_location_id NOT IN (SELECT id FROM locations WHERE upper(code) = 'MAIN')
)sql";

void requisitionDirectionStep(db::Tx& tx, const LogFn& log, MigrationReport& report) {
  report.requisitionsReversed = tryExec(tx, kReverseRequisitions, log).value_or(0);
  if (report.requisitionsReversed > 0)
    log("🐘 Reversed " + std::to_string(report.requisitionsReversed) + " requisition(s) that pointed to MAIN");
}

}  // namespace

MigrationReport migrate(db::Pool& pool, const MigrateOptions& opts) {
  LogFn log = opts.log ? opts.log : [](std::string_view line) { tovrel::log::line(line); };
  const std::string reset = opts.resetLegacyInventory.value_or(config::get("DB_RESET_LEGACY_INVENTORY"));
  MigrationReport report;

  db::Tx tx = pool.begin();
  tx.exec("SELECT pg_advisory_xact_lock($1)", kMigrationLock);
  Catalog cat = readCatalog(tx.conn(), modelTableNames());

  legacyInventoryStep(tx, cat, reset, log, report);
  const Catalog before = cat;
  replaceOldIndexes(tx, cat, log);
  modelStep(tx, cat, log, report);
  reservationRoomsStep(tx, before, log, report);
  requisitionDirectionStep(tx, log, report);
  tx.commit();
  return report;
}

void runMigrations(db::Pool& pool) { migrate(pool); }

}  // namespace tovrel::app
