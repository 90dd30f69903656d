/*
 * Turns UTF-8 text into positioned glyphs for drawing. The text is decoded to code points and cut
 * into runs of one face, and each run is shaped with that face's font; one pen position carries on
 * across the runs, so their glyphs form a single line. The shaping fonts come from the shared
 * FontSet, so callers must hold the render lock.
 */
#include "printing/render/shaper.h"

#include <hb.h>

#include "printing/escpos/escpos.h"

namespace tovrel::printing::render {
namespace {

bool isSinhala(char32_t c) { return (c >= 0x0D80 && c <= 0x0DFF) || (c >= 0x111E0 && c <= 0x111FF); }
bool isTamil(char32_t c) { return (c >= 0x0B80 && c <= 0x0BFF) || (c >= 0x11FC0 && c <= 0x11FFF); }
bool isJoiner(char32_t c) { return c == 0x200C || c == 0x200D; }

}  // namespace

// The runs cover the text in order without gaps. U+0D9A U+200C U+0BA4 gives a Sinhala run of
// length 2, since the joiner extends it, then a Tamil run of length 1.
std::vector<Run> segmentRuns(std::u32string_view text) {
  std::vector<Run> runs;
  for (size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    Face face = Face::Latin;
    if (isSinhala(c)) face = Face::Sinhala;
    else if (isTamil(c)) face = Face::Tamil;
    else if (isJoiner(c) && !runs.empty() && runs.back().face != Face::Latin) face = runs.back().face;
    if (!runs.empty() && runs.back().face == face) ++runs.back().length;
    else runs.push_back(Run{face, i, 1});
  }
  return runs;
}

Shaped shape(FontSet& fonts, std::string_view utf8, int size, bool bold) {
  const std::u32string text = escpos::decodeUtf8(utf8);
  Shaped out;
  out.size = size;
  hb_buffer_t* buf = hb_buffer_create();
  int64_t pen = 0;
  for (const Run& run : segmentRuns(text)) {
    // Clearing also drops the direction and script of the previous run, so both are set anew each
    // time.
    hb_buffer_clear_contents(buf);
    // The whole text goes in as context so that shaping at run edges sees its neighbours.
    hb_buffer_add_utf32(buf, reinterpret_cast<const uint32_t*>(text.data()), static_cast<int>(text.size()),
                        static_cast<unsigned>(run.start), static_cast<int>(run.length));
    // Set before the guess below, which fills in only what is still unset and could otherwise pick
    // right-to-left from the script.
    hb_buffer_set_direction(buf, HB_DIRECTION_LTR);
    if (run.face == Face::Sinhala) hb_buffer_set_script(buf, HB_SCRIPT_SINHALA);
    else if (run.face == Face::Tamil) hb_buffer_set_script(buf, HB_SCRIPT_TAMIL);
    hb_buffer_guess_segment_properties(buf);
    const int index = fontIndex(run.face, bold);
    hb_shape(fonts.shapingFont(index, size), buf, nullptr, 0);
    unsigned n = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
    for (unsigned i = 0; i < n; ++i) {
      out.glyphs.push_back(PlacedGlyph{static_cast<uint8_t>(index), info[i].codepoint,
                                       static_cast<int32_t>(pen + pos[i].x_offset), pos[i].y_offset,
                                       info[i].cluster});
      pen += pos[i].x_advance;
    }
  }
  hb_buffer_destroy(buf);
  // Rounds 1/64 pixels up: 64 gives 1, 65 gives 2, and empty text stays 0.
  out.width = static_cast<int>((pen + 63) / 64);
  return out;
}

}  // namespace tovrel::printing::render
