/*
 * Opens each font twice, in HarfBuzz for shaping and in FreeType for drawing, and caches what is
 * made from them. FontLoader::get builds the FontSet on first use; after that shapingFont gives
 * scaled fonts for measuring text and glyph gives bitmaps, each kept under a key of font, size and
 * glyph. Both libraries read the font bytes in place, so the bytes must outlive the set. Faces are
 * released before the FreeType library they belong to.
 */
#include "printing/render/fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include <cstdio>
#include <string>

#define TOVREL_FONT(id)                                 \
  extern "C" const unsigned char tovrel_font_##id##_start[]; \
  extern "C" const unsigned char tovrel_font_##id##_end[];
TOVREL_FONT(NotoSans_Regular)
TOVREL_FONT(NotoSansSinhala_Regular)
TOVREL_FONT(NotoSansTamil_Regular)
TOVREL_FONT(NotoSans_Bold)
TOVREL_FONT(NotoSansSinhala_Bold)
TOVREL_FONT(NotoSansTamil_Bold)
#undef TOVREL_FONT

namespace tovrel::printing::render {
namespace {

std::string_view bytes(const unsigned char* start, const unsigned char* end) {
  return {reinterpret_cast<const char*>(start), static_cast<size_t>(end - start)};
}

std::string freetypeReason(FT_Error err) {
  if (const char* s = FT_Error_String(err)) return s;
  char buf[48];
  std::snprintf(buf, sizeof buf, "FreeType error 0x%02X", static_cast<unsigned>(err));
  return buf;
}

// Packs the font into the top 16 bits, the size into the next 16 and the glyph into the low 32:
// font 1, size 24, glyph 5 give 0x0001001800000005. Sizes must stay below 65536 to be told apart.
uint64_t key(int index, uint32_t glyphId, int size) {
  return (static_cast<uint64_t>(index) << 48) | (static_cast<uint64_t>(size & 0xFFFF) << 32) | glyphId;
}

}  // namespace

FontFiles embeddedFonts() {
#define TOVREL_FILE(id, name) FontFile{name, bytes(tovrel_font_##id##_start, tovrel_font_##id##_end)}
  return {TOVREL_FILE(NotoSans_Regular, "NotoSans-Regular.ttf"),
          TOVREL_FILE(NotoSansSinhala_Regular, "NotoSansSinhala-Regular.ttf"),
          TOVREL_FILE(NotoSansTamil_Regular, "NotoSansTamil-Regular.ttf"),
          TOVREL_FILE(NotoSans_Bold, "NotoSans-Bold.ttf"),
          TOVREL_FILE(NotoSansSinhala_Bold, "NotoSansSinhala-Bold.ttf"),
          TOVREL_FILE(NotoSansTamil_Bold, "NotoSansTamil-Bold.ttf")};
#undef TOVREL_FILE
}

struct FontSet::Loaded {
  hb_face_t* hbFace = nullptr;
  FT_Face ftFace = nullptr;
  int ftSize = 0;  // the pixel size FreeType is set to now

  ~Loaded() {
    if (ftFace) FT_Done_Face(ftFace);
    if (hbFace) hb_face_destroy(hbFace);
  }
};

FontSet::FontSet(const FontFiles& files) {
  FT_Library lib = nullptr;
  if (FT_Error err = FT_Init_FreeType(&lib)) throw Error("start FreeType: " + freetypeReason(err));
  library_ = lib;
  try {
    for (size_t i = 0; i < files.size(); ++i) {
      const auto& f = files[i];
      auto loaded = std::make_unique<Loaded>();
      if (FT_Error err = FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(f.data.data()),
                                            static_cast<FT_Long>(f.data.size()), 0, &loaded->ftFace)) {
        // Keeps ~Loaded from releasing a face that never opened.
        loaded->ftFace = nullptr;
        throw Error("parse " + std::string(f.name) + ": " + freetypeReason(err));
      }
      hb_blob_t* blob = hb_blob_create(f.data.data(), static_cast<unsigned>(f.data.size()), HB_MEMORY_MODE_READONLY,
                                       nullptr, nullptr);
      loaded->hbFace = hb_face_create(blob, 0);
      // The face holds its own reference to the blob; this gives up ours.
      hb_blob_destroy(blob);
      // HarfBuzz reports no error for unreadable data but makes an empty face, so the glyph count
      // is the check.
      if (hb_face_get_glyph_count(loaded->hbFace) == 0)
        throw Error("parse " + std::string(f.name) + ": no glyphs in the font");
      fonts_[i] = std::move(loaded);
    }
  } catch (...) {
    // The destructor does not run when a constructor throws, and the members would be destroyed
    // only after this block, too late for faces whose library is gone.
    for (auto& f : fonts_) f.reset();
    FT_Done_FreeType(lib);
    library_ = nullptr;
    throw;
  }
}

FontSet::~FontSet() {
  for (auto& [k, font] : shaping_) hb_font_destroy(font);
  for (auto& f : fonts_) f.reset();
  if (library_) FT_Done_FreeType(static_cast<FT_Library>(library_));
}

hb_font_t* FontSet::shapingFont(int index, int size) {
  auto [it, inserted] = shaping_.try_emplace(key(index, 0, size), nullptr);
  if (inserted) {
    hb_font_t* font = hb_font_create(fonts_[index]->hbFace);
    // Size 24 gives a scale of 1536 units per em.
    hb_font_set_scale(font, size * 64, size * 64);
    hb_font_set_ppem(font, static_cast<unsigned>(size), static_cast<unsigned>(size));
    it->second = font;
  }
  return it->second;
}

const GlyphBitmap& FontSet::glyph(int index, uint32_t glyphId, int size) {
  // The entry is made before drawing, so a glyph that fails is kept as a blank and not tried
  // again. References into the map stay valid as it grows.
  auto [it, inserted] = glyphs_.try_emplace(key(index, glyphId, size));
  if (!inserted) return it->second;
  Loaded& f = *fonts_[index];
  if (f.ftSize != size) {
    FT_Set_Pixel_Sizes(f.ftFace, 0, static_cast<FT_UInt>(size));
    f.ftSize = size;
  }
  // Unhinted outlines keep the shaper's advances; an unknown glyph stays blank.
  GlyphBitmap& g = it->second;
  if (FT_Load_Glyph(f.ftFace, glyphId, FT_LOAD_NO_HINTING) != 0 ||
      FT_Render_Glyph(f.ftFace->glyph, FT_RENDER_MODE_NORMAL) != 0)
    return g;
  const FT_Bitmap& bm = f.ftFace->glyph->bitmap;
  g.left = f.ftFace->glyph->bitmap_left;
  g.top = f.ftFace->glyph->bitmap_top;
  g.width = static_cast<int>(bm.width);
  g.rows = static_cast<int>(bm.rows);
  g.coverage.resize(static_cast<size_t>(g.width) * g.rows);
  // The bitmap belongs to the face and the next load overwrites it, hence the copy. Rows are
  // stepped by pitch, which can exceed the width where FreeType pads them.
  for (int y = 0; y < g.rows; ++y)
    for (int x = 0; x < g.width; ++x) g.coverage[static_cast<size_t>(y) * g.width + x] = bm.buffer[y * bm.pitch + x];
  return g;
}

FontSet& FontLoader::get() {
  std::lock_guard lock(mu_);
  if (!tried_) {
    // Set first, so that a load that throws is not started again.
    tried_ = true;
    try {
      fonts_ = std::make_unique<FontSet>(source_());
    } catch (const Error& e) {
      failure_ = e;
    } catch (const std::exception& e) {
      failure_ = Error(e.what());
    }
  }
  if (failure_) throw *failure_;
  return *fonts_;
}

FontLoader& sharedFonts() {
  static FontLoader loader(embeddedFonts);
  return loader;
}

}  // namespace tovrel::printing::render
