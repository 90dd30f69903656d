// Invoice PDFs read back with the poppler tools: the text where it belongs, the
// page count, the embedded fonts, the header's colour, and text that does not fit
// its column.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/files.h"
#include "base/process.h"
#include "base/random.h"
#include "printing/pdf/pdf.h"

namespace tovrel::printing::pdf {
namespace {

// A PDF in a file of its own, and the poppler tools run on it.
class PdfFile {
 public:
  // Each object makes a directory with twelve random hex digits in its name, so that two documents
  // in one test, or tests running at once, never share doc.pdf or the tools' output.
  explicit PdfFile(const std::string& bytes)
      : dir_(std::filesystem::temp_directory_path() / ("tovrel-pdf-" + hexLower(randomBytes(6)))) {
    makeDirs(dir_);
    writeFileAtomic(dir_ / "doc.pdf", bytes);
  }
  ~PdfFile() { std::filesystem::remove_all(dir_); }
  // Callers pass only the tool and its options; the document's path is added behind them. pdfinfo
  // and pdffonts answer on standard output, which is returned, while the other two write a file
  // that out() reads afterwards.
  std::string run(std::vector<std::string> argv) {
    argv.push_back((dir_ / "doc.pdf").string());
    // The output name has to come after the document's path, since these tools take their
    // arguments in that order.
    if (argv[0] == "pdftotext" || argv[0] == "pdftoppm") argv.push_back((dir_ / "out").string());
    RunResult r = runCapture(argv, toolEnvironment());
    EXPECT_TRUE(r.ok()) << argv[0] << ": " << r.describe() << " " << r.output;
    return r.output;
  }
  // pdftotext writes to "out" itself, pdftoppm adds ".ppm" to it, hence the suffix. A file that
  // isn't there reads as empty text, so a search for wanted words fails instead of throwing.
  std::string out(const char* suffix = "") { return readFileIfExists(dir_ / (std::string("out") + suffix)).value_or(""); }

 private:
  std::filesystem::path dir_;
};

// One item gives 1,234.50 + 165.50 = 1,400.00, the total the first test looks for. Currency,
// footer, balance and discount are left at their defaults, so tests can also see what is printed
// or left out for them.
Invoice sample(int items) {
  Invoice in;
  in.title = "Tax invoice";
  in.businessName = "Lagoon Hotel";
  in.date = "2025-03-14T10:00:00Z";
  for (int i = 0; i < items; ++i) in.items.push_back({"Room night " + std::to_string(i + 1), 1, 1234.5, 1234.5});
  in.subtotal = 1234.5 * items;
  // Amount and rate are independent here: 12.5% of 1,234.50 would be 154.31. The tests expect both
  // printed as given, with nothing recalculated.
  in.taxAmount = 165.5;
  in.taxRate = 12.5;
  in.total = in.subtotal + 165.5;
  in.payments = {{"Cash", "2025-03-14T09:00:00Z", "RCPT-9", 1000}, {"Card", "", "", 400}};
  // Zero but set: the first test expects a "Paid" row for it, while an invoice without the value
  // must have none.
  in.paidAmount = 0;
  return in;
}

TEST(InvoicePdf, TextLandsWhereItBelongs) {
  PdfFile f(RenderInvoicePDF(sample(1)));
  // The layout option keeps the columns side by side, so a label and its amount share one text
  // line. The pattern for "Card" and 400.00 depends on that.
  f.run({"pdftotext", "-layout"});
  const std::string text = f.out();
  for (const char* want : {"Lagoon Hotel", "TAX INVOICE", "Date: 14 Mar 2025", "Description", "Qty", "Unit price",
                           "Amount (LKR)", "Room night 1", "Subtotal", "1,234.50", "Tax (12.5%)", "165.50", "TOTAL",
                           "LKR 1,400.00", "PAYMENTS", "Cash · 14 Mar 2025 · RCPT-9", "1,000.00", "Paid",
                           "Thank you for staying with us!"})
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  // A payment without date and reference shows its label alone; no balance, no discount.
  EXPECT_TRUE(std::regex_search(text, std::regex("Card +400\\.00")));
  EXPECT_EQ(text.find("Balance due"), std::string::npos);
  EXPECT_EQ(text.find("Discount"), std::string::npos);

  // Without a title the heading must fall back to "INVOICE". Balance set and paid amount unset is
  // the reverse of the sample, so each optional row is seen both present and absent.
  Invoice plain;
  plain.items = {{"Tea", 2, 150, 300}};
  plain.balance = 300;
  plain.currency = "USD";
  plain.notes = "Checked out early.";
  PdfFile g(RenderInvoicePDF(plain));
  g.run({"pdftotext", "-layout"});
  for (const char* want : {"INVOICE", "Amount (USD)", "Balance due", "USD 300.00", "Checked out early."})
    EXPECT_NE(g.out().find(want), std::string::npos) << want << "\n" << g.out();
  EXPECT_EQ(g.out().find("Paid"), std::string::npos);
}

TEST(InvoicePdf, SixtyItemsRunOntoASecondPage) {
  PdfFile f(RenderInvoicePDF(sample(60)));
  const std::string info = f.run({"pdfinfo"});
  EXPECT_TRUE(std::regex_search(info, std::regex("Pages: +2\n"))) << info;
  // 210 x 297 mm is 595.28 x 841.89 points; the pattern leaves the last digits open because tools
  // round differently.
  EXPECT_TRUE(std::regex_search(info, std::regex("Page size: +595\\.2\\d* x 841\\.8\\d* pts \\(A4\\)"))) << info;
  // Only page 2 is extracted, so finding row 60 there shows that the rows themselves run over, not
  // just the totals.
  f.run({"pdftotext", "-layout", "-f", "2", "-l", "2"});
  EXPECT_NE(f.out().find("Room night 60"), std::string::npos);
  EXPECT_NE(f.out().find("TOTAL"), std::string::npos);  // the totals follow the last row
}

TEST(InvoicePdf, FontsAreEmbeddedWithTheFaceOfEachScript) {
  Invoice in = sample(1);
  in.billToName = "සුනිල් පෙරේරා";
  in.billToLines = {"கொழும்பு 3"};
  PdfFile f(RenderInvoicePDF(in));
  const std::string fonts = f.run({"pdffonts"});
  for (const char* face : {"NotoSans-Regular", "NotoSans-Bold", "NotoSansSinhala-Regular", "NotoSansTamil-Regular"})
    EXPECT_NE(fonts.find(face), std::string::npos) << face << "\n" << fonts;
  // Every font listed is embedded ("emb" column).
  std::istringstream lines(fonts);
  std::string line;
  int listed = 0;
  while (std::getline(lines, line)) {
    // Skips the table's heading and the dashed rule below it.
    if (line.find("Noto") == std::string::npos) continue;
    ++listed;
    // Counted from the end of the line: object number and generation, the two yes/no columns
    // before them, and then the "emb" column, which must be yes.
    EXPECT_TRUE(std::regex_search(line, std::regex(" yes +(yes|no) +(yes|no) +\\d+ +\\d+$"))) << line;
  }
  // Without a minimum the loop would also pass on a list with no matching line.
  EXPECT_GE(listed, 4);
}

// The colour at a point of page 1 (millimetres), from a 72 dpi picture.
std::array<int, 3> colourAt(PdfFile& f, double xMm, double yMm) {
  // At 72 dpi a pixel is a point, so 25.4 mm are 72 pixels: the point (90, 42) mm becomes pixel
  // (255, 119).
  f.run({"pdftoppm", "-r", "72", "-f", "1", "-l", "1", "-singlefile"});
  const std::string ppm = f.out(".ppm");
  std::istringstream in(ppm);
  std::string magic;
  int w = 0, h = 0, max = 0;
  in >> magic >> w >> h >> max;
  // Exactly one whitespace byte parts the PPM header from the pixels. Skipping more could swallow
  // pixel bytes that happen to look like whitespace.
  in.get();
  const size_t header = static_cast<size_t>(in.tellg());
  const int x = static_cast<int>(xMm / 25.4 * 72), y = static_cast<int>(yMm / 25.4 * 72);
  const size_t at = header + (static_cast<size_t>(y) * w + x) * 3;
  // No real colour has negative parts, so a picture that can't be read fails the comparison.
  if (magic != "P6" || at + 2 >= ppm.size()) return {-1, -1, -1};
  return {static_cast<uint8_t>(ppm[at]), static_cast<uint8_t>(ppm[at + 1]), static_cast<uint8_t>(ppm[at + 2])};
}

TEST(InvoicePdf, TheHeaderRowAndEveryOtherRowAreFilled) {
  Invoice in;  // title 18-28 mm, date 28-34, 4 mm gap: the header row spans 38-46 mm
  in.items = {{"One", 1, 1, 1}, {"Two", 1, 1, 1}};
  PdfFile f(RenderInvoicePDF(in));
  const std::array<int, 3> orange{243, 82, 28}, zebra{248, 248, 248}, white{255, 255, 255};
  // The points lie halfway down their rows, and 90 mm across is inside the description column (18
  // to 108.5 mm) but right of its short texts, so the fill is sampled and not a letter.
  EXPECT_EQ(colourAt(f, 90, 42), orange);
  EXPECT_EQ(colourAt(f, 90, 49.5), white);  // first row, 46-53 mm
  EXPECT_EQ(colourAt(f, 90, 56.5), zebra);  // second row, 53-60 mm
}

TEST(InvoicePdf, TextWiderThanItsCellIsCutWithAnEllipsis) {
  Invoice in;
  std::string word;
  // Twenty times 11 characters make 220, and 80 more W's fill up to 300: words with spaces, then
  // one unbroken run.
  for (int i = 0; i < 20; ++i) word += "Wide words ";
  in.items = {{word + std::string(300 - word.size(), 'W'), 3, 10, 30}};
  in.businessName = std::string(200, 'B');
  PdfFile f(RenderInvoicePDF(in));
  f.run({"pdftotext", "-bbox"});
  const std::string boxes = f.out();
  // The description column ends at 18 + 0.52 x 174 mm = 307.5 pt; the title's cell at 18 + 87 mm.
  const std::regex word_re("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"[0-9.]+\">([^<]*)</word>");
  double descRight = 0, nameRight = 0;
  bool ellipsis = false;
  for (auto it = std::sregex_iterator(boxes.begin(), boxes.end(), word_re); it != std::sregex_iterator(); ++it) {
    const std::string w = (*it)[4];
    const double xMax = std::stod((*it)[3]);
    if (w.starts_with("Wide") || w.starts_with("words") || w.starts_with("W")) descRight = std::max(descRight, xMax);
    if (w.starts_with("BBB")) nameRight = std::max(nameRight, xMax);
    if (w.find("…") != std::string::npos) ellipsis = true;
  }
  // The lower bounds matter too: if no word matched, the edge would stay 0 and satisfy the upper
  // bound alone.
  EXPECT_GT(descRight, 250);
  EXPECT_LE(descRight, 307.5);
  EXPECT_GT(nameRight, 100);
  EXPECT_LE(nameRight, (18 + 87) / 25.4 * 72);
  EXPECT_TRUE(ellipsis);
}

TEST(InvoicePdf, ParsingNamesTheKeyOfTheWrongType) {
  Invoice in = parseInvoice(nlohmann::json::parse(
      R"({"numberValue":"INV-7","items":[{"description":"Tea","quantity":2}],"paidAmount":0,"billToLines":["a"]})"));
  EXPECT_EQ(in.numberValue, "INV-7");
  EXPECT_EQ(in.items.at(0).quantity, 2);
  // A zero in the JSON is a value, a key left out is none; the optional fields keep the two apart.
  EXPECT_EQ(in.paidAmount, 0);
  EXPECT_FALSE(in.balance);
  struct Bad {
    const char* json;
    const char* text;
  } bad[] = {{"[]", "invalid input: invoice must be a JSON object"},
             {R"({"total":"1"})", "invalid input: invoice: \"total\" must be a number"},
             {R"({"billToLines":[1]})", "invalid input: invoice: each of \"billToLines\" must be text"},
             {R"({"payments":{}})", "invalid input: invoice: \"payments\" must be a list"}};
  for (const auto& b : bad) {
    try {
      parseInvoice(nlohmann::json::parse(b.json));
      // Reached only when parsing accepted the bad input.
      ADD_FAILURE() << b.json;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), b.text);
    }
  }
}

TEST(InvoicePdf, TheTestPageNamesThePrinter) {
  PdfFile f(RenderTestPDF("Office"));
  f.run({"pdftotext", "-layout"});
  for (const char* want : {"Test print", "Printer: Office", "If you can read this, A4 printing works. — Tovrel Hotel"})
    EXPECT_NE(f.out().find(want), std::string::npos) << f.out();
}

}  // namespace
}  // namespace tovrel::printing::pdf
