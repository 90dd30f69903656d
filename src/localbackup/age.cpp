/*
 * Encrypts and decrypts a byte stream in the age format with one passphrase. scrypt turns the
 * passphrase into a key that wraps a random file key, from which HKDF derives the header MAC key
 * and the payload key. AgeWriter emits the header from its constructor, seals 64 KiB chunks as
 * data arrives and needs close() for the final one. AgeReader checks the header in its
 * constructor, then opens chunks as read() asks for bytes. Both count the chunks and mark the last
 * in the nonce, so a missing, swapped or cut-off chunk fails to open.
 */
#include "localbackup/age.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>

#include <cstring>
#include <memory>

#include "base/random.h"

namespace tovrel::localbackup {

const Sentinel errAgeWrongPassphrase{"incorrect passphrase"};

namespace {

constexpr size_t kAgeChunk = 64 * 1024;
constexpr size_t kAgeTag = 16;
constexpr std::string_view kAgeIntro = "age-encryption.org/v1";
constexpr std::string_view kScryptLabel = "age-encryption.org/v1/scrypt";
constexpr size_t kAgeMaxHeader = 64 * 1024;

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// Derives 32 bytes from ikm. The info text keeps keys from the same file key apart: "header" gives
// the MAC key, "payload" the chunk key.
std::string ageHkdf(std::string_view ikm, std::string_view salt, std::string_view info) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (!kdf) throw Error("hkdf: not available");
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  EVP_KDF_free(kdf);
  if (!ctx) throw Error("hkdf: out of memory");
  // An empty salt means a block of zeros the length of the hash (RFC 5869).
  std::string zeroSalt(32, '\0');
  std::string_view s = salt.empty() ? std::string_view(zeroSalt) : salt;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(ikm.data()), ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(s.data()), s.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
      OSSL_PARAM_construct_end()};
  std::string out(32, '\0');
  int ok = EVP_KDF_derive(ctx, reinterpret_cast<unsigned char*>(out.data()), out.size(), params);
  EVP_KDF_CTX_free(ctx);
  if (ok != 1) throw Error("hkdf: derive failed");
  return out;
}

std::string ageHmac(std::string_view key, std::string_view data) {
  unsigned char mac[32];
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
            data.size(), mac, &len))
    throw Error("hmac failed");
  return std::string(reinterpret_cast<char*>(mac), len);
}

// Runs with N = 2^logN, r = 8 and p = 1, which takes about 128 * 8 * N bytes: 32 MiB for 15, 256
// MiB for 18. logN is used as given, so AgeReader checks its range first.
std::string ageScrypt(std::string_view pass, std::string_view salt, int logN) {
  std::string fullSalt = std::string(kScryptLabel) + std::string(salt);
  const uint64_t n = uint64_t{1} << logN;
  // OpenSSL refuses scrypt above a default limit of 32 MiB, so the limit is raised to twice the
  // main table plus 1 MiB; for 15 that is 65 MiB.
  const uint64_t maxmem = 2 * 128 * 8 * n + (1u << 20);
  std::string key(32, '\0');
  if (EVP_PBE_scrypt(pass.data(), pass.size(), reinterpret_cast<const unsigned char*>(fullSalt.data()),
                     fullSalt.size(), n, 8, 1, maxmem, reinterpret_cast<unsigned char*>(key.data()), key.size()) != 1)
    throw Error("scrypt failed");
  return key;
}

// ChaCha20-Poly1305 with a 12-byte nonce: ciphertext followed by the 16-byte tag.
void ageSeal(std::string_view key, const unsigned char nonce[12], const char* p, size_t n, std::string& out) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  out.resize(n + kAgeTag);
  int len = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr,
                         reinterpret_cast<const unsigned char*>(key.data()), nonce) != 1 ||
      (n > 0 && EVP_EncryptUpdate(ctx.get(), o, &len, reinterpret_cast<const unsigned char*>(p), static_cast<int>(n)) != 1) ||
      EVP_EncryptFinal_ex(ctx.get(), o + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, kAgeTag, o + n) != 1)
    throw Error("encrypt failed");
}

// False when the tag does not match.
bool ageOpen(std::string_view key, const unsigned char nonce[12], const char* p, size_t n, std::string& out) {
  if (n < kAgeTag) return false;
  size_t body = n - kAgeTag;
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  // The plaintext lands here before its tag is checked, so callers may use out only when the
  // result is true.
  out.resize(body);
  int len = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr,
                         reinterpret_cast<const unsigned char*>(key.data()), nonce) != 1)
    throw Error("decrypt failed");
  if (body > 0 &&
      EVP_DecryptUpdate(ctx.get(), o, &len, reinterpret_cast<const unsigned char*>(p), static_cast<int>(body)) != 1)
    return false;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, kAgeTag,
                          const_cast<unsigned char*>(reinterpret_cast<const unsigned char*>(p + body))) != 1)
    return false;
  return EVP_DecryptFinal_ex(ctx.get(), o + len, &len) == 1;
}

// A big-endian counter followed by the last-chunk flag. Counter 258 on the last chunk gives
// nonce[9] = 1, nonce[10] = 2 and nonce[11] = 1; bytes 0 to 2 stay zero, as the counter has eight
// bytes.
void ageChunkNonce(uint64_t counter, bool last, unsigned char nonce[12]) {
  std::memset(nonce, 0, 12);
  for (int i = 0; i < 8; ++i) nonce[10 - i] = static_cast<unsigned char>(counter >> (8 * i));
  nonce[11] = last ? 1 : 0;
}

const char kB64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string base64Raw(std::string_view in) {
  std::string out;
  out.reserve((in.size() * 4 + 2) / 3);
  size_t i = 0;
  auto b = [&](size_t k) { return static_cast<unsigned char>(in[k]); };
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
    for (int s = 18; s >= 0; s -= 6) out += kB64Alphabet[(v >> s) & 63];
  }
  if (in.size() - i == 1) {
    uint32_t v = b(i) << 16;
    out += kB64Alphabet[(v >> 18) & 63];
    out += kB64Alphabet[(v >> 12) & 63];
  } else if (in.size() - i == 2) {
    uint32_t v = (b(i) << 16) | (b(i + 1) << 8);
    out += kB64Alphabet[(v >> 18) & 63];
    out += kB64Alphabet[(v >> 12) & 63];
    out += kB64Alphabet[(v >> 6) & 63];
  }
  return out;
}

std::optional<std::string> base64RawDecode(std::string_view text) {
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    // strchr would also match the table's terminator, so a zero byte is turned away first.
    const char* at = c ? std::strchr(kB64Alphabet, c) : nullptr;
    if (!at) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(at - kB64Alphabet);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  // Canonical text leaves no set bits behind the last whole byte.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  // "QQ" leaves four zero bits and decodes to "A"; "QR" leaves 0001 and has been refused.
  return out;
}

// "ab-cd 12" and "ABCD12" give the same passphrase. Other characters are kept as they are, and a
// key made up of separators alone throws.
std::string passphraseOf(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '-') continue;
    out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  if (out.empty()) throw Error("passphrase can't be empty");
  return out;
}

AgeWriter::AgeWriter(std::string_view passphrase, Sink out, int workFactor) : out_(std::move(out)) {
  const std::string fileKey = randomBytes(16);
  const std::string salt = randomBytes(16);
  const std::string wrapKey = ageScrypt(passphrase, salt, workFactor);
  // A nonce of zeros will do here: the fresh salt makes wrapKey new for each file, and it seals
  // just this one message.
  unsigned char zero[12] = {};
  std::string body;
  ageSeal(wrapKey, zero, fileKey.data(), fileKey.size(), body);
  std::string header = std::string(kAgeIntro) + "\n-> scrypt " + base64Raw(salt) + " " +
                       std::to_string(workFactor) + "\n" + base64Raw(body) + "\n---";
  // The MAC covers the header up to and including "---", without the space after it; AgeReader
  // cuts at the same place.
  header += " " + base64Raw(ageHmac(ageHkdf(fileKey, "", "header"), header)) + "\n";
  const std::string nonce = randomBytes(16);
  payloadKey_ = ageHkdf(fileKey, nonce, "payload");
  header += nonce;
  headerBytes_ = header.size();
  out_(header.data(), header.size());
  buf_.reserve(kAgeChunk);
}

AgeWriter::~AgeWriter() { OPENSSL_cleanse(payloadKey_.data(), payloadKey_.size()); }

// Empty plaintext still takes one chunk, a lone tag. 65536 bytes need one chunk and 65537 need
// two, so the second stream is 1 + 16 = 17 bytes longer.
uint64_t AgeWriter::sizeFor(uint64_t n) const {
  uint64_t chunks = n == 0 ? 1 : (n + kAgeChunk - 1) / kAgeChunk;
  return headerBytes_ + n + chunks * kAgeTag;
}

void AgeWriter::flushChunk(bool last) {
  unsigned char nonce[12];
  ageChunkNonce(counter_++, last, nonce);
  ageSeal(payloadKey_, nonce, buf_.data(), buf_.size(), sealed_);
  out_(sealed_.data(), sealed_.size());
  buf_.clear();
}

void AgeWriter::write(const char* p, size_t n) {
  if (closed_) throw Error("age: write after close");
  while (n > 0) {
    // A full chunk is sealed only once more data arrives: the last chunk may be full.
    if (buf_.size() == kAgeChunk) flushChunk(false);
    size_t take = std::min(n, kAgeChunk - buf_.size());
    buf_.append(p, take);
    p += take;
    n -= take;
  }
}

// Without this call the stream has no chunk marked last and AgeReader rejects it. A second call
// does nothing; closed_ is set first, so a sink that throws isn't handed the chunk again.
void AgeWriter::close() {
  if (closed_) return;
  closed_ = true;
  flushChunk(true);
}

AgeReader::AgeReader(std::string_view passphrase, Source in, int maxWorkFactor) : in_(std::move(in)) {
  // The header is text lines up to and including the MAC line.
  std::string header;
  // Reads byte by byte so that nothing past the header is taken from the source, and keeps the raw
  // bytes in header for the MAC.
  auto readLine = [&]() -> std::string {
    std::string line;
    char c;
    for (;;) {
      if (header.size() > kAgeMaxHeader) throw Error("header too long");
      if (in_(&c, 1) != 1) throw Error("header is incomplete");
      header += c;
      if (c == '\n') return line;
      line += c;
    }
  };
  if (readLine() != kAgeIntro) throw Error("not an age file (or an unknown version)");
  std::vector<std::string> args;
  std::string body;
  int stanzas = 0;
  std::string macLine;
  size_t macStart = 0;
  for (;;) {
    size_t lineStart = header.size();
    std::string line = readLine();
    if (line.rfind("---", 0) == 0) {
      if (line.size() < 4 || line[3] != ' ') throw Error("malformed header end");
      macLine = line.substr(4);
      macStart = lineStart + 3;
      break;
    }
    if (line.rfind("-> ", 0) != 0) throw Error("malformed recipient line");
    ++stanzas;
    std::vector<std::string> a;
    // "-> scrypt SALT 15" gives the arguments scrypt, SALT and 15. A doubled or trailing space
    // makes an empty argument and is refused.
    size_t pos = 3;
    while (pos <= line.size()) {
      size_t sp = line.find(' ', pos);
      if (sp == std::string::npos) sp = line.size();
      if (sp == pos) throw Error("malformed recipient line");
      a.push_back(line.substr(pos, sp - pos));
      pos = sp + 1;
    }
    std::string b;
    // Body lines are full at 64 characters and the first shorter one ends the body, so a body of
    // exactly 64 characters is followed by an empty line.
    for (;;) {
      std::string l = readLine();
      if (l.size() > 64) throw Error("malformed recipient body");
      b += l;
      if (l.size() < 64) break;
    }
    if (!a.empty() && a[0] == "scrypt") {
      args = std::move(a);
      body = std::move(b);
    }
  }
  if (args.empty()) throw Error("no passphrase recipient");
  if (stanzas != 1) throw Error("a passphrase file must have exactly one recipient");
  if (args.size() != 3) throw Error("malformed scrypt recipient");
  auto salt = base64RawDecode(args[1]);
  if (!salt || salt->size() != 16) throw Error("malformed scrypt salt");
  const std::string& wf = args[2];
  // One or two digits without a leading zero, 1 to 99, so stoi can't overflow.
  if (wf.empty() || wf.size() > 2 || wf[0] == '0' || wf.find_first_not_of("0123456789") != std::string::npos)
    throw Error("malformed scrypt work factor");
  int logN = std::stoi(wf);
  // Refused before scrypt sets aside its memory: 2^22 would ask for 4 GiB.
  if (logN > maxWorkFactor)
    throw Error("scrypt work factor " + wf + " is above the accepted " + std::to_string(maxWorkFactor));
  auto wrapped = base64RawDecode(body);
  if (!wrapped || wrapped->size() != 32) throw Error("malformed scrypt body");
  auto mac = base64RawDecode(macLine);
  if (!mac || mac->size() != 32) throw Error("malformed header MAC");

  std::string wrapKey = ageScrypt(passphrase, *salt, logN);
  unsigned char zero[12] = {};
  std::string fileKey;
  // A failed tag looks the same for another passphrase and for an altered salt or body, so all are
  // reported as the wrong passphrase.
  if (!ageOpen(wrapKey, zero, wrapped->data(), wrapped->size(), fileKey))
    throw Error(errAgeWrongPassphrase);
  std::string want = ageHmac(ageHkdf(fileKey, "", "header"), std::string_view(header).substr(0, macStart));
  if (CRYPTO_memcmp(want.data(), mac->data(), 32) != 0) throw Error("header MAC mismatch");

  char nonce[16];
  size_t got = 0;
  while (got < 16) {
    size_t n = in_(nonce + got, 16 - got);
    if (n == 0) throw Error("payload is incomplete");
    got += n;
  }
  payloadKey_ = ageHkdf(fileKey, std::string_view(nonce, 16), "payload");
  OPENSSL_cleanse(fileKey.data(), fileKey.size());
  cipher_.reserve(kAgeChunk + kAgeTag + 1);
}

AgeReader::~AgeReader() { OPENSSL_cleanse(payloadKey_.data(), payloadKey_.size()); }

// Returns less than n only when the source has ended, which is how nextChunk recognises the last
// chunk.
size_t AgeReader::fill(char* p, size_t n) {
  size_t got = 0;
  while (got < n) {
    size_t k = in_(p + got, n - got);
    if (k == 0) break;
    got += k;
  }
  return got;
}

bool AgeReader::nextChunk() {
  if (done_) return false;
  // Keep one byte beyond a full chunk to learn whether this chunk is the last.
  const size_t want = kAgeChunk + kAgeTag + 1;
  size_t have = cipher_.size();
  cipher_.resize(want);
  have += fill(cipher_.data() + have, want - have);
  cipher_.resize(have);
  // want is 65553. A remaining payload of 65552 bytes falls one short and is the last chunk,
  // though full; with 65553 or more this chunk is not the last, and the extra byte stays in
  // cipher_ for the next call.
  bool last = have < want;
  size_t len = last ? have : kAgeChunk + kAgeTag;
  if (len < kAgeTag) throw Error("payload is truncated");
  unsigned char nonce[12];
  // Cutting the stream at a chunk border makes an earlier chunk look last; it was sealed with the
  // flag 0, so its tag fails.
  ageChunkNonce(counter_, last, nonce);
  if (!ageOpen(payloadKey_, nonce, cipher_.data(), len, plain_))
    throw Error(last ? "payload is truncated or damaged" : "payload chunk is damaged");
  // An empty chunk is valid only as the single chunk of an empty payload.
  if (last && plain_.empty() && counter_ > 0) throw Error("payload ends with an empty chunk");
  ++counter_;
  cipher_.erase(0, len);
  plainPos_ = 0;
  done_ = last;
  return true;
}

size_t AgeReader::read(char* p, size_t n) {
  // A loop, since an empty payload yields one chunk without bytes before nextChunk reports the
  // end.
  while (plainPos_ == plain_.size()) {
    if (!nextChunk()) return 0;
  }
  size_t take = std::min(n, plain_.size() - plainPos_);
  std::memcpy(p, plain_.data() + plainPos_, take);
  plainPos_ += take;
  return take;
}

}  // namespace tovrel::localbackup
