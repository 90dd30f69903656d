// Handing finished documents to printers: raw TCP to a network printer (port 9100 by
// default) and the CUPS "lp" command for spooler queues. Thread-safe; every call is independent.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tovrel::printing {

struct SendTimeouts {
  std::chrono::milliseconds connect{5000};
  // For writing every byte and for the printer to acknowledge it.
  std::chrono::milliseconds write{15000};
};

// host:9100 or [v6-host]:9100 when the address carries no port; otherwise unchanged.
std::string printerAddress(std::string_view address);

// Writes the document to the printer in one connection, closed on every way out.
// deadline is the caller's own limit for the whole delivery. Returns only when the
// printer's side has acknowledged every byte, so a success means the bytes arrived.
// Throws Error "connect to printer <addr>: ..." or "send to printer <addr>: ...".
void SendNetwork(std::chrono::steady_clock::time_point deadline, std::string_view address,
                 std::string_view bytes, const SendTimeouts& timeouts = {});

// A failure text fit to store with a job: malformed UTF-8 replaced, cut to maxBytes
// without splitting a character.
std::string lastErrorText(std::string_view text, size_t maxBytes = 500);

namespace spool {

inline constexpr Sentinel kUnsupportedContentType{"unsupported content type"};

// Prints through the spooler's "lp" (found on PATH) with an argument vector, feeding
// the bytes on its standard input. contentType is "escpos" (raw) or "pdf" (fit-to-page).
// Throws Error "lp: <status>: <output>" when lp fails.
void Print(std::string_view queue, std::string_view contentType, std::string_view bytes);

}  // namespace spool
}  // namespace tovrel::printing
