/*
 * Builds ESC/POS byte streams by appending each command to a Builder's one buffer, in call order.
 * Text passes through decodeUtf8 and then cp437Byte, so the layout helpers and the encoder count
 * the same code points and each one becomes exactly one output byte. PadBetween and Wrap work on
 * decoded text and hand back UTF-8, so their results can go to Text or Line. Images are reduced to
 * one bit per pixel by the isDark threshold and sent in bands, each with its own header.
 */
#include "printing/escpos/escpos.h"

#include <algorithm>
#include <array>

#include "base/error.h"

namespace tovrel::printing::escpos {
namespace {

// Code points of bytes 0x80..0xFF of IBM code page 437.
constexpr std::array<char16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Doubles as the "no mapping" marker for inCp437. That works because mapped characters only give
// 0x20..0x7E or 0x80..0xFF, never 0x1A.
constexpr char kSubstitute = 0x1A;

char cp437Byte(char32_t c) {
  if (c < 0x20 || c == 0x7F) return kSubstitute;  // no smuggled commands
  if (c < 0x80) return static_cast<char>(c);
  // The table index is the byte's offset from 0x80: U+00E9 sits at index 2 and gives 0x82.
  for (size_t i = 0; i < kCp437High.size(); ++i)
    if (kCp437High[i] == c) return static_cast<char>(0x80 + i);
  return kSubstitute;
}

}  // namespace

bool isDark(uint32_t r16, uint32_t g16, uint32_t b16, uint32_t a16) {
  if (a16 <= 0x7FFF) return false;
  // The weights add up to 1000, so equal channels give back their own value. The largest sum, 1000
  // * 0xFFFF = 65,535,000, fits in 32 bits.
  uint32_t lum = (299 * r16 + 587 * g16 + 114 * b16) / 1000;
  return lum < 0x8000;
}

bool isDarkGrey(uint8_t grey) {
  // Multiplying by 0x101 repeats the byte in both halves, which spreads 0..255 over the full
  // 16-bit range: 127 becomes 0x7F7F and is dark, 128 becomes 0x8080 and is not.
  uint32_t v = grey * 0x101u;
  return isDark(v, v, v, 0xFFFF);
}

// The length is given because the third byte is NUL; without it the string would end after two
// bytes.
std::string drawerKickBytes() { return std::string("\x1B\x70\x00\x19\xFA", 5); }

Builder& Builder::Initialize() {
  buf_.append("\x1B\x40");
  return *this;
}

Builder& Builder::Align(Alignment a) {
  buf_.append("\x1B\x61");
  // The enum's value goes out as a raw byte, 0 or 1. It is pushed separately since a NUL inside a
  // literal would end the append early.
  buf_.push_back(static_cast<char>(a));
  return *this;
}

Builder& Builder::Bold(bool on) {
  buf_.append("\x1B\x45");
  buf_.push_back(on ? 1 : 0);
  return *this;
}

Builder& Builder::Size(int w, int h) {
  w = std::clamp(w, 1, 8);
  h = std::clamp(h, 1, 8);
  buf_.append("\x1D\x21");
  // The high four bits hold width - 1 and the low four height - 1, so 2 by 2 gives 0x11 and 8 by 8
  // gives 0x77. The clamping above keeps each part within 0..7.
  buf_.push_back(static_cast<char>(((w - 1) << 4) | (h - 1)));
  return *this;
}

Builder& Builder::Text(std::string_view utf8) {
  buf_.append(encodeCp437(utf8));
  return *this;
}

Builder& Builder::Line(std::string_view utf8) {
  Text(utf8);
  // Pushed after encoding, since encodeCp437 would turn a newline inside the text into 0x1A.
  buf_.push_back('\n');
  return *this;
}

Builder& Builder::Feed() {
  buf_.append("\x1B\x64\x03");
  return *this;
}

Builder& Builder::Cut() {
  buf_.append("\x1D\x56\x41\x03");
  return *this;
}

Builder& Builder::DrawerKick() {
  buf_.append(drawerKickBytes());
  return *this;
}

Builder& Builder::Image(const GreyImage& img) {
  // Rounds up to whole bytes: 576 pixels take 72 bytes and 10 pixels take 2.
  const int bytesPerRow = (img.width + 7) / 8;
  // Dark test per grey level, looked up once instead of per pixel.
  std::array<uint8_t, 256> dark{};
  for (int g = 0; g < 256; ++g) dark[g] = isDarkGrey(static_cast<uint8_t>(g)) ? 1 : 0;

  // Room for the rows plus eight header bytes per band. The band count may be one too high (a
  // height of 256 counts two), which only reserves a little extra.
  buf_.reserve(buf_.size() + static_cast<size_t>(bytesPerRow) * img.height + 8 * (img.height / 256 + 1));
  for (int start = 0; start < img.height; start += 256) {
    const int h = std::min(256, img.height - start);
    // Row bytes and band height are 16-bit values, low byte first: 72 is 48 00 and 256 is 00 01.
    // The array is appended by size because it contains NUL bytes.
    const char header[8] = {0x1D, 0x76, 0x30, 0x00, static_cast<char>(bytesPerRow & 0xFF),
                            static_cast<char>(bytesPerRow >> 8), static_cast<char>(h & 0xFF),
                            static_cast<char>(h >> 8)};
    buf_.append(header, sizeof header);
    for (int y = start; y < start + h; ++y) {
      // y counts from the top of the whole picture, not of the band, so later bands need no extra
      // offset.
      const uint8_t* row = img.pixels.data() + static_cast<size_t>(y) * img.width;
      for (int bx = 0; bx < bytesPerRow; ++bx) {
        uint8_t byte = 0;
        const int x0 = bx * 8;
        // The last byte of a row may cover fewer than eight pixels. With a width of 10 it covers
        // two, and its low six bits stay zero.
        const int n = std::min(8, img.width - x0);
        // The leftmost pixel lands in the highest bit.
        for (int i = 0; i < n; ++i) byte |= static_cast<uint8_t>(dark[row[x0 + i]] << (7 - i));
        buf_.push_back(static_cast<char>(byte));
      }
    }
  }
  return *this;
}

std::u32string decodeUtf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    size_t n = 0;
    char32_t cp = 0, min = 0;
    // min is the smallest value that needs this sequence length. It catches overlong forms: C0 80
    // decodes to 0, below 0x80, and is refused.
    if ((b0 & 0xE0) == 0xC0) n = 2, cp = b0 & 0x1F, min = 0x80;
    else if ((b0 & 0xF0) == 0xE0) n = 3, cp = b0 & 0x0F, min = 0x800;
    else if ((b0 & 0xF8) == 0xF0) n = 4, cp = b0 & 0x07, min = 0x10000;
    // n is still 0 for a stray continuation byte or a lead byte of 0xF8 and above. The length
    // check keeps the loop below from reading past a sequence cut off at the end.
    bool ok = n > 0 && i + n <= s.size();
    for (size_t k = 1; ok && k < n; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (ok) {
      out.push_back(cp);
      i += n;
    } else {
      out.push_back(0xFFFD);
      // Only one byte is skipped, so decoding resumes at the very next one. E2 82 41 gives two
      // U+FFFD and then "A"; skipping three bytes would lose the letter.
      ++i;
    }
  }
  return out;
}

std::string encodeUtf8(std::u32string_view cps) {
  std::string out;
  out.reserve(cps.size());
  for (char32_t c : cps) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string encodeCp437(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  // No composition takes place: "e" followed by U+0301 gives 65 1A, while the single character
  // U+00E9 gives 82.
  for (char32_t c : decodeUtf8(utf8)) out.push_back(cp437Byte(c));
  return out;
}

bool inCp437(char32_t c) { return cp437Byte(c) != kSubstitute; }

// The no-break spaces 0xA0 and 0x202F count too, so Wrap may break a line at them.
bool isSpace(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string PadBetween(std::string_view left, std::string_view right, int width) {
  std::u32string l = decodeUtf8(left), r = decodeUtf8(right);
  // What is left for the left text after the right one and one space: width 5 with "cd" gives 2.
  // Signed, because a right text longer than the line must come out negative rather than wrap
  // round.
  const long room = static_cast<long>(width) - static_cast<long>(r.size()) - 1;
  if (room > 0) {
    if (static_cast<long>(l.size()) > room) l.resize(static_cast<size_t>(room));
    std::u32string out = l;
    // left is at most room long by now, so the fill is at least one space. "Subtotal" and
    // "1,250.00" in 32 get 32 - 8 - 8 = 16.
    out.append(static_cast<size_t>(width) - l.size() - r.size(), U' ');
    out += r;
    return encodeUtf8(out);
  }
  if (width < 0) width = 0;
  if (r.size() > static_cast<size_t>(width)) r.resize(static_cast<size_t>(width));
  return encodeUtf8(r);
}

std::vector<std::string> Wrap(std::string_view text, int width) {
  // A width of 0 would also keep the cutting loop below from ending, as it would remove nothing
  // from the word each time.
  if (width <= 0) throw invalidInput("wrap width must be positive");
  const size_t w = static_cast<size_t>(width);
  std::vector<std::string> lines;
  std::u32string cur;
  const std::u32string all = decodeUtf8(text);
  size_t i = 0;
  while (i < all.size()) {
    while (i < all.size() && isSpace(all[i])) ++i;
    if (i == all.size()) break;
    size_t end = i;
    while (end < all.size() && !isSpace(all[end])) ++end;
    std::u32string_view word(all.data() + i, end - i);
    i = end;
    // Strictly longer, so a word of exactly w characters stays whole and a cut word always leaves
    // a remainder. That remainder starts the next line, where following words may join it.
    while (word.size() > w) {
      if (!cur.empty()) {
        lines.push_back(encodeUtf8(cur));
        cur.clear();
      }
      lines.push_back(encodeUtf8(word.substr(0, w)));
      word.remove_prefix(w);
    }
    if (cur.empty()) {
      cur = word;
    } else if (cur.size() + 1 + word.size() <= w) {
      cur.push_back(U' ');
      cur += word;
    } else {
      lines.push_back(encodeUtf8(cur));
      cur = word;
    }
  }
  // lines is still empty here when the text had no words or everything fitted on one line; a blank
  // text therefore gives one empty line.
  if (!cur.empty() || lines.empty()) lines.push_back(encodeUtf8(cur));
  return lines;
}

}  // namespace tovrel::printing::escpos
