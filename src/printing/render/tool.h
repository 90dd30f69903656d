// The tovrel-receipt tool: renders a receipt (JSON) into ESC/POS bytes, writes a PNG
// preview of a raster receipt, and can send the bytes to a network printer.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace tovrel::printing::render {

// Runs the tool with its arguments (without the program name); returns the exit code:
// 0 done, 1 bad arguments, bad input or a failed delivery.
int runReceiptTool(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace tovrel::printing::render
