#include <cstdlib>
#include <ctime>
#include <thread>

#include <gtest/gtest.h>

#include "base/error.h"
#include "printing/escpos/escpos.h"
#include "printing/render/fonts.h"
#include "printing/render/render.h"
#include "printing/render/shaper.h"

namespace tovrel::printing::render {
namespace {

using namespace std::chrono;

// The picture inside a raster document, decoded from its bands.
struct Bitmap {
  int width = 0;
  std::vector<std::vector<bool>> rows;

  int height() const { return static_cast<int>(rows.size()); }
  bool dark(int x, int y) const { return rows[y][x]; }
  int inkCount(int y0, int y1, int x0, int x1) const {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += rows[y][x];
    return n;
  }
  // Columns of the leftmost and rightmost ink between rows y0 and y1 (-1 when none).
  std::pair<int, int> inkSpan(int y0, int y1) const {
    int lo = -1, hi = -1;
    for (int y = y0; y < y1; ++y)
      for (int x = 0; x < width; ++x)
        if (rows[y][x]) {
          if (lo < 0 || x < lo) lo = x;
          hi = std::max(hi, x);
        }
    return {lo, hi};
  }
};

// Checks the document's frame (initialize, optional centre, bands, feed, cut, optional
// drawer kick) and returns the picture.
Bitmap decode(const std::string& doc, bool centred, bool drawer = false) {
  Bitmap bm;
  std::string prefix = centred ? std::string("\x1B\x40\x1B\x61\x01", 5) : std::string("\x1B\x40", 2);
  std::string suffix("\x1B\x64\x03\x1D\x56\x41\x03", 7);
  if (drawer) suffix += escpos::drawerKickBytes();
  EXPECT_EQ(doc.rfind(prefix, 0), 0u);
  EXPECT_TRUE(doc.size() >= suffix.size() && doc.compare(doc.size() - suffix.size(), suffix.size(), suffix) == 0);
  size_t i = prefix.size();
  const size_t end = doc.size() - suffix.size();
  while (i < end) {
    if (doc.compare(i, 4, "\x1D\x76\x30\x00", 4) != 0) {
      ADD_FAILURE() << "no band header at " << i;
      break;
    }
    auto u8 = [&](size_t k) { return static_cast<unsigned char>(doc[i + k]); };
    const int bytesPerRow = u8(4) | u8(5) << 8, h = u8(6) | u8(7) << 8;
    EXPECT_LE(h, 256);
    EXPECT_TRUE(bm.rows.size() % 256 == 0) << "only the last band may be short";
    bm.width = bytesPerRow * 8;
    i += 8;
    for (int r = 0; r < h; ++r, i += bytesPerRow) {
      std::vector<bool> row(bm.width);
      for (int x = 0; x < bm.width; ++x) row[x] = (static_cast<unsigned char>(doc[i + x / 8]) >> (7 - x % 8)) & 1;
      bm.rows.push_back(std::move(row));
    }
  }
  EXPECT_EQ(i, end);
  return bm;
}

class Raster : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  // A receipt whose layout is known line by line: no name, no subtitle, no meta
  // lines, one item, no discount, tax or payments.
  static Receipt plain() {
    Receipt r;
    r.receiptHeaderMode = "LOGO_ONLY";
    r.numberLabel = "Bill No";
    r.numberValue = "BILL-00007";
    r.date = "2024-03-05T14:07:00Z";
    r.items = {{"Tea", 2, 150, 300, false}};
    r.subtotal = 300;
    r.total = 300;
    return r;
  }
};

// Cursor positions of plain(): rule 14, rows of 24-pixel text 30, rows of 40-pixel text 46.
constexpr int kPlainHeight = 14 + 30 + 30 + 14 + 30 + 30 + 14 + 30 + 14 + 46 + 14 + 12 + 30 + 30 + 8;

TEST_F(Raster, ReceiptGeometry) {
  for (int paper : {80, 58}) {
    const Bitmap bm = decode(RenderReceiptRaster(paper, plain(), paper == 80), true, paper == 80);
    const int w = paper == 58 ? 384 : 576;
    ASSERT_EQ(bm.width, w);
    ASSERT_EQ(bm.height(), kPlainHeight) << paper;

    // The first solid rule: rows 6 to 8 black across the whole width, white around.
    for (int y : {6, 7, 8}) EXPECT_EQ(bm.inkCount(y, y + 1, 0, w), w) << y;
    EXPECT_EQ(bm.inkCount(0, 6, 0, w), 0);
    // The dashed rule after the Date row starts at y = 74: 6-dot dashes in row 80.
    for (int x = 0; x < w; ++x) ASSERT_EQ(bm.dark(x, 80), (x / 6) % 2 == 0) << x;
    EXPECT_EQ(bm.inkCount(79, 80, 0, w) + bm.inkCount(81, 82, 0, w), 0);
    // The solid rules around TOTAL start at y = 192 and y = 252.
    for (int y : {198, 199, 200, 258, 259, 260}) EXPECT_EQ(bm.inkCount(y, y + 1, 0, w), w) << y;

    // TOTAL (40 bold) between the rules: text from the left edge, the amount ending at the right edge.
    auto [lo, hi] = bm.inkSpan(206, 252);
    EXPECT_LE(lo, 4);
    EXPECT_GE(hi, w - 6);
    // The item's row is indented by 36 dots (three spaces at 24 pixels).
    auto [itemLo, itemHi] = bm.inkSpan(118, 148);
    EXPECT_GE(itemLo, 36);
    EXPECT_LE(itemLo, 40);
    EXPECT_GE(itemHi, w - 6);
    // Centred footers leave both margins white.
    auto [footLo, footHi] = bm.inkSpan(278, 338);
    EXPECT_GT(footLo, 40);
    EXPECT_LT(footHi, w - 40);
  }
}

TEST_F(Raster, RowsWrapAndOverlongWordsDropTheAmount) {
  const int base = decode(RenderReceiptRaster(80, plain()), true).height();
  struct Case {
    const char* name;
    std::string label;
    int extraLines;
    bool amountAlone;
  } cases[] = {
      {"short", "Guest", 1, false},
      {"wrapped words", "Room service order for the guest staying in the garden suite by the pool", 2, false},
      {"one overlong word", std::string(60, 'W'), 2, true},
  };
  for (auto& c : cases) {
    Receipt r = plain();
    r.metaLines = {{c.label, "1,234.00"}};
    const Bitmap bm = decode(RenderReceiptRaster(80, r), true);
    ASSERT_EQ(bm.height(), base + 30 * c.extraLines) << c.name;
    // The meta row starts at y = 74; its last line band holds the amount.
    const int last = 74 + 30 * (c.extraLines - 1);
    auto [lo, hi] = bm.inkSpan(last, last + 30);
    EXPECT_GE(hi, 570) << c.name;
    if (c.amountAlone) {
      EXPECT_GT(lo, 400) << c.name << ": the amount's own line holds nothing else";
      EXPECT_LE(bm.inkSpan(74, 104).first, 4) << c.name;
    } else {
      EXPECT_LE(lo, 4) << c.name << ": the amount shares the last line of the label";
    }
  }
}

TEST_F(Raster, HeightIsCappedAt8000Rows) {
  Receipt r = plain();
  r.items.assign(200, ReceiptItem{"Tea", 1, 150, 150, false});
  const Bitmap bm = decode(RenderReceiptRaster(58, r), true);
  EXPECT_EQ(bm.height(), 8000);
  EXPECT_EQ(bm.width, 384);
}

TEST_F(Raster, KitchenTicketAndTestPageGeometry) {
  KitchenTicket t;
  t.station = "BAR";
  t.orderNumber = "POS-00003";
  t.time = sys_days{2024y / 3 / 5} + hours(19);
  t.items = {{"Lime juice", 2, "no sugar"}, {"Tea", 1, ""}};
  t.reprint = true;
  const Bitmap k = decode(RenderKitchenRaster(t, 80), false);
  EXPECT_EQ(k.width, 576);
  EXPECT_EQ(k.height(), 46 + 30 + 14 + 46 + 30 + 14 + (46 + 30) + 46 + 14 + 8);

  const Bitmap p = decode(RenderTestPageRaster("Kitchen", "80 mm \xC2\xB7 raster", t.time, 80), false);
  EXPECT_EQ(p.width, 576);
  EXPECT_EQ(p.height(), 46 + 30 + 30 + 14 + 30 + 30 + 30 + 12 + 30 + 8);
  // The Sinhala and Tamil sample line (y = 150..180) has ink, centred.
  auto [lo, hi] = p.inkSpan(150, 180);
  EXPECT_GT(lo, 100);
  EXPECT_LT(hi, 476);
}

TEST_F(Raster, ConcurrentRenderingsAgree) {
  Receipt r = plain();
  r.items.push_back({"\xE0\xB6\x9A\xE0\xB7\x91\xE0\xB6\xB8 \xE0\xAE\x89\xE0\xAE\xA3\xE0\xAE\xB5\xE0\xAF\x81", 1, 5, 5});
  const std::string want = RenderReceiptRaster(80, r);
  std::vector<std::string> got(4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      for (int k = 0; k < 5; ++k) got[i] = RenderReceiptRaster(k % 2 ? 58 : 80, r);
    });
  for (auto& th : threads) th.join();
  for (auto& g : got) EXPECT_EQ(g, want);
}

TEST(Segmentation, FacesPerCharacter) {
  using Runs = std::vector<std::pair<Face, std::u32string>>;
  const Face L = Face::Latin, S = Face::Sinhala, T = Face::Tamil;
  struct Case {
    std::u32string text;
    Runs want;
  } cases[] = {
      {U"Tea", {{L, U"Tea"}}},
      {U"", {}},
      {U"\u0DC1\u0DCA\u200D\u0DBB\u0DD3", {{S, U"\u0DC1\u0DCA\u200D\u0DBB\u0DD3"}}},
      {U"\u0BA4\u0BAE\u0BBF\u0BB4\u0BCD", {{T, U"\u0BA4\u0BAE\u0BBF\u0BB4\u0BCD"}}},
      {U"Rice \u0D9A\u0DD9 2", {{L, U"Rice "}, {S, U"\u0D9A\u0DD9"}, {L, U" 2"}}},
      {U"\u0D9A\u200C\u0BA4", {{S, U"\u0D9A\u200C"}, {T, U"\u0BA4"}}},
      {U"\u0BA4\u200D x", {{T, U"\u0BA4\u200D"}, {L, U" x"}}},
      {U"a\u200Db", {{L, U"a\u200Db"}}},                     // a joiner in Latin stays Latin
      {U"\u200D\u0D9A", {{L, U"\u200D"}, {S, U"\u0D9A"}}},   // a leading joiner has no run to follow
      {U"\u0D9A \u00B7 \u0BA4", {{S, U"\u0D9A"}, {L, U" \u00B7 "}, {T, U"\u0BA4"}}},
  };
  for (auto& c : cases) {
    Runs got;
    for (const render::Run& r : segmentRuns(c.text)) got.emplace_back(r.face, c.text.substr(r.start, r.length));
    EXPECT_EQ(got, c.want) << escpos::encodeUtf8(c.text);
  }
}

TEST(Shaping, SinhalaConjunctAndTamilUseTheirFaces) {
  FontSet& fonts = sharedFonts().get();
  const Shaped joined = shape(fonts, "\u0DC1\u0DCA\u200D\u0DBB\u0DD3", 24, false);
  const Shaped plainVirama = shape(fonts, "\u0DC1\u0DCA\u0DBB\u0DD3", 24, false);
  // With the joiner, sha + virama + ra form the conjunct: fewer glyphs than characters,
  // none missing, and a different (narrower) form than the visible virama.
  ASSERT_FALSE(joined.glyphs.empty());
  EXPECT_LT(joined.glyphs.size(), 5u);
  EXPECT_LT(joined.width, plainVirama.width);
  EXPECT_NE(joined.glyphs[0].id, plainVirama.glyphs[0].id);
  for (const auto& s : {joined, shape(fonts, "\u0BA4\u0BAE\u0BBF\u0BB4\u0BCD", 24, true),
                        shape(fonts, "\u0D9A\u0DD9\u0DB8 Tea", 40, false)})
    for (const auto& g : s.glyphs) EXPECT_NE(g.id, 0u) << "a missing glyph";
  EXPECT_EQ(joined.glyphs[0].font, fontIndex(Face::Sinhala, false));
  EXPECT_EQ(shape(fonts, "\u0BA4", 24, true).glyphs[0].font, fontIndex(Face::Tamil, true));
  // Width is the sum of advances rounded up; bold Latin is wider than regular.
  EXPECT_GT(shape(fonts, "TOTAL", 40, true).width, shape(fonts, "TOTAL", 40, false).width);
  EXPECT_EQ(shape(fonts, "", 24, false).width, 0);
}

TEST(Fonts, LoadFailureIsRememberedAndReturnedAgain) {
  int calls = 0;
  FontLoader loader([&] {
    ++calls;
    FontFiles files = embeddedFonts();
    files[4] = FontFile{"NotoSansSinhala-Bold.ttf", "not a font"};
    return files;
  });
  for (int i = 0; i < 3; ++i) {
    try {
      loader.get();
      ADD_FAILURE() << "loaded a broken font";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()).rfind("parse NotoSansSinhala-Bold.ttf: ", 0), 0u) << e.what();
    }
  }
  EXPECT_EQ(calls, 1);

  for (const FontFile& f : embeddedFonts()) EXPECT_GT(f.data.size(), 50000u) << f.name;
}

}  // namespace
}  // namespace tovrel::printing::render
