/*
 * Runs the SQL for room types, their rates and rooms, and turns result rows into structs. Reads
 * share a SELECT prefix and a mapper per table, and types are read in two steps: the type rows
 * first, then their rates in one further query. Inserts of types and rooms hand back the new id,
 * and their updates report whether a row matched. Removing a type or room clears is_active, while
 * rates are deleted and written anew. No transaction is opened here, so calls that belong
 * together, such as clearRates and insertRates, need the caller's.
 */
#include "rooms/repository.h"

#include <map>

#include "base/error.h"

namespace tovrel::rooms {

namespace {

// The column names are what typeFrom reads, so change both together. COALESCE turns a NULL
// description into empty text, and the trailing space lets callers append WHERE.
constexpr const char* kTypeColumns =
    "SELECT id, name, code, COALESCE(description, '') AS description, base_rate, advanced_rates_enabled, "
    "is_active, created_at, updated_at FROM room_types ";

constexpr const char* kRoomColumns =
    "SELECT id, room_number, room_type_id, floor, status, COALESCE(notes, '') AS notes, last_cleaned_at, "
    "is_active, created_at, updated_at FROM rooms ";

RoomType typeFrom(const db::Row& r) {
  RoomType t;
  t.id = r.get<std::string>("id");
  t.name = r.get<std::string>("name");
  t.code = r.get<std::string>("code");
  t.description = r.get<std::string>("description");
  t.base_rate = r.get<double>("base_rate");
  t.advanced_rates_enabled = r.get<bool>("advanced_rates_enabled");
  t.is_active = r.get<bool>("is_active");
  t.created_at = r.time("created_at");
  t.updated_at = r.time("updated_at");
  return t;
}

RoomTypeRate rateFrom(const db::Row& r) {
  RoomTypeRate x;
  x.id = r.get<std::string>("id");
  x.room_type_id = r.get<std::string>("room_type_id");
  x.booking_type = r.get<std::string>("booking_type");
  x.enabled = r.get<bool>("enabled");
  x.price_1 = r.get<double>("price_1");
  x.price_2 = r.get<double>("price_2");
  x.price_3 = r.get<double>("price_3");
  x.price_4_plus = r.get<double>("price_4_plus");
  x.created_at = r.time("created_at");
  x.updated_at = r.time("updated_at");
  return x;
}

Room roomFrom(const db::Row& r) {
  Room x;
  x.id = r.get<std::string>("id");
  x.room_number = r.get<std::string>("room_number");
  x.room_type_id = r.get<std::string>("room_type_id");
  x.floor = r.get<int64_t>("floor");
  x.status = r.get<std::string>("status");
  x.notes = r.get<std::string>("notes");
  // NULL means no cleaning time is recorded; the member then stays unset.
  if (!r.isNull("last_cleaned_at")) x.last_cleaned_at = r.time("last_cleaned_at");
  x.is_active = r.get<bool>("is_active");
  x.created_at = r.time("created_at");
  x.updated_at = r.time("updated_at");
  return x;
}

}  // namespace

// Adds the rates to all given types with one query instead of one per type. byId points into the
// vector, so it must not grow or shrink while this runs.
void Repository::loadRates(db::Conn& c, std::vector<RoomType>& types) {
  if (types.empty()) return;
  std::string ids = "{";
  std::map<std::string, RoomType*> byId;
  for (auto& t : types) {
    // Builds a PostgreSQL array literal: types a and b give {a,b}. byId is empty for the first
    // type alone, which therefore gets no comma.
    ids += (byId.empty() ? "" : ",") + t.id;
    byId[t.id] = &t;
  }
  ids += "}";
  // Rates in board order (RO, BB, HB, FB), so answers never depend on insert order.
  auto rows = c.exec(
      db::Unprepared{
          "SELECT id, room_type_id, booking_type, enabled, price_1, price_2, price_3, price_4_plus, created_at, "
          "updated_at FROM room_type_rates WHERE room_type_id = ANY($1::uuid[]) "
          "ORDER BY room_type_id, array_position(ARRAY['RO','BB','HB','FB']::varchar[], booking_type), booking_type"},
      ids);
  for (auto row : rows) {
    RoomTypeRate r = rateFrom(row);
    // The query returns rates of the listed types only, so the id is in the map; [] on an unknown
    // id would add a null pointer.
    byId[r.room_type_id]->rates.push_back(std::move(r));
  }
}

std::vector<RoomType> Repository::listTypes(db::Conn& c, bool includeInactive) {
  return withContext("list room types", [&] {
    std::vector<RoomType> out;
    // With includeInactive true the WHERE condition holds for each row. The id settles the order
    // of types that share a name.
    for (auto row : c.exec(std::string(kTypeColumns) + "WHERE ($1 OR is_active = TRUE) ORDER BY name ASC, id",
                           includeInactive))
      out.push_back(typeFrom(row));
    loadRates(c, out);
    return out;
  });
}

std::optional<RoomType> Repository::typeById(db::Conn& c, const std::string& id) {
  return withContext("get room type", [&]() -> std::optional<RoomType> {
    auto r = c.exec(std::string(kTypeColumns) + "WHERE id = $1", id);
    if (r.empty()) return std::nullopt;
    // A vector of one lets loadRates serve both the list and the single read.
    std::vector<RoomType> one{typeFrom(r.front())};
    loadRates(c, one);
    return one[0];
  });
}

std::string Repository::insertType(db::Conn& c, const CreateRoomTypeInput& in) {
  return withContext("create room type", [&] {
    return c
        .exec("INSERT INTO room_types (name, code, description, base_rate, advanced_rates_enabled, is_active, "
              "created_at, updated_at) VALUES ($1, $2, $3, $4, $5, TRUE, now(), now()) RETURNING id",
              in.name, in.code, in.description, in.base_rate, in.advanced_rates_enabled)
        .front()
        .get<std::string>(0);
  });
}

bool Repository::updateType(db::Conn& c, const std::string& id, const UpdateRoomTypeInput& in) {
  return withContext("update room type", [&] {
    // An unset member arrives as NULL and COALESCE keeps the old value: with just base_rate set to
    // 120, name and code stay. Empty text is not NULL, so an empty description does replace the
    // old one. in.rates is not written here.
    return c.exec("UPDATE room_types SET name = COALESCE($2, name), code = COALESCE($3, code), "
                  "description = COALESCE($4, description), base_rate = COALESCE($5::numeric, base_rate), "
                  "is_active = COALESCE($6::boolean, is_active), "
                  "advanced_rates_enabled = COALESCE($7::boolean, advanced_rates_enabled), updated_at = now() "
                  "WHERE id = $1",
                  id, in.name, in.code, in.description, in.base_rate, in.is_active, in.advanced_rates_enabled)
               .affected() > 0;
  });
}

void Repository::deactivateType(db::Conn& c, const std::string& id) {
  withContext("delete room type", [&] {
    c.exec("UPDATE room_types SET is_active = FALSE, updated_at = now() WHERE id = $1", id);
  });
}

int64_t Repository::countActiveRooms(db::Conn& c, const std::string& typeId) {
  return withContext("count rooms for room type", [&] {
    return c.exec("SELECT count(*) FROM rooms WHERE room_type_id = $1 AND is_active = TRUE", typeId)
        .front()
        .get<int64_t>(0);
  });
}

void Repository::clearRates(db::Conn& c, const std::string& typeId) {
  withContext("clear room type rates", [&] { c.exec("DELETE FROM room_type_rates WHERE room_type_id = $1", typeId); });
}

void Repository::insertRates(db::Conn& c, const std::string& typeId, const std::vector<RateInput>& rates) {
  withContext("insert room type rates", [&] {
    // One INSERT per rate; an empty list writes nothing. If one fails, undoing the earlier ones is
    // up to the caller's transaction.
    for (auto& r : rates)
      c.exec("INSERT INTO room_type_rates (room_type_id, booking_type, enabled, price_1, price_2, price_3, "
             "price_4_plus, created_at, updated_at) VALUES ($1, $2, $3, $4, $5, $6, $7, now(), now())",
             typeId, r.booking_type, r.enabled, r.price_1, r.price_2, r.price_3, r.price_4_plus);
  });
}

std::vector<Room> Repository::listRooms(db::Conn& c, const RoomFilter& f) {
  return withContext("list rooms", [&] {
    std::vector<Room> out;
    // An unset filter arrives as NULL and its condition is then true; the casts give such a NULL a
    // type. Sorting by id after the number keeps the order fixed when rooms share a number, so
    // limit 50 with offset 50 gives rows 51 to 100.
    auto rows = c.exec(std::string(kRoomColumns) +
                           "WHERE ($1 OR is_active = TRUE) AND ($2::uuid IS NULL OR room_type_id = $2::uuid) "
                           "AND ($3::bigint IS NULL OR floor = $3::bigint) AND ($4::text IS NULL OR status = $4) "
                           "ORDER BY room_number ASC, id LIMIT $5 OFFSET $6",
                       f.include_inactive, f.room_type_id, f.floor, f.status, f.limit, f.offset);
    for (auto row : rows) out.push_back(roomFrom(row));
    return out;
  });
}

std::optional<Room> Repository::roomById(db::Conn& c, const std::string& id) {
  return withContext("get room", [&]() -> std::optional<Room> {
    auto r = c.exec(std::string(kRoomColumns) + "WHERE id = $1", id);
    if (r.empty()) return std::nullopt;
    return roomFrom(r.front());
  });
}

std::string Repository::insertRoom(db::Conn& c, const CreateRoomInput& in) {
  return withContext("create room", [&] {
    return c
        .exec("INSERT INTO rooms (room_number, room_type_id, floor, status, notes, is_active, created_at, "
              "updated_at) VALUES ($1, $2, $3, $4, $5, TRUE, now(), now()) RETURNING id",
              in.room_number, in.room_type_id, in.floor, in.status, in.notes)
        .front()
        .get<std::string>(0);
  });
}

bool Repository::updateRoom(db::Conn& c, const std::string& id, const UpdateRoomInput& in) {
  return withContext("update room", [&] {
    // Floor and status are not changed here; status has its own update below.
    return c.exec("UPDATE rooms SET room_number = COALESCE($2, room_number), "
                  "room_type_id = COALESCE($3::uuid, room_type_id), notes = COALESCE($4, notes), "
                  "updated_at = now() WHERE id = $1",
                  id, in.room_number, in.room_type_id, in.notes)
               .affected() > 0;
  });
}

bool Repository::updateRoomStatus(db::Conn& c, const std::string& id, const std::string& status,
                                  const std::optional<std::string>& notes,
                                  const std::optional<std::string>& cleanedAt, bool stampNow) {
  return withContext("update room status", [&] {
    // COALESCE takes the first non-NULL: a given time wins even with stampNow true; without one,
    // true gives now() and false falls through to the stored time.
    return c.exec("UPDATE rooms SET status = $2, notes = $3, "
                  "last_cleaned_at = COALESCE($4::timestamptz, CASE WHEN $5 THEN now() ELSE last_cleaned_at END), "
                  "updated_at = now() WHERE id = $1",
                  id, status, notes, cleanedAt, stampNow)
               .affected() > 0;
  });
}

bool Repository::softDeleteRoom(db::Conn& c, const std::string& id) {
  return withContext("soft delete room", [&] {
    // PostgreSQL evaluates both SET expressions on the old row, so the CASE sees is_active as it
    // was. A second delete therefore keeps updated_at but still matches the row and returns true.
    return c.exec("UPDATE rooms SET updated_at = CASE WHEN is_active THEN now() ELSE updated_at END, is_active = FALSE "
                  "WHERE id = $1", id).affected() > 0;
  });
}

}  // namespace tovrel::rooms
