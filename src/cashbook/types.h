// Records of the cashbook (categories, entries, the summary of a range, the two
// legs of a transfer) with their JSON form, and what the service takes. Plain values.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tovrel::cashbook {

struct CashbookCategory {
  std::string id;
  std::string name;
  std::string type;  // "INCOME" or "EXPENSE"
  std::string code;
  bool is_active = true;
  bool is_system = false;
  std::string created_at;
  std::string updated_at;
};

struct CashbookEntry {
  std::string id;
  std::string entry_number;
  std::string category_id;
  std::string type;
  std::string account_type;  // "" for a stored NULL (counted as cash); left out of the JSON then
  double amount = 0;         // read back from its numeric(12,2) column
  std::string description;
  std::string reference;
  std::string entry_date;  // YYYY-MM-DD; JSON: midnight UTC of that day
  std::string notes;
  std::optional<uint64_t> created_by;  // none for automatic postings
  bool is_auto = false;
  bool is_transfer = false;
  std::string scheduler_ref;  // left out of the JSON when empty
  std::string created_at;
  std::string updated_at;
  std::optional<CashbookCategory> category;
};

struct CashbookSummary {
  double total_income = 0, total_expense = 0, net_balance = 0;
  int64_t entry_count = 0;
  double cash_income = 0, cash_expense = 0, cash_balance = 0;
  double bank_income = 0, bank_expense = 0, bank_balance = 0;
  double petty_cash_income = 0, petty_cash_expense = 0, petty_cash_balance = 0;
};

struct TransferResult {
  std::string transfer_ref;
  CashbookEntry debit_entry;
  CashbookEntry credit_entry;
};

// ---- what the service takes ----

struct CreateEntryRequest {
  uint64_t user = 0;  // the caller
  std::string category_id{};
  std::string type{};
  std::string account_type{};
  double amount = 0;
  std::string description{};
  std::string reference{};
  std::string entry_date{};
  std::string notes{};
};

struct EntryFilter {
  std::string type{};
  std::string account_type{};
  std::string category_id{};
  std::string from{};  // YYYY-MM-DD, inclusive
  std::string to{};
  int limit = 0;
  int offset = 0;
};

struct TransferRequest {
  uint64_t user = 0;
  std::string from_account{};
  std::string to_account{};
  double amount = 0;
  std::string description{};
  std::string transfer_date{};
  std::string notes{};
};

// A row the repository writes; every text already checked and trimmed.
struct NewEntry {
  std::string entry_number{};
  std::string category_id{};
  std::string type{};
  std::string account_type{};
  std::string amount{};  // decimal text, rounded to cents by the statement
  std::string description{};
  std::string reference{};
  std::string entry_date{};  // YYYY-MM-DD
  std::string notes{};
  std::optional<uint64_t> created_by{};
  bool is_auto = false;
  bool is_transfer = false;
  std::string scheduler_ref{};
};

void to_json(nlohmann::json& j, const CashbookCategory& c);
void to_json(nlohmann::json& j, const CashbookEntry& e);
void to_json(nlohmann::json& j, const CashbookSummary& s);
void to_json(nlohmann::json& j, const TransferResult& t);

}  // namespace tovrel::cashbook
