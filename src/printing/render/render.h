// Receipts, kitchen tickets and test pages as ESC/POS bytes, in text mode (printer font,
// code page 437) or raster mode (the whole document drawn with embedded fonts, so Sinhala
// and Tamil print). Text mode is pure; raster renderings are serialised by one process-wide lock.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "printing/escpos/escpos.h"
#include "printing/render/types.h"

namespace tovrel::printing::render {

std::string RenderReceipt(int paperMm, const Receipt& receipt, bool openDrawer = false);
std::string RenderKitchenTicket(const KitchenTicket& ticket, int paperMm);
std::string RenderTestPage(std::string_view name, std::string_view detail, std::chrono::system_clock::time_point time,
                           int paperMm);

// Raster mode. Throws the remembered font-loading error when the fonts could not be read.
std::string RenderReceiptRaster(int paperMm, const Receipt& receipt, bool openDrawer = false);
std::string RenderKitchenRaster(const KitchenTicket& ticket, int paperMm);
std::string RenderTestPageRaster(std::string_view name, std::string_view detail,
                                 std::chrono::system_clock::time_point time, int paperMm);

// The picture a raster receipt prints (for previews), and the receipt's bytes from it.
escpos::GreyImage ReceiptPicture(int paperMm, const Receipt& receipt);
std::string ReceiptRasterBytes(const escpos::GreyImage& picture, bool openDrawer);

}  // namespace tovrel::printing::render
