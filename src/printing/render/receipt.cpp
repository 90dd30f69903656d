#include <nlohmann/json.hpp>

#include "base/error.h"
#include "printing/render/types.h"

namespace tovrel::printing::render {
namespace {

using nlohmann::json;

// Absent and null mean "not given"; a value of another type is refused by name.
const json* member(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() || it->is_null() ? nullptr : &*it;
}

std::string text(const json& obj, const char* key) {
  const json* v = member(obj, key);
  if (!v) return {};
  if (!v->is_string()) throw invalidInput(std::string("receipt: \"") + key + "\" must be text");
  return v->get<std::string>();
}

std::optional<double> optNumber(const json& obj, const char* key) {
  const json* v = member(obj, key);
  if (!v) return std::nullopt;
  if (!v->is_number()) throw invalidInput(std::string("receipt: \"") + key + "\" must be a number");
  return v->get<double>();
}

double number(const json& obj, const char* key) { return optNumber(obj, key).value_or(0); }

bool flag(const json& obj, const char* key) {
  const json* v = member(obj, key);
  if (!v) return false;
  if (!v->is_boolean()) throw invalidInput(std::string("receipt: \"") + key + "\" must be true or false");
  return v->get<bool>();
}

template <typename T, typename F>
std::vector<T> list(const json& obj, const char* key, F each) {
  const json* v = member(obj, key);
  std::vector<T> out;
  if (!v) return out;
  if (!v->is_array()) throw invalidInput(std::string("receipt: \"") + key + "\" must be a list");
  for (const auto& e : *v) {
    if (!e.is_object()) throw invalidInput(std::string("receipt: each of \"") + key + "\" must be an object");
    out.push_back(each(e));
  }
  return out;
}

}  // namespace

Receipt parseReceipt(const json& j) {
  if (!j.is_object()) throw invalidInput("receipt must be a JSON object");
  Receipt r;
  r.title = text(j, "title");
  r.subtitle = text(j, "subtitle");
  r.numberLabel = text(j, "numberLabel");
  r.numberValue = text(j, "numberValue");
  r.date = text(j, "date");
  r.metaLines = list<MetaLine>(j, "metaLines", [](const json& e) { return MetaLine{text(e, "label"), text(e, "value")}; });
  r.items = list<ReceiptItem>(j, "items", [](const json& e) {
    return ReceiptItem{text(e, "name"), number(e, "quantity"), number(e, "unitPrice"), number(e, "amount"),
                       flag(e, "isPackage")};
  });
  r.subtotal = number(j, "subtotal");
  r.discountTotal = number(j, "discountTotal");
  r.taxAmount = number(j, "taxAmount");
  r.taxRate = number(j, "taxRate");
  r.total = number(j, "total");
  r.paymentLines =
      list<PaymentLine>(j, "paymentLines", [](const json& e) { return PaymentLine{text(e, "label"), number(e, "amount")}; });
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
