#include "pos/order_service.h"

#include "base/log.h"
#include "base/strings.h"
#include "base/validate.h"

namespace tovrel::pos {

namespace {

// Lengths of the order's text columns.
constexpr size_t kGuestNameChars = 150;
constexpr size_t kPaymentMethodChars = 30;
constexpr size_t kCompReasonChars = 200;
constexpr size_t kChargeNameChars = 100;
constexpr size_t kChargeCodeChars = 20;

bool isMealPlan(const std::string& bookingType) {
  return bookingType == "BB" || bookingType == "HB" || bookingType == "FB";
}

// A money amount sent by the till: never negative, and it must fit its column.
double tillAmount(double v, const char* field) {
  if (v < 0) throw invalidInput(std::string(field) + " cannot be negative");
  checkMoney(v, field);
  return v;
}

// A failure after the order was stored answers as the order's own failure, whatever
// marker its cause carried; a database that cannot serve still answers as such.
[[noreturn]] void failOrder(const std::string& context, const std::exception& cause) {
  if (db::isUnavailable(cause)) throw wrap(context, cause);
  throw Error(context + ": " + cause.what());
}

struct RecipeLine {
  std::string recipe_id;
  std::string location_id;
  std::string name;
  double servings = 1;
};

}  // namespace

void OrderService::refresh() {
  if (refreshCashbook) refreshCashbook();
}

POSOrder OrderService::load(db::Conn& c, const std::string& id) {
  auto o = repo_.order(c, id);
  if (!o) throw marker(ErrorKind::NotFound);
  o->items = repo_.items(c, id);
  o->applied_charges = repo_.charges(c, id);
  return *o;
}

POSOrder OrderService::CreateOrder(CreatePOSOrderRequest in) {
  if (in.created_by == 0) throw invalidInput("created_by is required");
  in.order_type = toUpper(trim(in.order_type));
  if (in.order_type != "GUEST" && in.order_type != "WALK_IN")
    throw invalidInput("order_type must be GUEST or WALK_IN");
  const bool guest = in.order_type == "GUEST";
  if (in.reservation_id) in.reservation_id = toLower(trim(*in.reservation_id));
  if (in.reservation_id && !isUuid(*in.reservation_id)) throw invalidInput("reservation_id must be a uuid");
  if (guest && !in.reservation_id) throw invalidInput("reservation_id is required for guest orders");
  if (in.location_id) in.location_id = toLower(trim(*in.location_id));
  if (in.location_id && !isUuid(*in.location_id)) throw invalidInput("location_id must be a uuid");

  // The reservation's board and status. A failing look-up leaves both empty: a
  // complimentary order then needs comp_override, and a room charge is refused.
  ReservationFacts stay;
  if (guest && getBookingType) {
    try {
      if (auto facts = getBookingType(*in.reservation_id)) stay = *facts;
    } catch (const std::exception& e) {
      log::printf("[pos] reservation look-up for an order failed: {}", e.what());
    }
    stay.booking_type = toUpper(trim(stay.booking_type));
  }

  if (in.is_complimentary) {
    if (!(guest && isMealPlan(stay.booking_type)) && !in.comp_override)
      throw invalidInput(
          "complimentary orders are only allowed for guests on a meal plan (BB/HB/FB); set comp_override for "
          "house/owner meals");
    in.comp_reason = trim(in.comp_reason);
    if (in.comp_reason.empty()) throw invalidInput("comp_reason is required for complimentary orders");
    in.pay_later = false;
  } else {
    in.comp_reason = trim(in.comp_reason);
  }
  checkMaxChars(in.comp_reason, kCompReasonChars, "comp_reason");
  // A room charge goes only onto the bill of a stay that is in the house: a stay
  // that left would get an orphan bill, one not yet arrived a bill that makes its
  // check-in skip the room nights.
  if (guest && in.pay_later && stay.status != "CHECKED_IN") throw invalidInput("reservation is not checked in");

  in.discount_total = tillAmount(in.discount_total, "discount_total");
  in.charge_total = tillAmount(in.charge_total, "charge_total");
  in.tax_amount = tillAmount(in.tax_amount, "tax_amount");
  in.tender_amount = tillAmount(in.tender_amount, "tender_amount");
  in.change_amount = tillAmount(in.change_amount, "change_amount");

  for (size_t k = 0; k < in.applied_charges.size(); ++k) {
    auto& ch = in.applied_charges[k];
    const std::string at = "applied_charges[" + std::to_string(k) + "].";
    ch.charge_config_id = toLower(trim(ch.charge_config_id));
    if (!isUuid(ch.charge_config_id)) throw invalidInput(at + "charge_config_id must be a uuid");
    ch.name = trim(ch.name);
    checkMaxChars(ch.name, kChargeNameChars, at + "name");
    ch.charge_type = toUpper(trim(ch.charge_type));
    checkMaxChars(ch.charge_type, kChargeCodeChars, at + "charge_type");
    ch.amount_type = toUpper(trim(ch.amount_type));
    checkMaxChars(ch.amount_type, kChargeCodeChars, at + "amount_type");
    checkNumeric(ch.rate, 10, 2, at + "rate");
    ch.amount = tillAmount(ch.amount, (at + "amount").c_str());
  }

  in.guest_name = trim(in.guest_name);
  checkMaxChars(in.guest_name, kGuestNameChars, "guest_name");
  in.notes = trim(in.notes);
  if (in.is_complimentary) {
    in.payment_method = "COMPLIMENTARY";
    in.discount_total = in.charge_total = in.tax_amount = in.tender_amount = in.change_amount = 0;
    in.applied_charges.clear();
  } else {
    in.payment_method = toUpper(trim(in.payment_method));
    checkMaxChars(in.payment_method, kPaymentMethodChars, "payment_method");
  }

  if (in.items.empty()) throw invalidInput("items must hold at least one item");
  NewOrder order;
  std::vector<RecipeLine> recipes;
  {
    // Every line's item read in one round trip; the lines are then judged one
    // by one, in their order.
    std::vector<std::string> ids;
    for (auto& line : in.items) {
      line.menu_item_id = toLower(trim(line.menu_item_id));
      if (isUuid(line.menu_item_id)) ids.push_back(line.menu_item_id);
    }
    std::vector<std::optional<MenuItem>> found;
    {
      auto c = pool_->acquire();
      found = menu_->MenuItemsByID(*c, ids);
    }
    size_t next = 0;
    for (auto& line : in.items) {
      if (!isUuid(line.menu_item_id) || !found[next]) throw invalidInput("menu item not found: " + line.menu_item_id);
      const MenuItem& m = *found[next++];
      if (roundHalfAway(line.quantity, 3) <= 0) line.quantity = 1;
      checkQuantity(line.quantity, "quantity");
      line.notes = trim(line.notes);
      order.line_names.push_back(m.name);
      order.line_prices.push_back(m.price);
      if (m.recipe_id && m.inventory_location_id)
        recipes.push_back({*m.recipe_id, *m.inventory_location_id, m.name, line.quantity});
    }
  }
  order.booking_type = guest ? stay.booking_type : "";
  order.fields = std::move(in);
  const CreatePOSOrderRequest& f = order.fields;

  std::string id;
  try {
    id = pool_->transaction([&](db::Tx& tx) {
      std::string number = repo_.nextOrderNumber(tx.conn());
      auto stored = repo_.insert(tx.conn(), order, number);
      if (stored.discountExceedsTotal) throw invalidInput("discount_total exceeds the order total");
      return stored.id;
    });
  } catch (const std::exception& e) {
    if (db::isUniqueViolation(e)) throw wrap("create POS order", marker(ErrorKind::Conflict));
    if (db::isOutOfRange(e)) throw invalidInput("order total is out of range");
    throw;
  }

  // The dishes are made first, each line's consumption a transaction of its own:
  // a shortage cancels the order before anything reaches a bill. Stock drawn for
  // earlier lines stays drawn.
  if (consumeRecipe) {
    for (const auto& r : recipes) {
      try {
        pool_->transaction([&](db::Tx& tx) {
          consumeRecipe(tx.conn(), {.recipe_id = r.recipe_id,
                                    .location_id = r.location_id,
                                    .servings = r.servings,
                                    .reference_id = id,
                                    .remarks = "",
                                    .logged_by = f.created_by});
        });
      } catch (const std::exception& e) {
        cancelAfterFailure(id);
        refresh();
        failOrder("insufficient inventory stock for " + quote(r.name), e);
      }
    }
  }

  if (guest && f.pay_later && addToBill) {
    // The whole posting, the bill_id and the completion commit together, or
    // nothing reaches the bill and the order is cancelled.
    try {
      pool_->transaction([&](db::Tx& tx) {
        GuestBillCharge charge;
        charge.reservation_id = *f.reservation_id;
        charge.order_id = id;
        auto stored = repo_.order(tx.conn(), id);
        if (!stored) throw notFound("POS order not found");
        charge.order_number = stored->order_number;
        charge.lines = repo_.items(tx.conn(), id);
        charge.discount_total = stored->discount_total;
        charge.applied_charges = repo_.charges(tx.conn(), id);
        charge.tax_amount = stored->tax_amount;
        charge.guest_name = stored->guest_name;
        charge.user_id = f.created_by;
        std::string billId = addToBill(tx.conn(), charge);
        // Closed by another terminal meanwhile: nothing may be posted for it.
        if (!repo_.completeOnBill(tx.conn(), id, billId)) throw Error("POS order is no longer open");
      });
    } catch (const std::exception& e) {
      cancelAfterFailure(id);
      refresh();
      failOrder("failed to add items to guest bill", e);
    }
  } else if (!f.pay_later || guest) {
    try {
      auto c = pool_->acquire();
      repo_.closeOpen(*c, id, "COMPLETED");
    } catch (const std::exception& e) {
      // The order stands; it is answered as stored (OPEN) and can be completed later.
      log::printf("[pos] completing a new order failed: {}", e.what());
    }
  }

  refresh();
  auto c = pool_->acquire();
  return load(*c, id);
}

void OrderService::cancelAfterFailure(const std::string& id) {
  try {
    auto c = pool_->acquire();
    repo_.closeOpen(*c, id, "CANCELLED");
  } catch (const std::exception& e) {
    log::printf("[pos] cancelling an order that failed also failed: {}", e.what());
  }
}

std::vector<POSOrder> OrderService::ListOrders(OrderFilter f) {
  f.status = toUpper(trim(f.status));
  f.order_type = toUpper(trim(f.order_type));
  if (f.limit < 1) f.limit = 50;
  if (f.limit > 200) f.limit = 200;
  if (f.offset < 0) f.offset = 0;
  auto c = pool_->acquire();
  return repo_.list(*c, f);
}

POSOrder OrderService::GetOrder(const std::string& rawId) {
  const std::string id = toLower(trim(rawId));
  requireUuid(id);
  auto c = pool_->acquire();
  return withContext("get POS order", [&] { return load(*c, id); });
}

POSOrder OrderService::close(const std::string& rawId, const std::string& status, const char* context) {
  const std::string id = toLower(trim(rawId));
  // Not a client's mistake the route tells apart: answered as a failure.
  if (!isUuid(id)) throw Error(std::string(context) + ": invalid uuid");
  bool moved = withContext(context, [&] {
    auto c = pool_->acquire();
    return repo_.closeOpen(*c, id, status);
  });
  if (!moved) throw wrap(context, marker(ErrorKind::NotFound));
  refresh();
  auto c = pool_->acquire();
  return load(*c, id);
}

POSOrder OrderService::CompleteOrder(const std::string& id) { return close(id, "COMPLETED", "complete POS order"); }

POSOrder OrderService::CancelOrder(const std::string& id) { return close(id, "CANCELLED", "cancel POS order"); }

}  // namespace tovrel::pos
