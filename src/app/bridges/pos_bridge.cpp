/*
 * Turns a restaurant order into lines on a guest's bill and answers look-ups of a reservation's
 * booking type and status. wirePosBridges installs both as callbacks on the orders service;
 * addToBill builds its lines with posBillLines and posts them on the connection the caller passes
 * in. Tax travels beside the lines in the posting, not as a line of its own.
 */
#include "app/bridges/pos_bridge.h"

#include <cmath>

#include "base/error.h"

namespace tovrel::app {

namespace {

// Amounts read back from numeric(12,2) columns, as whole cents: exact.
int64_t posCents(double amount) { return std::llround(amount * 100); }

billing::BillItem posBillLine(const std::string& type, std::string description, const std::string& orderId,
                              double quantity, double unitPrice) {
  billing::BillItem line;
  line.item_type = type;
  line.description = std::move(description);
  line.reference_id = orderId;
  line.quantity = quantity;
  line.unit_price = unitPrice;
  return line;
}

}  // namespace

std::vector<billing::BillItem> posBillLines(const pos::GuestBillCharge& o) {
  std::vector<billing::BillItem> lines;
  for (const auto& l : o.lines)
    lines.push_back(posBillLine("POS", l.name, o.order_id, l.quantity, l.is_package ? 0 : l.unit_price));
  int64_t chargedDiscount = 0;
  for (const auto& ch : o.applied_charges) {
    const bool discount = ch.charge_type == "DISCOUNT";
    if (discount) chargedDiscount += posCents(ch.amount);
    lines.push_back(posBillLine(discount ? "DISCOUNT" : "SERVICE", ch.name + " (" + o.order_number + ")", o.order_id,
                                1, ch.amount));
  }
  // With a discount total of 500.00 and DISCOUNT charges of 300.00, rest is 20000 cents and one
  // more line of 200.00 follows. A remainder of zero or less adds nothing.
  if (int64_t rest = posCents(o.discount_total) - chargedDiscount; rest > 0)
    lines.push_back(posBillLine("DISCOUNT", "POS Discount (" + o.order_number + ")", o.order_id, 1,
                                static_cast<double>(rest) / 100));
  return lines;
}

void wirePosBridges(pos::OrderService& svc, std::shared_ptr<billing::Service> billing,
                    std::shared_ptr<reservations::Service> stays) {
  svc.addToBill = [billing](db::Conn& c, const pos::GuestBillCharge& o) {
    billing::GuestBillPosting p;
    p.reservation_id = o.reservation_id;
    p.guest_name = o.guest_name;
    p.created_by = o.user_id;
    p.lines = posBillLines(o);
    p.tax_amount = o.tax_amount;
    return withContext("post order to guest bill", [&] { return billing->PostToGuestBill(c, p); });
  };
  svc.getBookingType = [stays](const std::string& id) -> std::optional<pos::ReservationFacts> {
    auto r = stays->ReservationRow(id);
    if (!r) return std::nullopt;
    return pos::ReservationFacts{r->booking_type, r->status};
  };
}

}  // namespace tovrel::app
