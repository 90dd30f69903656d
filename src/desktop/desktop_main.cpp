// tovrel-desktop: the program staff start on the main computer.
#include <string>
#include <vector>

#include "app/server.h"
#include "desktop/launcher.h"
#include "desktop/local_request.h"

int main(int argc, char** argv) {
  using namespace tovrel;
  std::vector<std::string> args(argv, argv + argc);
  return desktop::launcherMain(args, [](std::stop_token stop, const desktop::ApiLaunch& l) {
    app::Options o;
    o.Addr = l.addr;
    o.RateLimit = 500;
    o.InstanceHeader = "X-Tovrel-Instance";
    o.InstanceID = l.installId;
    o.DirectPrinting = true;
    o.SkipDotEnv = true;
    o.UploadsDir = l.uploadsDir.string();
    o.LocalStorage = true;
    o.SkipSuperAdmin = true;
    o.Local = desktop::isLocalRequest;
    o.BackupKey = l.backupKey;
    o.DatabaseProblem = l.databaseProblem;
    o.AdminRoutes = l.adminRoutes;
    app::Run(stop, o);
  });
}
