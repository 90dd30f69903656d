// Text-mode documents: the printer's own font and code page 437.
#include <string>

#include "base/strings.h"
#include "printing/render/format.h"
#include "printing/render/render.h"

namespace tovrel::printing::render {
namespace {

using escpos::Alignment;
using escpos::Builder;
using escpos::PadBetween;
using escpos::Wrap;

// The width counts characters at the size in force, so callers pass half the columns after Size(2,
// 2).
void lines(Builder& b, std::string_view text, int width) {
  for (const auto& l : Wrap(text, width)) b.Line(l);
}

std::string repeat(char c, int n) { return std::string(static_cast<size_t>(n), c); }

// A rate of 12.5 gives "Tax (12.5%)"; a rate of 0 leaves the percentage out.
std::string taxLabel(double rate) { return rate == 0 ? "Tax" : "Tax (" + trimZeros(rate) + "%)"; }

}  // namespace

// Size, bold and alignment stay in force in the printer until changed, so each block that sets
// them puts them back before the next begins.
std::string RenderReceipt(int paperMm, const Receipt& r, bool openDrawer) {
  const int w = columns(paperMm);
  Builder b;
  b.Initialize().Align(Alignment::Centre);
  if (r.receiptHeaderMode != "LOGO_ONLY") {
    b.Bold(true).Size(2, 2);
    // The inCp437 test keeps a letter in its own form when the printer's code page lacks its
    // capital. Double-width characters halve the room to w / 2.
    lines(b, upperCase(r.businessName, escpos::inCp437), w / 2);
    b.Size(1, 1).Bold(false);
  }
  if (!r.subtitle.empty()) b.Line(r.subtitle);

  b.Align(Alignment::Left).Line(repeat('=', w));
  b.Text(r.numberLabel + ": ").Bold(true).Line(r.numberValue).Bold(false);
  b.Line("Date: " + formatDateTime(receiptTime(r.date, std::chrono::system_clock::now())));
  for (const auto& m : r.metaLines) b.Line(m.label + ": " + m.value);

  b.Line(repeat('-', w)).Bold(true).Line(PadBetween("ITEM", "AMOUNT", w)).Bold(false);
  for (const auto& item : r.items) {
    lines(b, item.isPackage ? item.name + " (pkg)" : item.name, w);
    // The two leading spaces set the sum under its item: quantity 2 at 150 reads "  2 x 150.00",
    // with the amount padded out to column w.
    b.Line(PadBetween("  " + qty(item.quantity) + " x " + money(item.unitPrice), money(item.amount), w));
  }

  b.Line(repeat('-', w)).Line(PadBetween("Subtotal", money(r.subtotal), w));
  if (r.discountTotal > 0) b.Line(PadBetween("Discount", "-" + money(r.discountTotal), w));
  if (r.taxAmount > 0) b.Line(PadBetween(taxLabel(r.taxRate), money(r.taxAmount), w));

  // Size(1, 2) doubles the height only, so the line is still padded to the full w columns.
  b.Line(repeat('=', w)).Bold(true).Size(1, 2).Line(PadBetween("TOTAL", money(r.total), w)).Size(1, 1).Bold(false);
  b.Line(repeat('=', w));

  for (const auto& p : r.paymentLines) b.Line(PadBetween(p.label, money(p.amount), w));
  // Tests whether a value was given, so a paid amount of 0 is printed while a missing one leaves
  // no line.
  if (r.paidAmount) b.Bold(true).Line(PadBetween("Paid", money(*r.paidAmount), w)).Bold(false);
  if (r.tenderAmount) b.Line(PadBetween("Tendered", money(*r.tenderAmount), w));
  if (r.changeAmount) b.Line(PadBetween("Change", money(*r.changeAmount), w));

  b.Align(Alignment::Centre).Line("");
  b.Line(r.footerLine1.empty() ? "Thank you for your visit!" : r.footerLine1);
  b.Line(r.footerLine2.empty() ? "Please come again" : r.footerLine2);
  b.Feed().Cut();
  // Comes after the cut, so the drawer command is the last thing in the document.
  if (openDrawer) b.DrawerKick();
  return b.take();
}

std::string RenderKitchenTicket(const KitchenTicket& t, int paperMm) {
  const int w = columns(paperMm);
  // Counts double-width characters and leaves room for the indent of continuation lines: 22 + 2
  // takes 24 places, and 14 + 2 takes 16 on 58 mm paper.
  const int itemWidth = paperMm == 58 ? 14 : 22;
  Builder b;
  b.Initialize().Align(Alignment::Centre).Bold(true).Size(2, 2);
  lines(b, t.station, w / 2);
  b.Size(1, 1);
  if (t.reprint) b.Line("*** REPRINT ***");
  b.Bold(false).Align(Alignment::Left);

  b.Line(repeat('=', w)).Size(1, 2).Bold(true);
  b.Line(PadBetween("#" + t.orderNumber, t.guest.empty() ? "Walk-in" : t.guest, w)).Bold(false).Size(1, 1);
  b.Line(PadBetween(formatClock(t.time), t.server, w)).Line(repeat('-', w));

  for (const auto& item : t.items) {
    b.Bold(true).Size(2, 2);
    // Double-width lines hold w/2 characters: the wrapped text plus a two-space indent.
    auto wrapped = Wrap(qty(item.quantity) + " x " + item.name, itemWidth);
    // Only continuation lines are indented, so each quantity stands at the left edge. "2 x Lime
    // juice" has 14 characters, just the width allowed on 58 mm paper.
    for (size_t i = 0; i < wrapped.size(); ++i) b.Line(i == 0 ? wrapped[i] : "  " + wrapped[i]);
    b.Size(1, 1).Bold(false);
    // The size is back to normal by now, so the note wraps at the full w.
    if (!item.note.empty()) lines(b, ">> " + item.note, w);
  }
  b.Line(repeat('=', w)).Feed().Cut();
  return b.take();
}

std::string RenderTestPage(std::string_view name, std::string_view detail, std::chrono::system_clock::time_point time,
                           int paperMm) {
  const int w = columns(paperMm);
  Builder b;
  b.Initialize().Align(Alignment::Centre).Bold(true).Size(2, 2);
  // Wrapped at half the columns because the heading is double width; the lines after it return to
  // normal size and use all of w.
  lines(b, "TEST PRINT", w / 2);
  b.Size(1, 1).Bold(false).Line(name).Line(detail).Line(repeat('-', w));
  lines(b, "If you can read this, printing works.", w);
  b.Line(formatDateTime(time)).Line("").Line("Tovrel Hotel").Feed().Cut();
  return b.take();
}

}  // namespace tovrel::printing::render
