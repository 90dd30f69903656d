// The status board, the calendar and housekeeping tasks against a real database.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "rooms/service.h"
#include "support/pg_harness.h"

namespace tovrel::rooms {
namespace {

using testing::TestDatabase;

// GoogleTest builds this fixture anew for each test, so the constructor seeds the rows every test
// starts from: one user, one room type and rooms 101 and 102 without stays. db is declared before
// svc because svc is built from its pool.
struct BoardTest : ::testing::Test {
  TestDatabase db;
  Service svc{db.sharedPool()};
  std::string typeId, room101, room102;
  int64_t user = 0;

  // Needs a statement that returns a row, hence the RETURNING clauses; the first column is read as
  // text, which is why the user's id is cast before it is parsed.
  std::string one(const std::string& sql) { return db.pool().acquire()->exec(sql).front().get<std::string>(0); }

  BoardTest() {
    user = std::stoll(one("INSERT INTO users (email, name, password_hash) VALUES ('desk@hotel.lk', 'Desk', 'x') "
                          "RETURNING id::text"));
    typeId = one("INSERT INTO room_types (name, code, base_rate) VALUES ('Deluxe', 'DLX', 12500) RETURNING id");
    room101 = one("INSERT INTO rooms (room_number, room_type_id) VALUES ('101', '" + typeId + "') RETURNING id");
    room102 = one("INSERT INTO rooms (room_number, room_type_id) VALUES ('102', '" + typeId + "') RETURNING id");
  }

  // A stay of one room; times are RFC 3339 instants.
  std::string stay(const std::string& room, const std::string& status, const std::string& in, const std::string& out,
                   const std::string& guestName = "Nimal Perera", const std::string& photo = "") {
    auto c = db.pool().acquire();
    // The counter gives each guest a phone of its own: 070, 071 and so on.
    std::string guest = c->exec("INSERT INTO guests (name, phone, nic_photo_url) VALUES ($1, $2, NULLIF($3, '')) "
                                "RETURNING id",
                                guestName, "07" + std::to_string(counter++), photo)
                            .front()
                            .get<std::string>(0);
    // Any stay that is not PENDING is stored as approved; the calendar test relies on this for its
    // is_approved checks.
    std::string id = c->exec("INSERT INTO reservations (guest_id, booking_type, status, check_in, check_out, "
                             "created_by, is_approved) VALUES ($1, 'BB', $2::text, $3::timestamptz, $4::timestamptz, $5, "
                             "$2::text <> 'PENDING') RETURNING id",
                             guest, status, in, out, user)
                         .front()
                         .get<std::string>(0);
    // The views reach a reservation through this link and take the adults and children from it,
    // not from the reservation.
    c->exec("INSERT INTO reservation_rooms (reservation_id, room_id, room_rate, adults, children) "
            "VALUES ($1, $2, 12500, 2, 1)",
            id, room);
    return id;
  }
  int counter = 0;

  // Returns a copy, so the result stays valid when the list passed in is a temporary. A missing
  // room throws and fails the test, so it cannot be mistaken for a room without stays.
  static BoardRoom find(const std::vector<BoardRoom>& rooms, const std::string& id) {
    for (auto& r : rooms)
      if (r.id == id) return r;
    throw std::runtime_error("room missing");
  }
  // Reduces the board to the id of one room's stay, so that a table of days can be checked with
  // one comparison each.
  std::string boardStay(const std::string& date, const std::string& room) {
    BoardRoom r = find(svc.StatusBoard(date, true), room);
    return r.current_reservation ? r.current_reservation->id : "";
  }
};

// Gives the message of an invalid-input error. An Error of another kind gets a prefix, so it can't
// match an expected text by accident; other exceptions pass through and fail the test.
template <typename F>
std::string failure(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.kind() == ErrorKind::InvalidInput ? e.what() : std::string("not invalid input: ") + e.what();
  }
  return "";
}

TEST_F(BoardTest, BoardPicksTheCheckedInStayThenDays) {
  // This stay begins five days before the checked-in one, so ordering by check-in alone would pick
  // it; the status rank has to decide.
  std::string later = stay(room101, "CONFIRMED", "2024-03-05T14:00:00Z", "2024-03-07T11:00:00Z");
  std::string inHouse = stay(room101, "CHECKED_IN", "2024-03-10T14:00:00Z", "2024-03-12T11:00:00Z");
  stay(room101, "CANCELLED", "2024-03-01T14:00:00Z", "2024-03-02T11:00:00Z");
  // The only stay of room 102, which shows that a pending one is used when nothing ranks above it.
  std::string pending = stay(room102, "PENDING", "2024-03-20T14:00:00Z", "2024-03-21T11:00:00Z");

  auto board = svc.StatusBoard("", true);
  // An assertion, because the lines below index both rooms.
  ASSERT_EQ(board.size(), 2u);
  EXPECT_EQ(board[0].room_number, "101");
  EXPECT_EQ(board[0].room_type_code, "DLX");
  EXPECT_EQ(board[0].base_rate, 12500);
  ASSERT_TRUE(board[0].current_reservation);
  EXPECT_EQ(board[0].current_reservation->id, inHouse);  // checked in beats an earlier confirmed stay
  EXPECT_EQ(board[0].current_reservation->check_in, "2024-03-10T14:00:00Z");
  EXPECT_EQ(board[0].current_reservation->adults, 2);
  EXPECT_EQ(board[0].current_reservation->guest.name, "Nimal Perera");
  EXPECT_EQ(board[1].current_reservation->id, pending);

  // On a day: the check-in day counts, the check-out day does not.
  struct Case {
    const char* date;
    std::string want;
  } cases[] = {{"2024-03-04", ""},   {"2024-03-05", later}, {"2024-03-06", later},
               {"2024-03-07", ""},   {"2024-03-10", inHouse}, {"2024-03-11", inHouse},
               {"2024-03-12", ""},   {"2024-03-01", ""}};
  // On 1 March only the cancelled stay covers the room, so it must count as free.
  for (auto& c : cases) EXPECT_EQ(boardStay(c.date, room101), c.want) << c.date;

  // An unpadded month, a day that 2024 does not have and a word all get the same message.
  for (const char* bad : {"2024-3-05", "2024-02-30", "yesterday"})
    EXPECT_EQ(failure([&] { svc.StatusBoard(bad, true); }), "invalid date format (use YYYY-MM-DD)")
        << bad;

  // Inactive rooms leave the board.
  db.pool().acquire()->exec("UPDATE rooms SET is_active = FALSE WHERE id = $1", room102);
  EXPECT_EQ(svc.StatusBoard("", true).size(), 1u);
}

TEST_F(BoardTest, DaysAreTheHotelsDays) {
  // 20:00 UTC is 01:30 the next morning in Colombo.
  std::string s = stay(room101, "CONFIRMED", "2024-03-09T20:00:00Z", "2024-03-11T20:00:00Z");
  // Same database and same stay, only the zone differs, so any difference in the results comes
  // from the zone.
  Service colombo{db.sharedPool(), std::make_shared<const db::HotelZone>("Asia/Colombo")};
  auto onDay = [&](Service& sv, const char* day) {
    BoardRoom r = find(sv.StatusBoard(day, true), room101);
    return r.current_reservation ? r.current_reservation->id : "";
  };
  // In UTC the stay covers 9 and 10 March. In Colombo it runs from 10 March 01:30 to 12 March
  // 01:30 and covers the 10th and 11th, so the two services disagree on the 9th and on the 11th.
  EXPECT_EQ(onDay(svc, "2024-03-09"), s);
  EXPECT_EQ(onDay(colombo, "2024-03-09"), "");
  EXPECT_EQ(onDay(svc, "2024-03-11"), "");
  EXPECT_EQ(onDay(colombo, "2024-03-11"), s);

  // The calendar's range and times are the hotel's too.
  EXPECT_EQ(find(svc.Calendar("2024-03-08", "2024-03-09", true), room101).reservations.size(), 1u);
  // The range ends at 10 March 00:00 in Colombo, an hour and a half before the stay begins there.
  EXPECT_EQ(find(colombo.Calendar("2024-03-08", "2024-03-09", true), room101).reservations.size(), 0u);
  auto cal = colombo.Calendar("2024-03-10", "2024-03-11", true);
  ASSERT_EQ(find(cal, room101).reservations.size(), 1u);
  EXPECT_EQ(find(cal, room101).reservations[0].check_in, "2024-03-10T01:30");
  // The calendar goes by instants, not nights: check-out at 01:30 on 12 March is after that day's
  // midnight, so the stay still shows, though the board would not count the day. From the 13th on
  // it is gone.
  EXPECT_EQ(find(colombo.Calendar("2024-03-12", "2024-03-13", true), room101).reservations.size(), 1u);
  EXPECT_EQ(find(colombo.Calendar("2024-03-13", "2024-03-14", true), room101).reservations.size(), 0u);
}

TEST_F(BoardTest, CalendarRangeAndOverlap) {
  // The limit is on the difference between the days: from 1 March, 30 days reach 31 March, 30 more
  // 30 April and another 30 reach 30 May, which makes 90. 31 May is one too many.
  struct Case {
    const char *from, *to, *err;
  } cases[] = {
      {"2024-03-01", "2024-05-30", ""},  // 90 days
      {"2024-03-01", "2024-05-31", "date range cannot exceed 90 days"},
      {"2024-03-01", "2024-03-01", "end_date must be after start_date"},
      {"2024-03-02", "2024-03-01", "end_date must be after start_date"},
      {"", "2024-03-01", "start_date and end_date are required (YYYY-MM-DD)"},
      {"2024-03-01", " ", "start_date and end_date are required (YYYY-MM-DD)"},
      {"01/03/2024", "2024-03-05", "invalid start_date format (use YYYY-MM-DD)"},
      {"2024-03-01", "2024-02-31", "invalid end_date format (use YYYY-MM-DD)"},
  };
  // Spaces count as a missing date, while 31 February counts as a badly formed one.
  for (auto& c : cases) EXPECT_EQ(failure([&] { svc.Calendar(c.from, c.to, true); }), c.err) << c.from << " " << c.to;

  // Leaves at 11:00 on the range's first day, after its opening midnight, so it overlaps. The next
  // stay arrives at 14:00 the same day, and both must show, in order of check-in.
  std::string twoNights = stay(room101, "CHECKED_OUT", "2024-03-10T14:00:00Z", "2024-03-12T11:00:00Z");
  std::string next = stay(room101, "PENDING", "2024-03-12T14:00:00Z", "2024-03-13T11:00:00Z");
  // Overlaps the range too, so only its status can keep it out.
  stay(room101, "CANCELLED", "2024-03-11T14:00:00Z", "2024-03-12T11:00:00Z");

  auto cal = svc.Calendar("2024-03-12", "2024-03-13", true);
  ASSERT_EQ(cal.size(), 2u);
  EXPECT_EQ(cal[0].room_number, "101");
  EXPECT_EQ(cal[0].room_type_id, typeId);
  ASSERT_EQ(cal[0].reservations.size(), 2u);  // checked out shown, cancelled never
  EXPECT_EQ(cal[0].reservations[0].id, twoNights);
  EXPECT_EQ(cal[0].reservations[0].check_in, "2024-03-10T14:00");
  EXPECT_EQ(cal[0].reservations[0].check_out, "2024-03-12T11:00");
  EXPECT_TRUE(cal[0].reservations[0].is_approved);
  EXPECT_EQ(cal[0].reservations[1].id, next);
  EXPECT_FALSE(cal[0].reservations[1].is_approved);
  EXPECT_TRUE(cal[1].reservations.empty());
  // A room without stays must still give an array and not null.
  EXPECT_TRUE(calendarJson(cal[1])["reservations"].is_array());

  // The range 03-08..03-09 ends at 03-10 00:00, before the stay begins.
  EXPECT_TRUE(find(svc.Calendar("2024-03-08", "2024-03-09", true), room101).reservations.empty());
  // One day later the range ends at 11 March 00:00, and the check-in at 14:00 on the 10th falls
  // inside.
  EXPECT_EQ(find(svc.Calendar("2024-03-09", "2024-03-10", true), room101).reservations.size(), 1u);
}

// Neither repository query takes this flag; both read the key each time. Each view is therefore
// checked with the flag on and off for the same stay.
TEST_F(BoardTest, PhotoKeysOnlyWhenAsked) {
  stay(room101, "CHECKED_IN", "2024-03-10T14:00:00Z", "2024-03-12T11:00:00Z", "Kamala", "nic/abc-front.jpg");
  EXPECT_EQ(svc.StatusBoard("", true)[0].current_reservation->guest.nic_photo_url, "nic/abc-front.jpg");
  EXPECT_EQ(svc.StatusBoard("", false)[0].current_reservation->guest.nic_photo_url, "");
  EXPECT_EQ(svc.Calendar("2024-03-10", "2024-03-11", true)[0].reservations[0].guest.nic_photo_url,
            "nic/abc-front.jpg");
  EXPECT_EQ(svc.Calendar("2024-03-10", "2024-03-11", false)[0].reservations[0].guest.nic_photo_url, "");
}

TEST_F(BoardTest, TasksCreateListAndStatus) {
  CreateTaskInput in;
  in.room_id = room101;
  in.title = "  Change linen ";
  in.priority = " urgent";
  in.requested_by = user;
  // Noon at +05:30 is 06:30 UTC, the form in which the task gives it back.
  in.due_at = "2024-03-10T12:00:00+05:30";
  HousekeepingTask t = svc.CreateTask(in);
  EXPECT_EQ(t.title, "Change linen");
  EXPECT_EQ(t.priority, "URGENT");
  EXPECT_EQ(t.status, "OPEN");
  EXPECT_EQ(t.requested_by, user);
  EXPECT_EQ(t.due_at, "2024-03-10T06:30:00Z");
  EXPECT_FALSE(t.completed_at);

  // A second, valid task in the other room. The same input is then the base for the rejected cases
  // below.
  in.priority = "";
  in.due_at.reset();
  in.room_id = room102;
  EXPECT_EQ(svc.CreateTask(in).priority, "MEDIUM");

  // Each case spoils one field of a valid input. A well-formed but unknown room id and a text that
  // is no UUID have different messages, and 121 characters is one over the title's limit.
  struct Bad {
    std::function<void(CreateTaskInput&)> change;
    const char* err;
  } bad[] = {
      {[](CreateTaskInput& x) { x.title = "  "; }, "invalid input: title is required"},
      {[](CreateTaskInput& x) { x.priority = "soon"; }, "invalid input: unsupported priority"},
      {[](CreateTaskInput& x) { x.room_id = "6f1c2a8e-0000-4000-8000-000000000000"; },
       "invalid input: room_id or assigned_to is invalid"},
      {[](CreateTaskInput& x) { x.assigned_to = 999999; }, "invalid input: room_id or assigned_to is invalid"},
      {[](CreateTaskInput& x) { x.room_id = "101"; }, "invalid input: room_id must be a UUID"},
      {[](CreateTaskInput& x) { x.title = std::string(121, 'x'); }, "invalid input: title must be at most 120 characters"},
  };
  for (auto& b : bad) {
    // A fresh copy for each case, so one change can't cause the error of the next.
    CreateTaskInput x = in;
    b.change(x);
    EXPECT_EQ(failure([&] { svc.CreateTask(x); }), b.err);
  }

  // Completing stamps completed_at once; reopening and completing again keep it.
  auto done = svc.UpdateTaskStatus(t.id, "completed", std::string(" all fresh "));
  EXPECT_EQ(done.status, "COMPLETED");
  EXPECT_EQ(done.notes, "all fresh");
  ASSERT_TRUE(done.completed_at);
  auto reopened = svc.UpdateTaskStatus(t.id, "OPEN", std::nullopt);
  EXPECT_EQ(reopened.completed_at, done.completed_at);
  EXPECT_EQ(reopened.notes, "");  // absent notes clear them
  EXPECT_EQ(svc.UpdateTaskStatus(t.id, "COMPLETED", std::nullopt).completed_at, done.completed_at);

  EXPECT_EQ(failure([&] { svc.UpdateTaskStatus(t.id, "DONE", std::nullopt); }),
            "invalid input: unsupported task status");
  try {
    // Not checked with failure(), since it is the kind of the error that matters here. The line
    // after it reports a call that does not throw.
    svc.UpdateTaskStatus("6f1c2a8e-0000-4000-8000-000000000000", "OPEN", std::nullopt);
    ADD_FAILURE() << "no error for an unknown task";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::NotFound);
  }

  // Lists: newest first, filtered by room and status, paged.
  EXPECT_EQ(svc.ListTasks({}).size(), 2u);
  // The fields are room_id, status, limit and offset, in that order. A count of one also shows
  // that the rejected inputs above left no task in this room.
  EXPECT_EQ(svc.ListTasks({room101, "", "", ""}).size(), 1u);
  EXPECT_EQ(svc.ListTasks({"", "completed", "", ""}).size(), 1u);
  // With two tasks, a limit of 1 and an offset of 1 leave the older one.
  EXPECT_EQ(svc.ListTasks({"", "", "1", "1"}).size(), 1u);
  EXPECT_EQ(failure([&] { svc.ListTasks({"", "", "-1", ""}); }), "invalid input: invalid pagination");
  EXPECT_EQ(failure([&] { svc.ListTasks({"", "DONE", "", ""}); }), "invalid input: unsupported status");
  EXPECT_EQ(failure([&] { svc.ListTasks({"x", "", "", ""}); }), "invalid input: invalid room_id");
}

}  // namespace
}  // namespace tovrel::rooms
