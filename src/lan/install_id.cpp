/*
 * Returns the stored id if the file has one, else saves a new id before returning it, so an id
 * that could not be saved is not handed out.
 */
#include "lan/install_id.h"

#include "base/error.h"
#include "base/files.h"
#include "base/random.h"
#include "base/strings.h"

namespace tovrel::lan {

std::string InstallID(const std::filesystem::path& dataDir) {
  auto path = dataDir / "install-id";
  if (auto text = readFileIfExists(path)) {
    std::string id = trim(*text);
    if (!id.empty()) return id;
  }
  std::string id = newUuid();
  try {
    writeFileAtomic(path, id + "\n", 0600);
  } catch (const std::exception& e) {
    throw wrap("save install id", e);
  }
  return id;
}

}  // namespace tovrel::lan
