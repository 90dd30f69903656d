/*
 * Normalises and checks raw request text, then hands clean values to the repository. Checks run in
 * a fixed order and the first failure throws, so the order decides which message a caller sees.
 * Reads and the category insert borrow a pooled connection; entries and transfers run in a
 * transaction that takes the number first, inserts, then reads the row back with its category. No
 * connection is taken until the input has passed.
 */
#include "cashbook/service.h"

#include <algorithm>
#include <tuple>

#include "base/calendar.h"
#include "base/error.h"
#include "base/random.h"
#include "base/strings.h"
#include "base/validate.h"

namespace tovrel::cashbook {

namespace {

constexpr size_t kDescriptionChars = 250;  // the column's width

// Compares exactly, so callers trim and upper-case first.
bool isEntryType(const std::string& t) { return t == "INCOME" || t == "EXPENSE"; }
bool isAccount(const std::string& a) { return a == "CASH" || a == "BANK" || a == "PETTY_CASH"; }

// Above zero once rounded to cents, and within the column.
void checkAmount(double amount) {
  // 0.004 rounds to 0.00 and is refused, though it is above zero.
  if (!positiveCents(amount)) throw invalidInput("amount must be positive");
  checkMoney(amount, "amount");
}

// "" stays ""; anything else must be a calendar day.
std::string optionalDay(const std::string& raw, const char* error) {
  std::string s = trim(raw);
  if (!s.empty() && !parseCalendarDay(s)) throw invalidInput(error);
  return s;
}

std::string amountText(double amount) { return *db::toParam(amount).value; }

}  // namespace

std::string accountLabel(const std::string& account) {
  if (account == "BANK") return "Bank";
  if (account == "PETTY_CASH") return "Petty Cash";
  // The fallback for every other value, matching the account CreateEntry falls back to.
  return "Cash";
}

CashbookCategory Service::CreateCategory(const std::string& rawName, const std::string& rawType,
                                         const std::string& rawCode) {
  // Folding the code before the insert makes codes unique regardless of case: " inc-x " and
  // "INC-X" both become "INC-X".
  const std::string name = trim(rawName), type = toUpper(trim(rawType)), code = toUpper(trim(rawCode));
  if (name.empty() || code.empty()) throw invalidInput("name and code are required");
  if (!isEntryType(type)) throw invalidInput("type must be INCOME or EXPENSE");
  try {
    auto lease = pool_->acquire();
    return repo_.insertCategory(*lease, name, type, code);
  } catch (const std::exception& e) {
    // There is no lookup beforehand: the unique constraint decides, so two simultaneous requests
    // with one code cannot both succeed.
    if (db::isUniqueViolation(e)) throw conflict("category with given code already exists");
    throw;
  }
}

CategoryPage Service::ListCategories(const std::string& rawType, int limit, int offset) {
  const std::string type = toUpper(trim(rawType));
  // A negative limit becomes 0, which the repository reads as no limit; 500 becomes 200.
  limit = std::clamp(limit, 0, 200);
  auto lease = pool_->acquire();
  CategoryPage page;
  page.total = repo_.countCategories(*lease, type);
  page.categories = repo_.listCategories(*lease, type, limit, std::max(offset, 0));
  return page;
}

CashbookEntry Service::CreateEntry(const CreateEntryRequest& in) {
  if (in.user == 0) throw invalidInput("created_by is required");
  const std::string type = toUpper(trim(in.type));
  if (!isEntryType(type)) throw invalidInput("type must be INCOME or EXPENSE");
  checkAmount(in.amount);
  const std::string day = trim(in.entry_date);
  if (!parseCalendarDay(day)) throw invalidInput("invalid entry_date format (use YYYY-MM-DD)");
  if (!isUuid(in.category_id)) throw invalidInput("category_id is invalid");

  std::string account = toUpper(trim(in.account_type));
  // An empty or unknown account is booked as cash here, whereas CreateTransfer refuses it.
  if (account != "BANK" && account != "PETTY_CASH") account = "CASH";
  NewEntry e;
  e.category_id = in.category_id;
  e.type = type;
  e.account_type = account;
  e.amount = amountText(in.amount);
  e.description = trim(in.description);
  e.reference = trim(in.reference);
  e.entry_date = day;
  e.notes = trim(in.notes);
  e.created_by = in.user;
  try {
    return pool_->transaction([&](db::Tx& tx) {
      // Must come before the insert in the same transaction: the number is a row count plus one,
      // held by a lock that lasts until commit.
      e.entry_number = repo_.NextEntryNumber(tx.conn());
      std::string id = repo_.insertEntry(tx.conn(), e);
      // Reading inside the transaction finds the row just inserted, so the result can be
      // dereferenced.
      return *repo_.entry(tx.conn(), id);
    });
  } catch (const std::exception& err) {
    // A well-formed id that names no category gets past isUuid and fails on the foreign key; it is
    // answered with the same text as a malformed one.
    if (db::violates(err, kEntryCategoryKey)) throw invalidInput("category_id is invalid");
    throw;
  }
}

CashbookEntry Service::GetEntryByID(const std::string& id) {
  // A malformed id is invalid input; a well-formed one without a row is "not found".
  requireUuid(id);
  auto lease = pool_->acquire();
  auto e = repo_.entry(*lease, id);
  if (!e) throw marker(ErrorKind::NotFound);
  return *e;
}

EntryPage Service::ListEntries(EntryFilter f) {
  f.type = toUpper(trim(f.type));
  f.account_type = toUpper(trim(f.account_type));
  if (!isAccount(f.account_type)) f.account_type = "";  // an unknown account filters nothing
  f.category_id = trim(f.category_id);
  // An empty category stays empty and does not filter; only a given one must be a uuid.
  if (!f.category_id.empty()) requireUuid(f.category_id);
  f.from = optionalDay(f.from, "invalid from date");
  f.to = optionalDay(f.to, "invalid to date");
  f.limit = f.limit <= 0 ? 50 : std::min(f.limit, 200);
  f.offset = std::max(f.offset, 0);
  auto lease = pool_->acquire();
  EntryPage page;
  page.total = repo_.countEntries(*lease, f);
  page.entries = repo_.listEntries(*lease, f);
  return page;
}

CashbookSummary Service::GetSummary(const std::string& from, const std::string& to) {
  // Only the format is checked. A from later than to is accepted and gives zeros.
  const std::string f = optionalDay(from, "invalid from date"), t = optionalDay(to, "invalid to date");
  auto lease = pool_->acquire();
  return repo_.summary(*lease, f, t);
}

TransferResult Service::CreateTransfer(const TransferRequest& in) {
  if (in.user == 0) throw invalidInput("created_by is required");
  const std::string from = toUpper(trim(in.from_account)), to = toUpper(trim(in.to_account));
  if (!isAccount(from)) throw invalidInput("invalid from_account (use CASH, BANK, or PETTY_CASH)");
  if (!isAccount(to)) throw invalidInput("invalid to_account (use CASH, BANK, or PETTY_CASH)");
  // Compared after normalising, so "bank" and "BANK" count as the same account.
  if (from == to) throw invalidInput("from_account and to_account must be different");
  checkAmount(in.amount);
  const std::string day = trim(in.transfer_date);
  if (!parseCalendarDay(day)) throw invalidInput("invalid transfer_date format (use YYYY-MM-DD)");

  CashbookCategory out, into;
  {
    // The inner block returns this connection before the transaction below takes one, so a
    // transfer does not hold two at once.
    auto lease = pool_->acquire();
    try {
      out = repo_.GetCategoryByCode(*lease, "SYS-TRANSFER-OUT");
    } catch (const std::exception& e) {
      throw wrap("transfer-out system category missing", e);
    }
    try {
      into = repo_.GetCategoryByCode(*lease, "SYS-TRANSFER-IN");
    } catch (const std::exception& e) {
      throw wrap("transfer-in system category missing", e);
    }
  }

  TransferResult result;
  // The first eight characters of a uuid come before its first dash, so the reference is "TRF-"
  // plus eight hex digits.
  result.transfer_ref = "TRF-" + toUpper(newUuid().substr(0, 8));
  const std::string description = trim(in.description);
  NewEntry debit;
  debit.category_id = out.id;
  debit.type = "EXPENSE";
  debit.account_type = from;
  debit.amount = amountText(in.amount);
  // The composed text is cut to the column's width, never inside a character.
  debit.description = cutChars("Transfer to " + accountLabel(to) + ": " + description, kDescriptionChars);
  debit.reference = result.transfer_ref;
  debit.entry_date = day;
  debit.notes = trim(in.notes);
  debit.created_by = in.user;
  debit.is_transfer = true;
  // Copied once the shared fields are set, so both legs carry the same amount, reference, day,
  // notes and user. A field added to both legs belongs above this line.
  NewEntry credit = debit;
  credit.category_id = into.id;
  credit.type = "INCOME";
  credit.account_type = to;
  credit.description = cutChars("Transfer from " + accountLabel(from) + ": " + description, kDescriptionChars);

  pool_->transaction([&](db::Tx& tx) {
    // Both numbers are taken before either insert: with one row stored, the legs become CB-00002
    // and CB-00003.
    std::tie(debit.entry_number, credit.entry_number) = repo_.NextTwoEntryNumbers(tx.conn());
    std::string debitId, creditId;
    try {
      debitId = repo_.insertEntry(tx.conn(), debit);
    } catch (const std::exception& e) {
      throw wrap("create debit entry", e);
    }
    try {
      creditId = repo_.insertEntry(tx.conn(), credit);
    } catch (const std::exception& e) {
      // The exception leaves the transaction body, so the debit leg is not kept without its
      // credit.
      throw wrap("create credit entry", e);
    }
    result.debit_entry = *repo_.entry(tx.conn(), debitId);
    result.credit_entry = *repo_.entry(tx.conn(), creditId);
  });
  return result;
}

}  // namespace tovrel::cashbook
