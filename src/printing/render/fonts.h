// The receipt fonts (Noto Sans, Noto Sans Sinhala, Noto Sans Tamil; regular and bold),
// parsed once per process with the first failure remembered. A FontSet is used only
// under the render lock: FreeType faces and the glyph cache are not thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"

struct hb_font_t;
struct FT_FaceRec_;

namespace tovrel::printing::render {

enum class Face : uint8_t { Latin = 0, Sinhala = 1, Tamil = 2 };

// Index of a font: the regular faces first, then the bold ones.
inline int fontIndex(Face f, bool bold) { return static_cast<int>(f) + (bold ? 3 : 0); }

struct FontFile {
  std::string_view name;  // "NotoSans-Regular.ttf"
  std::string_view data;
};
using FontFiles = std::array<FontFile, 6>;

// The fonts laid into the program, in fontIndex order.
FontFiles embeddedFonts();

// A rendered glyph: coverage 0..255, placed relative to the pen at the baseline.
struct GlyphBitmap {
  int left = 0;  // from the pen to the first column
  int top = 0;   // from the baseline up to the first row
  int width = 0;
  int rows = 0;
  std::vector<uint8_t> coverage;
};

class FontSet {
 public:
  // Parses every font; throws Error "parse <name>: <reason>" for the first that fails.
  explicit FontSet(const FontFiles& files);
  ~FontSet();
  FontSet(const FontSet&) = delete;
  FontSet& operator=(const FontSet&) = delete;

  // A HarfBuzz font of the face scaled to size pixels per em (positions in 1/64 pixel).
  hb_font_t* shapingFont(int index, int size);
  // The glyph drawn at size pixels per em, rasterised once and kept.
  const GlyphBitmap& glyph(int index, uint32_t glyphId, int size);

 private:
  struct Loaded;
  std::array<std::unique_ptr<Loaded>, 6> fonts_;
  void* library_ = nullptr;  // FT_Library
  std::unordered_map<uint64_t, hb_font_t*> shaping_;
  std::unordered_map<uint64_t, GlyphBitmap> glyphs_;
};

// Loads a FontSet once, the first caller doing the work while others wait; a failure
// is remembered and thrown to every later caller. Thread-safe.
class FontLoader {
 public:
  explicit FontLoader(std::function<FontFiles()> source) : source_(std::move(source)) {}
  FontSet& get();

 private:
  std::function<FontFiles()> source_;
  std::mutex mu_;
  bool tried_ = false;
  std::unique_ptr<FontSet> fonts_;
  std::optional<Error> failure_;
};

// The process's fonts, from the embedded files.
FontLoader& sharedFonts();

}  // namespace tovrel::printing::render
