/*
 * Draws bytes from OpenSSL's generator and converts bytes to and from text. randomBytes is the one
 * source of randomness here: newUuid formats 16 of its bytes through hexLower, and randomIndex
 * takes 8 per attempt. No state is kept between calls, and a failed draw or malformed base64url
 * text ends in an Error, not a partial result.
 */
#include "base/random.h"

#include <cctype>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdint>
#include <cstring>

#include "base/error.h"

namespace tovrel {

std::string randomBytes(size_t n) {
  std::string out(n, '\0');
  if (n && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    throw Error("random source failed");
  return out;
}

static constexpr char kB64Url[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string base64Url(std::string_view in) {
  std::string out;
  // Rounds 4n/3 up, as there is no padding: 1 byte gives 2 characters, 2 give 3, 3 give 4.
  out.reserve((in.size() * 4 + 2) / 3);
  size_t i = 0;
  auto u = [&](size_t k) { return static_cast<unsigned char>(in[k]); };
  for (; i + 3 <= in.size(); i += 3) {
    unsigned v = (u(i) << 16) | (u(i + 1) << 8) | u(i + 2);
    out += kB64Url[(v >> 18) & 63];
    out += kB64Url[(v >> 12) & 63];
    out += kB64Url[(v >> 6) & 63];
    out += kB64Url[v & 63];
  }
  if (in.size() - i == 1) {
    unsigned v = u(i) << 16;
    out += kB64Url[(v >> 18) & 63];
    out += kB64Url[(v >> 12) & 63];
  } else if (in.size() - i == 2) {
    unsigned v = (u(i) << 16) | (u(i + 1) << 8);
    out += kB64Url[(v >> 18) & 63];
    out += kB64Url[(v >> 12) & 63];
    out += kB64Url[(v >> 6) & 63];
  }
  return out;
}

std::string base64Std(std::string_view in) {
  // EVP_EncodeBlock also writes a terminating NUL, so the buffer is one byte longer than the text
  // and the resize below drops it. Two input bytes need 5 bytes here and leave 4.
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string base64UrlDecode(std::string_view in) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
  };
  // A single leftover character carries 6 bits, too few for a byte, so no input encodes to this
  // length.
  if (in.size() % 4 == 1) throw Error("invalid base64url text");
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (char c : in) {
    int v = val(c);
    if (v < 0) throw Error("invalid base64url text");
    // Old high bits fall off the top of acc harmlessly, since only the lowest bits, at most 12,
    // are read.
    acc = (acc << 6) | unsigned(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Leftover bits must be zero for a canonical encoding.
  if (bits && (acc & ((1u << bits) - 1))) throw Error("invalid base64url text");
  return out;
}

std::string hexLower(std::string_view bytes) {
  static constexpr char d[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

std::string newUuid() {
  std::string b = randomBytes(16);
  // Fixes the version and variant bits: the third group then starts with 4 and the fourth with 8,
  // 9, a or b.
  b[6] = static_cast<char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<char>((b[8] & 0x3F) | 0x80);
  std::string h = hexLower(b);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" +
         h.substr(20);
}

bool isUuid(std::string_view t) {
  if (t.size() != 36) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    const char ch = t[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (ch != '-') return false;
    } else if (!std::isxdigit(static_cast<unsigned char>(ch))) {
      return false;
    }
  }
  return true;
}

size_t randomIndex(size_t n) {
  // Rejection sampling keeps the choice uniform.
  const uint64_t limit = UINT64_MAX - (UINT64_MAX % n);
  for (;;) {
    std::string b = randomBytes(8);
    uint64_t v;
    memcpy(&v, b.data(), 8);
    // limit is a multiple of n, so each remainder is equally likely. For n = 10 the six highest
    // values are drawn again. n must be at least 1.
    if (v < limit) return static_cast<size_t>(v % n);
  }
}

}  // namespace tovrel
