// tovrel-receipt: renders a receipt (JSON on standard input) into ESC/POS bytes for staff
// and support to check a printer; see runReceiptTool.
#include <iostream>
#include <string>
#include <vector>

#include "base/process.h"
#include "printing/render/tool.h"

int main(int argc, char** argv) {
  tovrel::ignoreSigpipe();  // a printer or a pipe that closes early must not kill us
  std::vector<std::string> args(argv + 1, argv + argc);
  return tovrel::printing::render::runReceiptTool(args, std::cin, std::cout, std::cerr);
}
