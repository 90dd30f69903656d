/*
 * Runs the settings service against a PostgreSQL test database and a temporary uploads folder, and
 * checks the answers together with the rows and files left behind. The fixture gives each test its
 * own folder, a service built on it and a clock that stands still until the test moves it, so logo
 * file names are predictable. Refusals are compared by their exact text, and are followed in
 * several tests by a second read showing that nothing changed.
 */
#include "settings/service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/error.h"
#include "base/random.h"
#include "support/pg_harness.h"

namespace tovrel::settings {
namespace {

namespace fs = std::filesystem;
using testing::TestDatabase;

// The PNG signature followed by plain text: no decodable image, so an accepted upload shows that
// the check does not need one. The hex escapes here and below end because "P" and "j" are not hex
// digits; a body starting with "a" to "f" would be swallowed into the last escape.
const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + "png body";
const std::string kJpeg = "\xFF\xD8\xFF\xE0jpeg body";

// Member order matters: svc is built from db and dir, so both must be declared above it.
struct SettingsTest : ::testing::Test {
  TestDatabase db;
  // Six random bytes give twelve hex digits, so test programs running side by side do not share a
  // folder.
  fs::path dir = fs::temp_directory_path() / ("tovrel-settings-" + hexLower(randomBytes(6)));
  Service svc{db.sharedPool(), storage::Client::NewLocal(dir)};
  int64_t clockMs = 1700000000000;
  SettingsTest() {
    // The lambda reads clockMs at each call, so a test that adds 5 to it changes the name of the
    // next upload.
    svc.now = [this] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(clockMs)); };
  }
  ~SettingsTest() override { fs::remove_all(dir); }
  // Cuts the nine characters of "/uploads/" and puts the rest under dir. An empty URL makes substr
  // throw, so pass only the URL of a stored logo.
  fs::path fileOf(const std::string& url) { return dir / url.substr(std::string("/uploads/").size()); }
  // Gives the error's text, or "" when nothing was thrown. Exceptions not derived from Error pass
  // through and fail the test.
  std::string failure(const std::function<void()>& f) {
    try {
      f();
    } catch (const Error& e) {
      return e.what();
    }
    return "";
  }
};

TEST_F(SettingsTest, FirstReadsCreateTheDefaultRowOnce) {
  // Several first readers at once: none fails on the primary key.
  std::vector<std::thread> readers;
  // Sized before the threads start: each writes only its own element, so no lock is needed, and
  // the names are read after the joins.
  std::vector<std::string> names(6);
  for (int i = 0; i < 6; ++i) readers.emplace_back([&, i] { names[i] = svc.Get().business_name; });
  for (auto& t : readers) t.join();
  for (auto& n : names) EXPECT_EQ(n, "Tovrel Hotel");
  EXPECT_EQ(db.pool().exec("SELECT count(*) FROM business_settings").front().get<int64_t>(0), 1);

  auto s = svc.Get();
  EXPECT_EQ(s.id, 1);
  EXPECT_EQ(s.tax_rate, 12);
  EXPECT_TRUE(s.tax_enabled);
  EXPECT_TRUE(s.discount_enabled);
  EXPECT_EQ(s.discount_rate, 10);
  EXPECT_EQ(s.discount_min_amount, 1000);
  EXPECT_EQ(s.logo_url, "");
  EXPECT_EQ(s.receipt_header_mode, "BOTH");
}

TEST_F(SettingsTest, UpdateChangesOnlyWhatIsSent) {
  auto before = svc.Get();
  // The members not named stay empty optionals, which is how an explicit false differs from a
  // value that was not sent.
  auto after = svc.Update({.tax_enabled = false});
  EXPECT_FALSE(after.tax_enabled);
  EXPECT_EQ(after.business_name, before.business_name);
  EXPECT_EQ(after.tax_rate, before.tax_rate);
  EXPECT_EQ(after.discount_min_amount, before.discount_min_amount);
  EXPECT_EQ(after.receipt_header_mode, "BOTH");

  auto named = svc.Update({.business_name = "  Lagoon Inn ", .tax_rate = 8.5, .receipt_header_mode = "LOGO_ONLY"});
  EXPECT_EQ(named.business_name, "Lagoon Inn");
  EXPECT_EQ(named.tax_rate, 8.5);
  // Still false from the update before: this one did not send it.
  EXPECT_FALSE(named.tax_enabled);
  EXPECT_EQ(named.receipt_header_mode, "LOGO_ONLY");

  EXPECT_EQ(failure([&] { svc.Update({.tax_rate = 1000}); }), "invalid input: tax_rate is out of range");
  // One character over the limit of 20.
  EXPECT_EQ(failure([&] { svc.Update({.receipt_header_mode = std::string(21, 'X')}); }),
            "invalid input: receipt_header_mode must be at most 20 characters");
  // Both refused updates left the stored rate alone.
  EXPECT_EQ(svc.Get().tax_rate, 8.5);
}

TEST_F(SettingsTest, LogoReplacementKeepsOneFileAndNeverPointsAtNothing) {
  auto first = svc.UploadLogo("image/png", kPng);
  EXPECT_EQ(first, "/uploads/branding/logo_1700000000000.png");
  EXPECT_EQ(svc.Get().logo_url, first);
  EXPECT_TRUE(fs::exists(fileOf(first)));

  clockMs += 5;
  auto second = svc.UploadLogo("image/jpeg", kJpeg);
  EXPECT_EQ(second, "/uploads/branding/logo_1700000000005.jpg");
  EXPECT_FALSE(fs::exists(fileOf(first)));
  EXPECT_TRUE(fs::exists(fileOf(second)));

  // Two uploads in the same millisecond share a name: the file stays.
  auto same = svc.UploadLogo("image/jpeg", kJpeg);
  EXPECT_EQ(same, second);
  EXPECT_TRUE(fs::exists(fileOf(second)));

  // Refused files leave everything as it was.
  for (auto [type, data] : {std::pair{"image/gif", std::string("GIF89a")}, {"image/png", kJpeg}, {"image/jpeg", ""}})
    EXPECT_EQ(failure([&] { svc.UploadLogo(type, data); }), "invalid input: only JPEG and PNG files are allowed");

  // The URL cannot be saved: the new file goes, the old logo stays.
  db.pool().exec(
      "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'disk full'; END $$");
  // From here every UPDATE that reaches the settings row fails while reads still work, so an
  // upload breaks after its file was written.
  db.pool().exec("CREATE TRIGGER refuse BEFORE UPDATE ON business_settings FOR EACH ROW EXECUTE FUNCTION refuse()");
  // A new name, ending in 010, for the upload that will fail; with the old time a PNG would still
  // differ from the current logo only by its ending.
  clockMs += 5;
  EXPECT_NE(failure([&] { svc.UploadLogo("image/png", kPng); }).find("disk full"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "branding/logo_1700000000010.png"));
  EXPECT_TRUE(fs::exists(fileOf(second)));
  EXPECT_EQ(svc.Get().logo_url, second);
  // Clearing fails the same way: the file is kept for the logo the settings still name.
  EXPECT_NE(failure([&] { svc.DeleteLogo(); }), "");
  EXPECT_TRUE(fs::exists(fileOf(second)));
  // Without this the clearing below would be refused as well.
  db.pool().exec("DROP TRIGGER refuse ON business_settings");

  svc.DeleteLogo();
  EXPECT_EQ(svc.Get().logo_url, "");
  EXPECT_FALSE(fs::exists(fileOf(second)));
  EXPECT_NO_THROW(svc.DeleteLogo());  // no logo: nothing to do
  EXPECT_TRUE(fs::is_empty(dir / "branding"));
}

TEST_F(SettingsTest, LogoURLsFromElsewhereNeverNameFilesToDelete) {
  fs::create_directories(dir / "nic-photos");
  { std::ofstream(dir / "nic-photos/keep.jpg") << "x"; }
  // The second URL has the right "branding/" prefix but climbs out of it with "..", so comparing
  // the prefix alone would not protect the file.
  for (std::string url : {"/uploads/nic-photos/keep.jpg", "/uploads/branding/../nic-photos/keep.jpg"}) {
    // Written past the service, since UploadLogo makes its own URLs. The upsert covers both
    // rounds: the row may be missing in the first and exists in the second.
    db.pool().exec("INSERT INTO business_settings (id, logo_url) VALUES (1, $1) "
                   "ON CONFLICT (id) DO UPDATE SET logo_url = $1", url);
    svc.DeleteLogo();
    EXPECT_TRUE(fs::exists(dir / "nic-photos/keep.jpg")) << url;
  }
}

TEST_F(SettingsTest, ChargesAreNormalisedAndChecked) {
  auto c = svc.CreateCharge({.name = " Service ", .charge_type = " service_charge ", .amount_type = "percentage",
                             .amount = 10});
  EXPECT_EQ(c.name, "Service");
  EXPECT_EQ(c.charge_type, "SERVICE_CHARGE");
  EXPECT_EQ(c.amount_type, "PERCENTAGE");
  EXPECT_TRUE(c.is_active);
  auto d = svc.CreateCharge({.name = "Staff", .charge_type = "DISCOUNT", .amount_type = "FIXED", .amount = 250});

  // A well-formed id that no charge has, so it gets past the id check that refuses "x" and ends in
  // "not found".
  const std::string unknown = "00000000-0000-4000-8000-000000000000";
  struct Case {
    const char* what;
    std::function<void()> call;
    std::string text;
  } cases[] = {
      {"blank name", [&] { svc.CreateCharge({.name = " ", .charge_type = "DISCOUNT", .amount_type = "FIXED"}); },
       "invalid input: name is required"},
      {"kind", [&] { svc.CreateCharge({.name = "x", .charge_type = "TIP", .amount_type = "FIXED"}); },
       "invalid input: charge_type must be DISCOUNT or SERVICE_CHARGE"},
      {"amount kind", [&] { svc.CreateCharge({.name = "x", .charge_type = "DISCOUNT", .amount_type = "ALL"}); },
       "invalid input: amount_type must be PERCENTAGE or FIXED"},
      {"negative", [&] { svc.CreateCharge({.name = "x", .charge_type = "DISCOUNT", .amount_type = "FIXED", .amount = -1}); },
       "invalid input: amount cannot be negative"},
      {"update untrimmed kind", [&] { svc.UpdateCharge(c.id, {.charge_type = " service_charge "}); },
       "invalid input: invalid charge_type"},
      {"update amount kind", [&] { svc.UpdateCharge(c.id, {.amount_type = "x"}); }, "invalid input: invalid amount_type"},
      {"update blank name", [&] { svc.UpdateCharge(c.id, {.name = "  "}); }, "invalid input: name cannot be empty"},
      {"update bad id", [&] { svc.UpdateCharge("x", {.name = "a"}); }, "invalid input: invalid id"},
      {"update unknown", [&] { svc.UpdateCharge(unknown, {.name = "a"}); }, "not found"},
      {"delete unknown", [&] { svc.DeleteCharge(unknown); }, "not found"},
  };
  // Creating trims the kind, but updating does not: " service_charge " was accepted above and is
  // refused in this table.
  for (auto& k : cases) EXPECT_EQ(failure(k.call), k.text) << k.what;

  // Lower case is accepted on update and stored in capitals.
  auto u = svc.UpdateCharge(c.id, {.charge_type = "discount", .amount = 12.5, .is_active = false});
  EXPECT_EQ(u.charge_type, "DISCOUNT");
  EXPECT_EQ(u.amount, 12.5);
  EXPECT_FALSE(u.is_active);
  EXPECT_EQ(u.name, "Service");

  auto all = svc.ListCharges();  // inactive ones too, oldest first
  // Two rows also show that the refused creations stored nothing. ASSERT stops here on another
  // count, before the indexing below.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].id, c.id);
  EXPECT_EQ(all[1].id, d.id);
  svc.DeleteCharge(d.id);
  EXPECT_EQ(svc.ListCharges().size(), 1u);
}

}  // namespace
}  // namespace tovrel::settings
