#include "scheduler/postings.h"

namespace tovrel::scheduler {

namespace {

// From the hotel's midnight that starts the day to the one that ends it.
#define DAY_OF(col) \
  col " >= ($1::date)::timestamp AT TIME ZONE $2 AND " col " < ($1::date + 1)::timestamp AT TIME ZONE $2"
// Card, bank or cheque; NOT IN and IN both leave out a NULL method.
#define BANK_METHODS "('CARD', 'BANK_TRANSFER', 'CHEQUE')"

#define ROOM_PAYMENTS(methods)                                                                       \
  "SELECT round(COALESCE(SUM(p.amount), 0), 2)::text FROM payments p JOIN bills b ON b.id = p.bill_id " \
  "WHERE " DAY_OF("p.created_at") " AND p.payment_method " methods " " BANK_METHODS
// Direct sales only: orders posted to a bill count as that bill's payments.
#define POS_SALES(methods)                                                                                      \
  "SELECT round(COALESCE(SUM(o.grand_total), 0), 2)::text FROM pos_orders o WHERE o.status = 'COMPLETED' AND " \
  "NOT o.pay_later AND o.bill_id IS NULL AND " DAY_OF("o.created_at") " AND o.payment_method " methods         \
  " " BANK_METHODS

constexpr const char* kCogs =
    "SELECT round(COALESCE(SUM(ABS(m.quantity_change) * m.unit_cost), 0), 2)::text FROM stock_movements m "
    "WHERE m.movement_type IN ('RECIPE_USE', 'POS_SALE') AND " DAY_OF("m.created_at");
// Orders with a supplier bill are booked when the bill is paid.
constexpr const char* kPurchases =
    "SELECT round(COALESCE(SUM(l.received_qty * l.unit_cost), 0), 2)::text FROM purchase_order_lines l "
    "JOIN purchase_orders po ON po.id = l.purchase_order_id WHERE po.status IN ('RECEIVED', 'PARTIAL_RECEIVED') "
    "AND " DAY_OF("po.received_at") " AND NOT EXISTS (SELECT 1 FROM supplier_bills sb WHERE "
    "sb.purchase_order_id = po.id)";

}  // namespace

const std::array<Posting, 6>& postings() {
  static const std::array<Posting, 6> list = {{
      {"SYS-INC-ROOM", "INCOME", "CASH", "Room income (cash) – ", ROOM_PAYMENTS("NOT IN")},
      {"SYS-INC-ROOM-BANK", "INCOME", "BANK", "Room income (bank/card) – ", ROOM_PAYMENTS("IN")},
      {"SYS-INC-POS", "INCOME", "CASH", "POS / F&B income (cash) – ", POS_SALES("NOT IN")},
      {"SYS-INC-POS-BANK", "INCOME", "BANK", "POS / F&B income (bank/card) – ", POS_SALES("IN")},
      {"SYS-EXP-COGS", "EXPENSE", "CASH", "COGS / recipe expense – ", kCogs},
      {"SYS-EXP-PO", "EXPENSE", "CASH", "Purchase expense – ", kPurchases},
  }};
  return list;
}

const std::string& allAmountsSql() {
  static const std::string sql = [] {
    std::string s = "SELECT ";
    for (size_t i = 0; i < postings().size(); ++i) s += std::string(i ? ", " : "") + "(" + postings()[i].amountSql + ")";
    return s;
  }();
  return sql;
}

std::string schedulerRef(const std::string& day, const std::string& code) { return "AUTO-" + day + "-" + code; }

}  // namespace tovrel::scheduler
