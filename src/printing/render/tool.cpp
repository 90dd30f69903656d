/*
 * Turns receipt JSON from the input stream into ESC/POS bytes and delivers them to a file, a
 * network printer or the output stream. parseArgs fills Options, then runReceiptTool reads and
 * parses the input, renders it as text or as a picture, and hands the result to the chosen
 * destinations. Failures after argument parsing travel as exceptions to one handler, which prints
 * a single message and returns 1.
 */
#include "printing/render/tool.h"

#include <png.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "printing/escpos/delivery.h"
#include "printing/render/render.h"

namespace tovrel::printing::render {
namespace {

// Goes to out for --help, and to err after an unknown option or a missing value. A bad paper width
// or --png without --raster prints just its own line.
constexpr const char* kUsage =
    "usage: tovrel-receipt [--raster] [--paper 58|80] [--escpos FILE] [--png FILE] [--send HOST[:PORT]] "
    "[--open-drawer] < receipt.json\n"
    "Renders the receipt JSON on standard input into ESC/POS bytes. Without --escpos, --png or --send\n"
    "the bytes go to standard output. --png (raster mode only) writes a picture of the receipt.\n";

struct Options {
  bool raster = false;
  int paper = 80;
  // An empty string means the option was not given.
  std::string escposPath, pngPath, sendTo;
  bool openDrawer = false;
  bool help = false;
};

// Encodes into memory as 8-bit grey. libpng reports errors by a long jump, not by an exception,
// which shapes the order of steps here.
std::string encodePng(const escpos::GreyImage& img) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) throw Error("png: out of memory");
  std::string out;
  // Returns 0 when first called; a later libpng error lands here again with a nonzero value. The
  // string is built before this point, so a jump back doesn't skip its construction, and the
  // exception is thrown from this frame, not through libpng's C code.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw Error("png: encoding failed");
  }
  // libpng hands over the file in pieces and the callback appends each to the string, which must
  // therefore outlive the writing.
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), n);
      },
      nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(img.width), static_cast<png_uint_32>(img.height), 8,
               PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Rows are packed with no padding, so row y starts at y * width: at width 384, row 2 starts at
  // 768.
  for (int y = 0; y < img.height; ++y)
    png_write_row(png, const_cast<png_bytep>(img.pixels.data() + static_cast<size_t>(y) * img.width));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

void writeFile(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
  // Closing comes before the check because buffered data may reach the disk only now. A failed
  // open, write or close leaves the stream in a failed state, so one test covers the three.
  f.close();
  if (!f) throw Error("write " + path + ": " + std::strerror(errno));
}

// Parses the command line; nullopt after printing the reason.
std::optional<Options> parseArgs(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Options o;
  const size_t argc = args.size();
  for (size_t i = 0; i < argc; ++i) {
    const std::string& a = args[i];
    // Takes the next argument as it stands, even one starting with dashes, and moves i past it so
    // that the loop doesn't read it as an option.
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) {
        err << "tovrel-receipt: " << a << " needs a value\n" << kUsage;
        return std::nullopt;
      }
      return args[++i];
    };
    if (a == "--raster") {
      o.raster = true;
    } else if (a == "--open-drawer") {
      o.openDrawer = true;
    } else if (a == "--paper" || a == "--escpos" || a == "--png" || a == "--send") {
      auto v = value();
      if (!v) return std::nullopt;
      if (a == "--paper") {
        if (*v != "58" && *v != "80") {
          err << "tovrel-receipt: --paper must be 58 or 80\n";
          return std::nullopt;
        }
        // Cannot throw, as the text is known to be 58 or 80.
        o.paper = std::stoi(*v);
      } else if (a == "--escpos") {
        o.escposPath = *v;
      } else if (a == "--png") {
        o.pngPath = *v;
      } else {
        o.sendTo = *v;
      }
    } else if (a == "--help" || a == "-h") {
      out << kUsage;
      o.help = true;
      // Returns at once, so arguments after --help are not looked at.
      return o;
    } else {
      err << "tovrel-receipt: unknown option " << a << "\n" << kUsage;
      return std::nullopt;
    }
  }
  // Tested after the loop so that --png may come before --raster.
  if (!o.pngPath.empty() && !o.raster) {
    err << "tovrel-receipt: --png needs --raster\n";
    return std::nullopt;
  }
  return o;
}

}  // namespace

int runReceiptTool(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
  auto opts = parseArgs(args, out, err);
  if (!opts) return 1;
  if (opts->help) return 0;
  try {
    std::string input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    nlohmann::json j;
    // The inner handler adds the "bad receipt JSON" prefix to syntax errors alone; parseReceipt
    // runs outside it and keeps its own wording.
    try {
      j = nlohmann::json::parse(input);
    } catch (const nlohmann::json::exception& e) {
      throw Error(std::string("bad receipt JSON: ") + e.what());
    }
    const Receipt receipt = parseReceipt(j);

    std::string bytes;
    if (opts->raster) {
      // Drawn once and used for both the bytes and the PNG, so the preview shows the picture that
      // prints.
      const escpos::GreyImage picture = ReceiptPicture(opts->paper, receipt);
      bytes = ReceiptRasterBytes(picture, opts->openDrawer);
      if (!opts->pngPath.empty()) writeFile(opts->pngPath, encodePng(picture));
    } else {
      bytes = RenderReceipt(opts->paper, receipt, opts->openDrawer);
    }

    // Files are written before sending, so they remain when the delivery fails.
    if (!opts->escposPath.empty()) writeFile(opts->escposPath, bytes);
    if (!opts->sendTo.empty()) {
      // The limit is a point in time 30 seconds ahead on the steady clock, which changes to the
      // system time don't move.
      SendNetwork(std::chrono::steady_clock::now() + std::chrono::seconds(30), opts->sendTo, bytes);
      err << "sent " << bytes.size() << " bytes to " << printerAddress(opts->sendTo) << "\n";
    }
    if (opts->escposPath.empty() && opts->pngPath.empty() && opts->sendTo.empty()) {
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      // Flushing forces a write error to show in the stream state tested next.
      out.flush();
      if (!out) throw Error("write standard output failed");
    }
  } catch (const std::exception& e) {
    err << "tovrel-receipt: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace tovrel::printing::render
