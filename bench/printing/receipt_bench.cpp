// Raster receipt rendering: a 40-item receipt mixing Latin, Sinhala and Tamil names on
// 80 mm paper. Reports the time per receipt (median of the repetitions) and the size of
// the byte stream against the raw bitmap plus its band headers.
#include <benchmark/benchmark.h>

#include "printing/render/render.h"

namespace {

using namespace tovrel::printing::render;

// Every call builds the same receipt, so the raster and text benchmarks work on equal input.
Receipt mixedReceipt() {
  const char* names[] = {
      "Chicken fried rice",
      "\u0D9A\u0DD2\u0DBB\u0DD2\u0DB6\u0DAD\u0DCA \u0DC3\u0DC4 \u0DBD\u0DD4\u0DAB\u0DD4 \u0DB8\u0DD2\u0DBB\u0DD2\u0DC3\u0DCA",
      "\u0BA4\u0BAF\u0BBF\u0BB0\u0BCD \u0B9A\u0BBE\u0BA4\u0BAE\u0BCD",
      "Devilled prawns with garlic",
      "\u0DC1\u0DCA\u200D\u0DBB\u0DD3 \u0DBD\u0D82\u0D9A\u0DCF \u0D9A\u0DD1\u0DB8",
      "\u0BAE\u0B9A\u0BBE\u0BB2\u0BBE \u0BA4\u0BCB\u0B9A\u0BC8 (\u0BAA\u0BC6\u0BB0\u0BBF\u0BAF\u0BA4\u0BC1)",
  };
  Receipt r;
  r.businessName = "Hotel Lanka Palms";
  r.subtitle = "Galle Road, Colombo 03";
  r.numberLabel = "Bill No";
  r.numberValue = "BILL-00042";
  r.date = "2024-03-05T14:07:00+05:30";
  r.metaLines = {{"Table", "T4"},
                 {"Guest", "\u0D9A\u0DB8\u0DBD\u0DCA \u0DB4\u0DD9\u0DBB\u0DDA\u0DBB\u0DCF"},
                 {"Cashier", "\u0BA8\u0BBF\u0BAE\u0BB2\u0BCD"}};
  double subtotal = 0;
  for (int i = 0; i < 40; ++i) {
    // Quantities run 1, 2, 3 and repeat while prices climb by 75. Item 4 has q = 2 and price =
    // 550, so its amount is 1100.
    const double q = 1 + i % 3, price = 250 + 75 * i;
    // The six names repeat, which mixes the scripts all through the receipt; the last field is
    // true for items 0, 7, 14, 21, 28 and 35.
    r.items.push_back({names[i % 6], q, price, q * price, i % 7 == 0});
    subtotal += q * price;
  }
  r.subtotal = subtotal;
  // The factor and taxRate below state the same 12.5 %; change them together.
  r.taxAmount = subtotal * 0.125;
  r.taxRate = 12.5;
  r.total = subtotal + r.taxAmount;
  r.paymentLines = {{"Cash", r.total}};
  r.paidAmount = r.total;
  return r;
}

void BM_RasterReceipt80mm(benchmark::State& state) {
  const Receipt r = mixedReceipt();
  std::string bytes = RenderReceiptRaster(80, r);  // fonts load once, outside the timing
  for (auto _ : state) {
    bytes = RenderReceiptRaster(80, r);
    benchmark::DoNotOptimize(bytes.data());
  }
  const auto picture = ReceiptPicture(80, r);
  // Rounds up to whole bands of 256 rows: 600 rows make 3.
  const double bands = (picture.height + 255) / 256;
  // Each row is padded to whole bytes and each band has an 8-byte header. A picture 576 dots wide
  // and 600 high comes to 72 x 600 + 8 x 3 = 43224 bytes.
  const double rawPlusHeaders = (picture.width + 7) / 8 * static_cast<double>(picture.height) + 8 * bands;
  state.counters["height_dots"] = picture.height;
  state.counters["stream_bytes"] = static_cast<double>(bytes.size());
  state.counters["bitmap_plus_headers"] = rawPlusHeaders;
  // What the stream holds beyond bitmap and band headers. It would turn negative if the stream
  // were smaller than that.
  state.counters["framing_bytes"] = static_cast<double>(bytes.size()) - rawPlusHeaders;
}
// Only the aggregates of the 15 repetitions are printed, the median among them.
BENCHMARK(BM_RasterReceipt80mm)->Unit(benchmark::kMillisecond)->Repetitions(15)->ReportAggregatesOnly(true);

void BM_TextReceipt80mm(benchmark::State& state) {
  const Receipt r = mixedReceipt();
  for (auto _ : state) benchmark::DoNotOptimize(RenderReceipt(80, r));
}
BENCHMARK(BM_TextReceipt80mm)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
