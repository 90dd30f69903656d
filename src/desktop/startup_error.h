// The start-up failures that staff see as a dialog: a fixed title and message, a
// retry offer, an optional folder to open, and the underlying cause. Immutable.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"

namespace tovrel::desktop {

class startupError : public Error {
 public:
  startupError(std::string title, std::string message, bool retry, std::string folder, std::string folderLabel,
               std::optional<Error> err);

  std::string Title;
  std::string Message;
  bool Retry;
  std::string Folder;
  std::string FolderLabel;
  std::optional<Error> Err;  // unwrapping yields the cause
};

startupError alreadyOpenError();
startupError damagedSettingsError(const std::filesystem::path& dataDir, const Error& cause);
startupError unusableDatabaseError(const std::filesystem::path& dataDir, const Error& cause);
startupError errDatabaseStart(const std::filesystem::path& dataDir, const Error& cause);
startupError errAPIStart(const std::filesystem::path& dataDir, const Error& cause);
startupError errAPIStopped(const std::filesystem::path& dataDir, const Error& cause);

// A startupError as it is; anything else presented as errAPIStart.
startupError asStartupError(const std::filesystem::path& dataDir, const std::exception& e);

// Shows the failure to the person at the computer. Until the desktop window exists
// this is a text block on standard error.
void showStartupError(const startupError& e);

}  // namespace tovrel::desktop
