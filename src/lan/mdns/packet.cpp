/*
 * Turns DNS messages into packet bytes and back. Encoding appends the header and then each section
 * to one string, while decoding moves a PacketReader through the packet in the same order. Names
 * travel between the two in presentation form: the reader escapes each label as it joins them, and
 * splitName undoes that before the labels are written. Input that breaks a limit is reported by
 * throwing ParseError, so a caller gets a whole result or none. Nothing is kept between calls.
 */
#include "lan/mdns/packet.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace tovrel::lan::mdns {

namespace {

// Reads a packet front to back; every read checks that the bytes are there.
class PacketReader {
 public:
  // Only a view is kept, so the packet must outlive the reader.
  explicit PacketReader(std::string_view p) : p_(p) {}

  uint8_t u8() {
    need(1);
    return static_cast<uint8_t>(p_[pos_++]);
  }
  uint16_t u16() {
    need(2);
    // char may be signed, so each byte is made unsigned before it is widened; otherwise 0x84 could
    // turn negative and spoil the upper bits.
    uint16_t v = static_cast<uint16_t>((static_cast<uint8_t>(p_[pos_]) << 8) | static_cast<uint8_t>(p_[pos_ + 1]));
    pos_ += 2;
    return v;
  }
  uint32_t u32() {
    // The high half is read in a statement of its own because the operands of | have no fixed
    // evaluation order, and both reads move the position.
    uint32_t hi = u16();
    return (hi << 16) | u16();
  }
  std::string_view bytes(size_t n) {
    need(n);
    auto v = p_.substr(pos_, n);
    pos_ += n;
    return v;
  }
  size_t pos() const { return pos_; }
  // Unchecked: pass only positions obtained from pos(), since need() relies on pos_ never
  // exceeding the packet size.
  void seek(size_t at) { pos_ = at; }

  // A name at the current position; the position moves past its in-place part.
  // A pointer must point before the label that holds it, which rules out loops
  // (each jump goes strictly backwards) and forward references alike.
  std::string name() {
    std::string out;
    size_t wire = 0;  // bytes the name takes uncompressed
    size_t at = pos_;
    size_t resume = 0;
    bool jumped = false;
    for (;;) {
      if (at >= p_.size()) throw ParseError("name runs past the end of the packet");
      uint8_t len = static_cast<uint8_t>(p_[at]);
      if ((len & 0xC0) == 0xC0) {
        if (at + 1 >= p_.size()) throw ParseError("truncated compression pointer");
        // The low six bits of the first byte and all of the second form a 14-bit offset from the
        // start of the packet: 0xC0 0x0C gives 12.
        size_t target = (static_cast<size_t>(len & 0x3F) << 8) | static_cast<uint8_t>(p_[at + 1]);
        if (target >= at) throw ParseError("compression pointer does not point backwards");
        // Only the first jump sets the place to resume, just after that pointer. With a pointer at
        // offset 25, reading resumes at 27 however many jumps follow.
        if (!jumped) resume = at + 2;
        jumped = true;
        at = target;
        continue;
      }
      if ((len & 0xC0) != 0) throw ParseError("unknown label type");
      // The count carries on across jumps, so labels reached again through a pointer are counted
      // again. A one-letter label followed by a pointer back to it adds 2 a round and is refused
      // at 256, which is what ends that repetition. Keep this check inside the loop.
      wire += 1 + len;
      if (wire > kMaxNameBytes) throw ParseError("name longer than 255 bytes");
      if (len == 0) {
        at += 1;
        break;
      }
      if (at + 1 + len > p_.size()) throw ParseError("label runs past the end of the packet");
      if (!out.empty()) out += '.';
      out += escapeLabel(p_.substr(at + 1, len));
      at += 1 + len;
    }
    pos_ = jumped ? resume : at;
    return out.empty() ? "." : out + ".";
  }

 private:
  void need(size_t n) const {
    // Subtracting from the size avoids the wraparound that pos_ + n could suffer for a large n.
    if (n > p_.size() - pos_) throw ParseError("packet truncated");
  }
  std::string_view p_;
  size_t pos_ = 0;
};

void putU16(std::string& out, uint16_t v) {
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v & 0xFF);
}
void putU32(std::string& out, uint32_t v) {
  putU16(out, static_cast<uint16_t>(v >> 16));
  putU16(out, static_cast<uint16_t>(v & 0xFFFF));
}

void putName(std::string& out, std::string_view name) {
  // Starts at 1 for the terminating zero. "_tovrel._tcp.local." comes to 1 + 8 + 5 + 6 = 20 bytes.
  size_t wire = 1;
  for (const auto& label : splitName(name)) {
    if (label.empty()) throw ParseError("empty label in name");
    if (label.size() > 63) throw ParseError("label longer than 63 bytes");
    wire += 1 + label.size();
    if (wire > kMaxNameBytes) throw ParseError("name longer than 255 bytes");
    out += static_cast<char>(label.size());
    out += label;
  }
  out += '\0';
}

void putRecord(std::string& out, const Record& r) {
  putName(out, r.name);
  putU16(out, r.type);
  // The top bit of the class field carries the cache-flush mark, so class 1 with the mark goes out
  // as 0x8001. readRecord splits the two again.
  putU16(out, static_cast<uint16_t>(r.cls | (r.cacheFlush ? 0x8000 : 0)));
  putU32(out, r.ttl);
  // Built separately because the length goes in front of the data and is known only once the data
  // is complete.
  std::string data;
  switch (r.type) {
    case kTypePTR:
      putName(data, r.target);
      break;
    case kTypeSRV:
      putU16(data, r.priority);
      putU16(data, r.weight);
      putU16(data, r.port);
      putName(data, r.target);
      break;
    case kTypeTXT:
      for (const auto& s : r.txt) {
        if (s.size() > 255) throw ParseError("TXT string longer than 255 bytes");
        data += static_cast<char>(s.size());
        data += s;
      }
      // TXT data must hold at least one string, so an empty list is sent as one empty string.
      // Decoding it gives a list with one empty entry, not an empty list.
      if (r.txt.empty()) data += '\0';
      break;
    case kTypeA: {
      in_addr a{};
      if (::inet_pton(AF_INET, r.ipv4.c_str(), &a) != 1) throw ParseError("not an IPv4 address: " + r.ipv4);
      // inet_pton already leaves the address in network byte order, so its bytes are copied
      // unchanged.
      data.append(reinterpret_cast<const char*>(&a), 4);
      break;
    }
    default:
      data = r.raw;
  }
  if (data.size() > 0xFFFF) throw ParseError("record data too long");
  putU16(out, static_cast<uint16_t>(data.size()));
  out += data;
}

Record readRecord(PacketReader& in) {
  Record r;
  r.name = in.name();
  r.type = in.u16();
  uint16_t cls = in.u16();
  r.cls = cls & 0x7FFF;
  r.cacheFlush = (cls & 0x8000) != 0;
  r.ttl = in.u32();
  uint16_t len = in.u16();
  size_t start = in.pos();
  std::string_view data = in.bytes(len);  // checks that the whole data is there
  size_t end = in.pos();
  // Back to the start of the data, now known to be present. The fields are read through the same
  // reader, not from the data view, because a compressed name may point to anywhere earlier in the
  // packet.
  in.seek(start);
  switch (r.type) {
    case kTypePTR:
      r.target = in.name();
      break;
    case kTypeSRV:
      // Three 16-bit numbers take 6 bytes and the shortest name, the root, takes 1.
      if (len < 7) throw ParseError("SRV record too short");
      r.priority = in.u16();
      r.weight = in.u16();
      r.port = in.u16();
      r.target = in.name();
      break;
    case kTypeTXT:
      while (in.pos() < end) {
        uint8_t n = in.u8();
        if (in.pos() + n > end) throw ParseError("TXT string runs past its record");
        r.txt.emplace_back(in.bytes(n));
      }
      break;
    case kTypeA: {
      if (len != 4) throw ParseError("A record is not 4 bytes");
      char text[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, data.data(), text, sizeof text);
      r.ipv4 = text;
      break;
    }
    default:
      r.raw = std::string(data);
  }
  // A name inside the data must end inside it.
  if (in.pos() > end) throw ParseError("record data overruns its length");
  // For types that are not decoded the position is still at the start of the data, so this is what
  // moves to the next record. It also skips bytes left after a PTR or SRV name.
  in.seek(end);
  return r;
}

}  // namespace

// A final dot closes the last label and adds no empty one, so "a.local" and "a.local." both give
// two labels. "a..local" gives an empty label in the middle.
std::vector<std::string> splitName(std::string_view name) {
  std::vector<std::string> labels;
  std::string cur;
  bool any = false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    // The character after a backslash is taken literally, so an escaped dot does not split. A
    // backslash that ends the name stands for itself.
    if (c == '\\' && i + 1 < name.size()) {
      cur += name[++i];
      any = true;
    } else if (c == '.') {
      labels.push_back(cur);
      cur.clear();
      any = false;
    } else {
      cur += c;
      any = true;
    }
  }
  if (any) labels.push_back(cur);
  // "." alone is the root: no labels.
  if (labels.size() == 1 && labels[0].empty()) labels.clear();
  return labels;
}

std::string escapeLabel(std::string_view label) {
  std::string out;
  for (char c : label) {
    if (c == '.' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Compares the escaped text directly, so both names must be in presentation form. "Desk.local"
// matches "desk.local.".
bool sameName(std::string_view a, std::string_view b) {
  if (!a.empty() && a.back() == '.') a.remove_suffix(1);
  if (!b.empty() && b.back() == '.') b.remove_suffix(1);
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

std::string encode(const Message& m) {
  std::string out;
  putU16(out, m.id);
  putU16(out, m.flags);
  putU16(out, static_cast<uint16_t>(m.questions.size()));
  putU16(out, static_cast<uint16_t>(m.answers.size()));
  putU16(out, static_cast<uint16_t>(m.authority.size()));
  putU16(out, static_cast<uint16_t>(m.additional.size()));
  for (const auto& q : m.questions) {
    putName(out, q.name);
    putU16(out, q.type);
    putU16(out, static_cast<uint16_t>(q.cls | (q.unicastResponse ? 0x8000 : 0)));
  }
  // The sections must follow in the order of the counts in the header, because nothing else marks
  // where one ends.
  for (const auto* section : {&m.answers, &m.authority, &m.additional})
    for (const auto& r : *section) putRecord(out, r);
  return out;
}

Message decode(std::string_view packet) {
  PacketReader in(packet);
  Message m;
  m.id = in.u16();
  m.flags = in.u16();
  // These reads happen in the order written, left to right. Once they succeed the packet has at
  // least 12 bytes, so the subtraction of 12 below cannot wrap. size_t keeps the sums from
  // overflowing 16 bits.
  size_t qd = in.u16(), an = in.u16(), ns = in.u16(), ar = in.u16();
  if (qd + an + ns + ar > kMaxRecords) throw ParseError("too many records");
  // Each question takes at least 5 bytes and each record 11: a count the packet
  // cannot hold is refused before anything is read.
  if (qd * 5 + (an + ns + ar) * 11 > packet.size() - 12) throw ParseError("record count larger than the packet");
  for (size_t i = 0; i < qd; ++i) {
    Question q;
    q.name = in.name();
    q.type = in.u16();
    uint16_t cls = in.u16();
    q.cls = cls & 0x7FFF;
    q.unicastResponse = (cls & 0x8000) != 0;
    m.questions.push_back(std::move(q));
  }
  for (size_t i = 0; i < an; ++i) m.answers.push_back(readRecord(in));
  for (size_t i = 0; i < ns; ++i) m.authority.push_back(readRecord(in));
  for (size_t i = 0; i < ar; ++i) m.additional.push_back(readRecord(in));
  // Bytes left after the last counted record are ignored.
  return m;
}

}  // namespace tovrel::lan::mdns
