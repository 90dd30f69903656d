/*
 * Turns each guest or upload-token operation into SQL and maps the returned rows to plain structs.
 * Guest reads and the writes that return a guest share one column list and one row mapper, so a
 * new column has to be added to both. Values travel as bound parameters; only fixed fragments such
 * as the column list and FOR UPDATE are joined into the text. Transactions belong to the caller: a
 * row lock asked for here lasts only as long as the transaction the connection is in.
 */
#include "reservations/guest_repository.h"

#include "base/error.h"

namespace tovrel::reservations {

// "50%" becomes "%50\%%": the outer signs match anything, the escaped one only a percent sign. An
// empty s would give "%%", which still needs a non-null column, so list() sends no pattern at all
// for an empty search.
std::string containsPattern(const std::string& s) {
  std::string p = "%";
  for (char c : s) {
    // The backslash is LIKE's default escape character, so it is escaped too; otherwise a search
    // ending in one would turn the closing % into a literal.
    if (c == '%' || c == '_' || c == '\\') p += '\\';
    p += c;
  }
  return p + "%";
}

namespace {

// COALESCE lets guestFrom read nullable columns into plain strings, and the aliases keep the names
// it looks them up by.
constexpr const char* kGuestColumns =
    "id, name, COALESCE(nic, '') AS nic, COALESCE(phone, '') AS phone, COALESCE(email, '') AS email, "
    "COALESCE(address, '') AS address, COALESCE(nationality, '') AS nationality, COALESCE(notes, '') AS notes, "
    "COALESCE(nic_photo_url, '') AS nic_photo_url, COALESCE(nic_photo_back_url, '') AS nic_photo_back_url, "
    "created_at, updated_at";

Guest guestFrom(const db::Row& r) {
  Guest g;
  g.id = r.get<std::string>("id");
  g.name = r.get<std::string>("name");
  g.nic = r.get<std::string>("nic");
  g.phone = r.get<std::string>("phone");
  g.email = r.get<std::string>("email");
  g.address = r.get<std::string>("address");
  g.nationality = r.get<std::string>("nationality");
  g.notes = r.get<std::string>("notes");
  g.nic_photo_url = r.get<std::string>("nic_photo_url");
  g.nic_photo_back_url = r.get<std::string>("nic_photo_back_url");
  g.created_at = r.time("created_at");
  g.updated_at = r.time("updated_at");
  return g;
}

// Looks at the first row only, so it suits statements that match at most one guest.
std::optional<Guest> oneGuest(const db::Result& r) {
  if (r.empty()) return std::nullopt;
  return guestFrom(r.front());
}

}  // namespace

// RETURNING brings back the id and times set by the database without a second query. A one-row
// INSERT either returns its row or throws, so front() has something to read.
Guest GuestRepository::insert(db::Conn& c, const CreateGuestInput& in) {
  return withContext("create guest", [&] {
    return guestFrom(c.exec(std::string("INSERT INTO guests (name, nic, phone, email, address, nationality, notes, "
                                        "created_at, updated_at) VALUES ($1, $2, $3, $4, $5, $6, $7, now(), now()) "
                                        "RETURNING ") +
                                kGuestColumns,
                            in.name, in.nic, in.phone, in.email, in.address, in.nationality, in.notes)
                         .front());
  });
}

// forUpdate holds the row until the transaction ends, so the photo keys CompleteNICUpload reads
// are still the current ones when it overwrites them.
std::optional<Guest> GuestRepository::byId(db::Conn& c, const std::string& id, bool forUpdate) {
  return withContext("get guest", [&] {
    return oneGuest(c.exec(std::string("SELECT ") + kGuestColumns + " FROM guests WHERE id = $1" +
                               (forUpdate ? " FOR UPDATE" : ""),
                           id));
  });
}

// Compares the stored text exactly: "+94 77" and "+9477" are different phones here.
std::optional<Guest> GuestRepository::byPhone(db::Conn& c, const std::string& phone) {
  return withContext("get guest by phone", [&] {
    return oneGuest(c.exec(std::string("SELECT ") + kGuestColumns + " FROM guests WHERE phone = $1", phone));
  });
}

GuestPage GuestRepository::list(db::Conn& c, const std::string& search, int64_t limit, int64_t offset) {
  // An unset pattern is bound as SQL NULL, which makes the first test in the WHERE clause true for
  // each row.
  std::optional<std::string> pattern;
  if (!search.empty()) pattern = containsPattern(search);
  // Both queries share this clause, so the total counts what the pages run through. A guest with a
  // null NIC can still match by name or phone, since NULL OR true is true.
  const std::string where = " WHERE ($1::text IS NULL OR name ILIKE $1 OR nic ILIKE $1 OR phone ILIKE $1)";
  GuestPage page;
  page.total = withContext("count guests", [&] {
    return c.exec("SELECT count(*) FROM guests" + where, pattern).front().get<int64_t>(0);
  });
  withContext("list guests", [&] {
    // The id breaks ties between guests of the same name; without it their order could change
    // between queries, and paging could repeat or skip one.
    for (auto row : c.exec(std::string("SELECT ") + kGuestColumns + " FROM guests" + where +
                               " ORDER BY name ASC, id LIMIT $2 OFFSET $3",
                           pattern, limit, offset))
      page.guests.push_back(guestFrom(row));
  });
  return page;
}

// A null parameter keeps the column's value, so this statement cannot set a field to NULL. The NIC
// and the photo keys are outside it. No returned row means no such guest.
std::optional<Guest> GuestRepository::update(db::Conn& c, const std::string& id, const UpdateGuestInput& in) {
  return withContext("update guest", [&] {
    return oneGuest(c.exec(std::string("UPDATE guests SET name = COALESCE($2, name), phone = COALESCE($3, phone), "
                                       "email = COALESCE($4, email), address = COALESCE($5, address), "
                                       "nationality = COALESCE($6, nationality), notes = COALESCE($7, notes), "
                                       "updated_at = now() WHERE id = $1 RETURNING ") +
                               kGuestColumns,
                           id, in.name, in.phone, in.email, in.address, in.nationality, in.notes));
  });
}

bool GuestRepository::remove(db::Conn& c, const std::string& id) {
  return withContext("delete guest", [&] { return c.exec("DELETE FROM guests WHERE id = $1", id).affected() > 0; });
}

// Does not report whether a guest matched; CompleteNICUpload has already found and locked the row.
void GuestRepository::setFrontPhoto(db::Conn& c, const std::string& guestId, const std::string& key) {
  withContext("update guest nic photo", [&] {
    c.exec("UPDATE guests SET nic_photo_url = $2, updated_at = now() WHERE id = $1", guestId, key);
  });
}

void GuestRepository::setBackPhoto(db::Conn& c, const std::string& guestId, const std::string& key) {
  withContext("update guest nic back photo", [&] {
    c.exec("UPDATE guests SET nic_photo_back_url = $2, updated_at = now() WHERE id = $1", guestId, key);
  });
}

void GuestRepository::insertUploadToken(db::Conn& c, const std::string& guestId, const std::string& tokenHash,
                                        const std::string& expiresAt) {
  withContext("create nic upload token", [&] {
    c.exec("INSERT INTO nic_upload_tokens (guest_id, token, expires_at, created_at) VALUES ($1, $2, $3, now())",
           guestId, tokenHash, expiresAt);
  });
}

// Expiry is judged against the caller's now, not the database clock, so the service's replaceable
// clock decides. The comparison is strict: a link expiring at 12:15:00.000 still works at that
// instant and is expired at 12:15:00.001.
std::optional<GuestRepository::TokenRow> GuestRepository::uploadToken(db::Conn& c, const std::string& tokenHash,
                                                                       const std::string& now, bool forUpdate) {
  return withContext("get nic upload token", [&]() -> std::optional<TokenRow> {
    auto r = c.exec(std::string("SELECT id, guest_id, expires_at, used_at IS NOT NULL AS used, "
                                "$2::timestamptz > expires_at AS expired FROM nic_upload_tokens WHERE token = $1") +
                        (forUpdate ? " FOR UPDATE" : ""),
                    tokenHash, now);
    if (r.empty()) return std::nullopt;
    auto row = r.front();
    TokenRow t;
    t.token.id = row.get<std::string>("id");
    t.token.guest_id = row.get<std::string>("guest_id");
    t.token.expires_at = row.time("expires_at");
    t.used = row.get<bool>("used");
    t.expired = row.get<bool>("expired");
    return t;
  });
}

// Does not test whether the token was already used; the caller must have checked that under the
// row lock.
void GuestRepository::markUploadTokenUsed(db::Conn& c, const std::string& id, const std::string& now) {
  withContext("mark nic upload token used",
              [&] { c.exec("UPDATE nic_upload_tokens SET used_at = $2 WHERE id = $1", id, now); });
}

}  // namespace tovrel::reservations
