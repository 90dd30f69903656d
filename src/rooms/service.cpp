/*
 * Checks and normalizes what callers send, runs the repository on a pooled connection and turns
 * database failures into the caller's errors. Create and update calls trim and validate, take a
 * connection, write, then read the row back, so the answer holds what the database stored.
 * Validation comes before a connection is taken, so bad input costs none. Creating, changing and
 * deleting a room type take several statements that must agree and run in a transaction; the other
 * writes are single statements. Photo keys are removed from board and calendar answers unless the
 * caller asks for them.
 */
#include "rooms/service.h"

#include <charconv>
#include <regex>
#include <tuple>

#include "base/calendar_day.h"
#include "base/error.h"
#include "base/validate.h"
#include "base/random.h"
#include "base/strings.h"

namespace tovrel::rooms {

namespace {

Error notFoundErr() { return marker(ErrorKind::NotFound); }
Error conflictErr() { return marker(ErrorKind::Conflict); }

// Integers as the query sends them; anything unreadable counts as 0.
int64_t intOrZero(std::string_view s) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // A partial read counts as unreadable: 12x stops at x and gives 0, not 12. So do a leading space
  // or plus sign and a number too big for 64 bits.
  if (ec != std::errc() || p != s.data() + s.size()) return 0;
  return v;
}

// Reads limit and offset: negative is refused, 0 takes the default, above cap the cap.
std::pair<int64_t, int64_t> pagination(std::string_view limitText, std::string_view offsetText, int64_t fallback,
                                       int64_t cap) {
  int64_t limit = intOrZero(limitText), offset = intOrZero(offsetText);
  if (limit < 0 || offset < 0) throw invalidInput("invalid pagination");
  // With fallback 50 and cap 200, an empty limit gives 50 and 500 gives 200. An unreadable offset
  // is 0, the first page.
  return {limit == 0 ? fallback : std::min(limit, cap), offset};
}

// The board's and the calendar's own answers to bad dates, sent as they are.
[[noreturn]] void badDates(std::string text) { throw Error(std::move(text), ErrorKind::InvalidInput); }

void hidePhotoKeys(std::vector<BoardRoom>& rooms) {
  // Clears both the single current stay and the list, so one helper fits the board and the
  // calendar.
  for (auto& r : rooms) {
    if (r.current_reservation) r.current_reservation->guest.nic_photo_url.clear();
    for (auto& s : r.reservations) s.guest.nic_photo_url.clear();
  }
}

// A type's code or a room's number taken by another active row; a vanished room
// type referenced by a room.
[[noreturn]] void rethrowRoomWrite(const std::exception& e) {
  // Call this from a catch block only: the bare throw at the end passes on the exception being
  // handled and ends the program when there is none.
  if (db::isUniqueViolation(e)) throw conflictErr();
  if (db::isForeignKeyViolation(e)) throw invalidInput("room_type_id does not exist");
  // An out-of-range time in cleaned_at is the caller's mistake, not ours.
  if (auto* err = dynamic_cast<const Error*>(&e); err && startsWith(err->code(), "22"))
    throw invalidInput("invalid cleaned_at");
  throw;
}

}  // namespace

// Blank text becomes empty, so callers test for empty afterwards; " dlx " gives DLX.
std::string normalizeCode(std::string_view s) { return toUpper(trim(s)); }

bool isRfc3339(std::string_view s) {
  // Checks the shape, not the values: month 13 or hour 99 passes here, and PostgreSQL refuses it
  // later with a class 22 error, which the writes below turn into invalid input. Being static, the
  // pattern is compiled once.
  static const std::regex re(R"(\d{4}-\d{2}-\d{2}[Tt]\d{2}:\d{2}:\d{2}(\.\d+)?([Zz]|[+-]\d{2}:\d{2}))");
  return std::regex_match(s.begin(), s.end(), re);
}

std::vector<RateInput> buildRates(const std::vector<RateInput>& in) {
  std::vector<RateInput> out;
  for (const auto& r : in) {
    RateInput x = r;
    // Normalized before the checks, so bb and BB count as the same board and are refused as a
    // duplicate.
    x.booking_type = normalizeCode(r.booking_type);
    if (!isBookingType(x.booking_type)) throw invalidInput("invalid booking_type " + quote(r.booking_type));
    for (auto& seen : out)
      if (seen.booking_type == x.booking_type) throw invalidInput("duplicate booking_type " + quote(x.booking_type));
    if (x.price_1 < 0 || x.price_2 < 0 || x.price_3 < 0 || x.price_4_plus < 0)
      throw invalidInput("rate prices cannot be negative");
    checkMoney(x.price_1, "price_1");
    checkMoney(x.price_2, "price_2");
    checkMoney(x.price_3, "price_3");
    checkMoney(x.price_4_plus, "price_4_plus");
    out.push_back(std::move(x));
  }
  return out;
}

// ---------------------------------------------------------------- room types

std::vector<RoomType> Service::ListRoomTypes(bool includeInactive) {
  auto c = pool_->acquire();
  return repo_.listTypes(*c, includeInactive);
}

RoomType Service::GetRoomType(const std::string& id) {
  requireUuid(id);
  auto c = pool_->acquire();
  auto t = repo_.typeById(*c, id);
  if (!t) throw notFoundErr();
  return *t;
}

RoomType Service::CreateRoomType(const CreateRoomTypeInput& raw) {
  CreateRoomTypeInput in = raw;
  in.name = trim(raw.name);
  in.code = normalizeCode(raw.code);
  in.description = trim(raw.description);
  if (in.name.empty() || in.code.empty()) throw invalidInput("name and code are required");
  checkMaxChars(in.name, 100, "name");
  checkMaxChars(in.code, 40, "code");
  if (in.base_rate < 0) throw invalidInput("base_rate cannot be negative");
  checkMoney(in.base_rate, "base_rate");
  in.rates = buildRates(raw.rates);
  try {
    // The type and its rates are stored together or not at all. The read back inside the
    // transaction sees the new rows, so there is a value to dereference, with rates in board
    // order.
    return pool_->transaction([&](db::Tx& tx) {
      std::string id = repo_.insertType(tx.conn(), in);
      repo_.insertRates(tx.conn(), id, in.rates);
      return *repo_.typeById(tx.conn(), id);
    });
  } catch (const std::exception& e) {
    if (db::isUniqueViolation(e)) throw conflictErr();
    throw;
  }
}

RoomType Service::UpdateRoomType(const std::string& id, const UpdateRoomTypeInput& raw) {
  requireUuid(id);
  UpdateRoomTypeInput in = raw;
  if (in.name) {
    in.name = trim(*in.name);
    if (in.name->empty()) throw invalidInput("name is required");
    checkMaxChars(*in.name, 100, "name");
  }
  if (in.code) {
    in.code = normalizeCode(*in.code);
    if (in.code->empty()) throw invalidInput("code is required");
    checkMaxChars(*in.code, 40, "code");
  }
  if (in.description) in.description = trim(*in.description);
  if (in.base_rate && *in.base_rate < 0) throw invalidInput("base_rate cannot be negative");
  if (in.base_rate) checkMoney(*in.base_rate, "base_rate");
  // A given but empty list is a change too: it clears the rate table. An absent one leaves the
  // rates alone.
  if (in.rates) in.rates = buildRates(*in.rates);
  const bool columns = in.name || in.code || in.description || in.base_rate || in.is_active || in.advanced_rates_enabled;
  if (!columns && !in.rates) throw invalidInput("at least one field is required");

  // Rates and columns change together or not at all: a refused code leaves the
  // old rate table in place.
  try {
    return pool_->transaction([&](db::Tx& tx) {
      auto& c = tx.conn();
      // The row lock makes updates of one type take turns. Without it, two of them could each
      // clear the same old rates and then both insert. It also answers NotFound before any rate is
      // touched.
      if (c.exec("SELECT 1 FROM room_types WHERE id = $1 FOR UPDATE", id).empty()) throw notFoundErr();
      if (in.rates) {
        repo_.clearRates(c, id);
        repo_.insertRates(c, id, *in.rates);
      }
      // Skipped when rates alone change; the type's own updated_at then stays.
      if (columns && !repo_.updateType(c, id, in)) throw notFoundErr();
      try {
        return *repo_.typeById(c, id);
      } catch (const std::exception& e) {
        throw wrap("reload room type", e);
      }
    });
  } catch (const std::exception& e) {
    if (db::isUniqueViolation(e) || db::isForeignKeyViolation(e)) throw conflictErr();
    throw;
  }
}

void Service::DeleteRoomType(const std::string& id) {
  requireUuid(id);
  pool_->transaction([&](db::Tx& tx) {
    auto& c = tx.conn();
    // An inactive type counts as missing, so a second delete answers NotFound. The row stays
    // locked while its active rooms are counted, and one active room is enough to refuse.
    auto found = c.exec("SELECT 1 FROM room_types WHERE id = $1 AND is_active = TRUE FOR UPDATE", id);
    if (found.empty()) throw notFoundErr();
    if (repo_.countActiveRooms(c, id) > 0) throw conflictErr();
    repo_.deactivateType(c, id);
  });
}

// ---------------------------------------------------------------- rooms

std::vector<Room> Service::ListRooms(const ListRoomsQuery& q) {
  RoomFilter f;
  f.include_inactive = q.include_inactive;
  std::tie(f.limit, f.offset) = pagination(q.limit, q.offset, 50, 200);
  if (!q.room_type_id.empty()) {
    if (!isUuid(q.room_type_id)) throw invalidInput("invalid room_type_id");
    f.room_type_id = q.room_type_id;
  }
  if (!q.floor.empty()) {
    // Unlike limit and offset, an unreadable floor is refused: 2a must not list floor 0, which is
    // a real filter value.
    int64_t floor = -1;
    auto [p, ec] = std::from_chars(q.floor.data(), q.floor.data() + q.floor.size(), floor);
    if (ec != std::errc() || p != q.floor.data() + q.floor.size() || floor < 0) throw invalidInput("invalid floor");
    f.floor = floor;
  }
  if (!q.status.empty()) {
    std::string s = normalizeCode(q.status);
    if (!isRoomStatus(s)) throw invalidInput("unsupported status");
    f.status = s;
  }
  auto c = pool_->acquire();
  return repo_.listRooms(*c, f);
}

Room Service::GetRoom(const std::string& id) {
  requireUuid(id);
  auto c = pool_->acquire();
  auto r = repo_.roomById(*c, id);
  if (!r) throw notFoundErr();
  return *r;
}

Room Service::CreateRoom(const CreateRoomInput& raw) {
  CreateRoomInput in = raw;
  // Room numbers are stored in upper case, so 12a and 12A are the same number to the unique check.
  in.room_number = normalizeCode(raw.room_number);
  if (in.room_number.empty()) throw invalidInput("room_number is required");
  checkMaxChars(in.room_number, 20, "room_number");
  in.room_type_id = trim(raw.room_type_id);
  if (!isUuid(in.room_type_id)) throw invalidInput("room_type_id must be a UUID");
  if (in.floor < 0) throw invalidInput("floor cannot be negative");
  in.status = normalizeCode(raw.status);
  // Tested after normalizing, so a blank status takes the default as well as a missing one.
  if (in.status.empty()) in.status = "AVAILABLE";
  if (!isRoomStatus(in.status)) throw invalidInput("unsupported room status");
  in.notes = trim(raw.notes);
  try {
    auto c = pool_->acquire();
    return *repo_.roomById(*c, repo_.insertRoom(*c, in));
  } catch (const std::exception& e) {
    rethrowRoomWrite(e);
  }
}

Room Service::UpdateRoom(const std::string& id, const UpdateRoomInput& raw) {
  requireUuid(id);
  UpdateRoomInput in = raw;
  if (in.room_number) {
    in.room_number = normalizeCode(*in.room_number);
    if (in.room_number->empty()) throw invalidInput("room_number is required");
    checkMaxChars(*in.room_number, 20, "room_number");
  }
  if (in.room_type_id) {
    in.room_type_id = trim(*in.room_type_id);
    if (!isUuid(*in.room_type_id)) throw invalidInput("room_type_id must be a UUID");
  }
  // Notes given as blank become empty text, which still counts as a field, so this is the way to
  // empty them.
  if (in.notes) in.notes = trim(*in.notes);
  if (!in.room_number && !in.room_type_id && !in.notes) throw invalidInput("at least one field is required");
  try {
    auto c = pool_->acquire();
    if (!repo_.updateRoom(*c, id, in)) throw notFoundErr();
    return *repo_.roomById(*c, id);
  } catch (const Error& e) {
    // Errors with a kind of their own, such as the NotFound above, pass unchanged; only Internal
    // ones are looked at for a database cause.
    if (e.kind() != ErrorKind::Internal) throw;
    rethrowRoomWrite(e);
  } catch (const std::exception& e) {
    rethrowRoomWrite(e);
  }
}

Room Service::UpdateRoomStatus(const std::string& id, const UpdateRoomStatusInput& in) {
  requireUuid(id);
  std::string status = normalizeCode(in.status);
  if (!isRoomStatus(status)) throw invalidInput("unsupported room status");
  std::optional<std::string> cleaned;
  if (in.cleaned_at) {
    cleaned = trim(*in.cleaned_at);
    if (!isRfc3339(*cleaned)) throw invalidInput("invalid cleaned_at");
  }
  std::optional<std::string> notes;
  // Absent notes stay nullopt, and the repository then clears the stored ones: a status change
  // without notes drops the old text.
  if (in.notes) notes = trim(*in.notes);
  try {
    auto c = pool_->acquire();
    // Setting AVAILABLE without a time stamps the cleaning as now. DIRTY without one keeps the old
    // stamp, and a given time is stored with any status.
    if (!repo_.updateRoomStatus(*c, id, status, notes, cleaned, status == "AVAILABLE" && !cleaned))
      throw notFoundErr();
    return *repo_.roomById(*c, id);
  } catch (const Error& e) {
    if (e.kind() != ErrorKind::Internal) throw;
    rethrowRoomWrite(e);
  }
}

void Service::DeleteRoom(const std::string& id) {
  requireUuid(id);
  auto c = pool_->acquire();
  // Deleting a room that is already inactive succeeds; NotFound means no row has the id.
  if (!repo_.softDeleteRoom(*c, id)) throw notFoundErr();
}

// ---------------------------------------------------------------- board and calendar

std::string Service::zoneName() const { return zone_ ? zone_->name() : "UTC"; }

std::vector<BoardRoom> Service::StatusBoard(const std::string& date, bool withPhotoKeys) {
  std::optional<std::string> day;
  // A blank date leaves day unset, and the board then is not tied to one day.
  if (std::string d = trim(date); !d.empty()) {
    if (!calendarDay(d)) badDates("invalid date format (use YYYY-MM-DD)");
    day = d;
  }
  auto c = pool_->acquire();
  auto rooms = repo_.statusBoard(*c, day, zoneName());
  if (!withPhotoKeys) hidePhotoKeys(rooms);
  return rooms;
}

std::vector<BoardRoom> Service::Calendar(const std::string& startDate, const std::string& endDate,
                                         bool withPhotoKeys) {
  const std::string first = trim(startDate), last = trim(endDate);
  if (first.empty() || last.empty()) badDates("start_date and end_date are required (YYYY-MM-DD)");
  auto from = calendarDay(first);
  if (!from) badDates("invalid start_date format (use YYYY-MM-DD)");
  auto to = calendarDay(last);
  if (!to) badDates("invalid end_date format (use YYYY-MM-DD)");
  // Equal dates are refused, so a range covers at least two days, as last is included.
  if (*to <= *from) badDates("end_date must be after start_date");
  // The difference between the dates counts: 1 January to 1 April in a common year is 31 + 28 + 31
  // = 90 and passes, while 2 April gives 91 and is refused.
  if (*to - *from > std::chrono::days(90)) badDates("date range cannot exceed 90 days");
  auto c = pool_->acquire();
  auto rooms = repo_.calendar(*c, first, last, zoneName());
  if (!withPhotoKeys) hidePhotoKeys(rooms);
  return rooms;
}

// ---------------------------------------------------------------- housekeeping

HousekeepingTask Service::CreateTask(const CreateTaskInput& raw) {
  CreateTaskInput in = raw;
  if (in.requested_by <= 0) throw invalidInput("requested_by is required");
  in.room_id = trim(raw.room_id);
  if (in.room_id.empty()) throw invalidInput("room_id is required");
  if (!isUuid(in.room_id)) throw invalidInput("room_id must be a UUID");
  in.title = trim(raw.title);
  if (in.title.empty()) throw invalidInput("title is required");
  checkMaxChars(in.title, 120, "title");
  in.priority = normalizeCode(raw.priority);
  if (in.priority.empty()) in.priority = "MEDIUM";
  if (!isTaskPriority(in.priority)) throw invalidInput("unsupported priority");
  in.notes = trim(raw.notes);
  if (in.due_at) {
    in.due_at = trim(*in.due_at);
    if (in.due_at->empty()) in.due_at.reset();
    else if (!isRfc3339(*in.due_at)) throw invalidInput("invalid due_at");
  }
  try {
    auto c = pool_->acquire();
    return *repo_.taskById(*c, repo_.insertTask(*c, in));
  } catch (const std::exception& e) {
    // Both the room and the assignee refer to other rows, and this check does not tell them apart,
    // so the message names both.
    if (db::isForeignKeyViolation(e)) throw invalidInput("room_id or assigned_to is invalid");
    // Class 22 is PostgreSQL's data exception: a due time with the right shape but an impossible
    // value, such as month 13.
    if (auto* err = dynamic_cast<const Error*>(&e); err && startsWith(err->code(), "22"))
      throw invalidInput("invalid due_at");
    throw;
  }
}

std::vector<HousekeepingTask> Service::ListTasks(const ListTasksQuery& q) {
  TaskFilter f;
  std::tie(f.limit, f.offset) = pagination(q.limit, q.offset, 100, 500);
  if (std::string room = trim(q.room_id); !room.empty()) {
    if (!isUuid(room)) throw invalidInput("invalid room_id");
    f.room_id = room;
  }
  if (std::string status = normalizeCode(q.status); !status.empty()) {
    if (!isTaskStatus(status)) throw invalidInput("unsupported status");
    f.status = status;
  }
  auto c = pool_->acquire();
  return repo_.listTasks(*c, f);
}

HousekeepingTask Service::UpdateTaskStatus(const std::string& id, const std::string& rawStatus,
                                           const std::optional<std::string>& rawNotes) {
  requireUuid(id);
  std::string status = normalizeCode(rawStatus);
  if (!isTaskStatus(status)) throw invalidInput("unsupported task status");
  std::optional<std::string> notes;
  // As with rooms, absent notes clear the stored ones, so a caller that wants to keep them must
  // send them again.
  if (rawNotes) notes = trim(*rawNotes);
  auto c = pool_->acquire();
  if (!repo_.updateTaskStatus(*c, id, status, notes)) throw notFoundErr();
  auto task = repo_.taskById(*c, id);
  if (!task) throw notFoundErr();
  return *task;
}

}  // namespace tovrel::rooms
