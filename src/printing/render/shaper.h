// Text shaping for raster receipts: the text is split into runs of one face (Sinhala,
// Tamil, otherwise Latin) and each run is shaped with HarfBuzz. Used under the render lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "printing/render/fonts.h"

namespace tovrel::printing::render {

struct Run {
  Face face;
  size_t start;  // code point index
  size_t length;
};

// The face each character takes: Sinhala and Tamil letters their own; the zero-width
// joiner and non-joiner follow a Sinhala or Tamil run; everything else the Latin face.
std::vector<Run> segmentRuns(std::u32string_view text);

struct PlacedGlyph {
  uint8_t font;  // fontIndex
  uint32_t id;
  int32_t x;  // pen position plus offset, 1/64 pixel
  int32_t y;  // offset upwards, 1/64 pixel
  uint32_t cluster = 0;  // the code point of the text it starts from
};

struct Shaped {
  std::vector<PlacedGlyph> glyphs;
  int width = 0;  // sum of advances, rounded up to whole pixels
  int size = 0;
};

Shaped shape(FontSet& fonts, std::string_view utf8, int size, bool bold);

}  // namespace tovrel::printing::render
