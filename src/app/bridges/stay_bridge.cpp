/*
 * Builds a guest bill request from a reservation and installs the callbacks that open or void that
 * bill. createBill and openBillWithPayment both start from guestBill, which takes its lines from
 * roomLines, and open the bill on the caller's connection. voidBill is given no connection and
 * finds the bill by reservation id.
 */
#include "app/bridges/stay_bridge.h"

#include <fmt/format.h>

#include "base/error.h"

namespace tovrel::app {

using reservations::parseStayTime;
using reservations::Reservation;
using reservations::stayNights;

std::vector<billing::BillItem> roomLines(const Reservation& r) {
  // Both times must parse, as the results are dereferenced directly. A stay of 0 nights is billed
  // as 1, so a room at 15000.00 still costs 15000.00.
  const int64_t nights = std::max<int64_t>(stayNights(*parseStayTime(r.check_in), *parseStayTime(r.check_out)), 1);
  std::vector<billing::BillItem> lines;
  for (const auto& room : r.rooms) {
    billing::BillItem line;
    line.item_type = "ROOM";
    line.description = fmt::format("Room {} — {} night(s) @ LKR {:.2f}", room.room_number, nights, room.room_rate);
    line.quantity = static_cast<double>(nights);
    line.unit_price = room.room_rate;
    line.reference_id = room.room_id;
    lines.push_back(std::move(line));
  }
  return lines;
}

namespace {

billing::GuestBillRequest guestBill(const Reservation& r) {
  billing::GuestBillRequest req;
  req.reservation_id = r.id;
  req.guest_id = r.guest_id;
  if (r.guest) {
    req.guest_name = r.guest->name;
    req.guest_mobile = r.guest->phone;
  }
  req.created_by = r.created_by;
  req.lines = roomLines(r);
  return req;
}

}  // namespace

void wireBillingBridges(reservations::Service& svc, std::shared_ptr<billing::Service> billing) {
  svc.createBill = [billing](db::Conn& c, const Reservation& r) {
    withContext("create bill", [&] { billing->OpenGuestBill(c, guestBill(r)); });
  };
  svc.openBillWithPayment = [billing](db::Conn& c, const Reservation& r, const reservations::StayPayment& p) {
    billing::GuestBillRequest req = guestBill(r);
    // The advance has to hold a Payment before its fields can be set through it.
    req.advance = billing::Payment{};
    req.advance->amount = p.amount;
    req.advance->payment_method = p.method;
    req.advance->received_by = p.received_by;
    billing->OpenGuestBill(c, req);
  };
  svc.voidBill = [billing](const std::string& reservationId) {
    std::string billId;
    // Just the look-up sits inside the try, so an error from VoidBill itself still reaches the
    // caller.
    try {
      billId = billing->GetBillByReservationID(reservationId).id;
    } catch (const std::exception&) {
      return;  // no open bill: nothing to void
    }
    billing->VoidBill(billId);
  };
}

}  // namespace tovrel::app
