// The age encryption format (version 1) with a single passphrase recipient:
// scrypt wraps a random file key, HKDF-SHA-256 derives the header MAC key and
// the payload key, and the payload is ChaCha20-Poly1305 in 64 KiB chunks. Files
// are interchangeable with the age tool's "-p" mode. Streaming both ways: only one
// chunk is held at a time. Objects are used by one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tovrel::localbackup {

// The key text turned into the passphrase staff can type: blanks, tabs, line
// breaks and hyphens removed, a-z upper-cased. Throws "passphrase can't be empty".
std::string passphraseOf(std::string_view key);

// Encrypts to `out` as bytes are written; close() writes the last chunk.
class AgeWriter {
 public:
  using Sink = std::function<void(const char*, size_t)>;
  // The header is built (scrypt run) here and handed to `out` at once.
  AgeWriter(std::string_view passphrase, Sink out, int workFactor = 15);
  ~AgeWriter();
  AgeWriter(const AgeWriter&) = delete;
  AgeWriter& operator=(const AgeWriter&) = delete;

  void write(const char* p, size_t n);
  void close();

  // The exact size of the stream this writer produces for plaintext of n bytes.
  uint64_t sizeFor(uint64_t plaintextBytes) const;

 private:
  void flushChunk(bool last);
  Sink out_;
  std::string payloadKey_;
  uint64_t counter_ = 0;
  size_t headerBytes_ = 0;
  std::string buf_;
  std::string sealed_;
  bool closed_ = false;
};

// Thrown (as the cause) when the passphrase does not open the file.
extern const Sentinel errAgeWrongPassphrase;

// Decrypts a stream pulled from `in` (which returns 0 at its end).
class AgeReader {
 public:
  using Source = std::function<size_t(char*, size_t)>;
  // Reads and checks the header. Throws Error(errAgeWrongPassphrase) for another
  // passphrase, Error("...") with the reason for anything malformed. Work factors
  // above maxWorkFactor are refused before any memory is set aside for them.
  AgeReader(std::string_view passphrase, Source in, int maxWorkFactor = 18);
  ~AgeReader();
  AgeReader(const AgeReader&) = delete;
  AgeReader& operator=(const AgeReader&) = delete;

  // Up to n plaintext bytes; 0 at the authenticated end. Throws on damage.
  size_t read(char* p, size_t n);

 private:
  bool nextChunk();
  size_t fill(char* p, size_t n);
  Source in_;
  std::string payloadKey_;
  uint64_t counter_ = 0;
  std::string cipher_;   // the next chunk's bytes, plus one byte of look-ahead
  std::string plain_;
  size_t plainPos_ = 0;
  bool done_ = false;
};

// Standard Base64 without padding, as the format writes it.
std::string base64Raw(std::string_view bytes);
// Refuses padding, other characters and non-canonical endings; nullopt then.
std::optional<std::string> base64RawDecode(std::string_view text);

}  // namespace tovrel::localbackup
