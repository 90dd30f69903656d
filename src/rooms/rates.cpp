/*
 * Takes the first enabled rate whose board basis matches, ignoring case and outer spaces of the
 * request, and picks its price by guest count.
 */
#include "rooms/rates.h"

#include "base/strings.h"

namespace tovrel::rooms {

double proposeNightlyRate(const RoomType& type, std::string_view bookingType, int occupancy) {
  if (!type.advanced_rates_enabled) return type.base_rate;
  const std::string board = toUpper(trim(bookingType));
  for (const auto& r : type.rates) {
    if (r.booking_type != board || !r.enabled) continue;
    double price = occupancy <= 1 ? r.price_1 : occupancy == 2 ? r.price_2 : occupancy == 3 ? r.price_3 : r.price_4_plus;
    // Zero means no price: base_rate applies.
    return price > 0 ? price : type.base_rate;
  }
  return type.base_rate;
}

}  // namespace tovrel::rooms
