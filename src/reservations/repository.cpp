/*
 * Runs the SQL of bookings and stays and turns rows into the module's structs. Queries run on the
 * caller's connection, so several calls can share one transaction and succeed or fail together. A
 * booking goes from rate cards and a conflict check through priceRooms to insertReservation, whose
 * returned id insertRooms needs. Reads go through reservationFrom, which leaves guest and rooms
 * unset; loadRelations fills them in a second step. Money is multiplied and rounded in SQL, and
 * the C++ side carries the results as doubles.
 */
#include "reservations/repository.h"

#include <algorithm>

#include "base/error.h"
#include "base/strings.h"
#include "reservations/guest_repository.h"

namespace tovrel::reservations {

namespace {

// The aliases must match the names reservationFrom reads. Null notes become an empty string
// because they are read as a plain string, while the approval and stay times stay null. The names
// are unqualified, so a query using this list should select from reservations alone and reach
// other tables through subqueries, as list does.
constexpr const char* kReservationColumns =
    "id::text AS id, guest_id::text AS guest_id, booking_type, status, check_in, check_out, total_amount, "
    "COALESCE(notes, '') AS notes, created_by, is_approved, approved_by, approved_at, checked_in_at, "
    "checked_out_at, created_at, updated_at";

// Two stays overlap when each starts before the other ends. With strict comparisons a stay ending
// at 14:00 leaves the room free for one starting at 14:00. DISTINCT names a room once even when
// several reservations hold it in the period, and a null $4 leaves no reservation out.
constexpr db::Unprepared kConflicts{
    "SELECT DISTINCT r.room_number FROM reservation_rooms rr "
    "JOIN reservations res ON res.id = rr.reservation_id JOIN rooms r ON r.id = rr.room_id "
    "WHERE rr.room_id = ANY($1::uuid[]) AND res.status IN ('PENDING', 'CONFIRMED', 'CHECKED_IN') "
    "AND res.check_in < $3::timestamptz AND res.check_out > $2::timestamptz "
    "AND ($4::uuid IS NULL OR res.id <> $4::uuid) ORDER BY r.room_number"};

// The booking type is matched in the join, not in WHERE, so a room whose type has no rate row
// still comes back, with enabled false and prices of 0.
constexpr db::Unprepared kRateCards{
    "SELECT r.id::text AS id, t.base_rate, t.advanced_rates_enabled, COALESCE(x.enabled, false) AS enabled, "
    "COALESCE(x.price_1, 0) AS p1, COALESCE(x.price_2, 0) AS p2, COALESCE(x.price_3, 0) AS p3, "
    "COALESCE(x.price_4_plus, 0) AS p4 FROM rooms r JOIN room_types t ON t.id = r.room_type_id "
    "LEFT JOIN room_type_rates x ON x.room_type_id = t.id AND x.booking_type = $2 WHERE r.id = ANY($1::uuid[])"};

// Money is computed here, in numeric; round() on numeric takes halves away from zero.
constexpr const char* kPriceRooms =
    "SELECT v.rate, v.total, sum(v.total) OVER () AS sum FROM (SELECT i, round(r, 2) AS rate, "
    "round(round(r, 2) * $2, 2) AS total FROM unnest($1::numeric[]) WITH ORDINALITY AS x(r, i)) v ORDER BY v.i";

// $3 serves both as the stored status and in the comparison, and the cast gives it one type in
// both places. A reservation inserted as CHECKED_IN gets its check-in time here, without a call to
// markCheckedIn. Approval starts false whatever the struct holds.
constexpr const char* kInsertReservation =
    "INSERT INTO reservations (guest_id, booking_type, status, check_in, check_out, total_amount, notes, "
    "created_by, is_approved, checked_in_at) VALUES ($1::uuid, $2, $3::text, $4::timestamptz, $5::timestamptz, $6, $7, $8, "
    "false, CASE WHEN $3::text = 'CHECKED_IN' THEN NOW() END) RETURNING id::text";
// NOW() stands still within a transaction and would give rooms inserted together the same time.
// clock_timestamp() moves on, so kRooms, which sorts by created_at, returns them in the order they
// were inserted.
constexpr const char* kInsertRoom =
    "INSERT INTO reservation_rooms (reservation_id, room_id, room_rate, adults, children, total_amount, created_at) "
    "VALUES ($1::uuid, $2::uuid, $3, $4, $5, $6, clock_timestamp())";

// Notes change only when $8 is true, so an edit can leave them alone. Status, creator and the
// check-in and check-out times are not written.
constexpr const char* kUpdateReservation =
    "UPDATE reservations SET guest_id = $2::uuid, booking_type = $3, check_in = $4::timestamptz, "
    "check_out = $5::timestamptz, total_amount = $6, notes = CASE WHEN $8 THEN $7 ELSE notes END, "
    "is_approved = false, approved_by = NULL, approved_at = NULL, updated_at = NOW() WHERE id = $1::uuid";

// The left join keeps a reserved room in the result even without a matching rooms row; its number
// is then empty. The id settles equal creation times.
constexpr db::Unprepared kRooms{
    "SELECT rr.id::text AS id, rr.reservation_id::text AS reservation_id, rr.room_id::text AS room_id, "
    "COALESCE(r.room_number, '') AS room_number, rr.room_rate, rr.adults, rr.children, rr.total_amount, "
    "rr.created_at, rr.updated_at FROM reservation_rooms rr LEFT JOIN rooms r ON r.id = rr.room_id "
    "WHERE rr.reservation_id = ANY($1::uuid[]) ORDER BY rr.created_at, rr.id"};
// The id array may hold the same guest several times, yet ANY returns that guest once.
constexpr db::Unprepared kGuests{
    "SELECT id::text AS id, name, COALESCE(nic, '') AS nic, COALESCE(phone, '') AS phone, "
    "COALESCE(email, '') AS email, COALESCE(address, '') AS address, COALESCE(nationality, '') AS nationality, "
    "COALESCE(notes, '') AS notes, COALESCE(nic_photo_url, '') AS nic_photo_url, "
    "COALESCE(nic_photo_back_url, '') AS nic_photo_back_url, created_at, updated_at FROM guests "
    "WHERE id = ANY($1::uuid[])"};

// Keeps a time that has not happened, such as the check-out of a guest still in the house, apart
// from a time value.
std::optional<std::string> optTime(const db::Row& r, const char* col) {
  if (r.isNull(col)) return std::nullopt;
  return r.time(col);
}

// Expects a row selected with kReservationColumns. Guest and rooms stay unset until loadRelations
// runs.
Reservation reservationFrom(const db::Row& r) {
  Reservation x;
  x.id = r.get<std::string>("id");
  x.guest_id = r.get<std::string>("guest_id");
  x.booking_type = r.get<std::string>("booking_type");
  x.status = r.get<std::string>("status");
  x.check_in = r.time("check_in");
  x.check_out = r.time("check_out");
  x.total_amount = r.get<double>("total_amount");
  x.notes = r.get<std::string>("notes");
  x.created_by = r.get<uint64_t>("created_by");
  x.is_approved = r.get<bool>("is_approved");
  x.approved_by = r.opt<uint64_t>("approved_by");
  x.approved_at = optTime(r, "approved_at");
  x.checked_in_at = optTime(r, "checked_in_at");
  x.checked_out_at = optTime(r, "checked_out_at");
  x.created_at = r.time("created_at");
  x.updated_at = r.time("updated_at");
  return x;
}

// Stores missing optional text as NULL. The COALESCE in the select lists turns it back into an
// empty string, so callers read what they wrote.
std::optional<std::string> emptyAsNull(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

}  // namespace

// An empty result means that no listed room is held in the period. Passing an id in exclude keeps
// that reservation's own dates from counting against it, as an edit needs. The query locks
// nothing, so by itself it does not hold the rooms until an insert.
std::vector<std::string> Repository::conflictingRooms(db::Conn& c, const std::vector<std::string>& ids,
                                                      const std::string& checkIn, const std::string& checkOut,
                                                      const std::optional<std::string>& exclude) {
  return withContext("check room availability", [&] {
    std::vector<std::string> out;
    for (auto row : c.exec(kConflicts, db::uuidArray(ids), checkIn, checkOut, exclude))
      out.push_back(row.get<std::string>(0));
    return out;
  });
}

// The result is keyed by room id, and a room id that does not exist is simply absent, so callers
// must look it up with care. The booking type is compared exactly, so it has to arrive in its
// stored spelling.
std::map<std::string, RateCard> Repository::rateCards(db::Conn& c, const std::vector<std::string>& ids,
                                                       const std::string& bookingType) {
  return withContext("load room rates", [&] {
    std::map<std::string, RateCard> out;
    for (auto row : c.exec(kRateCards, db::uuidArray(ids), bookingType)) {
      RateCard& card = out[row.get<std::string>("id")];
      card.base_rate = row.get<double>("base_rate");
      card.advanced = row.get<bool>("advanced_rates_enabled");
      card.row_enabled = row.get<bool>("enabled");
      // The index is the occupancy minus one, with four or more guests in the last place. A 0 can
      // mean a null price, a missing row or a stored zero; the card does not tell them apart.
      card.prices[0] = row.get<double>("p1");
      card.prices[1] = row.get<double>("p2");
      card.prices[2] = row.get<double>("p3");
      card.prices[3] = row.get<double>("p4");
    }
    return out;
  });
}

// Sends the rates as one array so that a single query prices the whole stay; ordinality keeps
// results in input order, so rates[i] and totals[i] belong to the i-th input. For 10.125 over 3
// nights the rate becomes 10.13 and the total 30.39. An empty input gives empty lists and a total
// of 0.
PricedRooms Repository::priceRooms(db::Conn& c, const std::vector<double>& rates, int64_t nights) {
  return withContext("price rooms", [&] {
    std::string array = "{";
    // Builds an array literal such as {10.125,2.675}. The database reads these decimals as
    // numeric, so 2.675 rounds to 2.68 although the nearest double lies just below it.
    for (size_t i = 0; i < rates.size(); ++i) array += (i ? "," : "") + *db::toParam(rates[i]).value;
    PricedRooms out;
    for (auto row : c.exec(kPriceRooms, array + "}", nights)) {
      out.rates.push_back(row.get<double>("rate"));
      out.totals.push_back(row.get<double>("total"));
      // The window sum is the same on every row, so overwriting it is harmless.
      out.total = row.get<double>("sum");
    }
    return out;
  });
}

// Returns the new id, which must exist before insertRooms can refer to it. The total is stored as
// given and is not compared with the rooms.
std::string Repository::insertReservation(db::Conn& c, const Reservation& r) {
  return withContext("create reservation", [&] {
    return c
        .exec(kInsertReservation, r.guest_id, r.booking_type, r.status, r.check_in, r.check_out, r.total_amount,
              emptyAsNull(r.notes), r.created_by)
        .front()
        .get<std::string>(0);
  });
}

// Inserts one row at a time in vector order, which is the order later reads return. The
// reservation comes from the argument, not from the reservation_id in each struct, and rates and
// totals must already be priced.
void Repository::insertRooms(db::Conn& c, const std::string& reservationId, const std::vector<ReservationRoom>& rooms) {
  withContext("create reservation rooms", [&] {
    for (const auto& r : rooms) c.exec(kInsertRoom, reservationId, r.room_id, r.room_rate, r.adults, r.children, r.total_amount);
  });
}

// Removes the room rows but leaves the reservation's total alone, so a caller replacing rooms has
// to write the new total too. Having nothing to delete is not an error.
void Repository::clearRooms(db::Conn& c, const std::string& reservationId) {
  withContext("clear reservation rooms",
              [&] { c.exec("DELETE FROM reservation_rooms WHERE reservation_id = $1::uuid", reservationId); });
}

// Keeps the stored nightly rates and changes what depends on the nights: 15000 over 4 nights
// becomes 60000. The sum is returned but not written to the reservation; the caller passes it on
// through updateReservation.
double Repository::repriceRooms(db::Conn& c, const std::string& reservationId, int64_t nights) {
  return withContext("update reservation rooms", [&] {
    // round(x, 2) on numeric rounds halves away from zero.
    c.exec("UPDATE reservation_rooms SET total_amount = round(room_rate * $2, 2), updated_at = NOW() "
           "WHERE reservation_id = $1::uuid",
           reservationId, nights);
    // SUM over no rows is null, so a reservation without rooms gives 0.
    return c
        .exec("SELECT COALESCE(SUM(total_amount), 0) FROM reservation_rooms WHERE reservation_id = $1::uuid",
              reservationId)
        .front()
        .get<double>(0);
  });
}

// Returns nullopt for an unknown id; text that is not a UUID fails in the cast instead. With
// forUpdate the row stays locked until the transaction ends, so the connection must be inside one
// for the lock to outlast this call.
std::optional<Reservation> Repository::reservation(db::Conn& c, const std::string& id, bool forUpdate) {
  return withContext("get reservation", [&]() -> std::optional<Reservation> {
    std::string sql = std::string("SELECT ") + kReservationColumns + " FROM reservations WHERE id = $1::uuid";
    if (forUpdate) sql += " FOR UPDATE";
    auto r = c.exec(sql, id);
    if (r.empty()) return std::nullopt;
    return reservationFrom(r.front());
  });
}

// Takes one query for the guests and one for the rooms, however many reservations there are, and
// joins them in memory by id. An empty list returns before touching the database.
void Repository::loadRelations(db::Conn& c, std::vector<Reservation>& rs) {
  if (rs.empty()) return;
  withContext("get reservation", [&] {
    std::vector<std::string> ids, guestIds;
    for (auto& r : rs) {
      ids.push_back(r.id);
      guestIds.push_back(r.guest_id);
    }
    std::map<std::string, ReservationGuest> guests;
    for (auto row : c.exec(kGuests, db::uuidArray(guestIds))) {
      ReservationGuest g;
      g.id = row.get<std::string>("id");
      g.name = row.get<std::string>("name");
      g.nic = row.get<std::string>("nic");
      g.phone = row.get<std::string>("phone");
      g.email = row.get<std::string>("email");
      g.address = row.get<std::string>("address");
      g.nationality = row.get<std::string>("nationality");
      g.notes = row.get<std::string>("notes");
      g.nic_photo_url = row.get<std::string>("nic_photo_url");
      g.nic_photo_back_url = row.get<std::string>("nic_photo_back_url");
      g.created_at = row.time("created_at");
      g.updated_at = row.time("updated_at");
      guests[g.id] = g;
    }
    std::map<std::string, std::vector<ReservationRoom>> rooms;
    for (auto row : c.exec(kRooms, db::uuidArray(ids))) {
      ReservationRoom r;
      r.id = row.get<std::string>("id");
      r.reservation_id = row.get<std::string>("reservation_id");
      r.room_id = row.get<std::string>("room_id");
      r.room_number = row.get<std::string>("room_number");
      r.room_rate = row.get<double>("room_rate");
      r.adults = row.get<int64_t>("adults");
      r.children = row.get<int64_t>("children");
      r.total_amount = row.get<double>("total_amount");
      r.created_at = row.time("created_at");
      r.updated_at = row.time("updated_at");
      rooms[r.reservation_id].push_back(std::move(r));
    }
    for (auto& r : rs) {
      // The guest is copied because several reservations may share one; if none is found, the
      // field stays as it was.
      if (auto g = guests.find(r.guest_id); g != guests.end()) r.guest = g->second;
      // The rooms are moved out of the map, so ids in rs must be distinct: a repeated one would
      // get an empty list the second time. A reservation without rooms gets an empty list.
      r.rooms = std::move(rooms[r.id]);
    }
  });
}

// Builds the condition and its parameters side by side. A value is pushed first and its
// placeholder is then the new size of p, so a status and a guest take $1 and $2 and the limit $3.
// Filter fields left empty add no condition.
ReservationPage Repository::list(db::Conn& c, const ReservationFilter& f) {
  db::Params p;
  std::string where = "1=1";
  if (!f.status.empty()) {
    p.push_back(db::toParam(f.status));
    where += " AND status = $" + std::to_string(p.size());
  }
  if (!f.guest_id.empty()) {
    p.push_back(db::toParam(f.guest_id));
    where += " AND guest_id = $" + std::to_string(p.size()) + "::uuid";
  }
  if (!f.search.empty()) {
    p.push_back(db::toParam(containsPattern(f.search)));
    const std::string like = "$" + std::to_string(p.size());
    // Room numbers must match in full and are compared with the upper-case text: "10" does not
    // find room 101.
    p.push_back(db::toParam(toUpper(f.search)));
    const std::string exact = "$" + std::to_string(p.size());
    // The start of a reference: four or more of its hexadecimal digits and hyphens.
    const std::string ref = toLower(f.search);
    // The UUID's text form is lower case, hence the lowered copy. The permitted characters contain
    // no LIKE wildcard, so the text needs no escaping before % is added. Digits from a phone
    // number can pass too, which just adds one more alternative to the search.
    const bool isRef = ref.size() >= 4 && ref.find_first_not_of("0123456789abcdef-") == std::string::npos;
    std::string byRef;
    if (isRef) {
      p.push_back(db::toParam(ref + "%"));
      byRef = " OR id::text LIKE $" + std::to_string(p.size());
    }
    where += " AND (EXISTS (SELECT 1 FROM guests g WHERE g.id = reservations.guest_id AND (g.name ILIKE " + like +
             " OR g.phone ILIKE " + like + ")) OR EXISTS (SELECT 1 FROM reservation_rooms rr JOIN rooms rm ON "
             "rm.id = rr.room_id WHERE rr.reservation_id = reservations.id AND rm.room_number = " + exact + ")" +
             byRef + ")";
  }
  // Both bounds include their day, counted on the clock of f.zone. An arrival at 20:30 UTC on 4
  // March is 02:00 on 5 March in Colombo and belongs to the 5th.
  for (auto [day, op] : {std::pair{&f.arrival_from, ">="}, std::pair{&f.arrival_to, "<="}}) {
    if (day->empty()) continue;
    p.push_back(db::toParam(*day));
    const std::string dayParam = "$" + std::to_string(p.size());
    p.push_back(db::toParam(f.zone));
    where += " AND (check_in AT TIME ZONE $" + std::to_string(p.size()) + ")::date " + op + " " + dayParam + "::date";
  }
  ReservationPage page;
  // The count has to run before limit and offset join p, because its SQL has no placeholders for
  // them. It therefore gives the number of matches, not the size of the page.
  page.total = withContext("count reservations", [&] {
    return c.execParams("SELECT COUNT(*) FROM reservations WHERE " + where, p).front().get<int64_t>(0);
  });
  p.push_back(db::toParam(f.limit));
  // Any order other than "arrival" lists the latest check-in first. The id breaks ties, so
  // reservations with equal check-in times keep a fixed order from page to page.
  std::string sql = std::string("SELECT ") + kReservationColumns + " FROM reservations WHERE " + where +
                    (f.order == "arrival" ? " ORDER BY check_in, id" : " ORDER BY check_in DESC, id") + " LIMIT $" +
                    std::to_string(p.size());
  if (f.offset > 0) {
    p.push_back(db::toParam(f.offset));
    sql += " OFFSET $" + std::to_string(p.size());
  }
  withContext("list reservations", [&] {
    for (auto row : c.execParams(sql, p)) page.reservations.push_back(reservationFrom(row));
    loadRelations(c, page.reservations);
  });
  return page;
}

// Puts the earliest departure first and applies no limit.
std::vector<Reservation> Repository::checkedIn(db::Conn& c) {
  return withContext("list checked-in reservations", [&] {
    std::vector<Reservation> out;
    for (auto row : c.exec(std::string("SELECT ") + kReservationColumns +
                           " FROM reservations WHERE status = 'CHECKED_IN' ORDER BY check_out, id"))
      out.push_back(reservationFrom(row));
    loadRelations(c, out);
    return out;
  });
}

// Returns false when the id matches no row. Room rows are not touched; they change through
// clearRooms and insertRooms or repriceRooms.
bool Repository::updateReservation(db::Conn& c, const Reservation& r, bool writeNotes) {
  return withContext("update reservation", [&] {
    return c
               .exec(kUpdateReservation, r.id, r.guest_id, r.booking_type, r.check_in, r.check_out, r.total_amount,
                     r.notes, writeNotes)
               .affected() > 0;
  });
}

// Matches on the id alone, so a status rule has to be applied by the caller. Approving again
// replaces the approver and the time; false means the id was not found.
bool Repository::approve(db::Conn& c, const std::string& id, uint64_t userId) {
  return withContext("approve reservation", [&] {
    return c
               .exec("UPDATE reservations SET is_approved = true, approved_by = $2, approved_at = NOW(), "
                     "updated_at = NOW() WHERE id = $1::uuid",
                     id, userId)
               .affected() > 0;
  });
}

// Sets the status whatever the old one was and leaves the stay times alone. An unknown id changes
// nothing and is not reported.
void Repository::setStatus(db::Conn& c, const std::string& id, const std::string& status) {
  withContext("update reservation status", [&] {
    c.exec("UPDATE reservations SET status = $2, updated_at = NOW() WHERE id = $1::uuid", id, status);
  });
}

// The status test sits inside the UPDATE, so the check and the change are one step. When two calls
// race under READ COMMITTED, the second waits, sees CHECKED_IN and changes no row. False therefore
// means an unknown id or a status that does not allow check-in.
bool Repository::markCheckedIn(db::Conn& c, const std::string& id) {
  return withContext("check-in reservation", [&] {
    return c
               .exec("UPDATE reservations SET status = 'CHECKED_IN', checked_in_at = NOW(), updated_at = NOW() "
                     "WHERE id = $1::uuid AND status IN ('PENDING', 'CONFIRMED')",
                     id)
               .affected() > 0;
  });
}

// Works like markCheckedIn: a repeated check-out matches no row and returns false, so the first
// check-out time is kept.
bool Repository::markCheckedOut(db::Conn& c, const std::string& id) {
  return withContext("checkout reservation", [&] {
    return c
               .exec("UPDATE reservations SET status = 'CHECKED_OUT', checked_out_at = NOW(), updated_at = NOW() "
                     "WHERE id = $1::uuid AND status = 'CHECKED_IN'",
                     id)
               .affected() > 0;
  });
}

// Compares the phone character by character, so another spacing of the same number is not found.
std::optional<std::string> Repository::guestIdByPhone(db::Conn& c, const std::string& phone) {
  return withContext("get guest by phone", [&]() -> std::optional<std::string> {
    auto r = c.exec("SELECT id::text FROM guests WHERE phone = $1", phone);
    if (r.empty()) return std::nullopt;
    return r.front().get<std::string>(0);
  });
}

// The phone is stored as given, while an empty nic or email becomes NULL. The statement has no
// conflict clause, so a phone that breaks a unique index raises an error rather than returning the
// existing guest.
std::string Repository::insertGuest(db::Conn& c, const std::string& name, const std::string& nic,
                                    const std::string& phone, const std::string& email) {
  return withContext("create guest", [&] {
    return c
        .exec("INSERT INTO guests (name, nic, phone, email) VALUES ($1, $2, $3, $4) RETURNING id::text", name,
              emptyAsNull(nic), phone, emptyAsNull(email))
        .front()
        .get<std::string>(0);
  });
}

}  // namespace tovrel::reservations
