/*
 * Reads active rooms with their stays for two views and stores housekeeping tasks. The status
 * board and the calendar share the room and stay columns and the two row mappers; each query then
 * adds its own check-in and check-out columns, because one view gives instants and the other local
 * wall times. Task reads share one column list and one mapper in the same way. Every statement
 * runs on the connection passed in, so the caller decides which transaction it belongs to.
 */
#include "base/error.h"
#include "rooms/repository.h"

namespace tovrel::rooms {

namespace {

// The room with its type; the stay and its guest follow with the s_ and g_
// columns of kStayColumns.
constexpr const char* kRoomView =
    "SELECT r.id, r.room_number, r.floor, r.status, r.room_type_id, t.name AS room_type_name, "
    "t.code AS room_type_code, t.base_rate, ";

// Needs a query that names the stay s and the guest g. Guest texts are coalesced because the left
// join may find no guest, while s_id stays NULL so that a room without a stay can be told apart.
// The list ends without a comma; callers add ", s.check_in ..." themselves.
constexpr const char* kStayColumns =
    "s.id AS s_id, s.booking_type AS s_booking_type, s.status AS s_status, s.adults AS s_adults, "
    "s.children AS s_children, s.is_approved AS s_is_approved, g.id AS g_id, COALESCE(g.name, '') AS g_name, "
    "COALESCE(g.nic, '') AS g_nic, COALESCE(g.phone, '') AS g_phone, "
    "COALESCE(g.nic_photo_url, '') AS g_photo ";

// Fills only the room's own part, the same on each row of a room; the stay or stays are added by
// the caller.
BoardRoom boardRoomFrom(const db::Row& r) {
  BoardRoom x;
  x.id = r.get<std::string>("id");
  x.room_number = r.get<std::string>("room_number");
  x.floor = r.get<int64_t>("floor");
  x.status = r.get<std::string>("status");
  x.room_type_id = r.get<std::string>("room_type_id");
  x.room_type_name = r.get<std::string>("room_type_name");
  x.room_type_code = r.get<std::string>("room_type_code");
  x.base_rate = r.get<double>("base_rate");
  return x;
}

// The stay of a row (check_in and check_out are read by the caller: the two
// views write them differently).
RoomStay stayFrom(const db::Row& r) {
  RoomStay s;
  // Valid only when s_id is not NULL: the s_ columns are read as plain values, and a room without
  // a stay has NULL in them.
  s.id = r.get<std::string>("s_id");
  s.booking_type = r.get<std::string>("s_booking_type");
  s.status = r.get<std::string>("s_status");
  s.adults = r.get<int64_t>("s_adults");
  s.children = r.get<int64_t>("s_children");
  s.is_approved = r.get<bool>("s_is_approved");
  // The one guest column that is not coalesced, so it has to be tested before it is read.
  if (!r.isNull("g_id")) s.guest.id = r.get<std::string>("g_id");
  s.guest.name = r.get<std::string>("g_name");
  s.guest.nic = r.get<std::string>("g_nic");
  s.guest.phone = r.get<std::string>("g_phone");
  s.guest.nic_photo_url = r.get<std::string>("g_photo");
  return s;
}

constexpr const char* kTaskColumns =
    "SELECT id, room_id, title, COALESCE(notes, '') AS notes, status, priority, requested_by, assigned_to, due_at, "
    "completed_at, created_at, updated_at FROM housekeeping_tasks ";

HousekeepingTask taskFrom(const db::Row& r) {
  HousekeepingTask t;
  t.id = r.get<std::string>("id");
  t.room_id = r.get<std::string>("room_id");
  t.title = r.get<std::string>("title");
  t.notes = r.get<std::string>("notes");
  t.status = r.get<std::string>("status");
  t.priority = r.get<std::string>("priority");
  t.requested_by = r.get<int64_t>("requested_by");
  t.assigned_to = r.opt<int64_t>("assigned_to");
  // An unset time stays an empty optional; r.time is called only on a value that is there.
  if (!r.isNull("due_at")) t.due_at = r.time("due_at");
  if (!r.isNull("completed_at")) t.completed_at = r.time("completed_at");
  t.created_at = r.time("created_at");
  t.updated_at = r.time("updated_at");
  return t;
}

}  // namespace

// Without a day the room's best open stay is picked whatever its dates; with one, only a stay that
// covers the night of that day in the given zone. Checked in ranks before confirmed and confirmed
// before pending, then the earlier check-in wins, then the id. The check-out day is excluded: a
// stay from 5 to 7 March matches the 5th and the 6th.
std::vector<BoardRoom> Repository::statusBoard(db::Conn& c, const std::optional<std::string>& day,
                                               const std::string& zone) {
  return withContext("get rooms for status board", [&] {
    // The lateral pick yields one row at most per room by construction, so a
    // room never shows twice, whatever commits while the board is read.
    auto rows = c.exec(
        std::string(kRoomView) + kStayColumns +
            ", s.check_in AS s_check_in, s.check_out AS s_check_out "
            "FROM rooms r JOIN room_types t ON t.id = r.room_type_id "
            "LEFT JOIN LATERAL ("
            "  SELECT res.id, res.booking_type, res.status, res.check_in, res.check_out, res.guest_id, "
            "         res.is_approved, rr.adults, rr.children "
            "  FROM reservation_rooms rr JOIN reservations res ON res.id = rr.reservation_id "
            "  WHERE rr.room_id = r.id AND res.status IN ('CHECKED_IN', 'CONFIRMED', 'PENDING') "
            "    AND ($1::date IS NULL OR ((res.check_in AT TIME ZONE $2)::date <= $1::date "
            "                              AND (res.check_out AT TIME ZONE $2)::date > $1::date)) "
            "  ORDER BY CASE res.status WHEN 'CHECKED_IN' THEN 0 WHEN 'CONFIRMED' THEN 1 ELSE 2 END, "
            "           res.check_in, res.id "
            "  LIMIT 1) s ON TRUE "
            "LEFT JOIN guests g ON g.id = s.guest_id "
            "WHERE r.is_active = TRUE ORDER BY r.room_number, r.id",
        day, zone);
    std::vector<BoardRoom> out;
    for (auto row : rows) {
      BoardRoom room = boardRoomFrom(row);
      // The left join keeps a free room as a row with NULL stay columns; it goes out with no
      // current_reservation.
      if (!row.isNull("s_id")) {
        RoomStay s = stayFrom(row);
        s.check_in = row.time("s_check_in");
        s.check_out = row.time("s_check_out");
        room.current_reservation = std::move(s);
      }
      out.push_back(std::move(room));
    }
    return out;
  });
}

// Both days are included: a stay belongs if it starts before the midnight after last and ends
// after the midnight that opens first. For 8 to 9 March the bounds are 8 March 00:00 and 10 March
// 00:00 in the zone, so a check-in on 10 March at 01:30 is outside. Unlike the board, this view
// keeps checked-out stays and returns all that overlap.
std::vector<BoardRoom> Repository::calendar(db::Conn& c, const std::string& first, const std::string& last,
                                            const std::string& zone) {
  return withContext("get rooms for calendar", [&] {
    auto rows = c.exec(
        std::string(kRoomView) + kStayColumns +
            ", to_char(s.check_in AT TIME ZONE $3, 'YYYY-MM-DD\"T\"HH24:MI') AS s_check_in, "
            "to_char(s.check_out AT TIME ZONE $3, 'YYYY-MM-DD\"T\"HH24:MI') AS s_check_out "
            "FROM rooms r JOIN room_types t ON t.id = r.room_type_id "
            "LEFT JOIN ("
            "  SELECT rr.room_id, res.id, res.booking_type, res.status, res.check_in, res.check_out, "
            "         res.guest_id, res.is_approved, rr.adults, rr.children "
            "  FROM reservation_rooms rr JOIN reservations res ON res.id = rr.reservation_id "
            "  WHERE res.status IN ('CHECKED_IN', 'CONFIRMED', 'PENDING', 'CHECKED_OUT') "
            "    AND res.check_in < (($2::date + 1)::timestamp AT TIME ZONE $3) "
            "    AND res.check_out > ($1::date::timestamp AT TIME ZONE $3)) s ON s.room_id = r.id "
            "LEFT JOIN guests g ON g.id = s.guest_id "
            "WHERE r.is_active = TRUE ORDER BY r.room_number, r.id, s.check_in NULLS FIRST, s.id",
        first, last, zone);
    std::vector<BoardRoom> out;
    for (auto row : rows) {
      std::string id = row.get<std::string>("id");
      // Rows of one room must be adjacent for this grouping, which the ordering by room_number and
      // id ensures. Rows A, A, B give two rooms; sorted by check-in first, a room could appear
      // twice.
      if (out.empty() || out.back().id != id) out.push_back(boardRoomFrom(row));
      // The room is already in the list at this point, so one without stays is kept with no
      // reservations.
      if (row.isNull("s_id")) continue;
      RoomStay s = stayFrom(row);
      // The query has already written these as local time without an offset, such as
      // 2024-03-10T01:30, so they are read as text.
      s.check_in = row.get<std::string>("s_check_in");
      s.check_out = row.get<std::string>("s_check_out");
      out.back().reservations.push_back(std::move(s));
    }
    return out;
  });
}

// A new task starts as OPEN, and the database sets both timestamps. Only the id comes back; the
// full row is read with taskById.
std::string Repository::insertTask(db::Conn& c, const CreateTaskInput& in) {
  return withContext("create housekeeping task", [&] {
    return c
        .exec("INSERT INTO housekeeping_tasks (room_id, title, notes, status, priority, requested_by, assigned_to, "
              "due_at, created_at, updated_at) VALUES ($1, $2, $3, 'OPEN', $4, $5, $6, $7::timestamptz, now(), now()) "
              "RETURNING id",
              in.room_id, in.title, in.notes, in.priority, in.requested_by, in.assigned_to, in.due_at)
        .front()
        .get<std::string>(0);
  });
}

std::optional<HousekeepingTask> Repository::taskById(db::Conn& c, const std::string& id) {
  return withContext("reload housekeeping task", [&]() -> std::optional<HousekeepingTask> {
    auto r = c.exec(std::string(kTaskColumns) + "WHERE id = $1", id);
    if (r.empty()) return std::nullopt;
    return taskFrom(r.front());
  });
}

// A filter that is not set arrives as NULL and switches its condition off. The id breaks ties
// between tasks created at the same instant, so the order stays fixed from page to page.
std::vector<HousekeepingTask> Repository::listTasks(db::Conn& c, const TaskFilter& f) {
  return withContext("list housekeeping tasks", [&] {
    std::vector<HousekeepingTask> out;
    auto rows = c.exec(std::string(kTaskColumns) +
                           "WHERE ($1::uuid IS NULL OR room_id = $1::uuid) AND ($2::text IS NULL OR status = $2) "
                           "ORDER BY created_at DESC, id LIMIT $3 OFFSET $4",
                       f.room_id, f.status, f.limit, f.offset);
    for (auto row : rows) out.push_back(taskFrom(row));
    return out;
  });
}

// Returns false when no task has this id. Notes are overwritten each time, so absent notes clear
// the stored ones. The first completion stamps completed_at; later changes, reopening included,
// keep that stamp.
bool Repository::updateTaskStatus(db::Conn& c, const std::string& id, const std::string& status,
                                  const std::optional<std::string>& notes) {
  return withContext("update housekeeping task status", [&] {
    return c.exec("UPDATE housekeeping_tasks SET status = $2::text, notes = $3, "
                  "completed_at = CASE WHEN $2::text = 'COMPLETED' AND completed_at IS NULL THEN now() "
                  "ELSE completed_at END, updated_at = now() WHERE id = $1",
                  id, status, notes)
               .affected() > 0;
  });
}

}  // namespace tovrel::rooms
