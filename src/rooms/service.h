// The rules of room types, rates and rooms: normalisation (trimmed, upper-cased
// codes, numbers and statuses), validation, the in-use check when deleting a type,
// pagination, and the mapping of database failures to "resource conflict" and
// "invalid input". Shared by all requests; holds no request state.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "db/db.h"
#include "db/hotel_zone.h"
#include "rooms/repository.h"
#include "rooms/types.h"

namespace tovrel::rooms {

class Service {
 public:
  // zone: the hotel's time zone, whose days the board and calendar count in
  // (null: UTC).
  explicit Service(std::shared_ptr<db::Pool> pool, std::shared_ptr<const db::HotelZone> zone = nullptr)
      : pool_(std::move(pool)), zone_(std::move(zone)) {}

  std::vector<RoomType> ListRoomTypes(bool includeInactive);
  RoomType GetRoomType(const std::string& id);  // also when inactive
  RoomType CreateRoomType(const CreateRoomTypeInput& in);
  RoomType UpdateRoomType(const std::string& id, const UpdateRoomTypeInput& in);
  void DeleteRoomType(const std::string& id);

  std::vector<Room> ListRooms(const ListRoomsQuery& q);
  Room GetRoom(const std::string& id);  // also when inactive
  Room CreateRoom(const CreateRoomInput& in);
  Room UpdateRoom(const std::string& id, const UpdateRoomInput& in);
  Room UpdateRoomStatus(const std::string& id, const UpdateRoomStatusInput& in);
  void DeleteRoom(const std::string& id);

  // The status board on a day (YYYY-MM-DD; "" for any day) and the calendar of
  // the days first..last. withPhotoKeys: whether the guests' identity-card
  // photo keys are shown ("" otherwise).
  std::vector<BoardRoom> StatusBoard(const std::string& date, bool withPhotoKeys);
  std::vector<BoardRoom> Calendar(const std::string& startDate, const std::string& endDate, bool withPhotoKeys);

  HousekeepingTask CreateTask(const CreateTaskInput& in);
  std::vector<HousekeepingTask> ListTasks(const ListTasksQuery& q);
  HousekeepingTask UpdateTaskStatus(const std::string& id, const std::string& status,
                                    const std::optional<std::string>& notes);

 private:
  std::string zoneName() const;

  std::shared_ptr<db::Pool> pool_;
  std::shared_ptr<const db::HotelZone> zone_;
  Repository repo_;
};

// Trimmed and upper-cased: how codes, room numbers, statuses and board bases are kept.
std::string normalizeCode(std::string_view s);
// The rate rows of a request, checked: known board basis, each once, no negative price.
std::vector<RateInput> buildRates(const std::vector<RateInput>& in);
// An RFC 3339 date-time ("2024-03-10T14:00:00Z", "2024-03-10T14:00:00.5+05:30").
bool isRfc3339(std::string_view s);

}  // namespace tovrel::rooms
