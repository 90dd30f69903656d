// Rooms, settings, guests and the identity-card upload link driven over HTTP
// against the assembled server and a real database.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/server.h"
#include "base/files.h"
#include "base/random.h"
#include "config/settings.h"
#include "support/http_client.h"
#include "security/token_manager.h"
#include "support/pg_harness.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Only the eight leading bytes belong to a real PNG; 64 filler bytes follow, 72 in all. No decoder
// would accept this as a picture, so an upload of it passes on its first bytes and its declared
// type.
const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(64, 'p');
// Four leading JPEG bytes and 64 of filler, 68 in all. The filler differs from that of kPng, so a
// served file can be told apart by comparing its bytes.
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(64, 'j');

struct Answer {
  // Brace-initialised by position in Api::call, so the order of these fields matters.
  int status;
  json body;  // the envelope, or null when the body is not JSON
  // The exact bytes received, needed to compare served images and empty replies, and printed when
  // a check fails.
  std::string raw;
  std::string contentType;
};

// One server per test on a free port, with its own database and uploads folder.
struct Api {
  // Declared first and so destroyed last: the destructor body has joined the server thread by the
  // time the database goes.
  testing::TestDatabase db;
  // The name carries a new UUID, so two tests or two runs at once do not share a folder.
  fs::path uploads = fs::temp_directory_path() / ("tovrel-rooms-api-" + newUuid());
  // Must use the same secret as JWT_SECRET in the constructor. That is why the server accepts
  // tokens minted here without a login.
  security::TokenManager tokens{"rooms-test-secret", std::chrono::minutes(15)};
  std::stop_source stop;
  std::thread runner;
  uint16_t port = 0;

  // The settings go in before the thread starts, because the server reads them during its start.
  // The constructor then waits for the port, so a test can send requests as soon as it has an Api.
  Api() {
    config::setInProcess("DATABASE_URL", db.url());
    config::setInProcess("JWT_SECRET", "rooms-test-secret");
    config::setInProcess("JWT_ACCESS_TOKEN_TTL", "");
    // The trailing slash is deliberate input: the upload link test expects a single slash between
    // this base and "public/upload/".
    config::setInProcess("PUBLIC_BASE_URL", "http://phone.example:8080/");
    app::Options opts;
    // Port 0 makes the system choose a free port. The real number comes back through OnServe.
    opts.Addr = "127.0.0.1:0";
    opts.SkipDotEnv = true;
    opts.LocalStorage = true;
    opts.UploadsDir = uploads.string();
    // All calls of a test come from one address, so a low limit would turn later answers into 429.
    opts.RateLimit = 1000000;
    std::promise<uint16_t> ready;
    opts.OnServe = [&](app::Server& s) { ready.set_value(s.port()); };
    // The options are copied into the thread, since the local variable ends with the constructor
    // while Run goes on using its settings. The promise can be captured by reference because the
    // constructor waits on it below.
    runner = std::thread([this, opts, &ready] {
      try {
        app::Run(stop.get_token(), opts);
      } catch (...) {
        ready.set_exception(std::current_exception());
      }
    });
    port = ready.get_future().get();
  }
  // The order matters: Run is asked to stop, the thread is joined, and then the folder goes, so no
  // request can still be writing into it. Destroying a joinable std::thread would end the process.
  ~Api() {
    stop.request_stop();
    runner.join();
    fs::remove_all(uploads);
    // Settings are shared by the whole process, so the made-up base address is blanked for
    // whatever test runs next.
    config::setInProcess("PUBLIC_BASE_URL", "");
  }

  // Mints a token for user ID 1 with just these permissions, so one test can act as several
  // callers side by side. The board test relies on this ID when it reads requested_by.
  std::string token(std::vector<std::string> permissions) { return tokens.Generate(1, "desk@hotel.lk", false, permissions); }

  // Sends one request and waits for the reply. An empty bearer leaves out the Authorization
  // header, and an empty body leaves out Content-Type, which is how the cases without a token or
  // body are made.
  Answer call(const std::string& method, const std::string& target, const std::string& bearer = "",
              const std::string& body = "", const std::string& contentType = "application/json") {
    http::Headers h;
    if (!bearer.empty()) h.add("Authorization", "Bearer " + bearer);
    if (!body.empty()) h.add("Content-Type", contentType);
    auto r = http::fetch("127.0.0.1", port, method, target, h, body);
    // With exceptions turned off, json::parse returns a discarded value for HTML, image bytes or
    // an empty body instead of throwing.
    Answer a{r.status, json::parse(r.body, nullptr, false), r.body, r.headers.get("Content-Type")};
    // A discarded value is turned into plain null, so message() and the checks can treat it like
    // any other JSON.
    if (a.body.is_discarded()) a.body = nullptr;
    return a;
  }
  // Serialises the body and passes it to the overload above, with application/json as the type. A
  // JSON string would go out with its quotes, so raw text has to use the other overload.
  Answer call(const std::string& method, const std::string& target, const std::string& bearer, const json& body) {
    return call(method, target, bearer, body.dump());
  }
};

// Gives "" for a reply that is not a JSON object, so comparing it with an expected text fails the
// check rather than throwing.
std::string message(const Answer& a) { return a.body.is_object() ? a.body.value("message", "") : ""; }

// A multipart/form-data body as browsers send it.
struct Form {
  // Six random bytes give 12 hex digits, different for each Form. The body and the content type
  // must therefore come from the same object, or the boundary in the header will not match the one
  // in the body.
  std::string boundary = "----TovrelBoundary" + hexLower(randomBytes(6));
  std::string body;
  // Appends one complete part and returns the form itself, so parts can be chained in the order
  // they should be sent.
  Form& field(const std::string& name, const std::string& value) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    return *this;
  }
  // The filename is what marks the part as a file. The declared type and the data are independent,
  // so a case can send bytes that contradict their type.
  Form& file(const std::string& name, const std::string& type, const std::string& data) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name +
            "\"; filename=\"card\"\r\nContent-Type: " + type + "\r\n\r\n" + data + "\r\n";
    return *this;
  }
  // The closing boundary goes onto a copy. The form stays open and can be sent again or given more
  // parts.
  std::string done() const { return body + "--" + boundary + "--\r\n"; }
  std::string contentType() const { return "multipart/form-data; boundary=" + boundary; }
};

// The steps build on each other: the type is needed for the room, both IDs are used by the refused
// cases, and the type can be deleted only after the room is gone.
TEST(RoomsApi, RoomsAndTypesOverHttp) {
  Api api;
  auto manager = api.token({"rooms:manage"});
  auto viewer = api.token({"reservations:view"});

  // The code goes in as "dlx" and comes back as "DLX". The extra pair of braces around the rate
  // makes "rates" an array holding one object.
  auto type = api.call("POST", "/api/v1/rooms/types", manager,
                       json{{"name", "Deluxe"}, {"code", "dlx"}, {"base_rate", 15000},
                            {"rates", {{{"booking_type", "bb"}, {"enabled", true}, {"price_2", 18000}}}}});
  ASSERT_EQ(type.status, 201) << type.raw;
  EXPECT_EQ(type.body["data"]["code"], "DLX");
  EXPECT_EQ(type.body["data"]["rates"][0]["price_2"], 18000);
  std::string typeId = type.body["data"]["id"];

  // Trailing space and lower case are normalised: "101a " is stored as "101A". The first refused
  // case then posts "101A" and collides with it.
  auto room = api.call("POST", "/api/v1/rooms", manager, json{{"room_number", "101a "}, {"room_type_id", typeId}});
  ASSERT_EQ(room.status, 201) << room.raw;
  EXPECT_EQ(room.body["data"]["room_number"], "101A");
  EXPECT_EQ(room.body["data"]["status"], "AVAILABLE");
  // Null at creation although the room is already AVAILABLE; the time is set by the status change
  // further down.
  EXPECT_TRUE(room.body["data"]["last_cleaned_at"].is_null());
  std::string roomId = room.body["data"]["id"];

  struct Case {
    std::string method, target, bearer;
    // The kind of JSON value picks how the request is sent: null means no body, a string goes out
    // as raw text, and anything else is serialised.
    json body;
    int status;
    std::string message;
  } cases[] = {
      {"POST", "/api/v1/rooms", manager, {{"room_number", "101A"}, {"room_type_id", typeId}}, 409,
       "room with given room_number already exists"},
      {"POST", "/api/v1/rooms/types", manager, {{"name", "Other"}, {"code", " DLX"}}, 409,
       "room type with given code already exists"},
      {"DELETE", "/api/v1/rooms/types/" + typeId, manager, nullptr, 409, "room type is in use"},
      {"POST", "/api/v1/rooms/types", manager,
       {{"name", "X"}, {"code", "X"}, {"rates", {{{"booking_type", "bb"}}, {{"booking_type", "BB"}}}}}, 400,
       "invalid input: duplicate booking_type \"BB\""},
      {"GET", "/api/v1/rooms?limit=-1", viewer, nullptr, 400, "invalid input: invalid pagination"},
      {"GET", "/api/v1/rooms/not-a-uuid", viewer, nullptr, 400, "invalid input: invalid uuid"},
      {"GET", "/api/v1/rooms/00000000-0000-4000-8000-000000000000", viewer, nullptr, 404, "room not found"},
      {"PATCH", "/api/v1/rooms/" + roomId + "/status", manager, {{"status", "asleep"}}, 400,
       "invalid input: unsupported room status"},
      {"POST", "/api/v1/rooms", manager, "not json", 400, "invalid input: request body must be a JSON object"},
      {"POST", "/api/v1/rooms", viewer, {{"room_number", "1"}}, 403, "forbidden"},
      {"GET", "/api/v1/rooms", "", nullptr, 401, "missing or invalid authorization header"},
  };
  // Every case here is refused, so none of them changes the data the later steps count on.
  for (auto& k : cases) {
    // The text is taken out of the JSON string first. Serialising it would send "not json" with
    // quotes, which is valid JSON, and the case would no longer cover unparsable text.
    auto a = k.body.is_string() ? api.call(k.method, k.target, k.bearer, k.body.get<std::string>())
             : k.body.is_null() ? api.call(k.method, k.target, k.bearer)
                                : api.call(k.method, k.target, k.bearer, k.body);
    EXPECT_EQ(a.status, k.status) << k.method << " " << k.target << " " << a.raw;
    EXPECT_EQ(message(a), k.message) << k.method << " " << k.target;
  }

  auto dirty = api.call("PATCH", "/api/v1/rooms/" + roomId + "/status", manager, json{{"status", "dirty"}});
  EXPECT_EQ(dirty.body["data"]["status"], "DIRTY");
  // The move from DIRTY to AVAILABLE stamps last_cleaned_at, which was null until now.
  auto clean = api.call("PATCH", "/api/v1/rooms/" + roomId + "/status", manager, json{{"status", "AVAILABLE"}});
  EXPECT_TRUE(clean.body["data"]["last_cleaned_at"].is_string());

  // A limit of 1000 is accepted, unlike the -1 above. The count of 1 also shows that the refused
  // duplicate left no second room.
  auto list = api.call("GET", "/api/v1/rooms?limit=1000", viewer);
  EXPECT_EQ(list.body["data"]["count"], 1);
  auto types = api.call("GET", "/api/v1/rooms/types", viewer);
  EXPECT_EQ(types.body["data"]["room_types"][0]["rates"].size(), 1u);

  // The room goes first, since a type with rooms is refused with 409. Success is 204 with an empty
  // body, and deleting the type a second time reports it as not found.
  auto del = api.call("DELETE", "/api/v1/rooms/" + roomId, manager);
  EXPECT_EQ(del.status, 204);
  EXPECT_EQ(del.raw, "");
  EXPECT_EQ(api.call("DELETE", "/api/v1/rooms/types/" + typeId, manager).status, 204);
  EXPECT_EQ(message(api.call("DELETE", "/api/v1/rooms/types/" + typeId, manager)), "room type not found");
}

// The board and the calendar serve room and restaurant staff as well as the
// front desk; only those who handle reservations see the guests' photo keys.
TEST(RoomsApi, BoardCalendarAndTasksOverHttp) {
  Api api;
  // The stay is written straight to the tables, so its status and its dates can be fixed without
  // going through the booking rules of the API.
  auto c = api.db.pool().acquire();
  // Runs a statement that yields a row and returns its first column as text. With RETURNING this
  // gives the ID of the new row.
  auto one = [&](const std::string& sql) { return c->exec(sql).front().get<std::string>(0); };
  ASSERT_EQ(one("INSERT INTO users (email, name, password_hash) VALUES ('desk@hotel.lk', 'Desk', 'x') RETURNING id::text"),
            "1");  // the user of api.token
  std::string type = one("INSERT INTO room_types (name, code) VALUES ('Deluxe', 'DLX') RETURNING id");
  std::string room = one("INSERT INTO rooms (room_number, room_type_id) VALUES ('101', '" + type + "') RETURNING id");
  std::string guest = one("INSERT INTO guests (name, phone, nic_photo_url) VALUES ('Kamala', '0771', 'nic/k.jpg') RETURNING id");
  // The stay runs from 10 March 14:00 to 12 March 11:00 UTC, so it covers 11 March, the date asked
  // of the board and the first day asked of the calendar.
  std::string stay = one("INSERT INTO reservations (guest_id, booking_type, status, check_in, check_out, created_by) VALUES ('" +
                         guest + "', 'BB', 'CHECKED_IN', '2024-03-10T14:00Z', '2024-03-12T11:00Z', 1) RETURNING id");
  c->exec("INSERT INTO reservation_rooms (reservation_id, room_id) VALUES ($1, $2)", stay, room);

  // A caller and the photo key it should be given. The empty key means the field is still in the
  // answer but blank, not that the guest is missing.
  struct Who {
    std::vector<std::string> perms;
    std::string key;
  } callers[] = {{{"rooms:view"}, ""}, {{"pos:orders:manage"}, ""}, {{"reservations:view"}, "nic/k.jpg"},
                 {{"reservations:manage"}, "nic/k.jpg"}};
  for (auto& w : callers) {
    auto bearer = api.token(w.perms);
    auto board = api.call("GET", "/api/v1/rooms/status-board?date=2024-03-11", bearer);
    ASSERT_EQ(board.status, 200) << board.raw;
    EXPECT_EQ(board.body["data"]["rooms"][0]["current_reservation"]["guest"]["nic_photo_url"], w.key) << w.perms[0];
    auto cal = api.call("GET", "/api/v1/rooms/calendar?start_date=2024-03-11&end_date=2024-03-12", bearer);
    // Restaurant staff get the board but not the calendar. The loop moves on here because a 403
    // carries no rooms to look into.
    if (w.perms[0] == "pos:orders:manage") {
      EXPECT_EQ(cal.status, 403);
      continue;
    }
    ASSERT_EQ(cal.status, 200) << cal.raw;
    EXPECT_EQ(cal.body["data"]["rooms"][0]["reservations"][0]["guest"]["nic_photo_url"], w.key) << w.perms[0];
  }

  auto desk = api.token({"reservations:view"});
  EXPECT_EQ(message(api.call("GET", "/api/v1/rooms/status-board?date=11/03/2024", desk)),
            "invalid date format (use YYYY-MM-DD)");
  // 1 March to 31 May is 30 + 30 + 31 = 91 days apart, just over the limit of 90.
  EXPECT_EQ(message(api.call("GET", "/api/v1/rooms/calendar?start_date=2024-03-01&end_date=2024-05-31", desk)),
            "date range cannot exceed 90 days");

  auto cleaner = api.token({"housekeeping:manage"});
  EXPECT_EQ(api.call("GET", "/api/v1/housekeeping/tasks", desk).status, 403);
  // The body names no requester, yet requested_by comes back as 1: it is taken from the token's
  // user. The priority is accepted in lower case and returned as "URGENT".
  auto made = api.call("POST", "/api/v1/housekeeping/tasks", cleaner,
                       json{{"room_id", room}, {"title", "Linen"}, {"priority", "urgent"}, {"assigned_to", 1}});
  ASSERT_EQ(made.status, 201) << made.raw;
  EXPECT_EQ(made.body["data"]["priority"], "URGENT");
  EXPECT_EQ(made.body["data"]["requested_by"], 1);
  EXPECT_EQ(made.body["data"]["assigned_to"], 1);
  std::string task = made.body["data"]["id"];
  // Completing the task stamps completed_at, and the filter on COMPLETED then finds it.
  auto done = api.call("PATCH", "/api/v1/housekeeping/tasks/" + task + "/status", cleaner, json{{"status", "completed"}});
  EXPECT_TRUE(done.body["data"]["completed_at"].is_string()) << done.raw;
  EXPECT_EQ(api.call("GET", "/api/v1/housekeeping/tasks?status=COMPLETED", cleaner).body["data"]["count"], 1);
  // The ID is a well-formed UUID that no task has, so this reaches the lookup and gives 404 rather
  // than the 400 of a malformed one.
  auto missing = api.call("PATCH", "/api/v1/housekeeping/tasks/00000000-0000-4000-8000-000000000000/status", cleaner,
                          json{{"status", "OPEN"}});
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(message(missing), "housekeeping task not found");
  // A title of one space counts as missing.
  EXPECT_EQ(message(api.call("POST", "/api/v1/housekeeping/tasks", cleaner, json{{"room_id", room}, {"title", " "}})),
            "invalid input: title is required");
}

TEST(SettingsApi, DefaultsForAnyoneSignedInAndTheLogo) {
  Api api;
  // Signed in but without a single permission: enough to read the settings and charges, not to
  // change them.
  auto nobody = api.token({});
  auto admin = api.token({"settings:manage"});

  // Nothing has been saved yet, so these values are what a new database starts with.
  auto s = api.call("GET", "/api/v1/settings", nobody);
  ASSERT_EQ(s.status, 200) << s.raw;
  EXPECT_EQ(s.body["data"]["id"], 1);
  EXPECT_EQ(s.body["data"]["business_name"], "Tovrel Hotel");
  EXPECT_EQ(s.body["data"]["tax_rate"], 12);
  EXPECT_EQ(s.body["data"]["discount_min_amount"], 1000);
  EXPECT_EQ(s.body["data"]["logo_url"], "");
  EXPECT_EQ(s.body["data"]["receipt_header_mode"], "BOTH");
  EXPECT_EQ(api.call("GET", "/api/v1/settings/charges", nobody).body["data"]["count"], 0);
  EXPECT_EQ(api.call("PUT", "/api/v1/settings", nobody, json{{"tax_enabled", false}}).status, 403);
  // The update is partial: the tax rate is not in the body and keeps its 12.
  auto put = api.call("PUT", "/api/v1/settings", admin, json{{"tax_enabled", false}});
  EXPECT_EQ(put.body["data"]["tax_enabled"], false);
  EXPECT_EQ(put.body["data"]["tax_rate"], 12);

  // Body and content type are taken from the same form, so their boundaries agree.
  auto upload = [&](const Form& f) { return api.call("POST", "/api/v1/settings/logo", admin, f.done(), f.contentType()); };
  // The large file has 72 + 2,097,152 bytes, 72 over 2 MiB, and gets the same message as a form
  // without a file. The HTML case shows that the declared type is not enough: the bytes must match
  // as well.
  struct Case {
    std::string what;
    Form form;
    std::string message;
  } cases[] = {
      {"over 2 MiB", Form().file("logo", "image/png", kPng + std::string(2 * 1024 * 1024, 'x')),
       "logo file is required (max 2 MB)"},
      {"no logo part", Form().field("logo", "text"), "logo file is required (max 2 MB)"},
      {"a GIF", Form().file("logo", "image/gif", "GIF89a...."), "only JPEG and PNG files are allowed"},
      {"HTML called PNG", Form().file("logo", "image/png", "<script>alert(1)</script>"),
       "only JPEG and PNG files are allowed"},
  };
  for (auto& k : cases) {
    auto a = upload(k.form);
    EXPECT_EQ(a.status, 400) << k.what;
    EXPECT_EQ(message(a), k.message) << k.what;
  }
  auto logo = upload(Form().file("logo", "image/png", kPng));
  ASSERT_EQ(logo.status, 200) << logo.raw;
  std::string url = logo.body["data"]["logo_url"];
  EXPECT_TRUE(url.starts_with("/uploads/branding/logo_")) << url;
  // Fetched without a token: the logo is public. The bytes must come back unchanged.
  auto served = api.call("GET", url);
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.raw, kPng);
  EXPECT_EQ(served.contentType, "image/png");

  auto gone = api.call("DELETE", "/api/v1/settings/logo", admin);
  EXPECT_EQ(gone.body["data"]["message"], "logo deleted");
  // Deleting the logo also takes the file away, not just its URL in the settings.
  EXPECT_EQ(api.call("GET", url).status, 404);
  // Deleting again with no logo set still succeeds, so a repeated request does no harm.
  EXPECT_EQ(api.call("DELETE", "/api/v1/settings/logo", admin).status, 200);
}

TEST(GuestsApi, RegisterSearchAndDelete) {
  Api api;
  auto desk = api.token({"reservations:manage"});
  auto pos = api.token({"pos:orders:manage"});
  // The spaces around the phone number are dropped on saving. That is why "0771234567" below is a
  // duplicate and finds this guest.
  auto a = api.call("POST", "/api/v1/guests", desk, json{{"name", "Amal Silva"}, {"phone", " 0771234567 "}});
  ASSERT_EQ(a.status, 201) << a.raw;
  std::string id = a.body["data"]["id"];
  api.call("POST", "/api/v1/guests", desk, json{{"name", "Kamal"}, {"phone", "0719999999"}, {"nic", "AMA1"}});

  EXPECT_EQ(message(api.call("POST", "/api/v1/guests", desk, json{{"name", "B"}, {"phone", "0771234567"}})),
            "guest with given phone already exists");
  // "ama" occurs in both "Amal Silva" and "Kamal", whatever the case. The total is therefore 2,
  // while the limit of 1 cuts the returned page, and its count, to one guest.
  auto search = api.call("GET", "/api/v1/guests?search=ama&limit=1", pos);
  EXPECT_EQ(search.body["data"]["count"], 1);
  EXPECT_EQ(search.body["data"]["total"], 2);
  EXPECT_EQ(search.body["data"]["guests"][0]["name"], "Amal Silva");
  EXPECT_EQ(api.call("GET", "/api/v1/guests/by-phone?phone=0771234567", pos).body["data"]["id"], id);
  EXPECT_EQ(message(api.call("GET", "/api/v1/guests/by-phone", pos)), "phone query param is required");
  EXPECT_EQ(message(api.call("GET", "/api/v1/guests/by-phone?phone=000", pos)), "guest not found");
  // An empty email counts as not given, which leaves the update with nothing to change.
  EXPECT_EQ(message(api.call("PATCH", "/api/v1/guests/" + id, desk, json{{"email", ""}})),
            "invalid input: no fields to update");

  // The reservation below needs a user for created_by, so one is added first.
  auto uid = api.db.pool()
                 .exec("INSERT INTO users (email, name, password_hash) VALUES ('d@h.lk', 'D', 'x') RETURNING id")
                 .front()
                 .get<int64_t>(0);
  api.db.pool().exec("INSERT INTO reservations (guest_id, booking_type, check_in, check_out, created_by) "
                     "VALUES ($1, 'BB', now(), now() + interval '1 day', $2)",
                     id, uid);
  // The guest has a reservation now, so deletion is refused with 409.
  auto del = api.call("DELETE", "/api/v1/guests/" + id, desk);
  EXPECT_EQ(del.status, 409);
  EXPECT_EQ(message(del), "cannot delete a guest with existing reservations");
}

// Follows one link through its life: refused uploads leave it usable, the front leads on to the
// back, and the back spends it.
TEST(GuestsApi, UploadLinkFromFrontToBackThenSpent) {
  Api api;
  auto desk = api.token({"reservations:manage"});
  std::string guestId =
      api.call("POST", "/api/v1/guests", desk, json{{"name", "Amal"}, {"phone", "0771234567"}}).body["data"]["id"];
  auto link = api.call("POST", "/api/v1/guests/" + guestId + "/nic-upload-token", desk);
  ASSERT_EQ(link.status, 201) << link.raw;
  std::string token = link.body["data"]["token"];
  EXPECT_EQ(link.body["data"]["upload_url"], "http://phone.example:8080/public/upload/" + token);
  // The token in the path is the sole credential on these routes: the requests below send no
  // Authorization header.
  const std::string path = "/public/upload/" + token;

  auto page = api.call("GET", path);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
  EXPECT_NE(page.raw.find("Upload NIC Photos"), std::string::npos);

  auto send = [&](const Form& f) { return api.call("POST", path, "", f.done(), f.contentType()); };
  // Counts the stored photos. Iterating a missing folder would throw, so a folder that does not
  // exist yet counts as 0.
  auto photos = [&] {
    return fs::exists(api.uploads / "nic-photos")
               ? std::distance(fs::directory_iterator(api.uploads / "nic-photos"), fs::directory_iterator())
               : 0;
  };
  // PNG bytes declared as JPEG are refused although both kinds are allowed, because the two must
  // agree. The last file has 6,000,068 bytes, over the limit whether 5 MB is read as 5,000,000 or
  // 5,242,880.
  struct Case {
    std::string what;
    Form form;
    int status;
    std::string message;
  } refused[] = {
      {"back first", Form().field("side", "back").file("photo", "image/jpeg", kJpeg), 400,
       "please upload the front photo first"},
      {"no side", Form().file("photo", "image/jpeg", kJpeg), 400, "side must be 'front' or 'back'"},
      {"no photo", Form().field("side", "front"), 400, "photo file is required (max 5 MB)"},
      {"GIF", Form().field("side", "front").file("photo", "image/gif", "GIF89a"), 400,
       "only JPEG and PNG files are allowed"},
      {"PNG bytes sent as JPEG", Form().field("side", "front").file("photo", "image/jpeg", kPng), 400,
       "only JPEG and PNG files are allowed"},
      {"6 MB", Form().field("side", "front").file("photo", "image/jpeg", kJpeg + std::string(6000000, 'x')), 400,
       "photo file is required (max 5 MB)"},
  };
  for (auto& k : refused) {
    auto a = send(k.form);
    EXPECT_EQ(a.status, k.status) << k.what << a.raw;
    EXPECT_EQ(message(a), k.message) << k.what;
  }
  // Forty characters end inside the first part's header: 2 dashes, 18 + 12 characters of boundary,
  // a line break of 2, then "Conten". The content type comes from a second Form, so its boundary
  // differs too.
  auto cut = api.call("POST", path, "", Form().field("side", "front").done().substr(0, 40), Form().contentType());
  EXPECT_EQ(cut.status, 400);
  EXPECT_EQ(photos(), 0);  // nothing stored by any refusal

  // The refusals above have not used up the link, so the first good front photo is still accepted.
  auto front = send(Form().field("side", "front").file("photo", "image/jpeg", kJpeg));
  ASSERT_EQ(front.status, 200) << front.raw;
  EXPECT_EQ(front.body["data"]["step"], "back");
  EXPECT_EQ(front.body["data"]["message"], "Front photo saved. Now upload the back of the NIC.");
  // The front can be sent again until the back arrives. This PNG replaces the JPEG, and " front "
  // is accepted with its spaces.
  auto again = send(Form().field("side", " front ").file("photo", "image/png", kPng));
  EXPECT_EQ(again.body["data"]["step"], "back");
  // The back completes the pair and spends the link; both routes answer 410 from here on.
  auto back = send(Form().field("side", "back").file("photo", "image/jpeg", kJpeg));
  EXPECT_EQ(back.body["data"]["step"], "done");
  EXPECT_EQ(back.body["data"]["message"], "Both NIC photos uploaded successfully!");

  auto spentPage = api.call("GET", path);
  EXPECT_EQ(spentPage.status, 410);
  // The size of this page is fixed at 200 bytes, so a change to its wording needs a change here.
  EXPECT_EQ(spentPage.raw.size(), 200u);
  EXPECT_NE(spentPage.raw.find("Link expired or already used"), std::string::npos);
  auto spent = send(Form().field("side", "front").file("photo", "image/jpeg", kJpeg));
  EXPECT_EQ(spent.status, 410);
  EXPECT_EQ(message(spent), "link expired or already used");

  auto urls = api.call("GET", "/api/v1/guests/" + guestId + "/nic-photo-urls", desk);
  std::string frontUrl = urls.body["data"]["front_url"], backUrl = urls.body["data"]["back_url"];
  EXPECT_TRUE(frontUrl.starts_with("/uploads/nic-photos/" + guestId + "_front_")) << frontUrl;
  // The extension .png belongs to the second front photo, which shows that the replacement was
  // recorded.
  EXPECT_TRUE(frontUrl.ends_with(".png")) << frontUrl;
  EXPECT_TRUE(backUrl.ends_with(".jpg")) << backUrl;
  EXPECT_EQ(api.call("GET", "/api/v1/guests/" + guestId, desk).body["data"]["nic_photo_back_url"], backUrl);
  EXPECT_EQ(api.call("GET", frontUrl).raw, kPng);
  EXPECT_EQ(photos(), 2);  // the replaced front went as soon as the new one was recorded

  // A link past its 15 minutes is refused on both routes.
  auto late = api.call("POST", "/api/v1/guests/" + guestId + "/nic-upload-token", desk);
  // The expiry is moved into the past instead of waiting for it. The condition on used_at leaves
  // links that were already used alone.
  api.db.pool().exec("UPDATE nic_upload_tokens SET expires_at = now() - interval '1 second' WHERE used_at IS NULL");
  const std::string latePath = "/public/upload/" + late.body["data"]["token"].get<std::string>();
  EXPECT_EQ(api.call("GET", latePath).status, 410);
  auto lateForm = Form().field("side", "front").file("photo", "image/jpeg", kJpeg);
  EXPECT_EQ(api.call("POST", latePath, "", lateForm.done(), lateForm.contentType()).status, 410);
  // A token that was not issued gets the same 410 as an expired one, not a 404.
  EXPECT_EQ(api.call("GET", "/public/upload/" + std::string(64, 'a')).status, 410);
}

TEST(UploadsRoute, ServesOnlyRegularFilesInsideTheFolder) {
  Api api;
  // A sibling of the uploads folder, so that "../" and its name lead to it from there.
  fs::path outside = api.uploads.parent_path() / ("tovrel-secret-" + newUuid());
  fs::create_directories(outside);
  { std::ofstream(outside / "secret.txt") << "TOP SECRET"; }
  fs::create_directories(api.uploads / "nic-photos");
  { std::ofstream(api.uploads / "nic-photos/a.jpg") << kJpeg; }
  { std::ofstream(api.uploads / ".upload-123") << "half written"; }
  // Two links lead out of the folder, one through a directory and one straight to a file; the
  // third stays inside. Only the last may be served.
  fs::create_directory_symlink(outside, api.uploads / "link-out");
  fs::create_symlink(outside / "secret.txt", api.uploads / "nic-photos/secret.jpg");
  fs::create_symlink(api.uploads / "nic-photos/a.jpg", api.uploads / "nic-photos/alias.jpg");

  const std::string rel = "../" + outside.filename().string() + "/secret.txt";
  // The targets climb out with plain dots, with encoded dots (%2e) and with encoded slashes (%2f),
  // follow the outward links, name folders, name a file starting with a dot, and put a zero byte
  // (%00) into a name.
  for (std::string target : {"/uploads/" + rel, "/uploads/%2e%2e/" + outside.filename().string() + "/secret.txt",
                             "/uploads/nic-photos/..%2f..%2f" + outside.filename().string() + "%2fsecret.txt",
                             "/uploads/nic-photos/../" + rel, std::string("/uploads/link-out/secret.txt"),
                             std::string("/uploads/nic-photos/secret.jpg"), std::string("/uploads/nic-photos/"),
                             std::string("/uploads/nic-photos"), std::string("/uploads/"),
                             std::string("/uploads/.upload-123"), std::string("/uploads/nic-photos/%00a.jpg")}) {
    auto a = api.call("GET", target);
    EXPECT_EQ(a.status, 404) << target << " " << a.raw;
    // The body is searched as well, since a 404 status alone would not show that no file content
    // came with it.
    EXPECT_EQ(a.raw.find("TOP SECRET"), std::string::npos) << target;
    EXPECT_EQ(a.raw.find("half written"), std::string::npos) << target;
  }
  auto ok = api.call("GET", "/uploads/nic-photos/a.jpg");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.raw, kJpeg);
  EXPECT_EQ(ok.contentType, "image/jpeg");
  EXPECT_EQ(api.call("GET", "/uploads/nic-photos/alias.jpg").raw, kJpeg);  // a link inside the folder is fine
  // This folder lies outside the uploads folder, so the destructor of Api would leave it behind.
  fs::remove_all(outside);
}

}  // namespace
}  // namespace tovrel
