// The rules of the cashbook: categories, hand-keyed entries, the summary of a
// range and transfers between the money accounts. Entries are numbered and
// written in one transaction under the numbering lock (repository.h). Shared by
// all requests; holds no request state, so it is safe for concurrent use.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cashbook/repository.h"
#include "cashbook/types.h"
#include "db/db.h"

namespace tovrel::cashbook {

struct CategoryPage {
  std::vector<CashbookCategory> categories;
  int64_t total = 0;  // matching, before paging
};

struct EntryPage {
  std::vector<CashbookEntry> entries;
  int64_t total = 0;
};

class Service {
 public:
  explicit Service(std::shared_ptr<db::Pool> pool) : pool_(std::move(pool)) {}

  // A code already taken is a conflict.
  CashbookCategory CreateCategory(const std::string& name, const std::string& type, const std::string& code);
  // limit 0 (or below): every row; at most 200.
  CategoryPage ListCategories(const std::string& type, int limit, int offset);

  CashbookEntry CreateEntry(const CreateEntryRequest& in);
  CashbookEntry GetEntryByID(const std::string& id);
  // limit 0 (or below): 50; at most 200. Newest day first.
  EntryPage ListEntries(EntryFilter f);
  // from and to: "" or YYYY-MM-DD, inclusive.
  CashbookSummary GetSummary(const std::string& from, const std::string& to);
  // Both legs in one transaction; a missing transfer category is "not found".
  TransferResult CreateTransfer(const TransferRequest& in);

  // The tables, for writers that number entries inside their own transactions.
  Repository& repository() { return repo_; }

 private:
  std::shared_ptr<db::Pool> pool_;
  Repository repo_;
};

// The label of an account in texts: "Cash", "Bank", "Petty Cash".
std::string accountLabel(const std::string& account);

}  // namespace tovrel::cashbook
