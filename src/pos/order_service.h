// The rules of restaurant orders: checking and pricing a new order, numbering
// it, consuming its dishes' recipes, charging it to a staying guest's bill, and
// completing or cancelling it later. Reaches other subsystems only through the
// hooks the assembly sets. Shared by all requests; holds no request state, so
// it is safe for concurrent use once the hooks are set.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"
#include "inventory/types.h"
#include "pos/menu_service.h"
#include "pos/order_repository.h"
#include "pos/order_types.h"

namespace tovrel::pos {

// Takes the servings of a recipe out of stock on the caller's connection,
// inside the caller's transaction; a failure undoes only its own changes.
using ConsumeRecipeFn = std::function<void(db::Conn&, const inventory::ConsumeRecipeRequest&)>;

// A restaurant order as it is charged to a reservation's guest bill.
struct GuestBillCharge {
  std::string reservation_id;
  std::string order_id;
  std::string order_number;
  std::vector<POSOrderItem> lines;
  double discount_total = 0;
  std::vector<POSAppliedCharge> applied_charges;
  double tax_amount = 0;
  std::string guest_name;
  uint64_t user_id = 0;
};
// Posts the whole order to the reservation's open bill (opening one when there
// is none) on the caller's connection, inside the caller's transaction, and
// returns the bill's id.
using AddToBillFn = std::function<std::string(db::Conn&, const GuestBillCharge&)>;

// Tells the cashbook that today's takings or costs changed; returns at once.
using CashbookRefreshFn = std::function<void()>;

// What an order needs to know of a reservation.
struct ReservationFacts {
  std::string booking_type;
  std::string status;
};
// The reservation's facts; nullopt when there is no such reservation.
using BookingTypeFn = std::function<std::optional<ReservationFacts>(const std::string& reservationId)>;

class OrderService {
 public:
  OrderService(std::shared_ptr<db::Pool> pool, std::shared_ptr<MenuService> menu)
      : pool_(std::move(pool)), menu_(std::move(menu)) {}

  // Hooks set by the assembly; an empty one skips its step.
  ConsumeRecipeFn consumeRecipe;
  AddToBillFn addToBill;
  CashbookRefreshFn refreshCashbook;
  BookingTypeFn getBookingType;

  // Stores the order, consumes its recipes line by line, then (charged to a
  // room) posts it to the guest's bill with its bill_id in one transaction, and
  // completes it unless a walk-in is left to pay later. A failure after the
  // order is stored cancels it.
  POSOrder CreateOrder(CreatePOSOrderRequest in);
  std::vector<POSOrder> ListOrders(OrderFilter f);
  // With lines and applied charges; invalid input for an id that is not a UUID.
  POSOrder GetOrder(const std::string& id);
  // Only an OPEN order moves; "not found" otherwise.
  POSOrder CompleteOrder(const std::string& id);
  POSOrder CancelOrder(const std::string& id);

 private:
  POSOrder load(db::Conn& c, const std::string& id);
  POSOrder close(const std::string& id, const std::string& status, const char* context);
  // Sets an order that could not be finished to CANCELLED; a failure is logged.
  void cancelAfterFailure(const std::string& id);
  void refresh();

  std::shared_ptr<db::Pool> pool_;
  std::shared_ptr<MenuService> menu_;
  OrderRepository repo_;
};

}  // namespace tovrel::pos
