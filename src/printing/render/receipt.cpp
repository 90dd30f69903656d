/*
 * Turns the JSON of a receipt into the Receipt that the renderers print. The root must be an
 * object; its fields are then read by name through one JsonFields, so a missing or null key
 * becomes empty text, 0, false, an empty list or an empty optional. A value of the wrong type
 * throws, and no partly filled receipt is returned. Totals are copied as given, not checked
 * against the items.
 */
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "printing/render/json_fields.h"
#include "printing/render/types.h"

namespace tovrel::printing::render {
using nlohmann::json;

Receipt parseReceipt(const json& j) {
  if (!j.is_object()) throw invalidInput("receipt must be a JSON object");
  const JsonFields f("receipt");
  auto text = [&](const json& o, const char* k) { return f.text(o, k); };
  auto number = [&](const json& o, const char* k) { return f.number(o, k); };
  auto optNumber = [&](const json& o, const char* k) { return f.optNumber(o, k); };
  auto flag = [&](const json& o, const char* k) { return f.flag(o, k); };
  Receipt r;
  r.title = text(j, "title");
  r.subtitle = text(j, "subtitle");
  r.numberLabel = text(j, "numberLabel");
  r.numberValue = text(j, "numberValue");
  r.date = text(j, "date");
  r.metaLines = f.list<MetaLine>(j, "metaLines", [&](const json& e) { return MetaLine{text(e, "label"), text(e, "value")}; });
  // Elements go through the same readers, so a bad quantity is refused as "quantity" without its
  // place in the list.
  r.items = f.list<ReceiptItem>(j, "items", [&](const json& e) {
    return ReceiptItem{text(e, "name"), number(e, "quantity"), number(e, "unitPrice"), number(e, "amount"),
                       flag(e, "isPackage")};
  });
  r.subtotal = number(j, "subtotal");
  r.discountTotal = number(j, "discountTotal");
  r.taxAmount = number(j, "taxAmount");
  r.taxRate = number(j, "taxRate");
  r.total = number(j, "total");
  r.paymentLines =
      f.list<PaymentLine>(j, "paymentLines", [&](const json& e) { return PaymentLine{text(e, "label"), number(e, "amount")}; });
  // Kept optional so that the renderers can tell a given 0 from no value.
  r.paidAmount = optNumber(j, "paidAmount");
  r.tenderAmount = optNumber(j, "tenderAmount");
  r.changeAmount = optNumber(j, "changeAmount");
  r.footerLine1 = text(j, "footerLine1");
  r.footerLine2 = text(j, "footerLine2");
  r.businessName = text(j, "businessName");
  r.receiptHeaderMode = text(j, "receiptHeaderMode");
  return r;
}

}  // namespace tovrel::printing::render
