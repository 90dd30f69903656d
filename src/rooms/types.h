// Records of the rooms subsystem (room types with their rate rows, rooms), their
// JSON form, the inputs of the service, and the status and board-basis
// vocabularies. Plain values.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrel::rooms {

inline constexpr std::array<std::string_view, 4> kBookingTypes = {"RO", "BB", "HB", "FB"};
inline constexpr std::array<std::string_view, 5> kRoomStatuses = {"AVAILABLE", "OCCUPIED", "DIRTY", "CLEANING",
                                                                  "OUT_OF_SERVICE"};
inline constexpr std::array<std::string_view, 4> kTaskStatuses = {"OPEN", "IN_PROGRESS", "COMPLETED", "CANCELLED"};
inline constexpr std::array<std::string_view, 4> kTaskPriorities = {"LOW", "MEDIUM", "HIGH", "URGENT"};
bool isBookingType(std::string_view s);
bool isRoomStatus(std::string_view s);
bool isTaskStatus(std::string_view s);
bool isTaskPriority(std::string_view s);

struct RoomTypeRate {
  std::string id{};
  std::string room_type_id{};
  std::string booking_type{};
  bool enabled = false;
  double price_1 = 0, price_2 = 0, price_3 = 0, price_4_plus = 0;
  std::string created_at{}, updated_at{};
};

struct RoomType {
  std::string id;
  std::string name;
  std::string code;
  std::string description;
  double base_rate = 0;
  bool advanced_rates_enabled = false;
  bool is_active = true;
  std::string created_at, updated_at;
  std::vector<RoomTypeRate> rates;
};

struct Room {
  std::string id;
  std::string room_number;
  std::string room_type_id;
  int64_t floor = 0;
  std::string status;
  std::string notes;
  std::optional<std::string> last_cleaned_at;
  bool is_active = true;
  std::string created_at, updated_at;
};

// ---- status board and calendar ----

struct StayGuest {
  std::string id, name, nic, phone;
  std::string nic_photo_url;  // the stored photo key, "" for callers who may not see it
};

// A stay holding a room, with the adults and children of that room.
struct RoomStay {
  std::string id, booking_type, status, check_in, check_out;
  int64_t adults = 0, children = 0;
  bool is_approved = false;  // calendar only
  StayGuest guest;
};

struct BoardRoom {
  std::string id, room_number;
  int64_t floor = 0;
  std::string status, room_type_id, room_type_name, room_type_code;
  double base_rate = 0;
  std::optional<RoomStay> current_reservation;  // status board
  std::vector<RoomStay> reservations;           // calendar
};

// The two views of the same rooms: the board shows one stay or null, the
// calendar every stay of the range.
nlohmann::json boardJson(const BoardRoom& r);
nlohmann::json calendarJson(const BoardRoom& r);

// ---- housekeeping ----

struct HousekeepingTask {
  std::string id, room_id, title, notes, status, priority;
  int64_t requested_by = 0;
  std::optional<int64_t> assigned_to;
  std::optional<std::string> due_at, completed_at;
  std::string created_at, updated_at;
};

struct CreateTaskInput {
  std::string room_id{}, title{}, notes{}, priority{};
  int64_t requested_by = 0;
  std::optional<int64_t> assigned_to{};
  std::optional<std::string> due_at{};  // RFC 3339
};

// The query of GET /housekeeping/tasks as sent.
struct ListTasksQuery {
  std::string room_id{}, status{}, limit{}, offset{};
};

struct TaskFilter {
  std::optional<std::string> room_id{}, status{};
  int64_t limit = 100, offset = 0;
};

void to_json(nlohmann::json& j, const HousekeepingTask& t);
void to_json(nlohmann::json& j, const RoomTypeRate& r);
void to_json(nlohmann::json& j, const RoomType& t);
void to_json(nlohmann::json& j, const Room& r);

// ---- inputs ----

struct RateInput {
  std::string booking_type;
  bool enabled = false;
  double price_1 = 0, price_2 = 0, price_3 = 0, price_4_plus = 0;
};

struct CreateRoomTypeInput {
  std::string name{}, code{}, description{};
  double base_rate = 0;
  bool advanced_rates_enabled = false;
  std::vector<RateInput> rates{};
};

struct UpdateRoomTypeInput {
  std::optional<std::string> name{}, code{}, description{};
  std::optional<double> base_rate{};
  std::optional<bool> is_active{}, advanced_rates_enabled{};
  std::optional<std::vector<RateInput>> rates{};
};

struct CreateRoomInput {
  std::string room_number{}, room_type_id{};
  int64_t floor = 0;
  std::string status{}, notes{};
};

struct UpdateRoomInput {
  std::optional<std::string> room_number{}, room_type_id{}, notes{};
};

struct UpdateRoomStatusInput {
  std::string status{};
  std::optional<std::string> notes{};
  std::optional<std::string> cleaned_at{};  // RFC 3339
};

// The query of GET /rooms as sent; the service reads and checks it.
struct ListRoomsQuery {
  bool include_inactive = false;
  std::string limit{}, offset{}, room_type_id{}, floor{}, status{};
};

// The checked filter the repository runs.
struct RoomFilter {
  bool include_inactive = false;
  int64_t limit = 50, offset = 0;
  std::optional<std::string> room_type_id, status;
  std::optional<int64_t> floor;
};

}  // namespace tovrel::rooms
