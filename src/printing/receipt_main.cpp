// tovrel-receipt: renders a receipt (JSON on standard input) into ESC/POS bytes, writes
// a PNG preview of a raster receipt, and can send the bytes to a network printer.
#include <png.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/process.h"
#include "printing/escpos/delivery.h"
#include "printing/render/render.h"

namespace {

using namespace tovrel;
using namespace tovrel::printing;

constexpr const char* kUsage =
    "usage: tovrel-receipt [--raster] [--paper 58|80] [--escpos FILE] [--png FILE] [--send HOST[:PORT]] "
    "[--open-drawer] < receipt.json\n"
    "Renders the receipt JSON on standard input into ESC/POS bytes. Without --escpos, --png or --send\n"
    "the bytes go to standard output. --png (raster mode only) writes a picture of the receipt.\n";

struct Options {
  bool raster = false;
  int paper = 80;
  std::string escposPath, pngPath, sendTo;
  bool openDrawer = false;
};

std::string encodePng(const escpos::GreyImage& img) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) throw Error("png: out of memory");
  std::string out;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw Error("png: encoding failed");
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), n);
      },
      nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(img.width), static_cast<png_uint_32>(img.height), 8,
               PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < img.height; ++y)
    png_write_row(png, const_cast<png_bytep>(img.pixels.data() + static_cast<size_t>(y) * img.width));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

void writeFile(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
  f.close();
  if (!f) throw Error("write " + path + ": " + std::strerror(errno));
}

// Parses the command line; nullopt after printing the reason.
std::optional<Options> parseArgs(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) {
        std::cerr << "tovrel-receipt: " << a << " needs a value\n" << kUsage;
        return std::nullopt;
      }
      return std::string(argv[++i]);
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
          std::cerr << "tovrel-receipt: --paper must be 58 or 80\n";
          return std::nullopt;
        }
        o.paper = std::stoi(*v);
      } else if (a == "--escpos") {
        o.escposPath = *v;
      } else if (a == "--png") {
        o.pngPath = *v;
      } else {
        o.sendTo = *v;
      }
    } else if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      std::exit(0);
    } else {
      std::cerr << "tovrel-receipt: unknown option " << a << "\n" << kUsage;
      return std::nullopt;
    }
  }
  if (!o.pngPath.empty() && !o.raster) {
    std::cerr << "tovrel-receipt: --png needs --raster\n";
    return std::nullopt;
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  ignoreSigpipe();
  auto opts = parseArgs(argc, argv);
  if (!opts) return 1;
  try {
    std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    nlohmann::json j;
    try {
      j = nlohmann::json::parse(input);
    } catch (const nlohmann::json::exception& e) {
      throw Error(std::string("bad receipt JSON: ") + e.what());
    }
    const render::Receipt receipt = render::parseReceipt(j);

    std::string bytes;
    if (opts->raster) {
      const escpos::GreyImage picture = render::ReceiptPicture(opts->paper, receipt);
      bytes = render::ReceiptRasterBytes(picture, opts->openDrawer);
      if (!opts->pngPath.empty()) writeFile(opts->pngPath, encodePng(picture));
    } else {
      bytes = render::RenderReceipt(opts->paper, receipt, opts->openDrawer);
    }

    if (!opts->escposPath.empty()) writeFile(opts->escposPath, bytes);
    if (!opts->sendTo.empty()) {
      SendNetwork(std::chrono::steady_clock::now() + std::chrono::seconds(30), opts->sendTo, bytes);
      std::cerr << "sent " << bytes.size() << " bytes to " << printerAddress(opts->sendTo) << "\n";
    }
    if (opts->escposPath.empty() && opts->pngPath.empty() && opts->sendTo.empty()) {
      std::fwrite(bytes.data(), 1, bytes.size(), stdout);
      if (std::fflush(stdout) != 0) throw Error(std::string("write standard output: ") + std::strerror(errno));
    }
  } catch (const std::exception& e) {
    std::cerr << "tovrel-receipt: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
