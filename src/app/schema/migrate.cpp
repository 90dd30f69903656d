#include "app/schema/migrate.h"

namespace tovrel::app {

// The table model arrives with the schema work; until then a database is left as it is.
void runMigrations(db::Pool&) {}

}  // namespace tovrel::app
