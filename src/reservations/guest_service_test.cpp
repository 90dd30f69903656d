/*
 * Runs GuestService against a PostgreSQL test database with a clock that the tests move by hand,
 * then checks photo address resolution with a temporary local store. Errors are compared by their
 * full text, so rewording a message breaks these tests. Within a test, later steps build on the
 * rows and link states left by earlier ones, so their order matters.
 */
#include "reservations/guest_service.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/error.h"
#include "support/pg_harness.h"

namespace tovrel::reservations {
namespace {

using testing::TestDatabase;
using namespace std::chrono_literals;

// The database is declared before the service because members are initialised in that order and
// the service takes its pool. The base URL ends in a slash so that the link test also covers its
// removal.
struct GuestsTest : ::testing::Test {
  TestDatabase db;
  GuestService svc{db.sharedPool(), "https://desk.example/"};
  // Stands still unless a test advances it, so expiry does not depend on how long a test runs.
  std::chrono::system_clock::time_point clock = std::chrono::system_clock::now();
  GuestsTest() {
    svc.now = [this] { return clock; };
  }
  Guest make(const std::string& name, const std::string& phone, const std::string& nic = "") {
    return svc.Create({.name = name, .nic = nic, .phone = phone});
  }
  // Returns "" when nothing was thrown, so a missing error shows up as a text mismatch. Exceptions
  // other than Error pass through and fail the test.
  std::string failure(const std::function<void()>& f) {
    try {
      f();
    } catch (const Error& e) {
      return e.what();
    }
    return "";
  }
  // Writes straight to the tables, past the reservation rules. A user comes first because the
  // reservation records who created it; no room is attached, as the link to the guest is enough to
  // block deletion.
  void addReservation(const std::string& guestId) {
    auto uid = db.pool()
                   .exec("INSERT INTO users (email, name, password_hash) VALUES ('desk@hotel.lk', 'Desk', 'x') "
                         "RETURNING id")
                   .front()
                   .get<int64_t>(0);
    db.pool().exec("INSERT INTO reservations (guest_id, booking_type, check_in, check_out, created_by) "
                   "VALUES ($1, 'BB', now(), now() + interval '1 day', $2)",
                   guestId, uid);
  }
};

// Blanks are removed at the ends only: the phone keeps those between its digit groups.
TEST_F(GuestsTest, CreateNormalisesAndKeepsPhonesUnique) {
  auto g = svc.Create({.name = "  Nimal Perera ", .nic = " 901234567V ", .phone = " +94 (77) 123-4567 ",
                       .email = " Nimal@Mail.LK ", .nationality = " Sri Lankan "});
  EXPECT_EQ(g.name, "Nimal Perera");
  EXPECT_EQ(g.nic, "901234567V");
  EXPECT_EQ(g.phone, "+94 (77) 123-4567");
  EXPECT_EQ(g.email, "nimal@mail.lk");
  EXPECT_EQ(g.nationality, "Sri Lankan");
  EXPECT_EQ(g.nic_photo_url, "");

  // The first case repeats the stored phone with trailing blanks, showing that trimming comes
  // before the uniqueness test. "077 CALL ME" has 11 characters, so it passes the length limit and
  // fails on its letters; 21 sevens fail on length alone.
  struct Case {
    CreateGuestInput in;
    std::string text;
  } cases[] = {
      {{.name = "A", .phone = "+94 (77) 123-4567  "}, "resource conflict"},
      {{.name = " ", .phone = "0771"}, "invalid input: name and phone are required"},
      {{.name = "A", .phone = ""}, "invalid input: name and phone are required"},
      {{.name = "A", .phone = std::string(21, '7')}, "invalid input: phone must be at most 20 characters"},
      {{.name = "A", .phone = "077 CALL ME"}, "invalid input: phone may hold only digits, blanks and + - ( )"},
      {{.name = std::string(151, 'n'), .phone = "1"}, "invalid input: name must be at most 150 characters"},
      {{.name = "A", .nic = std::string(31, '9'), .phone = "1"}, "invalid input: nic must be at most 30 characters"},
  };
  for (auto& k : cases) EXPECT_EQ(failure([&] { svc.Create(k.in); }), k.text) << k.in.phone;
  // Twenty characters is the longest phone accepted, one fewer than the refused case above.
  EXPECT_NO_THROW(make("Twenty", std::string(20, '7')));
  // The first guest and "Twenty"; the refused cases left no rows.
  EXPECT_EQ(db.pool().exec("SELECT count(*) FROM guests").front().get<int64_t>(0), 2);
}

// The names and NICs are chosen so that "ama" matches at the start of a word, inside "Kamala", and
// for Zed through the NIC alone.
TEST_F(GuestsTest, SearchFindsByNameNicOrPhoneAndCountsAllMatches) {
  make("Amal Silva", "0771111111", "851111111V");
  make("Kamala Fernando", "0772222222");
  make("Ruwan 50% Off", "0113333333");
  make("Zed", "0774444444", "AMA-9");
  // A limit of 0 selects the service's default of 50. total ignores the limit: "ama" with limit 2
  // returns two names but a total of 3.
  struct Case {
    std::string search;
    int64_t limit;
    std::vector<std::string> names;
    int64_t total;
  } cases[] = {
      {"", 0, {"Amal Silva", "Kamala Fernando", "Ruwan 50% Off", "Zed"}, 4},
      {" ama ", 0, {"Amal Silva", "Kamala Fernando", "Zed"}, 3},  // name or NIC, any case
      {"0772", 0, {"Kamala Fernando"}, 1},
      {"851111", 0, {"Amal Silva"}, 1},
      {"ama", 2, {"Amal Silva", "Kamala Fernando"}, 3},
      {"50%", 0, {"Ruwan 50% Off"}, 1},
      {"_", 0, {}, 0},  // wildcards match only themselves
      {"nobody", 0, {}, 0},
  };
  for (auto& k : cases) {
    auto page = svc.List(k.search, k.limit, 0);
    std::vector<std::string> names;
    for (auto& g : page.guests) names.push_back(g.name);
    EXPECT_EQ(names, k.names) << k.search;
    EXPECT_EQ(page.total, k.total) << k.search;
  }
  // Four guests with offset 3 leave one, although the limit allows two.
  EXPECT_EQ(svc.List("", 2, 3).guests.size(), 1u);
}

TEST_F(GuestsTest, LookUpUpdateAndDelete) {
  auto a = make("Amal", "0771111111");
  auto b = make("Bimal", "0772222222");
  EXPECT_EQ(svc.FindByPhone("  0771111111 ").id, a.id);
  // One digit short of a stored phone: the lookup does not match prefixes.
  EXPECT_EQ(failure([&] { svc.FindByPhone("077111111"); }), "not found");
  EXPECT_EQ(failure([&] { svc.FindByPhone("   "); }), "invalid input: phone is required");

  EXPECT_EQ(failure([&] { svc.Update(a.id, {.email = ""}); }), "invalid input: no fields to update");
  EXPECT_EQ(failure([&] { svc.Update(a.id, {.name = "   "}); }), "invalid input: no fields to update");
  // The leading blank is trimmed first, so this collides with the other guest's phone.
  EXPECT_EQ(failure([&] { svc.Update(a.id, {.phone = " 0772222222"}); }), "resource conflict");
  // A well-formed but unknown ID reaches the database and is "not found"; the malformed one below
  // is refused before that.
  EXPECT_EQ(failure([&] { svc.Update("00000000-0000-4000-8000-000000000000", {.name = "x"}); }), "not found");
  EXPECT_EQ(failure([&] { svc.Update("nope", {.name = "x"}); }), "invalid input: invalid uuid");
  // A blank member beside real ones is ignored instead of refused, and the absent phone keeps its
  // value.
  auto u = svc.Update(a.id, {.name = " Amal S ", .email = "A@B.LK", .notes = ""});
  EXPECT_EQ(u.name, "Amal S");
  EXPECT_EQ(u.email, "a@b.lk");
  EXPECT_EQ(u.phone, "0771111111");

  // This open link must not block deleting its guest, whereas the reservation added next must
  // block deleting the other.
  svc.CreateNICUploadToken(b.id);
  addReservation(a.id);
  EXPECT_EQ(failure([&] { svc.Delete(a.id); }), "resource conflict");
  EXPECT_EQ(svc.Get(a.id).name, "Amal S");
  svc.Delete(b.id);
  EXPECT_EQ(failure([&] { svc.Get(b.id); }), "not found");
  EXPECT_EQ(failure([&] { svc.Delete(b.id); }), "not found");
  // Deleting the guest took its upload token along, though the service issues no statement for
  // that.
  EXPECT_EQ(db.pool().exec("SELECT count(*) FROM nic_upload_tokens").front().get<int64_t>(0), 0);
}

// One link is followed until it is spent, and a second through refusal and expiry. The second
// guest has no photo yet, which the back-first case needs.
TEST_F(GuestsTest, UploadLinkServesFrontThenBackWithinFifteenMinutes) {
  auto g = make("Amal", "0771111111");
  auto other = make("Bimal", "0772222222");
  auto link = svc.CreateNICUploadToken(g.id);
  EXPECT_EQ(link.token.size(), 64u);
  EXPECT_EQ(link.token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(link.upload_url, "https://desk.example/public/upload/" + link.token);
  // The table keeps only the hash.
  auto stored = db.pool().exec("SELECT token FROM nic_upload_tokens").front().get<std::string>(0);
  EXPECT_EQ(stored, sha256Hex(link.token));
  // The stored value is no use as a link, because validation hashes it again.
  EXPECT_EQ(failure([&] { svc.ValidateNICUploadToken(stored); }), "not found");

  EXPECT_EQ(svc.ValidateNICUploadToken(" " + link.token + " ").guest_id, g.id);
  // Each upload names the photo it replaced, for deletion; never the one it stored.
  EXPECT_EQ(svc.CompleteNICUpload(link.token, "front", "nic-photos/a_front_1.jpg"), "");
  // A second front photo is accepted because only the back spends the link; the first one's key
  // comes back for deletion.
  EXPECT_EQ(svc.CompleteNICUpload(link.token, "front", "nic-photos/a_front_2.jpg"), "nic-photos/a_front_1.jpg");
  // Storing the same key again returns "", otherwise the caller would delete the photo just
  // recorded.
  EXPECT_EQ(svc.CompleteNICUpload(link.token, "front", "nic-photos/a_front_2.jpg"), "");
  EXPECT_EQ(svc.Get(g.id).nic_photo_url, "nic-photos/a_front_2.jpg");
  EXPECT_EQ(svc.CompleteNICUpload(link.token, "back", "nic-photos/a_back_3.png"), "");
  EXPECT_EQ(svc.Get(g.id).nic_photo_back_url, "nic-photos/a_back_3.png");
  EXPECT_EQ(failure([&] { svc.ValidateNICUploadToken(link.token); }), "invalid input: token already used");
  // Once spent, the link refuses the front side too.
  EXPECT_EQ(failure([&] { svc.CompleteNICUpload(link.token, "front", "k"); }), "invalid input: token already used");

  // Back first: refused, nothing recorded, the link still works.
  auto second = svc.CreateNICUploadToken(other.id);
  EXPECT_EQ(failure([&] { svc.CompleteNICUpload(second.token, "back", "nic-photos/b_back.jpg"); }),
            "front photo must be uploaded before back: invalid input");
  EXPECT_EQ(svc.Get(other.id).nic_photo_back_url, "");
  // The refusal came before anything was written, so the link is still unspent.
  EXPECT_NO_THROW(svc.ValidateNICUploadToken(second.token));
  // An address recorded from elsewhere is not a photo of ours to delete.
  db.pool().exec("UPDATE guests SET nic_photo_url = 'https://cdn.example/old.jpg' WHERE id = $1::uuid", other.id);
  EXPECT_EQ(svc.CompleteNICUpload(second.token, "front", "nic-photos/b_front.jpg"), "");

  // Expiry follows the clock: good at 15 minutes, gone one second later.
  clock += 15min;
  // The clock has not moved since the second link was made, so this is exactly its expiry time,
  // which still counts as valid.
  EXPECT_NO_THROW(svc.ValidateNICUploadToken(second.token));
  clock += 1s;
  EXPECT_EQ(failure([&] { svc.ValidateNICUploadToken(second.token); }), "invalid input: token expired");
  EXPECT_EQ(failure([&] { svc.CompleteNICUpload(second.token, "front", "k"); }), "invalid input: token expired");
  EXPECT_EQ(failure([&] { svc.CreateNICUploadToken("00000000-0000-4000-8000-000000000000"); }), "not found");
}

// The cases hold raw pointers into the local store, so it has to outlive the loop. Without a store
// the key comes back unchanged.
TEST(NICPhotoURLs, KeysBecomeUploadPathsAndOtherValuesStay) {
  auto dir = std::filesystem::temp_directory_path() / "tovrel-nic-url-test";
  auto local = storage::Client::NewLocal(dir);
  struct Case {
    const storage::Client* store;
    std::string value, url;
  } cases[] = {
      {local.get(), "", ""},
      {local.get(), "nic-photos/g_front_1.jpg", "/uploads/nic-photos/g_front_1.jpg"},
      {local.get(), "/uploads/nic-photos/x.jpg", "/uploads/nic-photos/x.jpg"},
      {local.get(), "https://cdn.example/x.jpg", "https://cdn.example/x.jpg"},
      {nullptr, "nic-photos/g_front_1.jpg", "nic-photos/g_front_1.jpg"},
  };
  for (auto& k : cases) EXPECT_EQ(resolveNICURL(k.store, k.value), k.url) << k.value;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tovrel::reservations
