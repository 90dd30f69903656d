/*
 * Checks the printer bytes and the text layout against literal expectations, mostly as tables of
 * cases run in a loop. Command output is compared as spaced hex through one helper, so NUL and
 * control bytes show up in a failure message. Layout results are compared directly as UTF-8
 * strings, with non-ASCII cases that tell code points from bytes.
 */
#include "printing/escpos/escpos.h"

#include <gtest/gtest.h>

#include "base/error.h"

namespace tovrel::printing::escpos {
namespace {

// The loop variable is unsigned char so that bytes from 0x80 up give a digit index of 8..15; a
// signed char would index before the table.
std::string hex(std::string_view s) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Each case uses a fresh Builder, so its bytes hold nothing from the case before. The clamped
// sizes trace as follows: (0, 12) becomes 1 by 8, which is 07, and (9, -3) becomes 8 by 1, which
// is 70.
TEST(Commands, ExactBytes) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* want;
  } cases[] = {
      {"initialize", Builder().Initialize().take(), "1B 40"},
      {"left", Builder().Align(Alignment::Left).take(), "1B 61 00"},
      {"centre", Builder().Align(Alignment::Centre).take(), "1B 61 01"},
      {"bold on", Builder().Bold(true).take(), "1B 45 01"},
      {"bold off", Builder().Bold(false).take(), "1B 45 00"},
      {"size 1,1", Builder().Size(1, 1).take(), "1D 21 00"},
      {"size 2,2", Builder().Size(2, 2).take(), "1D 21 11"},
      {"size 1,2", Builder().Size(1, 2).take(), "1D 21 01"},
      {"size clamped", Builder().Size(0, 12).take(), "1D 21 07"},
      {"size clamped high", Builder().Size(9, -3).take(), "1D 21 70"},
      {"feed", Builder().Feed().take(), "1B 64 03"},
      {"cut", Builder().Cut().take(), "1D 56 41 03"},
      {"drawer kick", Builder().DrawerKick().take(), "1B 70 00 19 FA"},
      {"line", Builder().Line("Ab").take(), "41 62 0A"},
      {"chained", Builder().Initialize().Bold(true).Text("x").Bold(false).take(), "1B 40 1B 45 01 78 1B 45 00"},
  };
  for (auto& c : cases) EXPECT_EQ(hex(c.bytes), c.want) << c.name;
  // The free function and the builder method must give the same bytes, whichever one a caller
  // uses.
  EXPECT_EQ(drawerKickBytes(), Builder().DrawerKick().take());
}

// The drawer kick case passes its length, 6, because the NUL inside would otherwise end the string
// early. Its 0x70 survives as a plain "p"; losing the ESC before it is what keeps the printer from
// seeing a command.
TEST(Commands, TextInCodePage437WithSubstitutes) {
  struct Case {
    std::string in;
    const char* want;
  } cases[] = {
      {"Caf\xC3\xA9", "43 61 66 82"},
      {"\xE0\xB7\x81", "1A"},                         // a Sinhala letter
      {"\xE0\xAE\xA4", "1A"},                         // a Tamil letter
      {"\xC2\xB7 \xC2\xA3 \xC3\x91 \xE2\x96\x88", "FA 20 9C 20 A5 20 DB"},
      {"\xC2\xA0", "FF"},
      {std::string("a\x1B\x70\x00\x19\xFA", 6), "61 1A 70 1A 1A 1A"},  // a smuggled drawer kick
      {"tab\there\nnl\x7F", "74 61 62 1A 68 65 72 65 1A 6E 6C 1A"},
      {"\xFF\xC3", "1A 1A"},                          // malformed UTF-8
      {"\xE2\x82\xAC", "1A"},                         // the euro sign is not in the page
  };
  for (auto& c : cases) EXPECT_EQ(hex(encodeCp437(c.in)), c.want) << c.in;
}

TEST(Image, BandsOf256RowsWithHeaders) {
  GreyImage img{576, 300, std::vector<uint8_t>(576 * 300, 255)};
  std::string out = Builder().Image(img).take();
  // 576 pixels make 72 bytes per row, and 300 rows split into 256 and 44: 8 + 18432 + 8 + 3168 =
  // 21616 bytes.
  ASSERT_EQ(out.size(), 8 + 256 * 72 + 8 + 44 * 72);
  EXPECT_EQ(hex(out.substr(0, 8)), "1D 76 30 00 48 00 00 01");
  // The second header starts right after the first band's rows. Its height is 2C, 44 rows, while
  // the row width is repeated unchanged.
  EXPECT_EQ(hex(out.substr(8 + 256 * 72, 8)), "1D 76 30 00 48 00 2C 00");
}

TEST(Image, BitsLeftmostFirstAndRowPadding) {
  // 10 pixels wide: two bytes per row, the last six bits always zero.
  GreyImage img{10, 2, std::vector<uint8_t>(20, 255)};
  img.pixels[0] = 0;        // x=0 row 0 -> bit 7 of byte 0
  img.pixels[9] = 127;      // x=9 row 0 -> bit 6 of byte 1 (dark: just below one half)
  img.pixels[10 + 8] = 128;  // x=8 row 1: just above one half -> white
  img.pixels[10 + 3] = 0;   // x=3 row 1 -> bit 4
  std::string out = Builder().Image(img).take();
  // After the eight header bytes, row 0 is 80 40 and row 1 is 10 00. The value 128 at x=8 leaves
  // no bit set.
  EXPECT_EQ(hex(out), "1D 76 30 00 02 00 02 00 80 40 10 00");
}

// The grey cases sit on both sides of the 0x8000 limit. For pure colours the luminance is 19594
// for red, 38469 for green and 27065 for magenta, against a limit of 32768.
TEST(Image, DarkPixelRule) {
  struct Case {
    uint32_t r, g, b, a;
    bool dark;
  } cases[] = {
      {0, 0, 0, 0xFFFF, true},
      {0x7FFF, 0x7FFF, 0x7FFF, 0xFFFF, true},
      {0x8000, 0x8000, 0x8000, 0xFFFF, false},
      {0, 0, 0, 0x8000, true},    // alpha just above one half
      {0, 0, 0, 0x7FFF, false},   // alpha at one half: transparent
      {0xFFFF, 0, 0, 0xFFFF, true},   // red: luminance 0.299
      {0, 0xFFFF, 0, 0xFFFF, false},  // green: luminance 0.587
      {0xFFFF, 0, 0xFFFF, 0xFFFF, true},  // magenta: 0.413
  };
  for (auto& c : cases) EXPECT_EQ(isDark(c.r, c.g, c.b, c.a), c.dark) << c.r << "," << c.g << "," << c.b << "," << c.a;
  EXPECT_TRUE(isDarkGrey(127));
  EXPECT_FALSE(isDarkGrey(128));
}

// The 33-character left text has room 20 - 5 - 1 = 14, so it is cut to 14. The 27-character right
// text makes room negative, which drops the left one and cuts the right to 10. The last case is
// two code points in six bytes and still gets two spaces.
TEST(Layout, PadBetween) {
  const std::string left33(33, 'L');
  const std::string right27 = "abcdefghijklmnopqrstuvwxyz0";
  struct Case {
    std::string left, right;
    int width;
    std::string want;
  } cases[] = {
      {"Subtotal", "1,250.00", 32, "Subtotal" + std::string(16, ' ') + "1,250.00"},
      {left33, "99.00", 20, std::string(14, 'L') + " 99.00"},
      {"X", right27, 10, "abcdefghij"},
      {"ab", "cd", 5, "ab cd"},           // room 2: exactly one space
      {"abc", "cd", 4, "a cd"},           // room 1: left cut to one character
      {"abc", "cde", 4, "cde"},           // room 0: left dropped
      {"", "", 3, "   "},
      {"Caf\xC3\xA9", "1.00", 10, "Caf\xC3\xA9  1.00"},  // counts characters, not bytes
      {"\xE0\xB7\x81\xE0\xB7\x8A", "9", 5, "\xE0\xB7\x81\xE0\xB7\x8A  9"},
  };
  for (auto& c : cases) EXPECT_EQ(PadBetween(c.left, c.right, c.width), c.want) << c.left << "|" << c.right;
}

// "Grilled chicken" would take 15 characters, over the 10 allowed, whereas "with rice" takes 9;
// the newline in the text counts as an ordinary space. The accented case is 5 code points in 9
// bytes and fits a width of 5, so counting bytes would split it.
TEST(Layout, Wrap) {
  using Lines = std::vector<std::string>;
  struct Case {
    std::string text;
    int width;
    Lines want;
  } cases[] = {
      {"abcdefghij klm", 4, {"abcd", "efgh", "ij", "klm"}},
      {"ab cd ef", 6, {"ab cd", "ef"}},
      {"", 5, {""}},
      {"   \t ", 5, {""}},
      {"  Grilled   chicken\nwith rice ", 10, {"Grilled", "chicken", "with rice"}},
      {"one two", 7, {"one two"}},
      {"abcdefgh", 4, {"abcd", "efgh"}},
      {"xy abcdefghij", 4, {"xy", "abcd", "efgh", "ij"}},  // a long word ends the current line first
      {"\xC3\xA9\xC3\xA9\xC3\xA9 \xC3\xA9", 5, {"\xC3\xA9\xC3\xA9\xC3\xA9 \xC3\xA9"}},
  };
  for (auto& c : cases) EXPECT_EQ(Wrap(c.text, c.width), c.want) << c.text << " @" << c.width;
  EXPECT_THROW(Wrap("x", 0), Error);
}

}  // namespace
}  // namespace tovrel::printing::escpos
