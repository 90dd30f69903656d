// The cashbook tables: cashbook_categories and cashbook_entries. Every function
// runs on the connection it is given, so callers decide what shares a
// transaction; purchasing and the daily postings number and write their entries
// inside their own. Amounts are rounded to cents by the statements that store
// them. Stateless.
//
// Entry numbers are "CB-%05d" from the row count plus one, counted under a
// transaction-level advisory lock that every writer of entries takes through
// NextEntryNumber or NextTwoEntryNumbers: call them inside the transaction that
// inserts the entries, which then hold their numbers until they commit.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cashbook/types.h"
#include "db/db.h"

namespace tovrel::cashbook {

// The foreign key whose failure means the entry names no category.
inline constexpr const char* kEntryCategoryKey = "fk_cashbook_entries_category_id";

// An automatic posting already stored for its day and code.
struct StoredPosting {
  std::string id;
  std::string amount;  // decimal text
};

class Repository {
 public:
  // ---- numbers ----
  std::string NextEntryNumber(db::Conn& c);
  // count + 1 and count + 2, for the two legs of a transfer.
  std::pair<std::string, std::string> NextTwoEntryNumbers(db::Conn& c);

  // ---- categories ----
  // A missing code is "not found".
  CashbookCategory GetCategoryByCode(db::Conn& c, const std::string& code);
  // The categories of these codes, active or not, by code.
  std::map<std::string, CashbookCategory> categoriesByCode(db::Conn& c, const std::vector<std::string>& codes);
  CashbookCategory insertCategory(db::Conn& c, const std::string& name, const std::string& type,
                                  const std::string& code);
  // Active categories; type "" for every type. limit 0: all.
  std::vector<CashbookCategory> listCategories(db::Conn& c, const std::string& type, int limit, int offset);
  int64_t countCategories(db::Conn& c, const std::string& type);

  // ---- entries ----
  // Writes the row and answers its id.
  std::string insertEntry(db::Conn& c, const NewEntry& e);
  // The entry with its category.
  std::optional<CashbookEntry> entry(db::Conn& c, const std::string& id);
  // The filter is checked and normalised: account_type is "", "CASH", "BANK" or
  // "PETTY_CASH"; limit and offset are final.
  std::vector<CashbookEntry> listEntries(db::Conn& c, const EntryFilter& f);
  int64_t countEntries(db::Conn& c, const EntryFilter& f);
  // from and to: "" or YYYY-MM-DD, inclusive.
  CashbookSummary summary(db::Conn& c, const std::string& from, const std::string& to);

  // ---- automatic postings ----
  // The postings stored under these scheduler references, by reference.
  std::map<std::string, StoredPosting> postingsByRef(db::Conn& c, const std::vector<std::string>& refs);
  // Sets the amount (decimal text, rounded to cents) of a stored posting.
  void setPostingAmount(db::Conn& c, const std::string& id, const std::string& amount);
};

}  // namespace tovrel::cashbook
