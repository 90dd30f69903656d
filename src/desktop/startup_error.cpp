/*
 * Builds the failures shown to staff, pairing fixed wording with the folder worth opening and the
 * cause, and prints them to standard error. Other exceptions pass through asStartupError() first,
 * so that what is shown has a title and a message. Failures that may pass on a second try offer a
 * retry and point at the logs; those needing a person to act on the data point at the data folder.
 */
#include "desktop/startup_error.h"

#include <unistd.h>

namespace tovrel::desktop {

// This becomes what(): the title alone, or for example "The hotel database could not start: "
// followed by the cause's text.
static std::string errorText(const std::string& title, const std::optional<Error>& err) {
  return err ? title + ": " + err->what() : title;
}

// The base takes over the cause's kind and sentinel, so code that tests those still recognises the
// failure after wrapping; without a cause the kind is Internal. Bases are initialised before
// members, so title and err are read here before they are moved from below.
startupError::startupError(std::string title, std::string message, bool retry, std::string folder,
                           std::string folderLabel, std::optional<Error> err)
    : Error(errorText(title, err), err ? err->kind() : ErrorKind::Internal, err ? err->sentinel() : nullptr),
      Title(std::move(title)),
      Message(std::move(message)),
      Retry(retry),
      Folder(std::move(folder)),
      FolderLabel(std::move(folderLabel)),
      Err(std::move(err)) {}

static std::string logs(const std::filesystem::path& d) { return (d / "logs").string(); }

// No folder and no cause: nothing is broken, and the person only has to find the running program.
startupError alreadyOpenError() {
  return startupError("Tovrel Hotel is already open",
                      "Tovrel Hotel is already running on this computer, or is still starting. Look for its icon in "
                      "the menu bar or system tray.",
                      false, "", "", std::nullopt);
}

// No retry is offered, since starting again would read the same damaged file.
startupError damagedSettingsError(const std::filesystem::path& d, const Error& cause) {
  return startupError("Tovrel's settings file is damaged",
                      "The file config.json in the Tovrel data folder can't be read, so Tovrel can't open the hotel "
                      "database. Nothing has been deleted. Please contact support, or restore the data folder from a "
                      "backup.",
                      false, d.string(), "Open data folder", cause);
}

startupError unusableDatabaseError(const std::filesystem::path& d, const Error& cause) {
  return startupError("This hotel database can't be used",
                      "It was made by an early test version of Tovrel. Move the data folder away and start again to "
                      "create a new one.",
                      false, d.string(), "Open data folder", cause);
}

startupError errDatabaseStart(const std::filesystem::path& d, const Error& cause) {
  return startupError("The hotel database could not start",
                      "Nothing has been deleted. Restarting the computer and trying again often helps. If it keeps "
                      "happening, send the log files to support.",
                      true, logs(d), "Open log folder", cause);
}

startupError errAPIStart(const std::filesystem::path& d, const Error& cause) {
  return startupError("Tovrel Hotel could not start",
                      "Nothing has been deleted. Try again, and if it keeps happening, send the log files to support. "
                      "If this happened right after an update, the database backup from before the update can be "
                      "restored.",
                      true, logs(d), "Open log folder", cause);
}

startupError errAPIStopped(const std::filesystem::path& d, const Error& cause) {
  return startupError("Tovrel Hotel stopped unexpectedly",
                      "Work saved before this moment is safe. Other computers using this one are disconnected until "
                      "Tovrel runs again.",
                      true, logs(d), "Open log folder", cause);
}

// startupError is itself an Error, so it has to be tested first; otherwise its own title and
// message would be replaced by the general ones. An exception of another type keeps only its
// what() text.
startupError asStartupError(const std::filesystem::path& d, const std::exception& e) {
  if (auto* s = dynamic_cast<const startupError*>(&e)) return *s;
  if (auto* err = dynamic_cast<const Error*>(&e)) return errAPIStart(d, *err);
  return errAPIStart(d, Error(e.what()));
}

// Optional parts are left out whole: alreadyOpenError() prints just its title and message, while
// errDatabaseStart() adds the details, the log folder and the retry line.
void showStartupError(const startupError& e) {
  std::string text = "\n" + e.Title + "\n\n" + e.Message + "\n";
  if (e.Err) text += "\nDetails: " + std::string(e.Err->what()) + "\n";
  if (!e.Folder.empty()) text += e.FolderLabel + ": " + e.Folder + "\n";
  if (e.Retry) text += "Start Tovrel Hotel again to try again.\n";
  (void)!::write(2, text.data(), text.size());
}

}  // namespace tovrel::desktop
