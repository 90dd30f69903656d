// The rooms tables: room_types, room_type_rates and rooms. Every function runs on
// the connection it is given, so the service decides what shares a transaction.
// Failures are wrapped with the operation ("create room: ..."). Stateless.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db/db.h"
#include "rooms/types.h"

namespace tovrel::rooms {

class Repository {
 public:
  // Room types, each with its rates.
  std::vector<RoomType> listTypes(db::Conn& c, bool includeInactive);
  std::optional<RoomType> typeById(db::Conn& c, const std::string& id);
  std::string insertType(db::Conn& c, const CreateRoomTypeInput& in);
  // Changes the members that are set; false when no row has that ID.
  bool updateType(db::Conn& c, const std::string& id, const UpdateRoomTypeInput& in);
  void deactivateType(db::Conn& c, const std::string& id);
  int64_t countActiveRooms(db::Conn& c, const std::string& typeId);
  void clearRates(db::Conn& c, const std::string& typeId);
  void insertRates(db::Conn& c, const std::string& typeId, const std::vector<RateInput>& rates);

  // Rooms.
  std::vector<Room> listRooms(db::Conn& c, const RoomFilter& f);
  std::optional<Room> roomById(db::Conn& c, const std::string& id);
  std::string insertRoom(db::Conn& c, const CreateRoomInput& in);
  bool updateRoom(db::Conn& c, const std::string& id, const UpdateRoomInput& in);
  // notes is always written (nullopt clears it). last_cleaned_at becomes cleanedAt
  // when given, else now when stampNow, else stays.
  bool updateRoomStatus(db::Conn& c, const std::string& id, const std::string& status,
                        const std::optional<std::string>& notes, const std::optional<std::string>& cleanedAt,
                        bool stampNow);
  bool softDeleteRoom(db::Conn& c, const std::string& id);

  // The status board and the calendar (board_repository.cpp). Days are the
  // hotel's: zone is a zone name PostgreSQL knows.
  // Active rooms by number, each with at most one stay: on `day` when given
  // (check-in day <= day < check-out day), else any live one; a checked-in stay
  // before a confirmed one before the rest, then the earliest.
  std::vector<BoardRoom> statusBoard(db::Conn& c, const std::optional<std::string>& day, const std::string& zone);
  // Active rooms by number with every stay that is not cancelled and overlaps
  // the days first..last (from first's midnight to the midnight after last).
  std::vector<BoardRoom> calendar(db::Conn& c, const std::string& first, const std::string& last,
                                  const std::string& zone);

  // Housekeeping tasks.
  std::string insertTask(db::Conn& c, const CreateTaskInput& in);
  std::optional<HousekeepingTask> taskById(db::Conn& c, const std::string& id);
  std::vector<HousekeepingTask> listTasks(db::Conn& c, const TaskFilter& f);
  // notes is always written (nullopt clears it); completed_at is stamped the
  // first time the task is completed and kept after. False when no such task.
  bool updateTaskStatus(db::Conn& c, const std::string& id, const std::string& status,
                        const std::optional<std::string>& notes);

 private:
  void loadRates(db::Conn& c, std::vector<RoomType>& types);
};

}  // namespace tovrel::rooms
