/*
 * Keeps a fixed list of cashbook categories and makes sure each has a row in cashbook_categories.
 * The seeding walks the list in order and sends one insert per category through the pool, so a
 * failure partway leaves the rows inserted before it in place. A code already in the table is
 * passed over without a log line.
 */
#include "cashbook/system_categories.h"

#include "base/log.h"

namespace tovrel::cashbook {

const std::vector<SystemCategory>& systemCashbookCategories() {
  static const std::vector<SystemCategory> list = {
      {"Room Income / Cash (Auto)", "SYS-INC-ROOM", "INCOME"},
      {"Room Income / Bank & Card (Auto)", "SYS-INC-ROOM-BANK", "INCOME"},
      {"POS / F&B Income / Cash (Auto)", "SYS-INC-POS", "INCOME"},
      {"POS / F&B Income / Bank & Card (Auto)", "SYS-INC-POS-BANK", "INCOME"},
      {"COGS / Recipe Expense (Auto)", "SYS-EXP-COGS", "EXPENSE"},
      {"Purchase Expense (Auto)", "SYS-EXP-PO", "EXPENSE"},
      {"Accounts Payable Payment (Auto)", "SYS-EXP-AP-PAYMENT", "EXPENSE"},
      {"Transfer Out (Auto)", "SYS-TRANSFER-OUT", "EXPENSE"},
      {"Transfer In (Auto)", "SYS-TRANSFER-IN", "INCOME"},
  };
  return list;
}

namespace {

// Insert-if-missing in one statement, so two servers starting together cannot
// both insert the same code; an existing row of that code is left untouched.
constexpr const char* kInsertMissing = R"sql(
INSERT INTO cashbook_categories (name, type, code, is_active, is_system)
VALUES ($1, $2, $3, TRUE, TRUE)
ON CONFLICT (code) DO NOTHING
RETURNING id
)sql";

}  // namespace

void seedSystemCashbookCategories(db::Pool& pool, const std::function<void(std::string_view)>& log) {
  for (const auto& c : systemCashbookCategories()) {
    bool created = false;
    try {
      // RETURNING id yields a row only for a real insert; after a conflict the result is empty, so
      // created stays false.
      created = !pool.exec(kInsertMissing, c.name, c.type, c.code).empty();
    } catch (const std::exception& e) {
      throw wrap(std::string("create system cashbook category ") + c.code, e);
    }
    if (!created) continue;
    std::string line = std::string("  + System cashbook category: ") + c.name;
    // Calling an empty std::function would throw, hence the fallback to the program's log.
    if (log) {
      log(line);
    } else {
      tovrel::log::line(line);
    }
  }
}

}  // namespace tovrel::cashbook
