// The drawing surface of raster documents: an 8-bit grey picture as wide as the paper,
// at most 8000 dots high, with a cursor that text lines, rows and rules move down.
// Used under the render lock.
#pragma once

#include <string_view>
#include <vector>

#include "printing/escpos/escpos.h"
#include "printing/render/shaper.h"

namespace tovrel::printing::render {

enum class Align { Left, Centre, Right };

class Canvas {
 public:
  static constexpr int kMaxHeight = 8000;

  Canvas(FontSet& fonts, int width) : fonts_(fonts), width_(width) {}

  // Wrapped to the canvas width; each line at its alignment, the cursor moving s + 6 per line.
  void text(std::string_view t, int s, bool bold, Align align);
  // Left text (its leading spaces indent by s/2 each) and right text at the right edge of
  // the last left line, or on a line of its own when a left word is too wide to fit.
  void row(std::string_view left, std::string_view right, int s, bool bold);
  // A solid rule (three rows) or a dashed one (one row of 6-dot dashes), 14 dots in all.
  void rule(bool solid);
  void skip(int dots) { y_ += dots; }

  int y() const { return y_; }
  // The top y + 8 rows, at most kMaxHeight.
  escpos::GreyImage picture();

  // The text's words in lines no wider than maxWidth pixels, a too-wide word alone on its line.
  std::vector<Shaped> wrap(std::string_view t, int maxWidth, int s, bool bold);

 private:
  void draw(const Shaped& line, int x, int baseline);
  // Rows exist up to `rows` (at most kMaxHeight), white until drawn on.
  void reach(int rows);
  uint8_t* rowAt(int y) { return pixels_.data() + static_cast<size_t>(y) * width_; }

  FontSet& fonts_;
  int width_;
  int y_ = 0;
  int rows_ = 0;
  std::vector<uint8_t> pixels_;
};

}  // namespace tovrel::printing::render
