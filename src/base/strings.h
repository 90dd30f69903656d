// Small text helpers used everywhere: trimming, case, splitting, and cutting
// UTF-8 text without splitting a character. Pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tovrel {

std::string trim(std::string_view s);
std::string toLower(std::string_view s);
std::string toUpper(std::string_view s);
std::vector<std::string> split(std::string_view s, char sep);
bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);

// The longest prefix of s of at most maxBytes bytes that ends on a character
// boundary (never half a UTF-8 sequence).
std::string cutUtf8(std::string_view s, size_t maxBytes);

// Cuts text to at most n characters (not bytes), never splitting a character.
std::string cutChars(std::string_view s, size_t n);

// The number of characters (code points) in UTF-8 text.
size_t utf8Length(std::string_view s);

// Length of the well-formed UTF-8 sequence that starts at s[i], or 0 when the
// bytes there are not one.
size_t utf8SequenceAt(std::string_view s, size_t i);

// True when s is well-formed UTF-8.
bool validUtf8(std::string_view s);

// Go's %q: the text in double quotes with backslash escapes.
std::string quote(std::string_view s);

}  // namespace tovrel
