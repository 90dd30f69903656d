/*
 * Checks words against the fixed vocabularies and turns the room records into JSON. nlohmann::json
 * finds the to_json overloads through the records' namespace, so a record or a vector of them
 * converts by plain assignment. Board and calendar use named functions instead, because one
 * BoardRoom has two shapes; both build their stays with stayJson.
 */
#include "rooms/types.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace tovrel::rooms {

using nlohmann::json;

// The match is exact, so "bb" and " BB" are refused; text must be normalised before it gets here.
bool isBookingType(std::string_view s) {
  return std::find(kBookingTypes.begin(), kBookingTypes.end(), s) != kBookingTypes.end();
}
bool isRoomStatus(std::string_view s) {
  return std::find(kRoomStatuses.begin(), kRoomStatuses.end(), s) != kRoomStatuses.end();
}

bool isTaskStatus(std::string_view s) {
  return std::find(kTaskStatuses.begin(), kTaskStatuses.end(), s) != kTaskStatuses.end();
}
bool isTaskPriority(std::string_view s) {
  return std::find(kTaskPriorities.begin(), kTaskPriorities.end(), s) != kTaskPriorities.end();
}

namespace {

json stayJson(const RoomStay& s, bool calendar) {
  json j{{"id", s.id},
         {"booking_type", s.booking_type},
         {"status", s.status},
         {"check_in", s.check_in},
         {"check_out", s.check_out},
         {"adults", s.adults},
         {"children", s.children},
         {"guest",
          {{"id", s.guest.id},
           {"name", s.guest.name},
           {"nic", s.guest.nic},
           {"phone", s.guest.phone},
           {"nic_photo_url", s.guest.nic_photo_url}}}};
  // On the board the key is left out altogether, not sent as false.
  if (calendar) j["is_approved"] = s.is_approved;
  return j;
}

// Both arms are built as json because the conditional operator needs a common type.
json orNull(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

}  // namespace

// A room without a current stay gets null. The type's id and the reservations list are not part of
// this view.
json boardJson(const BoardRoom& r) {
  return json{{"id", r.id},
              {"room_number", r.room_number},
              {"floor", r.floor},
              {"status", r.status},
              {"room_type_name", r.room_type_name},
              {"room_type_code", r.room_type_code},
              {"base_rate", r.base_rate},
              {"current_reservation", r.current_reservation ? stayJson(*r.current_reservation, false) : json(nullptr)}};
}

json calendarJson(const BoardRoom& r) {
  // Made an array explicitly, since a default json is null: a room without stays must give [].
  json stays = json::array();
  for (auto& s : r.reservations) stays.push_back(stayJson(s, true));
  return json{{"id", r.id},
              {"room_number", r.room_number},
              {"floor", r.floor},
              {"status", r.status},
              {"room_type_id", r.room_type_id},
              {"room_type_name", r.room_type_name},
              {"room_type_code", r.room_type_code},
              {"base_rate", r.base_rate},
              {"reservations", std::move(stays)}};
}

// assigned_to is a number, so it cannot go through orNull, which takes text.
void to_json(json& j, const HousekeepingTask& t) {
  j = json{{"id", t.id},
           {"room_id", t.room_id},
           {"title", t.title},
           {"notes", t.notes},
           {"status", t.status},
           {"priority", t.priority},
           {"requested_by", t.requested_by},
           {"assigned_to", t.assigned_to ? json(*t.assigned_to) : json(nullptr)},
           {"due_at", orNull(t.due_at)},
           {"completed_at", orNull(t.completed_at)},
           {"created_at", t.created_at},
           {"updated_at", t.updated_at}};
}

void to_json(json& j, const RoomTypeRate& r) {
  j = json{{"id", r.id},           {"room_type_id", r.room_type_id}, {"booking_type", r.booking_type},
           {"enabled", r.enabled}, {"price_1", r.price_1},           {"price_2", r.price_2},
           {"price_3", r.price_3}, {"price_4_plus", r.price_4_plus}, {"created_at", r.created_at},
           {"updated_at", r.updated_at}};
}

// The rates convert element by element through the RoomTypeRate overload above; a type without
// rates gives [].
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

// last_cleaned_at is null for a room with no recorded cleaning.
void to_json(json& j, const Room& r) {
  j = json{{"id", r.id},
           {"room_number", r.room_number},
           {"room_type_id", r.room_type_id},
           {"floor", r.floor},
           {"status", r.status},
           {"notes", r.notes},
           {"last_cleaned_at", orNull(r.last_cleaned_at)},
           {"is_active", r.is_active},
           {"created_at", r.created_at},
           {"updated_at", r.updated_at}};
}

}  // namespace tovrel::rooms
