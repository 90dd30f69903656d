// JSON text written member by member into a string, for answers too large to
// build as a tree first. It writes what encodeJson (json_text.h) writes for the
// same value: the same escapes, numbers as doubles, provided the caller gives an
// object's members in byte order of their names, as encodeJson orders them.
// One writer per string; not thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json_fwd.hpp>

namespace tovrel {

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  JsonWriter& beginObject() { return open('{'); }
  JsonWriter& endObject() { return close('}'); }
  JsonWriter& beginArray() { return open('['); }
  JsonWriter& endArray() { return close(']'); }
  // The next member's name; its value follows.
  JsonWriter& key(std::string_view name);

  JsonWriter& null();
  JsonWriter& value(std::string_view s);
  JsonWriter& value(const char* s) { return value(std::string_view(s)); }
  JsonWriter& value(const std::string& s) { return value(std::string_view(s)); }
  JsonWriter& value(bool b);
  JsonWriter& value(double v);
  template <typename I>
    requires std::is_integral_v<I> && (!std::is_same_v<I, bool>)
  JsonWriter& value(I v) {
    return value(static_cast<double>(v));
  }
  template <typename T>
  JsonWriter& value(const std::optional<T>& v) {
    return v ? value(*v) : null();
  }
  // A value given as a tree, for the odd member that is one already.
  JsonWriter& value(const nlohmann::json& v);

  // Whether the text reads back to itself: false once a string held invalid
  // UTF-8, written as U+FFFD.
  bool exact() const { return exact_; }

 private:
  void separate() {
    if (comma_) out_ += ',';
    comma_ = false;
  }
  JsonWriter& open(char bracket);
  JsonWriter& close(char bracket);
  // Starts a value at this level; the caller appends its text.
  std::string& start() {
    separate();
    comma_ = true;
    return out_;
  }
  std::string& out_;
  bool comma_ = false;  // a value was written at this level: the next one needs a comma
  bool exact_ = true;
};

}  // namespace tovrel
