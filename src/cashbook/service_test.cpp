/*
 * Exercises the cashbook service against a PostgreSQL test database, through the same calls the
 * program makes. The fixture supplies a user, an INCOME category and request builders that are
 * valid by default, so a test changes only what it is about. Rows the service would not write
 * itself, such as entries without an account or bulk rows, are inserted with plain SQL. Failures
 * are compared by kind and full message text, which also pins down the order of the checks.
 */
#include "cashbook/service.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/random.h"
#include "base/strings.h"
#include "support/expect_error.h"
#include "support/pg_harness.h"

namespace tovrel::cashbook {
namespace {

using testing::expectKind;
using testing::TestDatabase;

// GoogleTest builds a new fixture for every test. db must be declared before svc, since members
// are initialised in order and svc takes its pool from db.
struct Cashbook : ::testing::Test {
  TestDatabase db;
  Service svc{db.sharedPool()};
  uint64_t user = 0;
  std::string sales;  // an INCOME category

  // The user's id fills created_by, which the service refuses when it is 0. The category made here
  // counts in later totals of categories.
  Cashbook() {
    user = db.pool()
               .exec("INSERT INTO users (email, name, password_hash) VALUES ('acc@hotel.lk', 'Acc', 'x') RETURNING id")
               .front()
               .get<uint64_t>(0);
    sales = svc.CreateCategory("Sales", "income", "SALES").id;
  }
  // Type and description arrive in lower case and padded, so a plain entry already passes through
  // the normalising. The default day is the one transfer() uses, which lets a single-day summary
  // cover both.
  CreateEntryRequest entry(double amount, const std::string& account = "", const std::string& day = "2025-03-14") {
    return {.user = user, .category_id = sales, .type = "income", .account_type = account, .amount = amount,
            .description = " Walk-in ", .entry_date = day};
  }
  TransferRequest transfer(const std::string& from, const std::string& to, double amount,
                           const std::string& description = "float") {
    return {.user = user, .from_account = from, .to_account = to, .amount = amount, .description = description,
            .transfer_date = "2025-03-14"};
  }
};

TEST_F(Cashbook, EntriesAreNumberedFromTheRowCountAndTransfersTakeTwo) {
  // The table starts empty: a count of 0 gives number 1.
  EXPECT_EQ(svc.CreateEntry(entry(10)).entry_number, "CB-00001");
  TransferResult t = svc.CreateTransfer(transfer(" cash ", "bank", 100, "to the bank"));
  EXPECT_EQ(t.debit_entry.entry_number, "CB-00002");
  EXPECT_EQ(t.credit_entry.entry_number, "CB-00003");
  // Four characters of prefix plus eight digits make 12. The search starts at index 4 and would
  // also reject lower-case hex.
  EXPECT_TRUE(t.transfer_ref.size() == 12 && t.transfer_ref.rfind("TRF-", 0) == 0 &&
              t.transfer_ref.find_first_not_of("0123456789ABCDEF", 4) == std::string::npos)
      << t.transfer_ref;
  for (const auto* leg : {&t.debit_entry, &t.credit_entry}) {
    EXPECT_EQ(leg->reference, t.transfer_ref);
    EXPECT_TRUE(leg->is_transfer);
    EXPECT_EQ(leg->created_by, user);
  }
  EXPECT_EQ(t.debit_entry.type, "EXPENSE");
  EXPECT_EQ(t.debit_entry.account_type, "CASH");
  EXPECT_EQ(t.debit_entry.category->code, "SYS-TRANSFER-OUT");
  EXPECT_EQ(t.debit_entry.description, "Transfer to Bank: to the bank");
  EXPECT_EQ(t.credit_entry.type, "INCOME");
  EXPECT_EQ(t.credit_entry.account_type, "BANK");
  EXPECT_EQ(t.credit_entry.category->code, "SYS-TRANSFER-IN");
  EXPECT_EQ(t.credit_entry.description, "Transfer from Cash: to the bank");

  // Past 99,999 entries the number grows a digit.
  db.pool().exec("INSERT INTO cashbook_entries (entry_number, category_id, type, amount, description, entry_date) "
                 "SELECT 'OLD-' || n, $1::uuid, 'INCOME', 1, 'old', DATE '2020-01-01' "
                 "FROM generate_series(4, 99999) n",
                 sales);
  // Three entries exist and the SQL adds those from 4 to 99999, so 99,999 rows are counted and the
  // next number is 100000. The five digits are a minimum width, not a limit.
  EXPECT_EQ(svc.CreateEntry(entry(10)).entry_number, "CB-100000");
}

TEST_F(Cashbook, CreateEntryStoresWhatWasMeant) {
  // The half cent rounds up, from 10.005 to 10.01, and the unknown account "savings" is accepted.
  CashbookEntry e = svc.CreateEntry(entry(10.005, "savings"));
  EXPECT_EQ(e.amount, 10.01);
  EXPECT_EQ(e.account_type, "CASH");  // anything but BANK and PETTY_CASH is cash
  EXPECT_EQ(e.type, "INCOME");
  EXPECT_EQ(e.description, "Walk-in");
  EXPECT_FALSE(e.is_auto);
  EXPECT_EQ(e.category->code, "SALES");
  EXPECT_EQ(svc.CreateEntry(entry(5, " petty_cash ")).account_type, "PETTY_CASH");

  nlohmann::json j = svc.GetEntryByID(e.id);
  EXPECT_EQ(j["entry_date"], "2025-03-14T00:00:00Z");
  EXPECT_EQ(j["category"]["code"], "SALES");
  // A hand-keyed entry leaves the key out of the JSON altogether; a null value would still make
  // contains() true.
  EXPECT_FALSE(j.contains("scheduler_ref"));
  EXPECT_EQ(j["created_by"], user);
}

TEST_F(Cashbook, CreateEntryChecksInOrder) {
  struct Case {
    CreateEntryRequest in;
    ErrorKind kind;
    std::string text;
  };
  // Copies a valid entry and applies one change, so a case fails only for what its lambda sets.
  auto with = [&](auto change) {
    CreateEntryRequest in = entry(10);
    change(in);
    return in;
  };
  const ErrorKind bad = ErrorKind::InvalidInput;
  // The first three cases each break two rules and expect the text of the earlier check. 0.004
  // rounds to nothing, while 1e10 is positive but too large for the column. The fresh uuid is well
  // formed and fails only at the foreign key, inside the transaction.
  std::vector<Case> cases = {
      {with([](auto& in) { in.user = 0, in.type = "x"; }), bad, "invalid input: created_by is required"},
      {with([](auto& in) { in.type = "transfer", in.amount = -5; }), bad, "invalid input: type must be INCOME or EXPENSE"},
      {with([](auto& in) { in.amount = -5, in.entry_date = "x"; }), bad, "invalid input: amount must be positive"},
      {with([](auto& in) { in.amount = 0.004; }), bad, "invalid input: amount must be positive"},
      {with([](auto& in) { in.amount = 1e10; }), bad, "invalid input: amount is out of range"},
      {with([](auto& in) { in.entry_date = "2025-02-30"; }), bad,
       "invalid input: invalid entry_date format (use YYYY-MM-DD)"},
      {with([](auto& in) { in.category_id = newUuid(); }), bad, "invalid input: category_id is invalid"},
  };
  for (const auto& c : cases) expectKind(c.kind, c.text, [&] { svc.CreateEntry(c.in); });
  // Also covers the case that got as far as the insert: its failure leaves no row behind.
  EXPECT_EQ(svc.ListEntries({}).total, 0);
}

TEST_F(Cashbook, TransferChecksInOrderAndFailsWithoutItsCategories) {
  const ErrorKind bad = ErrorKind::InvalidInput;
  expectKind(bad, "invalid input: created_by is required", [&] {
    auto in = transfer("x", "y", 1);
    in.user = 0;
    svc.CreateTransfer(in);
  });
  // Both accounts are unknown, and the message names the source because it is checked first.
  expectKind(bad, "invalid input: invalid from_account (use CASH, BANK, or PETTY_CASH)",
             [&] { svc.CreateTransfer(transfer("savings", "y", 1)); });
  expectKind(bad, "invalid input: invalid to_account (use CASH, BANK, or PETTY_CASH)",
             [&] { svc.CreateTransfer(transfer("cash", "y", 1)); });
  // The amount is negative too, so this shows that the accounts are compared before the amount is
  // checked, and regardless of case.
  expectKind(bad, "invalid input: from_account and to_account must be different",
             [&] { svc.CreateTransfer(transfer("bank", "BANK", -1)); });
  expectKind(bad, "invalid input: amount must be positive", [&] { svc.CreateTransfer(transfer("bank", "cash", -1)); });
  expectKind(bad, "invalid input: invalid transfer_date format (use YYYY-MM-DD)", [&] {
    auto in = transfer("bank", "cash", 1);
    // 2025 is not a leap year, so this is a well-formed date that does not exist.
    in.transfer_date = "2025-02-29";
    svc.CreateTransfer(in);
  });

  // The transfer-out category stays, so the first lookup succeeds and the second one fails.
  db.pool().exec("DELETE FROM cashbook_categories WHERE code = 'SYS-TRANSFER-IN'");
  // The added prefix keeps the original kind: callers still see "not found".
  expectKind(ErrorKind::NotFound, "transfer-in system category missing: not found",
             [&] { svc.CreateTransfer(transfer("bank", "cash", 1)); });
  EXPECT_EQ(svc.ListEntries({}).total, 0);  // nothing half-booked
}

TEST_F(Cashbook, ALongTransferDescriptionIsCutToTheColumn) {
  std::string description;
  // 250 characters take 750 bytes, so a cut counted in bytes would give a different length from
  // one counted in characters.
  for (int i = 0; i < 250; ++i) description += "ශ";  // 3 bytes each
  TransferResult t = svc.CreateTransfer(transfer("PETTY_CASH", "BANK", 5, description));
  // "Transfer to Bank: " takes 18 of the 250 characters, which leaves room for 232 of the letters.
  EXPECT_EQ(utf8Length(t.debit_entry.description), 250u);
  EXPECT_EQ(t.credit_entry.description, cutChars("Transfer from Petty Cash: " + description, 250));
  // A cut inside a three-byte character would leave invalid UTF-8.
  EXPECT_TRUE(validUtf8(t.credit_entry.description));
}

TEST_F(Cashbook, SummaryCountsTransfersInBalancesOnly) {
  svc.CreateEntry(entry(500));
  svc.CreateEntry(entry(200, "BANK"));
  auto expense = entry(50, "PETTY_CASH");
  expense.type = "EXPENSE";
  svc.CreateEntry(expense);
  // A row from before accounts were recorded counts as cash.
  db.pool().exec("INSERT INTO cashbook_entries (entry_number, category_id, type, amount, description, entry_date) "
                 "VALUES ('CB-LEGACY', $1::uuid, 'INCOME', 30, 'old', DATE '2025-03-14')",
                 sales);
  // Taken before the transfer, over an open range. All rows lie on one day, so it can be compared
  // with the single-day summary below.
  CashbookSummary before = svc.GetSummary("", "");
  svc.CreateTransfer(transfer("CASH", "BANK", 100));
  CashbookSummary s = svc.GetSummary("2025-03-14", "2025-03-14");

  EXPECT_EQ(before.cash_income, 530);
  // 500 and the old row's 30 in cash plus 200 in the bank make 730; the transfer's INCOME leg of
  // 100 is left out.
  EXPECT_EQ(s.total_income, 730);
  EXPECT_EQ(s.total_expense, 50);
  EXPECT_EQ(s.net_balance, 680);
  // Four entries plus the two transfer legs: the count includes transfers although the income and
  // expense totals do not.
  EXPECT_EQ(s.entry_count, 6);
  EXPECT_EQ(s.cash_income, 530);
  EXPECT_EQ(s.cash_expense, 0);
  // The transfer moves the balances, cash from 530 to 430 and bank from 200 to 300, while
  // cash_income stays at 530.
  EXPECT_EQ(s.cash_balance, before.cash_balance - 100);
  EXPECT_EQ(s.bank_income, 200);
  EXPECT_EQ(s.bank_balance, before.bank_balance + 100);
  EXPECT_EQ(s.petty_cash_expense, 50);
  EXPECT_EQ(s.petty_cash_balance, -50);

  // A reversed range matches nothing and gives zeros, not an error.
  CashbookSummary none = svc.GetSummary("2025-03-15", "2025-03-14");
  EXPECT_EQ(none.entry_count, 0);
  EXPECT_EQ(none.total_income, 0);
  EXPECT_EQ(none.cash_balance, 0);
  expectKind(ErrorKind::InvalidInput, "invalid input: invalid from date", [&] { svc.GetSummary("2025-13-01", ""); });
}

TEST_F(Cashbook, ListEntriesFiltersAndPages) {
  svc.CreateEntry(entry(1, "", "2025-03-01"));
  svc.CreateEntry(entry(2, "BANK", "2025-03-02"));
  svc.CreateEntry(entry(3, "", "2025-03-03"));
  db.pool().exec("INSERT INTO cashbook_entries (entry_number, category_id, type, amount, description, entry_date) "
                 "VALUES ('CB-LEGACY', $1::uuid, 'EXPENSE', 4, 'old', DATE '2025-03-04')",
                 sales);
  // Every entry up to here has its own amount, so the list of amounts shows which rows came back
  // and in what order.
  auto amounts = [&](EntryFilter f) {
    std::vector<double> out;
    for (const auto& e : svc.ListEntries(f).entries) out.push_back(e.amount);
    return out;
  };
  EXPECT_EQ(amounts({}), (std::vector<double>{4, 3, 2, 1}));  // newest day first
  // The row of 4 was inserted without an account and is still found as cash.
  EXPECT_EQ(amounts({.account_type = "cash"}), (std::vector<double>{4, 3, 1}));
  // An unknown account drops the filter, so the bank row is back in the list.
  EXPECT_EQ(amounts({.account_type = "savings"}), (std::vector<double>{4, 3, 2, 1}));
  EXPECT_EQ(amounts({.type = "expense"}), (std::vector<double>{4}));
  EXPECT_EQ(amounts({.from = "2025-03-02", .to = "2025-03-03"}), (std::vector<double>{3, 2}));
  // Newest first, the offset skips 4 and the limit stops after 3.
  EXPECT_EQ(amounts({.category_id = sales, .limit = 1, .offset = 1}), (std::vector<double>{3}));
  // The total ignores the page size: one row is returned, four match.
  EXPECT_EQ(svc.ListEntries({.limit = 1}).total, 4);

  db.pool().exec("INSERT INTO cashbook_entries (entry_number, category_id, type, amount, description, entry_date) "
                 "SELECT 'BULK-' || n, $1::uuid, 'INCOME', 1, 'bulk', DATE '2025-01-01' FROM generate_series(1, 250) n",
                 sales);
  // 254 rows now match, enough to show both the default of 50 and the cap of 200.
  EXPECT_EQ(svc.ListEntries({.limit = 0}).entries.size(), 50u);
  EXPECT_EQ(svc.ListEntries({.limit = 500}).entries.size(), 200u);
  expectKind(ErrorKind::InvalidInput, "invalid input: invalid from date", [&] { svc.ListEntries({.from = "2025-13-01"}); });
  expectKind(ErrorKind::InvalidInput, "invalid input: invalid uuid", [&] { svc.ListEntries({.category_id = "nope"}); });
}

TEST_F(Cashbook, CategoriesAreUpperCasedUniqueAndListedActiveOnly) {
  CashbookCategory c = svc.CreateCategory(" Extra ", " expense ", " inc-x ");
  EXPECT_EQ(c.code, "INC-X");
  EXPECT_EQ(c.type, "EXPENSE");
  EXPECT_FALSE(c.is_system);
  // Differs from the stored "INC-X" only in case, so it collides once upper-cased. The other name
  // and type do not matter.
  expectKind(ErrorKind::Conflict, "resource conflict: category with given code already exists",
             [&] { svc.CreateCategory("Again", "INCOME", "inc-x"); });
  expectKind(ErrorKind::InvalidInput, "invalid input: type must be INCOME or EXPENSE",
             [&] { svc.CreateCategory("T", "transfer", "T"); });

  db.pool().exec("UPDATE cashbook_categories SET is_active = FALSE WHERE code = 'SYS-EXP-PO'");
  CategoryPage all = svc.ListCategories("", 0, 0);
  EXPECT_EQ(all.total, 10);  // nine system ones, one of them off, and two of ours
  ASSERT_EQ(all.categories.size(), 10u);
  EXPECT_EQ(all.categories.front().name, "Accounts Payable Payment (Auto)");  // EXPENSE first, by name
  EXPECT_EQ(all.categories.back().name, "Transfer In (Auto)");
  // Offset 1 skips the first active INCOME category by name; the total still counts all six, Sales
  // among them.
  CategoryPage page = svc.ListCategories("income", 2, 1);
  EXPECT_EQ(page.total, 6);
  ASSERT_EQ(page.categories.size(), 2u);
  EXPECT_EQ(page.categories[0].name, "POS / F&B Income / Cash (Auto)");

  db.pool().exec("INSERT INTO cashbook_categories (name, type, code) SELECT 'C' || n, 'INCOME', 'C' || n "
                 "FROM generate_series(1, 250) n");
  // 500 is cut to 200, but 0 lifts the limit: the 10 active categories plus 250 new ones give 260.
  EXPECT_EQ(svc.ListCategories("", 500, 0).categories.size(), 200u);
  EXPECT_EQ(svc.ListCategories("", 0, 0).categories.size(), 260u);
}

}  // namespace
}  // namespace tovrel::cashbook
