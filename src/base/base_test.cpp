/*
 * Pins the exact results of the base helpers: rounding, UTF-8 cutting, quoting, JSON reading and
 * writing, durations, encodings, and the path of an error from its creation through wrapping to a
 * route's answer. Larger checks are tables: a local array of cases, one loop, and the input or
 * case name streamed into the expectation so that a failure names its row. The tests share no
 * state and can run in any order. Expected results are written out by hand, except that
 * JsonWriter's output is compared with encodeJson of an equal tree.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/duration.h"
#include "base/error.h"
#include "base/error_status.h"
#include "base/json_body.h"
#include "base/json_parse.h"
#include "base/json_text.h"
#include "base/json_writer.h"
#include "base/money.h"
#include "base/random.h"
#include "base/strings.h"

namespace tovrel {
namespace {

TEST(Money, RoundsHalfAwayFromZeroOnTheDecimalValue) {
  struct Case {
    double in;
    int places;
    double out;
  } cases[] = {
      {10.125, 2, 10.13}, {-10.125, 2, -10.13}, {2.675, 2, 2.68}, {1.005, 2, 1.01}, {0.5, 0, 1},
      {-0.5, 0, -1},      {1.0005, 3, 1.001},  {12.34, 2, 12.34}, {0.0049, 2, 0},  {999.995, 2, 1000},
      {1.23456785, 6, 1.234568}, {15000, 2, 15000}, {0.1 + 0.2, 2, 0.3},
  };
  // EXPECT_DOUBLE_EQ accepts a difference of a few last-place bits, far smaller than a step in the
  // final decimal place, so a wrongly rounded tie still fails.
  for (auto& c : cases) EXPECT_DOUBLE_EQ(roundHalfAway(c.in, c.places), c.out) << c.in << " @" << c.places;
}

TEST(Strings, CutUtf8NeverSplitsACharacter) {
  std::string s = "ab\xE0\xB7\x81z";  // a, b, U+0DC1 (3 bytes), z
  // The limit counts bytes. Limits 3 and 4 fall inside the three-byte character at offsets 2 to 4,
  // so the cut moves back to "ab"; 5 is the first limit that holds it whole.
  EXPECT_EQ(cutUtf8(s, 3), "ab");
  EXPECT_EQ(cutUtf8(s, 4), "ab");
  EXPECT_EQ(cutUtf8(s, 5), "ab\xE0\xB7\x81");
  EXPECT_EQ(cutUtf8(s, 100), s);
  // The length counts characters, so the six bytes give 4.
  EXPECT_EQ(utf8Length(s), 4u);
  EXPECT_TRUE(validUtf8(s));
  // An overlong two-byte form of NUL: the bit pattern fits, but UTF-8 allows only the shortest
  // encoding.
  EXPECT_FALSE(validUtf8("\xC0\x80"));
  EXPECT_FALSE(validUtf8("\xED\xA0\x80"));  // a surrogate
}

TEST(Strings, QuoteEscapesLikeGo) {
  EXPECT_EQ(quote("a\"b\\c\n"), "\"a\\\"b\\\\c\\n\"");
  // Printable non-ASCII characters stay as they are; only quotes, backslashes and control
  // characters are escaped here.
  EXPECT_EQ(quote("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
  EXPECT_EQ(quote(std::string("\x01", 1)), "\"\\x01\"");
}

TEST(JsonParse, NestingIsBoundedBeforeAValueIsBuilt) {
  // Wraps inner in depth arrays, so the text is 2 * depth + inner.size() bytes long. The boundary
  // cases use kMaxJsonDepth itself and follow the limit when it changes.
  auto nest = [](size_t depth, std::string inner = "1") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
  };
  // The rows with 1000 brackets inside a string detect a scanner that counts them only while the
  // limit is below 1000. The sibling row opens many containers but is never more than three deep,
  // so closing brackets must lower the count.
  struct Case {
    std::string what, text;
    bool tooDeep;
  } cases[] = {
      {"at the limit", nest(kMaxJsonDepth), false},
      {"one past it", nest(kMaxJsonDepth + 1), true},
      {"objects count too", std::string(kMaxJsonDepth + 1, '{') + std::string(kMaxJsonDepth + 1, '}'), true},
      {"brackets inside a string", "{\"a\":\"" + std::string(1000, '[') + "\"}", false},
      {"an escaped quote does not end the string", "[\"\\\"" + std::string(1000, '{') + "\"]", false},
      {"a hundred thousand deep, never closed", std::string(100000, '['), true},
      {"siblings do not add up", "[" + std::string(5000, ' ') + "[],[],[[]],{}]", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jsonNestedDeeperThan(c.text), c.tooDeep) << c.what;
    if (c.tooDeep) {
      try {
        // Rejection has to come from the depth check, not the parser: the row that never closes is
        // also malformed, yet it must give the nesting message. The surrounding object adds one
        // more level to each text.
        JsonBody body("{\"rates\":" + c.text + "}");
        // Reached only when the constructor did not throw, so a missing rejection cannot pass
        // silently.
        ADD_FAILURE() << c.what << ": accepted";
      } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "invalid input: JSON nested too deeply") << c.what;
        EXPECT_EQ(e.kind(), ErrorKind::InvalidInput);
      }
    }
  }
  // The deepest permitted text still parses and comes back whole: kMaxJsonDepth opening brackets,
  // the digit 1, and as many closing brackets.
  EXPECT_EQ(parseOutsideJson(nest(kMaxJsonDepth)).dump().size(), 2 * kMaxJsonDepth + 1);
}

TEST(JsonWriter, WritesWhatTheTreeEncodesTo) {
  using nlohmann::json;
  // Combines what an encoder may treat specially: quote, backslash, slash, named and unnamed
  // control characters, HTML characters, the line separators U+2028 and U+2029, and characters of
  // two and four bytes. It serves as both a value and a key below.
  const std::string awkward = "q\"b\\s/ \x01\x1f\t\n\r <a>&b caf\xC3\xA9 \xE2\x80\xA8\xE2\x80\xA9 \xF0\x9F\x8D\x9B";
  std::string text;
  JsonWriter w(text);
  // Keys are issued in byte order because nlohmann::json keeps its object keys sorted; the awkward
  // key starts with "q" and so comes after "g". Another order here would make the texts differ.
  // The integer 9007199254740993 is 2^53 + 1, which a double cannot hold, so it shows that
  // integers are not passed through one.
  w.beginObject()
      .key("a").beginArray().endArray()
      .key("b").beginObject().endObject()
      .key("c").beginArray().value(1).value(-0.0).value(12.35).value(1e21).value(1.5e-7).value(int64_t{9007199254740993})
      .value(size_t{300}).endArray()
      .key("d").beginArray().beginArray().value(true).endArray().beginObject().key("x").null().endObject().value(false)
      .endArray()
      .key("e").value(awkward)
      .key("f").value(std::optional<double>(100))
      .key("g").value(json{{"z", 1}, {"y", {nullptr, "t"}}})
      .key(awkward).value(std::optional<std::string>())
      .endObject();
  // The order of entries does not matter on this side: the awkward key stands before "f" but is
  // sorted behind "g".
  json tree = {{"a", json::array()},
               {"b", json::object()},
               {"c", {1, -0.0, 12.35, 1e21, 1.5e-7, int64_t{9007199254740993}, size_t{300}}},
               {"d", {json::array({true}), json{{"x", nullptr}}, false}},
               {"e", awkward},
               {awkward, nullptr},
               {"f", 100.0},
               {"g", {{"z", 1}, {"y", {nullptr, "t"}}}}};
  EXPECT_EQ(text, encodeJson(tree));
  // Escaping alone does not clear exact(), since escaped text reads back to the same string.
  EXPECT_TRUE(w.exact());

  // Invalid UTF-8 is written as U+FFFD, the text then no longer reads back to itself.
  for (const char* bad : {"\xC3", "a\xFF", "\xED\xA0\x80"}) {
    std::string out;
    // A new writer for each input keeps exact() from reflecting an earlier one. The inputs are a
    // lead byte without its continuation, a byte that never occurs in UTF-8, and an encoded
    // surrogate.
    JsonWriter b(out);
    b.beginArray().value(bad).endArray();
    EXPECT_EQ(out, encodeJson(json::array({bad}))) << bad;
    EXPECT_FALSE(b.exact()) << bad;
  }
}

TEST(Duration, ParsesAndFormats) {
  using namespace std::chrono;
  EXPECT_EQ(parseDuration("15m"), minutes(15));
  EXPECT_EQ(parseDuration("1h30m"), minutes(90));
  EXPECT_EQ(parseDuration("500ms"), milliseconds(500));
  EXPECT_EQ(parseDuration("168h"), hours(168));
  EXPECT_EQ(parseDuration("1.5s"), milliseconds(1500));
  // Zero is the one number accepted without a unit; "15" is rejected below.
  EXPECT_EQ(parseDuration("0"), nanoseconds(0));
  EXPECT_EQ(parseDuration("0s"), nanoseconds(0));
  // Each text breaks a different rule: no number, no unit, no digits, an unknown unit, a sign read
  // as part of the unit "h-", and a second sign where a digit must stand.
  for (auto bad : {"", "15", "m", "1x", "1h-", "--1s"}) EXPECT_THROW(parseDuration(bad), Error) << bad;
  EXPECT_EQ(formatDuration(seconds(90)), "1m30s");
  // Once hours are printed, minutes and seconds follow even when they are zero.
  EXPECT_EQ(formatDuration(hours(2)), "2h0m0s");
  EXPECT_EQ(formatDuration(milliseconds(500)), "500ms");
  EXPECT_EQ(formatDuration(milliseconds(1500)), "1.5s");
}

TEST(Random, EncodingsAndUuids) {
  // URL-safe Base64 is unpadded here: 64 bytes are 512 bits, which need 86 characters of 6 bits,
  // where padding would make it 88.
  EXPECT_EQ(base64Url(randomBytes(64)).size(), 86u);
  EXPECT_EQ(base64Url(randomBytes(32)).size(), 43u);
  std::string raw = randomBytes(33);
  EXPECT_EQ(base64UrlDecode(base64Url(raw)), raw);
  // Standard Base64 pads to whole groups of four and uses "+" and "/".
  const std::pair<std::string, std::string> standard[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"\x1b\x40", "G0A="}, {"\xfb\xff", "+/8="}};
  for (const auto& [in, out] : standard) EXPECT_EQ(base64Std(in), out) << out;
  std::string u = newUuid();
  ASSERT_EQ(u.size(), 36u);
  // Index 14 is the first digit of the third group, which holds the UUID version.
  EXPECT_EQ(u[14], '4');
  EXPECT_NE(newUuid(), u);
  EXPECT_TRUE(isUuid(u));
  // The rows reach different checks: the third is one digit short, the fourth has the right length
  // of 36 but lacks the first hyphen, and the last ends in a letter that is not hexadecimal.
  for (const char* bad : {"", "not-a-uuid", "123e4567-e89b-12d3-a456-42661417400", "123e4567e89b-12d3-a456-4266141740000",
                          "123e4567-e89b-12d3-a456-42661417400g"})
    EXPECT_FALSE(isUuid(bad)) << bad;
  EXPECT_TRUE(isUuid("123E4567-E89B-12D3-A456-426614174000"));
}

TEST(Errors, WrapKeepsKindAndIdentity) {
  // Identity is the object's address, so a second Sentinel with the same words would not match.
  static const Sentinel kBusy{"a backup is already running"};
  Error e = wrap("manual backup", Error(kBusy));
  EXPECT_TRUE(e.is(kBusy));
  EXPECT_STREQ(e.what(), "manual backup: a backup is already running");
  Error v = wrap("create bill", invalidInput("the same room was selected more than once"));
  EXPECT_EQ(v.kind(), ErrorKind::InvalidInput);
  EXPECT_STREQ(v.what(), "create bill: invalid input: the same room was selected more than once");
  // The detail keeps neither the context nor the marker prefix, which is why a route can show it
  // by itself.
  EXPECT_EQ(v.detail(), "the same room was selected more than once");
  // Two wraps, to show that the database cause survives more than one level. ErrorParts leaves the
  // kind at its default, Internal.
  Error db = wrap("walk-in", wrap("insert guest", Error("ERROR: duplicate key value (SQLSTATE 23505)",
                                                        ErrorParts{.sqlstate = "23505", .constraint = "idx_guests_phone"})));
  EXPECT_EQ(db.code(), "23505");
  EXPECT_EQ(db.constraint(), "idx_guests_phone");
  EXPECT_EQ(db.kind(), ErrorKind::Internal);
}

// Every family of failure as a route answers it. The database's own words are in
// the errors here and never in an answer.
TEST(Errors, RoutesAnswerEachKindWithTheirTexts) {
  // The three routes differ in what they name: room has fixed texts for its kinds, stay lets a
  // conflict speak for itself, and list has only its internal text, which exposes the defaults.
  const RouteErrors room{.credentials = "invalid current password",
                         .notFound = "room not found",
                         .conflict = "room with given room_number already exists",
                         .insufficientStock = "insufficient stock in source location",
                         .internal = "failed to update room"};
  const RouteErrors stay{.notFound = "reservation not found", .conflictDetail = true, .internal = "failed to check in"};
  const RouteErrors list{.internal = "failed to list rooms"};
  const Error dbFailure("ERROR: relation \"rooms\" does not exist (SQLSTATE 42P01)", ErrorParts{.sqlstate = "42P01"});
  // A duplicate key is still Internal until a service turns it into a conflict, so the route's 409
  // text must not appear for it.
  const Error dbUnique("ERROR: duplicate key value violates unique constraint \"idx_rooms_room_number\"",
                       ErrorParts{.sqlstate = "23505", .constraint = "idx_rooms_room_number"});
  struct Case {
    const char* name;
    Error error;
    // Refers to one of the routes above, which must therefore outlive the table.
    const RouteErrors& route;
    int status;
    std::string text;
  } cases[] = {
      {"invalid input: the whole text", wrap("update room", invalidInput("floor cannot be negative")), room, 400,
       "update room: invalid input: floor cannot be negative"},
      {"not found: the route's text", wrap("get room", marker(ErrorKind::NotFound)), room, 404, "room not found"},
      {"conflict: the route's text", conflict("room number taken"), room, 409,
       "room with given room_number already exists"},
      {"conflict: its own detail where the route says so",
       wrap("book rooms", conflict("room 101 is already booked for the selected dates")), stay, 409,
       "room 101 is already booked for the selected dates"},
      {"a bare conflict: its marker", marker(ErrorKind::Conflict), stay, 409, "resource conflict"},
      {"insufficient stock", insufficientStock("flour at MAIN"), room, 409, "insufficient stock in source location"},
      {"invalid credentials: the route's text", marker(ErrorKind::InvalidCredentials), room, 401,
       "invalid current password"},
      {"invalid credentials: the marker by default", marker(ErrorKind::InvalidCredentials), list, 401,
       "invalid credentials"},
      {"forbidden: its detail", forbidden("you do not have permission to create complimentary orders"), list, 403,
       "you do not have permission to create complimentary orders"},
      {"last role", marker(ErrorKind::NoRole), list, 422, "user must have at least one role"},
      {"a busy server, however deep the wrapping", wrap("log in", wrap("check password", marker(ErrorKind::Busy))),
       room, 503, "server busy, try again"},
      {"a kind the route has no text for", marker(ErrorKind::NotFound), list, 500, "failed to list rooms"},
      {"a database failure", wrap("update room", dbFailure), room, 500, "failed to update room"},
      {"a database conflict the service did not name", wrap("update room", dbUnique), room, 500,
       "failed to update room"},
  };
  for (const auto& c : cases) {
    ErrorAnswer a = answerFor(c.error, c.route);
    EXPECT_EQ(a.status, c.status) << c.name;
    EXPECT_EQ(a.text, c.text) << c.name;
    // Equating internal with status 500 holds for these rows only: an Unavailable error answers
    // 503 and is internal too, so a row for it would need its own expectation.
    EXPECT_EQ(a.internal, c.status == 500) << c.name;
  }
  // An exception that is not an Error has no kind and takes the internal path, without its own
  // words in the answer.
  ErrorAnswer other = answerFor(std::runtime_error("std::bad_alloc"), room);
  EXPECT_EQ(other.status, 500);
  EXPECT_EQ(other.text, "failed to update room");
}

}  // namespace
}  // namespace tovrel
