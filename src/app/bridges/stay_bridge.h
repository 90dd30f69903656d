// The three billing bridges of the stay, built over the billing service and handed
// to the reservations service by the server assembly: open the guest bill with its
// room lines, void the open bill, record a payment on it. Thread-safe.
#pragma once

#include "billing/service.h"
#include "reservations/service.h"

namespace tovrel::app {

// The room lines of a reservation's guest bill: one "ROOM" line per room,
// quantity = nights (at least 1), "Room 101 — 2 night(s) @ LKR 15000.00".
std::vector<billing::BillItem> roomLines(const reservations::Reservation& r);

// Sets createBill, voidBill and addPayment on svc; they keep billing alive.
void wireBillingBridges(reservations::Service& svc, std::shared_ptr<billing::Service> billing);

}  // namespace tovrel::app
