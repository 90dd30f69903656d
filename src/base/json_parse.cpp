/*
 * Scans the nesting of the text before the parser sees it, so no over-deep value is built; text
 * that passes but is not JSON comes back discarded instead of throwing.
 */
#include "base/json_parse.h"

namespace tovrel {

bool jsonNestedDeeperThan(std::string_view text, size_t maxDepth) {
  size_t depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      // Skips the escaped character, so the quote in \" does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
      continue;
    }
    switch (c) {
      case '"': inString = true; break;
      case '[':
      case '{':
        if (++depth > maxDepth) return true;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return false;
}

Error jsonTooDeep() { return invalidInput("JSON nested too deeply"); }

nlohmann::json parseOutsideJson(std::string_view text) {
  if (jsonNestedDeeperThan(text)) throw jsonTooDeep();
  return nlohmann::json::parse(text, nullptr, false);
}

}  // namespace tovrel
