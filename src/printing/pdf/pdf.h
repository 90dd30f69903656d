// Invoices as A4 PDF documents, and the one-page test PDF of A4 printers. Drawn with
// cairo's PDF surface and FreeType faces made from the fonts laid into the program
// for receipts (nothing is read from the system's fonts); text is split into script
// runs and shaped with HarfBuzz as receipts are, so Sinhala and Tamil names print.
// Thread-safe: renderings are serialised by a lock of this module.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "printing/render/types.h"

namespace tovrel::printing::pdf {

// A "label: value" line under the date, as on receipts.
using InvoiceMeta = render::MetaLine;

struct InvoiceItem {
  std::string description;
  double quantity = 0;
  double unitPrice = 0;
  double amount = 0;
};

struct InvoicePayment {
  std::string label;
  std::string date;  // RFC 3339; empty prints none, unparsable prints today
  std::string reference;
  double amount = 0;
};

// The invoice object of a print request; every key is optional.
struct Invoice {
  std::string title;  // default "INVOICE"
  std::string businessName;
  std::string numberLabel;
  std::string numberValue;
  std::string date;  // RFC 3339; empty or unparsable prints now
  std::vector<InvoiceMeta> metaLines;
  std::string billToName;
  std::vector<std::string> billToLines;
  std::vector<InvoiceItem> items;
  double subtotal = 0;
  double discountTotal = 0;
  double taxAmount = 0;
  double taxRate = 0;
  double total = 0;
  std::vector<InvoicePayment> payments;
  std::optional<double> paidAmount;
  std::optional<double> balance;
  std::string notes;
  std::string footerLine1;
  std::string footerLine2;
  std::string currency;  // default "LKR"
};

// Reads an invoice from its JSON form. Throws Error (invalid input) naming the key
// whose value has the wrong type.
Invoice parseInvoice(const nlohmann::json& j);

// The PDF bytes. Throws Error "render pdf: ..." when the document cannot be made.
std::string RenderInvoicePDF(const Invoice& invoice);
std::string RenderTestPDF(const std::string& printerName);

}  // namespace tovrel::printing::pdf
