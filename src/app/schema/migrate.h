// Brings a database's schema up to date at every start: the tables of every
// subsystem, their columns, keys and indexes, and the one-off data fixes.
// Safe to run again; never drops data. Runs on one connection at a time.
#pragma once

#include "db/db.h"

namespace tovrel::app {

void runMigrations(db::Pool& pool);

}  // namespace tovrel::app
