#include "rooms/types.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace tovrel::rooms {

using nlohmann::json;

bool isBookingType(std::string_view s) {
  return std::find(kBookingTypes.begin(), kBookingTypes.end(), s) != kBookingTypes.end();
}
bool isRoomStatus(std::string_view s) {
  return std::find(kRoomStatuses.begin(), kRoomStatuses.end(), s) != kRoomStatuses.end();
}

void to_json(json& j, const RoomTypeRate& r) {
  j = json{{"id", r.id},           {"room_type_id", r.room_type_id}, {"booking_type", r.booking_type},
           {"enabled", r.enabled}, {"price_1", r.price_1},           {"price_2", r.price_2},
           {"price_3", r.price_3}, {"price_4_plus", r.price_4_plus}, {"created_at", r.created_at},
           {"updated_at", r.updated_at}};
}

void to_json(json& j, const RoomType& t) {
  j = json{{"id", t.id},
           {"name", t.name},
           {"code", t.code},
           {"description", t.description},
           {"base_rate", t.base_rate},
           {"advanced_rates_enabled", t.advanced_rates_enabled},
           {"is_active", t.is_active},
           {"created_at", t.created_at},
           {"updated_at", t.updated_at},
           {"rates", t.rates}};
}

void to_json(json& j, const Room& r) {
  j = json{{"id", r.id},
           {"room_number", r.room_number},
           {"room_type_id", r.room_type_id},
           {"floor", r.floor},
           {"status", r.status},
           {"notes", r.notes},
           {"last_cleaned_at", r.last_cleaned_at ? json(*r.last_cleaned_at) : json(nullptr)},
           {"is_active", r.is_active},
           {"created_at", r.created_at},
           {"updated_at", r.updated_at}};
}

}  // namespace tovrel::rooms
