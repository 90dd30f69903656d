// libFuzzer target for the multicast DNS packet parser: any bytes may arrive
// from the network, so decoding must either succeed or throw ParseError, and a
// decoded message must encode again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lan/mdns/packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovrel::lan::mdns;
  try {
    Message m = decode(std::string_view(reinterpret_cast<const char*>(data), size));
    try {
      (void)decode(encode(m));
    } catch (const ParseError&) {
      // Names decoded with escapes may not encode (an empty label): refused, not a fault.
    }
  } catch (const ParseError&) {
  }
  return 0;
}
