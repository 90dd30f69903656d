/*
 * Checks the seeded categories against a PostgreSQL database: the full set in the test template, a
 * partly filled table, and a database without tables. Each test opens its own TestDatabase. The
 * first two read the whole table as one text from a shared helper, so a wrong column, a surplus
 * row or a missing one shows up.
 */
#include "cashbook/system_categories.h"

#include <gtest/gtest.h>

#include "app/schema/migrate.h"
#include "support/pg_harness.h"

namespace tovrel::cashbook {
namespace {

using testing::TestDatabase;

// One line per row, ordered by code so that insertion order does not matter; booleans print as t
// and f.
std::string categories(db::Pool& p) {
  return p.exec(R"(SELECT string_agg(concat_ws('|', code, name, type, is_active, is_system), E'\n' ORDER BY code)
                   FROM cashbook_categories)")
      .front()
      .get<std::string>(0);
}

TEST(SystemCashbookCategories, TheTestTemplateHoldsAllNine) {
  TestDatabase t;
  EXPECT_EQ(categories(t.pool()),
            "SYS-EXP-AP-PAYMENT|Accounts Payable Payment (Auto)|EXPENSE|t|t\n"
            "SYS-EXP-COGS|COGS / Recipe Expense (Auto)|EXPENSE|t|t\n"
            "SYS-EXP-PO|Purchase Expense (Auto)|EXPENSE|t|t\n"
            "SYS-INC-POS|POS / F&B Income / Cash (Auto)|INCOME|t|t\n"
            "SYS-INC-POS-BANK|POS / F&B Income / Bank & Card (Auto)|INCOME|t|t\n"
            "SYS-INC-ROOM|Room Income / Cash (Auto)|INCOME|t|t\n"
            "SYS-INC-ROOM-BANK|Room Income / Bank & Card (Auto)|INCOME|t|t\n"
            "SYS-TRANSFER-IN|Transfer In (Auto)|INCOME|t|t\n"
            "SYS-TRANSFER-OUT|Transfer Out (Auto)|EXPENSE|t|t");
}

TEST(SystemCashbookCategories, CreatesOnlyWhatIsMissingAndKeepsExistingRows) {
  TestDatabase t(TestDatabase::Kind::Empty);
  app::migrate(t.pool(), {.log = [](std::string_view) {}, .resetLegacyInventory = std::nullopt});
  // Staff renamed and switched off one category before this start.
  t.pool().exec(R"(INSERT INTO cashbook_categories (name, type, code, is_active, is_system)
                   VALUES ('Rooms (cash)', 'INCOME', 'SYS-INC-ROOM', FALSE, FALSE))");
  std::vector<std::string> lines;
  auto log = [&](std::string_view l) { lines.emplace_back(l); };

  seedSystemCashbookCategories(t.pool(), log);
  // Nine categories less the one inserted above. SYS-INC-ROOM heads the list, so the first line
  // logged belongs to its second entry.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines.front(), "  + System cashbook category: Room Income / Bank & Card (Auto)");
  EXPECT_EQ(lines.back(), "  + System cashbook category: Transfer In (Auto)");
  std::string all = categories(t.pool());
  EXPECT_NE(all.find("SYS-INC-ROOM|Rooms (cash)|INCOME|f|f"), std::string::npos) << all;

  // Every code is present now, so a second run must log nothing and leave the table text as it
  // was.
  lines.clear();
  seedSystemCashbookCategories(t.pool(), log);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(categories(t.pool()), all);
}

TEST(SystemCashbookCategories, FailureNamesTheCategory) {
  TestDatabase t(TestDatabase::Kind::Empty);  // no tables: the seed cannot run
  try {
    seedSystemCashbookCategories(t.pool(), [](std::string_view) {});
    FAIL() << "seeding an empty database succeeded";
  } catch (const Error& e) {
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // cause after it open.
    EXPECT_EQ(std::string(e.what()).rfind("create system cashbook category SYS-INC-ROOM: ", 0), 0u) << e.what();
  }
}

}  // namespace
}  // namespace tovrel::cashbook
