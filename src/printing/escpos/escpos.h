// ESC/POS document building for thermal receipt printers: the command bytes, text in
// code page 437, raster images, and fixed-width column layout. Pure; a Builder is not shared.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovrel::printing::escpos {

// An 8-bit grey picture, 0 = black, 255 = white, rows top to bottom.
struct GreyImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // width * height bytes

  uint8_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// The printer's dark-dot rule on 16-bit colour values (alpha-premultiplied):
// opaque beyond one half and with a luminance (299 R + 587 G + 114 B) / 1000 below one half.
bool isDark(uint32_t r16, uint32_t g16, uint32_t b16, uint32_t a16);
// The same rule for an opaque grey value.
bool isDarkGrey(uint8_t grey);

enum class Alignment : uint8_t { Left = 0, Centre = 1 };

// The five bytes that pulse the cash drawer (pin 2, 50 ms on, 500 ms off).
std::string drawerKickBytes();

// Appends commands to one byte buffer; every call returns the builder so calls chain.
// Nothing is tracked: a caller that turns bold on turns it off itself.
class Builder {
 public:
  Builder& Initialize();
  Builder& Align(Alignment a);
  Builder& Bold(bool on);
  // Character magnification; w and h are clamped to 1..8.
  Builder& Size(int w, int h);
  // Text in code page 437; characters the page lacks, control characters and DEL become 0x1A.
  Builder& Text(std::string_view utf8);
  Builder& Line(std::string_view utf8);
  Builder& Feed();
  Builder& Cut();
  Builder& DrawerKick();
  // Raster bit image in bands of at most 256 rows.
  Builder& Image(const GreyImage& img);

  const std::string& bytes() const { return buf_; }
  std::string take() { return std::move(buf_); }

 private:
  std::string buf_;
};

// UTF-8 to code page 437. Never fails: unmappable characters, C0 controls, DEL and
// malformed UTF-8 bytes each become 0x1A, so staff-entered text cannot carry commands.
std::string encodeCp437(std::string_view utf8);
// Whether code page 437 has a printable byte for the character.
bool inCp437(char32_t c);

// Splits UTF-8 into code points; a malformed byte becomes U+FFFD.
std::u32string decodeUtf8(std::string_view utf8);
std::string encodeUtf8(std::u32string_view cps);
// Unicode white space (as receipt text is split into words).
bool isSpace(char32_t c);

// One line of exactly width characters (code points): left at the start, right at the
// end, at least one space between; when right leaves no room, right alone, cut to width.
std::string PadBetween(std::string_view left, std::string_view right, int width);

// The text's words laid into lines of at most width characters; a longer word is cut
// into pieces of width characters. An empty text gives one empty line. width must be > 0.
std::vector<std::string> Wrap(std::string_view text, int width);

}  // namespace tovrel::printing::escpos
