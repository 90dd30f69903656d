/*
 * Checks the text-mode output of the renderer and the helpers under it: number, case and date
 * formatting, receipts, kitchen tickets, the test page and the reading of receipt JSON. The layout
 * tests build a document, render it and pass the bytes through transcript, so a missing bold-off
 * or a shifted column shows up as a plain string difference. Receipt tests start from
 * sampleReceipt and edit what a case needs. Tests whose expected text holds a time run on UtcZone.
 */
#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "printing/render/format.h"
#include "printing/render/render.h"

namespace tovrel::printing::render {
namespace {

using namespace std::chrono;

// Times print in the local zone; the tests pin it.
class UtcZone : public ::testing::Test {
 protected:
  // tzset makes the C library take up the new TZ; without it a zone read earlier in the process
  // could stay in use.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
};

// The byte stream with commands spelled out, one text line per line:
// "<i>" initialize, "<c>"/"<l>" align, "<B>"/"<b>" bold, "<SWH>" size, "<feed>", "<cut>", "<kick>".
std::string transcript(const std::string& bytes) {
  std::string out;
  // The loop header has no step: each branch moves i past the bytes it matched. A byte that starts
  // no listed command is copied as it is, so an unexpected command stays in the output and breaks
  // an exact comparison.
  for (size_t i = 0; i < bytes.size();) {
    // The length is passed because commands can hold zero bytes: the kick command has one in third
    // place, where a plain C string would end.
    auto is = [&](const char* cmd, size_t n) { return bytes.compare(i, n, cmd, n) == 0; };
    if (is("\x1B\x40", 2)) out += "<i>", i += 2;
    else if (is("\x1B\x61", 2)) out += bytes[i + 2] ? "<c>" : "<l>", i += 3;
    else if (is("\x1B\x45", 2)) out += bytes[i + 2] ? "<B>" : "<b>", i += 3;
    else if (is("\x1D\x21", 2)) {
      // The high four bits hold the width minus one, the low four the height minus one: 0x11 gives
      // <S22>, 0x01 gives <S12>, normal width and double height. The cast keeps a byte of 0x80 or
      // more from turning negative before the shift.
      const int n = static_cast<unsigned char>(bytes[i + 2]);
      out += "<S" + std::to_string((n >> 4) + 1) + std::to_string((n & 15) + 1) + ">";
      i += 3;
    } else if (is("\x1B\x64\x03", 3)) out += "<feed>", i += 3;
    else if (is("\x1D\x56\x41\x03", 4)) out += "<cut>", i += 4;
    else if (is("\x1B\x70\x00\x19\xFA", 5)) out += "<kick>", i += 5;
    else if (bytes[i] == 0x1A) out += "?", ++i;
    else out += bytes[i++];
  }
  return out;
}

// The amounts agree with one another: 2500 + 1200 = 3700, less 200 is 3500, 12.5% of that is
// 437.50, the total is 3937.50, and 4000 in cash leaves 62.50. Footers, header mode and
// tenderAmount stay unset, so the unedited receipt shows the default closing lines and no Tendered
// line.
Receipt sampleReceipt() {
  Receipt r;
  r.businessName = "Lanka Palms";
  r.subtitle = "Galle Road";
  r.numberLabel = "Bill No";
  r.numberValue = "BILL-00042";
  r.date = "2024-03-05T14:07:00Z";
  r.metaLines = {{"Table", "T4"}};
  r.items = {{"Fried rice", 2, 1250, 2500, false}, {"Rice and curry lunch set", 1.5, 800, 1200, true}};
  r.subtotal = 3700;
  r.discountTotal = 200;
  r.taxAmount = 437.5;
  r.taxRate = 12.5;
  r.total = 3937.5;
  r.paymentLines = {{"Cash", 4000}};
  r.paidAmount = 3937.5;
  r.changeAmount = 62.5;
  return r;
}

// The cases sit on rounding edges. 2.675 is stored slightly below its decimal value, so plain
// two-digit printing would give 2.67 where 2.68 is wanted; 999.999 must round before the commas
// are placed; -0.001 must lose its minus sign. Quantities take either no decimals or two and no
// grouping, while trimZeros drops trailing zeros, so 7.999 becomes 8.
TEST(Formats, MoneyQtyTrimZeros) {
  struct MoneyCase {
    double in;
    const char* want;
  } money_[] = {{1234567.891, "1,234,567.89"}, {999.999, "1,000.00"}, {-5, "-5.00"}, {0, "0.00"},
                {100, "100.00"},         {1000, "1,000.00"},   {2.675, "2.68"},  {-1234.5, "-1,234.50"},
                {-0.001, "0.00"},        {123456.5, "123,456.50"}};
  for (auto& c : money_) EXPECT_EQ(money(c.in), c.want) << c.in;
  struct Case {
    double in;
    const char* want;
  } qty_[] = {{2, "2"}, {1.5, "1.50"}, {0, "0"}, {-3, "-3"}, {0.333, "0.33"}, {1000000, "1000000"}},
    trim_[] = {{10, "10"}, {12.5, "12.5"}, {12.50, "12.5"}, {8.25, "8.25"}, {0, "0"}, {7.999, "8"}, {-2.5, "-2.5"}};
  for (auto& c : qty_) EXPECT_EQ(qty(c.in), c.want) << c.in;
  for (auto& c : trim_) EXPECT_EQ(trimZeros(c.in), c.want) << c.in;
}

// Simple mapping swaps one character for one, so ß has no capital here and stays, while both σ and
// ς become Σ. With the inCp437 filter a letter whose capital the code page lacks keeps its small
// form: è stays, é becomes É. Sinhala and Tamil have no case and pass through unchanged.
TEST(Formats, UpperCaseByUnicodeSimpleCaseMapping) {
  struct Case {
    const char* in;
    const char* want;      // any font
    const char* wantCp437;  // kept where code page 437 lacks the capital
  } cases[] = {
      {"Café", "CAFÉ", "CAFÉ"},
      {"crème brûlée", "CRÈME BRÛLÉE", "CRèME BRûLÉE"},
      {"straße", "STRAßE", "STRAßE"},
      {"ÿ σς ǆ", "Ÿ ΣΣ Ǆ", "ÿ ΣΣ Ǆ"},
      {"ශ්‍රී ලංකා", "ශ්‍රී ලංකා", "ශ්‍රී ලංකා"},
      {"தமிழ் 12", "தமிழ் 12", "தமிழ் 12"},
      {"ABC def-1", "ABC DEF-1", "ABC DEF-1"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(upperCase(c.in), c.want) << c.in;
    EXPECT_EQ(upperCase(c.in, escpos::inCp437), c.wantCp437) << c.in;
  }
  // Searches the raw bytes, since É must leave the renderer as the single code page 437 byte 0x90.
  Receipt r = sampleReceipt();
  r.businessName = "Café";
  EXPECT_NE(RenderReceipt(58, r).find("CAF\x90\n"), std::string::npos);
}

TEST_F(UtcZone, DatesAndReceiptTimes) {
  // The fallback time lies far from the other dates, so a case that fell back to it can't be
  // mistaken for one that parsed.
  const auto now = sys_days{2030y / 1 / 1} + hours(9);
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"2006-01-02T15:04:05Z", "02/01/2006 03:04 PM"},
      {"2006-01-02T00:30:00Z", "02/01/2006 12:30 AM"},
      {"2006-01-02T12:00:00.123456789Z", "02/01/2006 12:00 PM"},
      {"2024-03-05T19:37:00+05:30", "05/03/2024 02:07 PM"},
      {"2024-02-29T23:59:59-01:00", "01/03/2024 12:59 AM"},
      {"", "01/01/2030 09:00 AM"},
      {"yesterday", "01/01/2030 09:00 AM"},
      {"2024-02-30T10:00:00Z", "01/01/2030 09:00 AM"},
      {"2024-03-05 14:07:00Z", "01/01/2030 09:00 AM"},
      {"2024-03-05T14:07:00", "01/01/2030 09:00 AM"},
  };
  // Offsets are taken out before printing: 19:37 at +05:30 is 14:07 UTC, and 23:59:59 on 29
  // February at -01:00 is 00:59:59 on 1 March, shown as 12:59 AM with the seconds cut. Empty text,
  // a word, 30 February, a space for the T and a missing zone give the fallback.
  for (auto& c : cases) EXPECT_EQ(formatDateTime(receiptTime(c.in, now)), c.want) << c.in;
  EXPECT_EQ(formatClock(sys_days{2024y / 1 / 1} + hours(15) + minutes(4)), "03:04 PM");
}

// Pins the whole receipt, including where bold and size are switched off again. Amount rows fill
// 32 columns: "Subtotal" takes 8, the gap 16 and "3,700.00" 8.
TEST_F(UtcZone, TextReceiptOn58mm) {
  const std::string want =
      "<i><c><B><S22>LANKA PALMS\n<S11><b>Galle Road\n<l>================================\n"
      "Bill No: <B>BILL-00042\n<b>Date: 05/03/2024 02:07 PM\nTable: T4\n"
      "--------------------------------\n<B>ITEM                      AMOUNT\n<b>"
      "Fried rice\n  2 x 1,250.00          2,500.00\n"
      "Rice and curry lunch set (pkg)\n  1.50 x 800.00         1,200.00\n"
      "--------------------------------\nSubtotal                3,700.00\nDiscount                 -200.00\n"
      "Tax (12.5%)               437.50\n================================\n"
      "<B><S12>TOTAL                   3,937.50\n<S11><b>================================\n"
      "Cash                    4,000.00\n<B>Paid                    3,937.50\n<b>"
      "Change                     62.50\n<c>\nThank you for your visit!\nPlease come again\n<feed><cut>";
  EXPECT_EQ(transcript(RenderReceipt(58, sampleReceipt())), want);
}

TEST_F(UtcZone, TextReceiptVariants) {
  // One edit to the sample per row, with text that must appear and, unless null, text that must
  // not. The long name wraps at 16 because double width halves the 32 columns. Control bytes
  // inside an item name come out as "?", so the name can't open the drawer, and Sinhala gives one
  // "?" per code point, not per byte.
  struct Case {
    const char* name;
    void (*edit)(Receipt&);
    bool drawer;
    const char* present;
    const char* absent;
  } cases[] = {
      {"logo only", [](Receipt& r) { r.receiptHeaderMode = "LOGO_ONLY"; }, false, "<i><c>Galle Road", "LANKA"},
      {"both", [](Receipt& r) { r.receiptHeaderMode = "BOTH"; }, false, "<S22>LANKA PALMS\n", nullptr},
      {"no discount", [](Receipt& r) { r.discountTotal = 0; }, false, "Subtotal", "Discount"},
      {"no tax", [](Receipt& r) { r.taxAmount = 0; }, false, "Subtotal", "Tax"},
      {"rate 0", [](Receipt& r) { r.taxRate = 0; }, false, "\nTax      ", "Tax ("},
      {"drawer", [](Receipt&) {}, true, "<feed><cut><kick>", nullptr},
      {"footers", [](Receipt& r) { r.footerLine1 = "Ayubowan"; r.footerLine2 = "Vanakkam"; }, false,
       "\nAyubowan\nVanakkam\n<feed>", "Thank you"},
      {"no subtitle", [](Receipt& r) { r.subtitle.clear(); }, false, "<b><l>====", nullptr},
      {"tendered", [](Receipt& r) { r.tenderAmount = 5000; }, false, "Tendered                5,000.00\nChange", nullptr},
      {"long name wraps at 16", [](Receipt& r) { r.businessName = "Hotel Sunset Beach"; }, false,
       "<S22>HOTEL SUNSET\nBEACH\n<S11>", nullptr},
      {"commands in names", [](Receipt& r) { r.items[0].name = std::string("Tea\x1B\x70\x00\x19\xFA", 8); }, false, "Tea?p???\n",
       "<kick>"},
      {"sinhala in text mode", [](Receipt& r) { r.items[0].name = "\xE0\xB6\x9A\xE0\xB7\x91\xE0\xB6\xB8"; }, false,
       "<b>???\n  2 x", nullptr},
  };
  for (auto& c : cases) {
    Receipt r = sampleReceipt();
    c.edit(r);
    const std::string t = transcript(RenderReceipt(58, r, c.drawer));
    EXPECT_NE(t.find(c.present), std::string::npos) << c.name << "\n" << t;
    if (c.absent) {
      EXPECT_EQ(t.find(c.absent), std::string::npos) << c.name << "\n" << t;
    }
    // Searching backwards from position 0 can match at the start alone, so this demands that the
    // stream opens with the initialize command.
    EXPECT_EQ(t.rfind("<i>", 0), 0u) << c.name;
  }
  // 80 mm paper: 48 columns.
  const std::string t80 = transcript(RenderReceipt(80, sampleReceipt()));
  // The newlines on both sides fix the width at exactly 48; in the next check 8 + 32 + 8 fills the
  // same row.
  EXPECT_NE(t80.find("\n" + std::string(48, '=') + "\n"), std::string::npos);
  EXPECT_NE(t80.find("\nSubtotal" + std::string(32, ' ') + "3,700.00\n"), std::string::npos);
}

TEST_F(UtcZone, KitchenTicketAndTestPage) {
  KitchenTicket t;
  t.station = "KITCHEN";
  t.orderNumber = "POS-00017";
  t.server = "Nimal";
  t.time = sys_days{2024y / 3 / 5} + hours(19) + minutes(5);
  t.items = {{"Devilled chicken with extra onions", 2, "no chilli"}, {"Tea", 1.5, ""}};
  t.reprint = true;
  // Item lines are double width, so 16 characters fit and continuation lines are indented by two.
  // The empty guest prints as Walk-in, and Tea, having no note, gets no ">>" line.
  EXPECT_EQ(transcript(RenderKitchenTicket(t, 58)),
            "<i><c><B><S22>KITCHEN\n<S11>*** REPRINT ***\n<b><l>================================\n"
            "<S12><B>#POS-00017               Walk-in\n<b><S11>07:05 PM                   Nimal\n"
            "--------------------------------\n"
            "<B><S22>2 x Devilled\n  chicken with\n  extra onions\n<S11><b>>> no chilli\n"
            "<B><S22>1.50 x Tea\n<S11><b>================================\n<feed><cut>");
  // On 80 mm paper 24 double-width characters fit: "2 x Devilled chicken" takes 20, and adding "
  // with" would make 25.
  t.guest = "Mr Silva";
  t.reprint = false;
  const std::string t80 = transcript(RenderKitchenTicket(t, 80));
  EXPECT_NE(t80.find("#POS-00017" + std::string(30, ' ') + "Mr Silva\n"), std::string::npos) << t80;
  EXPECT_NE(t80.find("2 x Devilled chicken\n  with extra onions\n"), std::string::npos) << t80;
  EXPECT_EQ(t80.find("REPRINT"), std::string::npos);

  // The middle dot arrives as two UTF-8 bytes and must leave as the one byte 0xFA.
  EXPECT_EQ(transcript(RenderTestPage("Bar", "58 mm \xC2\xB7 text", t.time, 58)),
            "<i><c><B><S22>TEST PRINT\n<S11><b>Bar\n58 mm \xFA text\n--------------------------------\n"
            "If you can read this, printing\nworks.\n05/03/2024 07:05 PM\n\nTovrel Hotel\n<feed><cut>");
}

TEST(ReceiptJson, ReadsEveryKeyAndRefusesWrongTypes) {
  // The unknown key "extra" must be ignored, and the null tenderAmount must read the same as the
  // missing changeAmount.
  auto j = nlohmann::json::parse(R"({"title":"T","subtitle":"S","numberLabel":"Bill","numberValue":"B-1",
    "date":"2024-01-01T00:00:00Z","metaLines":[{"label":"Table","value":"4"}],
    "items":[{"name":"Tea","quantity":2,"unitPrice":50,"amount":100,"isPackage":true}],
    "subtotal":100,"discountTotal":5,"taxAmount":10,"taxRate":12.5,"total":105,
    "paymentLines":[{"label":"Cash","amount":105}],"paidAmount":105,"tenderAmount":null,
    "footerLine1":"F1","businessName":"Hotel","receiptHeaderMode":"LOGO_ONLY","extra":1})");
  Receipt r = parseReceipt(j);
  EXPECT_EQ(r.numberValue, "B-1");
  // A fatal check, because the lines below index the first item.
  ASSERT_EQ(r.items.size(), 1u);
  EXPECT_TRUE(r.items[0].isPackage);
  EXPECT_EQ(r.items[0].amount, 100);
  EXPECT_EQ(r.metaLines[0].value, "4");
  EXPECT_EQ(r.taxRate, 12.5);
  EXPECT_EQ(r.paidAmount, 105);
  EXPECT_FALSE(r.tenderAmount.has_value());
  EXPECT_FALSE(r.changeAmount.has_value());
  EXPECT_EQ(r.receiptHeaderMode, "LOGO_ONLY");

  struct Bad {
    const char* json;
    const char* text;
  } bad[] = {
      {"[]", "invalid input: receipt must be a JSON object"},
      {R"({"total":"100"})", "invalid input: receipt: \"total\" must be a number"},
      {R"({"items":{}})", "invalid input: receipt: \"items\" must be a list"},
      {R"({"items":[1]})", "invalid input: receipt: each of \"items\" must be an object"},
      {R"({"items":[{"name":5}]})", "invalid input: receipt: \"name\" must be text"},
      {R"({"items":[{"isPackage":"yes"}]})", "invalid input: receipt: \"isPackage\" must be true or false"},
  };
  for (auto& b : bad) {
    try {
      parseReceipt(nlohmann::json::parse(b.json));
      // Reached when parseReceipt accepts the document, which would otherwise let the case pass
      // without a check.
      ADD_FAILURE() << b.json;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), b.text);
      EXPECT_EQ(e.kind(), ErrorKind::InvalidInput);
    }
  }
}

}  // namespace
}  // namespace tovrel::printing::render
