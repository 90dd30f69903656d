// The cashbook categories that automatic postings, supplier payments and
// transfers book into. Created at every start after the schema migration when
// missing; rows that exist are never changed. Thread-safe (uses the pool only).
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "db/db.h"

namespace tovrel::cashbook {

struct SystemCategory {
  const char* name;
  const char* code;
  const char* type;  // "INCOME" or "EXPENSE"
};

const std::vector<SystemCategory>& systemCashbookCategories();

// Creates each missing system category (is_active and is_system true) and logs
// "  + System cashbook category: <name>" for it. Throws Error
// "create system cashbook category <code>: <cause>" on failure.
void seedSystemCashbookCategories(db::Pool& pool,
                                  const std::function<void(std::string_view)>& log = {});

}  // namespace tovrel::cashbook
