#include "printing/pdf/pdf.h"

#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <array>
#include <ctime>
#include <memory>
#include <mutex>

#include "base/error.h"
#include "printing/escpos/escpos.h"
#include "printing/render/fonts.h"
#include "printing/render/format.h"
#include "printing/render/json_fields.h"
#include "printing/render/shaper.h"

namespace tovrel::printing::pdf {

namespace {

using nlohmann::json;
using render::Face;
using render::fontIndex;

// Page geometry in millimetres, as the invoice is laid out.
constexpr double kPageW = 210.0, kPageH = 297.0;
constexpr double kLeft = 18.0, kTop = 18.0, kRight = 18.0, kBottom = 20.0;
constexpr double kW = kPageW - kLeft - kRight;  // 174 mm
constexpr double kCellPad = 1.0;                // text inset from a cell's side
constexpr double kPtPerMm = 72.0 / 25.4;
constexpr double kMmPerPt = 25.4 / 72.0;
// Text is shaped at this many units per em and scaled to its point size.
constexpr int kShapeSize = 1000;

struct Rgb {
  double r, g, b;
};
constexpr Rgb kBlack{0, 0, 0}, kWhite{1, 1, 1};
constexpr Rgb kHeaderFill{243 / 255.0, 82 / 255.0, 28 / 255.0};
constexpr Rgb kZebraFill{248 / 255.0, 248 / 255.0, 248 / 255.0};
constexpr Rgb kFooterGrey{100 / 255.0, 100 / 255.0, 100 / 255.0};

std::string freetypeText(FT_Error err) {
  const char* s = FT_Error_String(err);
  return s ? s : "FreeType error " + std::to_string(err);
}

// The embedded fonts, twice: FreeType faces for cairo to draw and embed, and a
// FontSet for HarfBuzz shaping, as receipts shape. Loaded once; used under kLock.
struct PdfFonts {
  FT_Library library = nullptr;
  std::array<FT_Face, 6> ft{};
  std::array<cairo_font_face_t*, 6> cairo{};
  std::unique_ptr<render::FontSet> shaping;

  PdfFonts() {
    const render::FontFiles files = render::embeddedFonts();
    if (FT_Error err = FT_Init_FreeType(&library)) throw Error("start FreeType: " + freetypeText(err));
    for (size_t i = 0; i < files.size(); ++i) {
      if (FT_Error err = FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(files[i].data.data()),
                                            static_cast<FT_Long>(files[i].data.size()), 0, &ft[i]))
        throw Error("parse " + std::string(files[i].name) + ": " + freetypeText(err));
      cairo[i] = cairo_ft_font_face_create_for_ft_face(ft[i], FT_LOAD_NO_HINTING);
    }
    shaping = std::make_unique<render::FontSet>(files);
  }
};

std::mutex kLock;

PdfFonts& fonts() {
  // Built on first use under kLock and kept for the life of the process.
  static PdfFonts* loaded = new PdfFonts();
  return *loaded;
}

// Characters that belong to the one before them (marks, signs, joiners): text is
// never cut in front of one.
bool continuesCluster(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x0DCA && c <= 0x0DDF) || (c >= 0x0DF2 && c <= 0x0DF3) ||
         (c >= 0x0D81 && c <= 0x0D83) || (c >= 0x0B82 && c <= 0x0B83) || (c >= 0x0BBE && c <= 0x0BCD) ||
         c == 0x0BD7 || c == 0x200C || c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F);
}

std::string dayText(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d %s %04d", tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900);
  return buf;
}

cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

enum class Align { Left, Right, Centre };

// A line shaped for the page, with the code points its glyphs' clusters index.
struct Shaped {
  render::Shaped glyphs;
  std::u32string text;
};

// A4 pages in millimetres with a cursor, cells of one line and automatic page
// breaks, drawn on a cairo PDF surface.
class Document {
 public:
  explicit Document(PdfFonts& f) : fonts_(f) {
    surface_ = cairo_pdf_surface_create_for_stream(appendBytes, &out_, kPageW * kPtPerMm, kPageH * kPtPerMm);
    cr_ = cairo_create(surface_);
    cairo_scale(cr_, kPtPerMm, kPtPerMm);  // user space in millimetres
    cairo_set_line_width(cr_, 0.2);
  }
  ~Document() {
    if (cr_) cairo_destroy(cr_);
    if (surface_) cairo_surface_destroy(surface_);
  }
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  void font(bool bold, double points) {
    bold_ = bold;
    points_ = points;
  }
  void colour(Rgb c) { text_ = c; }
  void down(double mm) {
    x_ = kLeft;
    y_ += mm;
  }

  // One line of text in a box w x h at the cursor, then the cursor moves right or,
  // with newLine, to the left margin below. Text wider than the box is cut with "…".
  void cell(double w, double h, std::string_view text, Align align, bool newLine, const Rgb* fill = nullptr,
            bool topBorder = false) {
    if (y_ + h > kPageH - kBottom) newPage();
    if (fill) {
      cairo_set_source_rgb(cr_, fill->r, fill->g, fill->b);
      cairo_rectangle(cr_, x_, y_, w, h);
      cairo_fill(cr_);
    }
    if (topBorder) {
      cairo_set_source_rgb(cr_, 0, 0, 0);
      cairo_move_to(cr_, x_, y_);
      cairo_line_to(cr_, x_ + w, y_);
      cairo_stroke(cr_);
    }
    if (!text.empty()) {
      Shaped s = fitted(text, w - 2 * kCellPad);
      const double width = widthMm(s);
      double tx = x_ + kCellPad;
      if (align == Align::Right) tx = x_ + w - kCellPad - width;
      else if (align == Align::Centre) tx = x_ + (w - width) / 2;
      draw(s, tx, y_ + h / 2 + 0.3 * points_ * kMmPerPt);
    }
    if (newLine) {
      x_ = kLeft;
      y_ += h;
    } else {
      x_ += w;
    }
  }

  // A paragraph across w, wrapped at words into lines h high; a word wider than a
  // line is broken between characters.
  void paragraph(double w, double h, std::string_view text) {
    const double room = w - 2 * kCellPad;
    std::vector<std::string> words;
    std::u32string word;
    for (char32_t c : escpos::decodeUtf8(text)) {
      if (escpos::isSpace(c)) {
        if (!word.empty()) words.push_back(escpos::encodeUtf8(word));
        word.clear();
        if (c == U'\n') words.emplace_back("\n");
      } else {
        word.push_back(c);
      }
    }
    if (!word.empty()) words.push_back(escpos::encodeUtf8(word));
    std::string line;
    auto flush = [&] {
      cell(w, h, line, Align::Left, true);
      line.clear();
    };
    for (std::string& wd : words) {
      if (wd == "\n") {
        flush();
        continue;
      }
      std::string joined = line.empty() ? wd : line + " " + wd;
      if (fits(joined, room)) {
        line = std::move(joined);
        continue;
      }
      if (!line.empty()) flush();
      while (!fits(wd, room)) {
        const size_t cut = longestFit(escpos::decodeUtf8(wd), room, "");
        const std::u32string cps = escpos::decodeUtf8(wd);
        line = escpos::encodeUtf8(cps.substr(0, cut));
        flush();
        wd = escpos::encodeUtf8(cps.substr(cut));
      }
      line = wd;
    }
    if (!line.empty()) flush();
  }

  std::string finish() {
    cairo_destroy(cr_);
    cr_ = nullptr;
    cairo_surface_finish(surface_);
    const cairo_status_t status = cairo_surface_status(surface_);
    cairo_surface_destroy(surface_);
    surface_ = nullptr;
    if (status != CAIRO_STATUS_SUCCESS) throw Error(std::string("render pdf: ") + cairo_status_to_string(status));
    return std::move(out_);
  }

 private:
  void newPage() {
    cairo_show_page(cr_);
    y_ = kTop;
  }

  Shaped shaped(std::string_view text) {
    return {render::shape(*fonts_.shaping, text, kShapeSize, bold_), escpos::decodeUtf8(text)};
  }
  double widthMm(const Shaped& s) const { return s.glyphs.width * points_ / kShapeSize * kMmPerPt; }
  bool fits(std::string_view text, double room) { return widthMm(shaped(text)) <= room; }

  // How many leading characters of text, followed by tail, fit in room; never
  // ending in front of a mark that belongs to the character before it.
  size_t longestFit(const std::u32string& cps, double room, std::string_view tail) {
    size_t lo = 0, hi = cps.size();
    while (lo < hi) {
      const size_t mid = (lo + hi + 1) / 2;
      if (fits(escpos::encodeUtf8(cps.substr(0, mid)) + std::string(tail), room)) lo = mid;
      else hi = mid - 1;
    }
    while (lo > 0 && lo < cps.size() && continuesCluster(cps[lo])) --lo;
    if (lo == 0 && tail.empty() && !cps.empty()) lo = 1;  // a line always takes a character
    return lo;
  }

  // The text shaped, cut at a character boundary with "…" when wider than room.
  Shaped fitted(std::string_view text, double room) {
    Shaped s = shaped(text);
    if (widthMm(s) <= room) return s;
    const std::u32string cps = escpos::decodeUtf8(text);
    const size_t keep = longestFit(cps, room, "…");
    return shaped(escpos::encodeUtf8(cps.substr(0, keep)) + "…");
  }

  // Glyphs by font run, with the pen at x and the baseline at y (millimetres). Each
  // run carries its text and HarfBuzz's clusters, so that a ligature or a Sinhala
  // conjunct reads back as the characters it was made from.
  void draw(const Shaped& s, double x, double baseline) {
    cairo_set_source_rgb(cr_, text_.r, text_.g, text_.b);
    const double scale = points_ / kShapeSize * kMmPerPt / 64.0;
    const std::u32string& text = s.text;
    size_t first = 0;
    while (first < s.glyphs.glyphs.size()) {
      const uint8_t font = s.glyphs.glyphs[first].font;
      size_t last = first;
      while (last < s.glyphs.glyphs.size() && s.glyphs.glyphs[last].font == font) ++last;
      std::vector<cairo_glyph_t> glyphs;
      for (size_t i = first; i < last; ++i) {
        const auto& g = s.glyphs.glyphs[i];
        glyphs.push_back(cairo_glyph_t{g.id, x + g.x * scale, baseline - g.y * scale});
      }
      const size_t charEnd = last < s.glyphs.glyphs.size() ? s.glyphs.glyphs[last].cluster : text.size();
      cairo_set_font_face(cr_, fonts_.cairo[font]);
      cairo_set_font_size(cr_, points_ * kMmPerPt);
      showRun(text, s.glyphs.glyphs, first, last, charEnd, glyphs);
      first = last;
    }
  }

  // The glyphs [first, last) with the characters from the first glyph's cluster to
  // charEnd; plain glyphs when the clusters do not run forwards.
  void showRun(const std::u32string& text, const std::vector<render::PlacedGlyph>& placed, size_t first, size_t last,
               size_t charEnd, std::vector<cairo_glyph_t>& glyphs) {
    std::vector<cairo_text_cluster_t> clusters;
    const size_t charStart = placed[first].cluster;
    bool forwards = charStart <= charEnd && charEnd <= text.size();
    for (size_t i = first; i < last && forwards; ) {
      size_t j = i;
      while (j < last && placed[j].cluster == placed[i].cluster) ++j;
      const size_t from = placed[i].cluster, to = j < last ? placed[j].cluster : charEnd;
      if (to <= from) {
        forwards = false;
        break;
      }
      clusters.push_back({static_cast<int>(escpos::encodeUtf8(text.substr(from, to - from)).size()),
                          static_cast<int>(j - i)});
      i = j;
    }
    if (!forwards) {
      cairo_show_glyphs(cr_, glyphs.data(), static_cast<int>(glyphs.size()));
      return;
    }
    const std::string utf8 = escpos::encodeUtf8(text.substr(charStart, charEnd - charStart));
    cairo_show_text_glyphs(cr_, utf8.data(), static_cast<int>(utf8.size()), glyphs.data(),
                           static_cast<int>(glyphs.size()), clusters.data(), static_cast<int>(clusters.size()),
                           cairo_text_cluster_flags_t(0));
  }

  PdfFonts& fonts_;
  std::string out_;
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
  double x_ = kLeft, y_ = kTop;
  bool bold_ = false;
  double points_ = 10;
  Rgb text_ = kBlack;
};

// The totals block's layout: a right-aligned label across 70 % and a right-aligned
// value across 30 % of the width.
void totalsLine(Document& d, std::string_view label, std::string_view value, double h, bool topBorder = false) {
  d.cell(kW * 0.7, h, label, Align::Right, false, nullptr, topBorder);
  d.cell(kW * 0.3, h, value, Align::Right, true, nullptr, topBorder);
}

template <typename F>
std::string renderDocument(F&& layout) {
  std::lock_guard lk(kLock);
  PdfFonts* f = nullptr;
  try {
    f = &fonts();
  } catch (const std::exception& e) {
    throw Error(std::string("render pdf: ") + e.what());
  }
  Document d(*f);
  layout(d);
  return d.finish();
}

}  // namespace

Invoice parseInvoice(const json& j) {
  if (!j.is_object()) throw invalidInput("invoice must be a JSON object");
  const render::JsonFields f("invoice");
  Invoice in;
  in.title = f.text(j, "title");
  in.businessName = f.text(j, "businessName");
  in.numberLabel = f.text(j, "numberLabel");
  in.numberValue = f.text(j, "numberValue");
  in.date = f.text(j, "date");
  in.metaLines = f.list<InvoiceMeta>(j, "metaLines",
                                     [&](const json& e) { return InvoiceMeta{f.text(e, "label"), f.text(e, "value")}; });
  in.billToName = f.text(j, "billToName");
  in.billToLines = f.texts(j, "billToLines");
  in.items = f.list<InvoiceItem>(j, "items", [&](const json& e) {
    return InvoiceItem{f.text(e, "description"), f.number(e, "quantity"), f.number(e, "unitPrice"),
                       f.number(e, "amount")};
  });
  in.subtotal = f.number(j, "subtotal");
  in.discountTotal = f.number(j, "discountTotal");
  in.taxAmount = f.number(j, "taxAmount");
  in.taxRate = f.number(j, "taxRate");
  in.total = f.number(j, "total");
  in.payments = f.list<InvoicePayment>(j, "payments", [&](const json& e) {
    return InvoicePayment{f.text(e, "label"), f.text(e, "date"), f.text(e, "reference"), f.number(e, "amount")};
  });
  in.paidAmount = f.optNumber(j, "paidAmount");
  in.balance = f.optNumber(j, "balance");
  in.notes = f.text(j, "notes");
  in.footerLine1 = f.text(j, "footerLine1");
  in.footerLine2 = f.text(j, "footerLine2");
  in.currency = f.text(j, "currency");
  return in;
}

std::string RenderInvoicePDF(const Invoice& in) {
  const auto now = std::chrono::system_clock::now();
  const std::string currency = in.currency.empty() ? "LKR" : in.currency;
  return renderDocument([&](Document& d) {
    // Business name and title.
    d.font(true, 18);
    d.cell(kW / 2, 10, in.businessName, Align::Left, false);
    d.font(true, 22);
    d.cell(kW / 2, 10, render::upperCase(in.title.empty() ? "INVOICE" : in.title), Align::Right, true);

    // Number, date and the meta lines.
    d.font(false, 10);
    if (!in.numberLabel.empty() || !in.numberValue.empty())
      d.cell(kW, 6, in.numberLabel + ": " + in.numberValue, Align::Right, true);
    d.cell(kW, 6, "Date: " + dayText(render::receiptTime(in.date, now)), Align::Right, true);
    for (const auto& m : in.metaLines) d.cell(kW, 6, m.label + ": " + m.value, Align::Right, true);

    // Bill to.
    d.down(4);
    if (!in.billToName.empty()) {
      d.font(true, 10);
      d.cell(kW, 6, "BILL TO", Align::Left, true);
      d.font(false, 10);
      d.cell(kW, 6, in.billToName, Align::Left, true);
      for (const auto& l : in.billToLines) d.cell(kW, 5, l, Align::Left, true);
      d.down(4);
    }

    // The item table.
    const double cols[4] = {kW * 0.52, kW * 0.12, kW * 0.18, kW * 0.18};
    d.font(true, 10);
    d.colour(kWhite);
    d.cell(cols[0], 8, "Description", Align::Left, false, &kHeaderFill);
    d.cell(cols[1], 8, "Qty", Align::Right, false, &kHeaderFill);
    d.cell(cols[2], 8, "Unit price", Align::Right, false, &kHeaderFill);
    d.cell(cols[3], 8, "Amount (" + currency + ")", Align::Right, true, &kHeaderFill);
    d.font(false, 10);
    d.colour(kBlack);
    for (size_t i = 0; i < in.items.size(); ++i) {
      const auto& it = in.items[i];
      const Rgb* fill = i % 2 == 1 ? &kZebraFill : nullptr;
      d.cell(cols[0], 7, it.description, Align::Left, false, fill);
      d.cell(cols[1], 7, render::qty(it.quantity), Align::Right, false, fill);
      d.cell(cols[2], 7, render::money(it.unitPrice), Align::Right, false, fill);
      d.cell(cols[3], 7, render::money(it.amount), Align::Right, true, fill);
    }

    // Totals.
    d.down(3);
    totalsLine(d, "Subtotal", render::money(in.subtotal), 6);
    if (in.discountTotal > 0) totalsLine(d, "Discount", "-" + render::money(in.discountTotal), 6);
    if (in.taxAmount > 0)
      totalsLine(d, in.taxRate == 0 ? "Tax" : "Tax (" + render::trimZeros(in.taxRate) + "%)",
                 render::money(in.taxAmount), 6);
    d.font(true, 12);
    totalsLine(d, "TOTAL", currency + " " + render::money(in.total), 8, true);

    // Payments.
    if (!in.payments.empty()) {
      d.down(4);
      d.font(true, 10);
      d.cell(kW, 6, "PAYMENTS", Align::Left, true);
      d.font(false, 10);
      for (const auto& p : in.payments) {
        std::string left = p.label;
        if (!p.date.empty()) left += " · " + dayText(render::receiptTime(p.date, now));
        if (!p.reference.empty()) left += " · " + p.reference;
        d.cell(kW * 0.7, 6, left, Align::Left, false);
        d.cell(kW * 0.3, 6, render::money(p.amount), Align::Right, true);
      }
    }
    d.font(true, 10);
    if (in.paidAmount) totalsLine(d, "Paid", render::money(*in.paidAmount), 6);
    if (in.balance) totalsLine(d, "Balance due", currency + " " + render::money(*in.balance), 6);

    if (!in.notes.empty()) {
      d.down(4);
      d.font(false, 9);
      d.paragraph(kW, 5, in.notes);
    }

    d.down(8);
    d.font(false, 9);
    d.colour(kFooterGrey);
    d.cell(kW, 5, in.footerLine1.empty() ? "Thank you for staying with us!" : in.footerLine1, Align::Centre, true);
    if (!in.footerLine2.empty()) d.cell(kW, 5, in.footerLine2, Align::Centre, true);
  });
}

std::string RenderTestPDF(const std::string& printerName) {
  return renderDocument([&](Document& d) {
    d.font(true, 20);
    d.cell(kW, 12, "Test print", Align::Left, true);
    d.font(false, 12);
    d.cell(kW, 8, "Printer: " + printerName, Align::Left, true);
    d.cell(kW, 8, "If you can read this, A4 printing works. — Tovrel Hotel", Align::Left, true);
  });
}

}  // namespace tovrel::printing::pdf
