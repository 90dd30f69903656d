// Reading the ready-made documents of print requests (receipts, invoices) from JSON:
// every key optional, absent and null alike meaning "not given", and a value of the
// wrong type refused by name ("receipt: \"total\" must be a number"). Pure.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace tovrel::printing::render {

class JsonFields {
 public:
  // doc names the document in error texts: "receipt", "invoice".
  explicit JsonFields(std::string doc) : doc_(std::move(doc)) {}

  const nlohmann::json* member(const nlohmann::json& obj, const char* key) const {
    auto it = obj.find(key);
    return it == obj.end() || it->is_null() ? nullptr : &*it;
  }
  std::string text(const nlohmann::json& obj, const char* key) const {
    const nlohmann::json* v = member(obj, key);
    if (!v) return {};
    if (!v->is_string()) throw refuse(key, "must be text");
    return v->get<std::string>();
  }
  std::optional<double> optNumber(const nlohmann::json& obj, const char* key) const {
    const nlohmann::json* v = member(obj, key);
    if (!v) return std::nullopt;
    if (!v->is_number()) throw refuse(key, "must be a number");
    return v->get<double>();
  }
  double number(const nlohmann::json& obj, const char* key) const { return optNumber(obj, key).value_or(0); }
  bool flag(const nlohmann::json& obj, const char* key) const {
    const nlohmann::json* v = member(obj, key);
    if (!v) return false;
    if (!v->is_boolean()) throw refuse(key, "must be true or false");
    return v->get<bool>();
  }
  // A list of objects, each read by each(element).
  template <typename T, typename F>
  std::vector<T> list(const nlohmann::json& obj, const char* key, F each) const {
    const nlohmann::json* v = member(obj, key);
    std::vector<T> out;
    if (!v) return out;
    if (!v->is_array()) throw refuse(key, "must be a list");
    for (const auto& e : *v) {
      if (!e.is_object()) throw invalidInput(doc_ + ": each of \"" + key + "\" must be an object");
      out.push_back(each(e));
    }
    return out;
  }
  // A list of texts.
  std::vector<std::string> texts(const nlohmann::json& obj, const char* key) const {
    const nlohmann::json* v = member(obj, key);
    std::vector<std::string> out;
    if (!v) return out;
    if (!v->is_array()) throw refuse(key, "must be a list");
    for (const auto& e : *v) {
      if (!e.is_string()) throw invalidInput(doc_ + ": each of \"" + key + "\" must be text");
      out.push_back(e.get<std::string>());
    }
    return out;
  }

 private:
  Error refuse(const char* key, const char* what) const {
    return invalidInput(doc_ + ": \"" + key + "\" " + what);
  }
  std::string doc_;
};

}  // namespace tovrel::printing::render
