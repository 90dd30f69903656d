/*
 * Lays out text lines, left/right rows and rules from top to bottom in one grey buffer. text and
 * row break their input with wrap, hand each shaped line to draw with its baseline s below the
 * cursor y_, then move y_ on. draw and rule call reach before touching pixels, so the buffer grows
 * on demand up to kMaxHeight; ink beyond that is dropped while the cursor still moves. picture
 * copies the result out.
 */
#include "printing/render/canvas.h"

#include <algorithm>

namespace tovrel::printing::render {
namespace {

std::vector<std::string> words(std::string_view t) {
  const std::u32string cps = escpos::decodeUtf8(t);
  std::vector<std::string> out;
  size_t i = 0;
  while (i < cps.size()) {
    while (i < cps.size() && escpos::isSpace(cps[i])) ++i;
    size_t end = i;
    while (end < cps.size() && !escpos::isSpace(cps[end])) ++end;
    if (end > i) out.push_back(escpos::encodeUtf8(std::u32string_view(cps).substr(i, end - i)));
    i = end;
  }
  return out;
}

// Rounds towards minus infinity, where plain division rounds towards zero. With the 32 that draw
// adds, a position in 1/64 pixel goes to the nearest pixel: -40 becomes -8, so -1, and 40 becomes
// 72, so 1.
int floorDiv64(int32_t v) { return v >= 0 ? v / 64 : -((-v + 63) / 64); }

}  // namespace

void Canvas::reach(int rows) {
  rows = std::min(rows, kMaxHeight);
  if (rows <= rows_) return;
  // Rows are added at the end, so drawn ones keep their place. The resize can move the buffer:
  // take rowAt pointers after it.
  pixels_.resize(static_cast<size_t>(rows) * width_, 255);
  rows_ = rows;
}

std::vector<Shaped> Canvas::wrap(std::string_view t, int maxWidth, int s, bool bold) {
  const std::vector<std::string> ws = words(t);
  std::string joined;
  for (const auto& w : ws) joined += (joined.empty() ? "" : " ") + w;
  Shaped whole = shape(fonts_, joined, s, bold);
  // Blank text also leaves here, as one line without words, so ws[0] below exists and an empty
  // text still moves the cursor one line.
  if (whole.width <= maxWidth || ws.size() <= 1) return {std::move(whole)};

  std::vector<Shaped> lines;
  std::string cur = ws[0];
  Shaped curShaped = shape(fonts_, cur, s, bold);
  for (size_t i = 1; i < ws.size(); ++i) {
    std::string candidate = cur + " " + ws[i];
    Shaped cand = shape(fonts_, candidate, s, bold);
    if (cand.width <= maxWidth) {
      cur = std::move(candidate);
      curShaped = std::move(cand);
    } else {
      lines.push_back(std::move(curShaped));
      cur = ws[i];
      curShaped = shape(fonts_, cur, s, bold);
    }
  }
  lines.push_back(std::move(curShaped));
  return lines;
}

void Canvas::draw(const Shaped& line, int x, int baseline) {
  for (const PlacedGlyph& g : line.glyphs) {
    const GlyphBitmap& bm = fonts_.glyph(g.font, g.id, line.size);
    if (bm.width == 0) continue;
    const int gx = x + floorDiv64(g.x + 32) + bm.left;
    const int gy = baseline - floorDiv64(g.y + 32) - bm.top;
    if (gy >= kMaxHeight || gy + bm.rows <= 0) continue;
    reach(gy + bm.rows);
    for (int r = std::max(0, -gy); r < bm.rows && gy + r < rows_; ++r) {
      uint8_t* dst = rowAt(gy + r);
      const uint8_t* src = bm.coverage.data() + static_cast<size_t>(r) * bm.width;
      // Clips to the paper; for a glyph wholly outside, c1 is not above c0 and nothing is drawn.
      const int c0 = std::max(0, -gx), c1 = std::min(bm.width, width_ - gx);
      for (int c = c0; c < c1; ++c) {
        // Ink only darkens: overlapping marks keep the darker value.
        const uint8_t ink = static_cast<uint8_t>(255 - src[c]);
        if (ink < dst[gx + c]) dst[gx + c] = ink;
      }
    }
  }
}

void Canvas::text(std::string_view t, int s, bool bold, Align align) {
  for (const Shaped& line : wrap(t, width_, s, bold)) {
    int x = 0;
    if (align == Align::Centre) x = (width_ - line.width) / 2;
    else if (align == Align::Right) x = width_ - line.width;
    draw(line, std::max(0, x), y_ + s);
    y_ += s + 6;
  }
}

void Canvas::row(std::string_view left, std::string_view right, int s, bool bold) {
  size_t spaces = 0;
  while (spaces < left.size() && left[spaces] == ' ') ++spaces;
  left.remove_prefix(spaces);
  const int indent = s * static_cast<int>(spaces) / 2;
  const Shaped r = shape(fonts_, right, s, bold);
  const int rightX = std::max(0, width_ - r.width);
  if (words(left).empty()) {
    draw(r, rightX, y_ + s);
    y_ += s + 6;
    return;
  }
  // Keeps a gap of s / 2 before the right text: width 576, right text 100, s = 24 and no indent
  // leave 464. It can go negative, and then wrap puts each word on its own line.
  const int avail = width_ - (r.width + s / 2 + indent);
  const std::vector<Shaped> lines = wrap(left, avail, s, bold);
  const bool fits = std::all_of(lines.begin(), lines.end(), [&](const Shaped& l) { return l.width <= avail; });
  for (size_t i = 0; i < lines.size(); ++i) {
    draw(lines[i], indent, y_ + s);
    if (fits && i + 1 == lines.size()) draw(r, rightX, y_ + s);
    y_ += s + 6;
  }
  if (!fits) {
    draw(r, rightX, y_ + s);
    y_ += s + 6;
  }
}

void Canvas::rule(bool solid) {
  reach(y_ + 9);
  if (solid) {
    for (int row = y_ + 6; row <= y_ + 8 && row < rows_; ++row) std::fill_n(rowAt(row), width_, 0);
  } else if (y_ + 6 < rows_) {
    uint8_t* p = rowAt(y_ + 6);
    for (int x = 0; x < width_; ++x)
      if ((x / 6) % 2 == 0) p[x] = 0;
  }
  y_ += 14;
}

escpos::GreyImage Canvas::picture() {
  const int height = std::min(y_ + 8, kMaxHeight);
  reach(height);
  escpos::GreyImage img{width_, height, {}};
  // Rows inked below height, such as by deep descenders, are left out.
  img.pixels.assign(pixels_.begin(), pixels_.begin() + static_cast<std::ptrdiff_t>(height) * width_);
  return img;
}

}  // namespace tovrel::printing::render
