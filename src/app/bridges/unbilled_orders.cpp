/*
 * Reads restaurant orders that have no bill yet as rows for billing's unified list.
 * unbilledPosOrders runs two statements over one shared FROM and WHERE text, first a count and
 * then the rows, so both apply the same filter. Parameters $1 to $4 must keep their meaning and
 * order in both; $5, the row limit, belongs to the list alone.
 */
#include "app/bridges/unbilled_orders.h"

#include "base/error.h"

namespace tovrel::app {

namespace {

// $1 order type ('' for any), $2 and $3 inclusive creation bounds (NULL for none),
// $4 payment state ('', 'open' or 'paid').
constexpr const char* kUnbilledFrom =
    " FROM pos_orders o WHERE o.bill_id IS NULL AND ($1::text = '' OR o.order_type = $1::text) "
    "AND ($2::timestamptz IS NULL OR o.created_at >= $2::timestamptz) "
    "AND ($3::timestamptz IS NULL OR o.created_at <= $3::timestamptz) "
    "AND ($4::text = '' OR ($4::text = 'open' AND o.status = 'OPEN') "
    "OR ($4::text = 'paid' AND o.status = 'COMPLETED'))";

// A completed order is paid at the till unless it was put on the guest's account.
constexpr const char* kUnbilledColumns =
    "SELECT o.id::text AS id, o.order_number, COALESCE(o.guest_name, '') AS guest_name, o.order_type, o.status, "
    "o.grand_total, CASE WHEN o.status = 'COMPLETED' AND NOT o.pay_later THEN o.grand_total ELSE 0 END AS paid, "
    "CASE WHEN o.status = 'COMPLETED' AND NOT o.pay_later THEN 0 ELSE o.grand_total END AS balance, "
    "COALESCE(o.payment_method, '') AS payment_method, COALESCE(o.comp_reason, '') AS comp_reason, "
    "COALESCE(o.notes, '') AS notes, o.created_at, "
    "(extract(epoch FROM o.created_at) * 1000000)::bigint AS created_us, o.pay_later";

// The returned words must match the literals compared with $4 in the filter. Any falls out of the
// switch to the empty string, which turns the payment test off, so orders in states other than
// OPEN and COMPLETED appear just then.
const char* paymentState(billing::UnifiedQuery::Payment p) {
  switch (p) {
    case billing::UnifiedQuery::Payment::Open:
      return "open";
    case billing::UnifiedQuery::Payment::Paid:
      return "paid";
    case billing::UnifiedQuery::Payment::Any:
      break;
  }
  return "";
}

}  // namespace

billing::UnifiedRows unbilledPosOrders(db::Conn& c, const billing::UnifiedQuery& q) {
  const std::string from(kUnbilledFrom);
  const char* payment = paymentState(q.payment);
  billing::UnifiedRows out;
  // Counted without the limit, so total can exceed the number of rows returned: 120 matches with
  // q.first = 50 give total 120 and 50 rows.
  out.total = withContext("count unbilled orders", [&] {
    return c.exec("SELECT COUNT(*)" + from, q.customer_type, q.created_from, q.created_to, payment)
        .front()
        .get<int64_t>(0);
  });
  withContext("list unbilled orders", [&] {
    // order_number breaks ties between orders created at the same instant, which keeps the cut
    // made by LIMIT steady.
    for (auto row : c.exec(kUnbilledColumns + from + " ORDER BY o.created_at DESC, o.order_number DESC LIMIT $5",
                           q.customer_type, q.created_from, q.created_to, payment, q.first)) {
      billing::UnifiedRow u;
      u.id = row.get<std::string>("id");
      u.number = row.get<std::string>("order_number");
      u.source = "POS_ORDER";
      u.customer_name = row.get<std::string>("guest_name");
      u.customer_type = row.get<std::string>("order_type");
      u.raw_status = row.get<std::string>("status");
      u.grand_total = row.get<double>("grand_total");
      // A completed order of 2500.00 gives paid 2500.00 and balance 0; if it is still open or
      // marked pay_later, paid is 0 and balance 2500.00.
      u.paid_amount = row.get<double>("paid");
      u.balance = row.get<double>("balance");
      u.payment_method = row.get<std::string>("payment_method");
      u.comp_reason = row.get<std::string>("comp_reason");
      u.notes = row.get<std::string>("notes");
      u.created_at = row.time("created_at");
      // The same instant as created_at, in whole microseconds since the Unix epoch.
      u.created_us = row.get<int64_t>("created_us");
      u.payment_status = billing::orderPaymentStatus(u.raw_status, row.get<bool>("pay_later"));
      out.rows.push_back(std::move(u));
    }
  });
  return out;
}

}  // namespace tovrel::app
