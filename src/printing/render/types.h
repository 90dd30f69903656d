// The documents that receipt rendering turns into printer bytes: a receipt as the web
// client sends it, a kitchen ticket built from an order, and the paper geometry. Plain values.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tovrel::printing::render {

struct MetaLine {
  std::string label;
  std::string value;
};

struct ReceiptItem {
  std::string name;
  double quantity = 0;
  double unitPrice = 0;
  double amount = 0;
  bool isPackage = false;
};

struct PaymentLine {
  std::string label;
  double amount = 0;
};

// The receipt object of a print request; every key is optional.
struct Receipt {
  std::string title;  // accepted, not printed
  std::string subtitle;
  std::string numberLabel;
  std::string numberValue;
  std::string date;  // RFC 3339; empty or unparsable prints the current time
  std::vector<MetaLine> metaLines;
  std::vector<ReceiptItem> items;
  double subtotal = 0;
  double discountTotal = 0;
  double taxAmount = 0;
  double taxRate = 0;  // percent
  double total = 0;
  std::vector<PaymentLine> paymentLines;
  std::optional<double> paidAmount;
  std::optional<double> tenderAmount;
  std::optional<double> changeAmount;
  std::string footerLine1;
  std::string footerLine2;
  std::string businessName;
  std::string receiptHeaderMode;
};

// Reads a receipt from its JSON form. Throws Error (invalid input) naming the key
// whose value has the wrong type.
Receipt parseReceipt(const nlohmann::json& j);

struct KitchenItem {
  std::string name;
  double quantity = 0;
  std::string note;
};

struct KitchenTicket {
  std::string station;  // the printer's name, upper-cased by the caller
  std::string orderNumber;
  std::string guest;  // "Walk-in" when empty
  std::string server;
  std::chrono::system_clock::time_point time;
  std::vector<KitchenItem> items;
  bool reprint = false;
};

// 58 mm paper, or 80 mm for any other value.
inline int columns(int paperMm) { return paperMm == 58 ? 32 : 48; }
inline int dotWidth(int paperMm) { return paperMm == 58 ? 384 : 576; }

}  // namespace tovrel::printing::render
