/*
 * Turns cashbook records into JSON objects through to_json overloads that nlohmann::json picks by
 * argument type. Values are copied as they stand, apart from an entry's date, its optional creator
 * and the keys it leaves out. A transfer nests two entries and an entry may nest its category, so
 * a change to an inner overload shows in the outer objects too.
 */
#include "cashbook/types.h"

#include <nlohmann/json.hpp>

namespace tovrel::cashbook {

void to_json(nlohmann::json& j, const CashbookCategory& c) {
  j = {{"id", c.id},
       {"name", c.name},
       {"type", c.type},
       {"code", c.code},
       {"is_active", c.is_active},
       {"is_system", c.is_system},
       {"created_at", c.created_at},
       {"updated_at", c.updated_at}};
}

// created_by is written as null when unset, so its key is present in each entry. An entry_date of
// 2026-03-05 goes out as 2026-03-05T00:00:00Z.
void to_json(nlohmann::json& j, const CashbookEntry& e) {
  j = {{"id", e.id},
       {"entry_number", e.entry_number},
       {"category_id", e.category_id},
       {"type", e.type},
       {"amount", e.amount},
       {"description", e.description},
       {"reference", e.reference},
       {"entry_date", e.entry_date + "T00:00:00Z"},
       {"notes", e.notes},
       {"created_by", e.created_by ? nlohmann::json(*e.created_by) : nlohmann::json(nullptr)},
       {"is_auto", e.is_auto},
       {"is_transfer", e.is_transfer},
       {"created_at", e.created_at},
       {"updated_at", e.updated_at}};
  // The optional keys must follow the assignment above, which replaces the whole of j.
  if (!e.account_type.empty()) j["account_type"] = e.account_type;
  if (!e.scheduler_ref.empty()) j["scheduler_ref"] = e.scheduler_ref;
  if (e.category) j["category"] = *e.category;
}

void to_json(nlohmann::json& j, const CashbookSummary& s) {
  j = {{"total_income", s.total_income},
       {"total_expense", s.total_expense},
       {"net_balance", s.net_balance},
       {"entry_count", s.entry_count},
       {"cash_income", s.cash_income},
       {"cash_expense", s.cash_expense},
       {"cash_balance", s.cash_balance},
       {"bank_income", s.bank_income},
       {"bank_expense", s.bank_expense},
       {"bank_balance", s.bank_balance},
       {"petty_cash_income", s.petty_cash_income},
       {"petty_cash_expense", s.petty_cash_expense},
       {"petty_cash_balance", s.petty_cash_balance}};
}

void to_json(nlohmann::json& j, const TransferResult& t) {
  j = {{"transfer_ref", t.transfer_ref}, {"debit_entry", t.debit_entry}, {"credit_entry", t.credit_entry}};
}

}  // namespace tovrel::cashbook
