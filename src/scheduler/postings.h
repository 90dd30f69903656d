// The six automatic postings of a day: what each books (category code, entry
// type, account, description) and the statement that sums its amount from the
// day's payments, restaurant sales, ingredient use and purchases. Days are the
// hotel's: each statement takes the day ($1, YYYY-MM-DD) and the hotel's zone
// ($2) and bounds its timestamps by the day's two midnights in that zone, so
// the sessions' own zone plays no part. Immutable.
#pragma once

#include <array>
#include <string>

namespace tovrel::scheduler {

struct Posting {
  const char* code;         // the system category, "SYS-INC-ROOM"
  const char* type;         // "INCOME" or "EXPENSE"
  const char* account;      // "CASH" or "BANK"
  const char* description;  // followed by the day
  const char* amountSql;    // one row, one column: the day's sum rounded to cents, as text
};

// In the order a run processes them.
const std::array<Posting, 6>& postings();

// One statement answering the six amounts in one row, in postings() order.
const std::string& allAmountsSql();

// "AUTO-2025-03-14-SYS-INC-POS"
std::string schedulerRef(const std::string& day, const std::string& code);

}  // namespace tovrel::scheduler
