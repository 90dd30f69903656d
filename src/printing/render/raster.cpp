// Raster-mode documents: drawn on a canvas with the embedded fonts and sent as one image.
#include <mutex>

#include "base/strings.h"
#include "printing/render/canvas.h"
#include "printing/render/format.h"
#include "printing/render/render.h"

namespace tovrel::printing::render {
namespace {

using escpos::Alignment;
using escpos::Builder;

// FreeType faces and the glyph cache are shared: one raster rendering at a time.
std::mutex& renderLock() {
  // A function-local static is built once, on the first call, even if several threads arrive
  // together, so they all lock the same mutex.
  static std::mutex mu;
  return mu;
}

// Text sizes in pixels. A line of text moves the canvas down 30 rows at the small size and 46 at
// the large one, which the tests add up to check document heights.
constexpr int kSmall = 24;
constexpr int kLarge = 40;
constexpr bool kBold = true;
constexpr bool kRegular = false;

// Draws from top to bottom, each call moving the canvas on, so the order of calls is the printed
// order. The caller must hold renderLock().
void drawReceipt(Canvas& c, const Receipt& r) {
  // Only the exact value "LOGO_ONLY" drops the name; an empty mode, as when the key was not given,
  // still prints it.
  if (r.receiptHeaderMode != "LOGO_ONLY") c.text(upperCase(r.businessName), kLarge, kBold, Align::Centre);
  if (!r.subtitle.empty()) c.text(r.subtitle, kSmall, kRegular, Align::Centre);

  c.rule(true);
  c.row(r.numberLabel, r.numberValue, kSmall, kBold);
  // An empty or unreadable date prints the current time, so two renderings of such a receipt can
  // differ.
  c.row("Date", formatDateTime(receiptTime(r.date, std::chrono::system_clock::now())), kSmall, kRegular);
  for (const auto& m : r.metaLines) c.row(m.label, m.value, kSmall, kRegular);
  c.rule(false);

  for (const auto& item : r.items) {
    c.text(item.isPackage ? item.name + " (pkg)" : item.name, kSmall, kRegular, Align::Left);
    // Quantity 2 at 150 gives "   2 x 150.00" on the left and "300.00" on the right. The amount is
    // the receipt's own figure, not a product worked out here.
    c.row("   " + qty(item.quantity) + " x " + money(item.unitPrice), money(item.amount), kSmall, kRegular);
  }

  c.rule(false);
  c.row("Subtotal", money(r.subtotal), kSmall, kRegular);
  // The minus sign is added here, so the discount is held as a positive number; 0 or less prints
  // no row.
  if (r.discountTotal > 0) c.row("Discount", "-" + money(r.discountTotal), kSmall, kRegular);
  // The amount decides whether the row appears, the rate only its label: 12.5 gives "Tax (12.5%)",
  // 0 a bare "Tax".
  if (r.taxAmount > 0)
    c.row(r.taxRate == 0 ? "Tax" : "Tax (" + trimZeros(r.taxRate) + "%)", money(r.taxAmount), kSmall, kRegular);
  c.rule(true);
  c.row("TOTAL", money(r.total), kLarge, kBold);
  c.rule(true);

  for (const auto& p : r.paymentLines) c.row(p.label, money(p.amount), kSmall, kRegular);
  // These three test for presence, not value: a given 0 still prints its row.
  if (r.paidAmount) c.row("Paid", money(*r.paidAmount), kSmall, kBold);
  if (r.tenderAmount) c.row("Tendered", money(*r.tenderAmount), kSmall, kRegular);
  if (r.changeAmount) c.row("Change", money(*r.changeAmount), kSmall, kRegular);

  c.skip(12);
  c.text(r.footerLine1.empty() ? "Thank you for your visit!" : r.footerLine1, kSmall, kRegular, Align::Centre);
  c.text(r.footerLine2.empty() ? "Please come again" : r.footerLine2, kSmall, kRegular, Align::Centre);
}

// Takes no lock itself although the fonts are shared, so each caller locks first. A font-loading
// error leaves through here.
template <typename Draw>
escpos::GreyImage paint(int paperMm, Draw draw) {
  Canvas c(sharedFonts().get(), dotWidth(paperMm));
  draw(c);
  return c.picture();
}

// Works on a finished picture without touching fonts, so it needs no lock. The drawer kick comes
// last, after the cut.
std::string document(const escpos::GreyImage& picture, bool centre, bool openDrawer) {
  Builder b;
  b.Initialize();
  if (centre) b.Align(Alignment::Centre);
  b.Image(picture).Feed().Cut();
  if (openDrawer) b.DrawerKick();
  return b.take();
}

}  // namespace

escpos::GreyImage ReceiptPicture(int paperMm, const Receipt& receipt) {
  std::lock_guard lock(renderLock());
  return paint(paperMm, [&](Canvas& c) { drawReceipt(c, receipt); });
}

std::string ReceiptRasterBytes(const escpos::GreyImage& picture, bool openDrawer) {
  return document(picture, true, openDrawer);
}

// Must not lock here: ReceiptPicture takes the same mutex, which is not recursive, and would
// deadlock.
std::string RenderReceiptRaster(int paperMm, const Receipt& receipt, bool openDrawer) {
  return ReceiptRasterBytes(ReceiptPicture(paperMm, receipt), openDrawer);
}

std::string RenderKitchenRaster(const KitchenTicket& t, int paperMm) {
  std::lock_guard lock(renderLock());
  auto picture = paint(paperMm, [&](Canvas& c) {
    c.text(t.station, kLarge, kBold, Align::Centre);
    if (t.reprint) c.text("*** REPRINT ***", kSmall, kBold, Align::Centre);
    c.rule(true);
    c.row("#" + t.orderNumber, t.guest.empty() ? "Walk-in" : t.guest, kLarge, kBold);
    c.row(formatClock(t.time), t.server, kSmall, kRegular);
    c.rule(false);
    for (const auto& item : t.items) {
      // Quantity 2 prints "2 x Lime juice", 1.5 prints "1.50 x ...".
      c.text(qty(item.quantity) + " x " + item.name, kLarge, kBold, Align::Left);
      if (!item.note.empty()) c.text(">> " + item.note, kSmall, kRegular, Align::Left);
    }
    c.rule(true);
  });
  return document(picture, false, false);
}

std::string RenderTestPageRaster(std::string_view name, std::string_view detail,
                                 std::chrono::system_clock::time_point time, int paperMm) {
  std::lock_guard lock(renderLock());
  auto picture = paint(paperMm, [&](Canvas& c) {
    c.text("TEST PRINT", kLarge, kBold, Align::Centre);
    c.text(name, kSmall, kRegular, Align::Centre);
    c.text(detail, kSmall, kRegular, Align::Centre);
    c.rule(false);
    c.text("If you can read this, printing works.", kSmall, kRegular, Align::Centre);
    // Sri Lanka in Sinhala (with the joiner that forms the conjunct), a middle dot, Tamil.
    c.text("\u0DC1\u0DCA\u200D\u0DBB\u0DD3 \u0DBD\u0D82\u0D9A\u0DCF \u00B7 \u0BA4\u0BAE\u0BBF\u0BB4\u0BCD", kSmall,
           kRegular, Align::Centre);
    c.text(formatDateTime(time), kSmall, kRegular, Align::Centre);
    c.skip(12);
    c.text("Tovrel Hotel", kSmall, kBold, Align::Centre);
  });
  return document(picture, false, false);
}

}  // namespace tovrel::printing::render
