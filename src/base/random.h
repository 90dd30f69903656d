// Randomness from the operating system's cryptographic source, and the encodings
// that secrets and identifiers are written in. Thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace tovrel {

// n bytes from the CSPRNG; throws Error on failure.
std::string randomBytes(size_t n);
// URL-safe Base64 without padding (64 bytes give 86 characters).
std::string base64Url(std::string_view bytes);
std::string base64UrlDecode(std::string_view text);  // throws on bad input
// Standard Base64 with padding ("G0A=" for the bytes 1B 40).
std::string base64Std(std::string_view bytes);
std::string hexLower(std::string_view bytes);
// A random (version 4) UUID in canonical lower-case text.
std::string newUuid();
// True for a UUID in canonical 8-4-4-4-12 hexadecimal form (either case).
bool isUuid(std::string_view text);
// A uniformly random index in [0, n).
size_t randomIndex(size_t n);

}  // namespace tovrel
