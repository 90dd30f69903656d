// DNS messages as multicast DNS uses them: the few record types a DNS-SD service
// needs (PTR, SRV, TXT, A), encoded without compression and decoded from packets
// that come off the network, so every read is bounded. Pure functions and values.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tovrel::lan::mdns {

enum RecordType : uint16_t {
  kTypeA = 1,
  kTypePTR = 12,
  kTypeTXT = 16,
  kTypeAAAA = 28,
  kTypeSRV = 33,
  kTypeANY = 255,
};
constexpr uint16_t kClassIN = 1;
constexpr uint16_t kFlagResponse = 0x8400;  // QR and AA
// Limits on what one decoded packet may hold.
constexpr size_t kMaxNameBytes = 255;  // a name on the wire, its terminating zero included
constexpr size_t kMaxRecords = 128;    // questions and records together

// A malformed packet; the text says what was wrong.
class ParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Question {
  std::string name;  // presentation form: labels joined by ".", "." and "\" in a label escaped with "\"
  uint16_t type = 0;
  uint16_t cls = kClassIN;
  bool unicastResponse = false;
};

struct Record {
  std::string name;
  uint16_t type = 0;
  uint16_t cls = kClassIN;
  bool cacheFlush = false;
  uint32_t ttl = 0;
  // The decoded data of the types above; other types keep only raw.
  std::string target;                // PTR: the instance; SRV: the host
  uint16_t priority = 0, weight = 0, port = 0;  // SRV
  std::vector<std::string> txt;      // TXT strings
  std::string ipv4;                  // A: dotted text
  std::string raw;                   // the record data as received (types not decoded)
};

struct Message {
  uint16_t id = 0;
  uint16_t flags = 0;
  std::vector<Question> questions;
  std::vector<Record> answers, authority, additional;
  bool isResponse() const { return (flags & 0x8000) != 0; }
};

// The packet for m. Throws ParseError when a name is not encodable (empty label,
// label over 63 bytes, name over 255 bytes) or an A record's text is no IPv4 address.
std::string encode(const Message& m);
// The message in packet. Throws ParseError for anything truncated, a compression
// pointer that does not point back to an earlier name, a name over 255 bytes, or
// more than kMaxRecords entries.
Message decode(std::string_view packet);

// Labels of a presentation-form name ("Tovrel\.Hotel._tovrel._tcp.local." has
// three labels after the first: "Tovrel.Hotel", "_tovrel", ...).
std::vector<std::string> splitName(std::string_view name);
// A label as it appears in presentation form ("." and "\" escaped).
std::string escapeLabel(std::string_view label);
// Names compare without regard to ASCII case and to a trailing dot.
bool sameName(std::string_view a, std::string_view b);

}  // namespace tovrel::lan::mdns
