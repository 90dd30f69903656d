/*
 * Runs the receipt tool in-process, with string streams in place of the standard ones, and checks
 * its exit code, output, messages and files. Rendered output is compared with what the render
 * functions give for the same JSON, so these tests cover option handling and delivery, not layout.
 * A loopback printer receives the network delivery.
 */
#include "printing/render/tool.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/random.h"
#include "printing/escpos/test_printer.h"
#include "printing/render/render.h"

namespace tovrel::printing::render {
namespace {

const char* kReceipt =
    R"({"businessName":"Lanka Palms","numberLabel":"Bill No","numberValue":"BILL-1","date":"2024-03-05T14:07:00Z",
        "items":[{"name":"\u0D9A\u0DD1\u0DB8","quantity":1,"unitPrice":500,"amount":500}],"subtotal":500,"total":500})";

struct Result {
  int code;
  std::string out, err;
};

Result run(std::vector<std::string> args, const std::string& input) {
  std::istringstream in(input);
  std::ostringstream out, err;
  int code = runReceiptTool(args, in, out, err);
  return {code, out.str(), err.str()};
}

TEST(ReceiptTool, RendersToStandardOutputAndSendsToAPrinter) {
  ::setenv("TZ", "UTC", 1);
  // Parsed directly to compute the expected bytes without going through the tool.
  Receipt receipt = parseReceipt(nlohmann::json::parse(kReceipt));

  Result text = run({"--paper", "58"}, kReceipt);
  EXPECT_EQ(text.code, 0) << text.err;
  EXPECT_EQ(text.out, RenderReceipt(58, receipt));

  testing::LoopbackPrinter printer;
  // No --paper is given, so the default of 80 must apply, as in the expected bytes below.
  Result sent = run({"--raster", "--open-drawer", "--send", printer.address()}, kReceipt);
  EXPECT_EQ(sent.code, 0) << sent.err;
  EXPECT_EQ(printer.finish(), RenderReceiptRaster(80, receipt, true));
  EXPECT_EQ(sent.out, "");
}

TEST(ReceiptTool, WritesFilesAndAPngPreview) {
  // The random suffix keeps runs at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("tovrel-receipt-" + hexLower(randomBytes(6)));
  makeDirs(dir);
  Result r = run({"--raster", "--paper", "58", "--escpos", (dir / "r.bin").string(), "--png", (dir / "r.png").string()},
                 kReceipt);
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string png = readFileIfExists(dir / "r.png").value_or("");
  // 33 bytes are the 8-byte signature and the 25-byte IHDR chunk; stopping here keeps the substr
  // calls below within range.
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1A\n");
  // IHDR: width 384, 8-bit grey.
  EXPECT_EQ(png.substr(16, 4), std::string("\x00\x00\x01\x80", 4));
  // The explicit length keeps the zero byte, the colour type for grey, in the expected string.
  EXPECT_EQ(png.substr(24, 2), std::string("\x08\x00", 2));
  const std::string bin = readFileIfExists(dir / "r.bin").value_or("");
  // Initialize, centre, then the first band: 48 bytes per row on 58 mm paper.
  EXPECT_EQ(bin.substr(0, 11), std::string("\x1B\x40\x1B\x61\x01\x1D\x76\x30\x00\x30\x00", 11));
  std::filesystem::remove_all(dir);
}

// The first two cases fail on the input, the other four while arguments are parsed.
TEST(ReceiptTool, BadInputAndArgumentsExitOne) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    const char* err;
  } cases[] = {
      {{}, "{not json", "tovrel-receipt: bad receipt JSON: "},
      {{}, R"({"items":"tea"})", "tovrel-receipt: invalid input: receipt: \"items\" must be a list"},
      {{"--paper", "76"}, kReceipt, "--paper must be 58 or 80"},
      {{"--png", "x.png"}, kReceipt, "--png needs --raster"},
      {{"--bogus"}, kReceipt, "unknown option --bogus"},
      {{"--send"}, kReceipt, "--send needs a value"},
  };
  for (auto& c : cases) {
    Result r = run(c.args, c.input);
    EXPECT_EQ(r.code, 1) << c.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    // Nothing may reach standard output on failure, since it could be piped to a printer.
    EXPECT_EQ(r.out, "") << c.err;
  }
}

}  // namespace
}  // namespace tovrel::printing::render
