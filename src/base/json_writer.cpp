/*
 * Writes JSON piece by piece with a single comma flag instead of a stack of levels. Opening a
 * bracket or writing a key leaves the flag clear, while a value sets it. Nothing here checks that
 * brackets balance or that a value follows its key.
 */
#include "base/json_writer.h"

#include "base/json_text.h"

namespace tovrel {

JsonWriter& JsonWriter::open(char bracket) {
  separate();
  out_ += bracket;
  return *this;
}

JsonWriter& JsonWriter::close(char bracket) {
  out_ += bracket;
  // A closed container is itself a finished value one level up: in [[1],2] this brings the comma
  // before 2.
  comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  separate();
  appendJsonString(out_, name, &exact_);
  out_ += ':';
  return *this;
}

JsonWriter& JsonWriter::null() {
  start() += "null";
  return *this;
}

JsonWriter& JsonWriter::value(std::string_view s) {
  appendJsonString(start(), s, &exact_);
  return *this;
}

JsonWriter& JsonWriter::value(bool b) {
  start() += b ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::value(double v) {
  appendJsonNumber(start(), v);
  return *this;
}

JsonWriter& JsonWriter::value(const nlohmann::json& v) {
  appendJson(start(), v, &exact_);
  return *this;
}

}  // namespace tovrel
