// The point of sale's hooks into billing and reservations, built over their
// services and handed to the orders service by the server assembly: the posting
// of an order to a staying guest's bill, and the reservation look-up. Thread-safe.
#pragma once

#include <memory>

#include "billing/service.h"
#include "pos/order_service.h"
#include "reservations/service.h"

namespace tovrel::app {

// The bill lines of an order charged to a room, in posting order: each order
// line as "POS" (a package line at 0.00, since the package already pays for
// it), each applied charge as "DISCOUNT" or "SERVICE" named "Name (POS-00012)",
// then the discount the charges do not explain as "POS Discount (POS-00012)".
std::vector<billing::BillItem> posBillLines(const pos::GuestBillCharge& order);

// Sets addToBill and getBookingType on svc; they keep billing and reservations alive.
void wirePosBridges(pos::OrderService& svc, std::shared_ptr<billing::Service> billing,
                    std::shared_ptr<reservations::Service> stays);

}  // namespace tovrel::app
