// tovrel-desktop: the program staff start on the main computer.
#include <string>
#include <vector>

#include "app/server.h"
#include "desktop/launcher.h"
#include "desktop/local_request.h"
#include "lan/handler.h"
#include "lan/service.h"
#include "middleware/pipeline.h"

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
    o.ClientMode = l.clientMode;
    if (!l.lan) return app::Run(stop, o);

    // LAN sharing: extra listeners handed over once the server listens, each of
    // their connections marked, LAN requests through the device gate, and the
    // network routes among the administrators' routes.
    auto lanService = l.lan;
    o.ConnContext = [lanService](http::ConnContext& c) { lanService->ConnContext(c); };
    auto gate = std::make_shared<middleware::DeviceGate>();
    gate->required = [](const http::Request& r) { return lan::Service::FromLAN(r); };
    gate->admit = [lanService](http::Request& r, const std::string& id) { return lanService->AdmitDevice(r, id); };
    o.DeviceGate = gate;
    o.OnDeviceRevoked = [lanService](const std::string& id) { lanService->CloseDevice(id); };
    auto otherAdminRoutes = o.AdminRoutes;
    o.AdminRoutes = [otherAdminRoutes, lanService](http::RouteGroup& g) {
      if (otherAdminRoutes) otherAdminRoutes(g);
      lan::RegisterRoutes(g, lanService);
    };
    // The LAN service lets go of the server before the server shuts down.
    std::stop_source serving;
    std::stop_callback lanFirst(stop, [&] {
      lanService->Stop();
      serving.request_stop();
    });
    o.OnServe = [lanService, tok = serving.get_token()](app::Server& s) {
      lanService->Start(tok, {.serve = [&s](http::Listener listener) { return s.Serve(std::move(listener)); },
                              .closeListener = [&s](int id) { s.CloseListener(id); }});
    };
    struct StopLan {
      std::shared_ptr<lan::Service> svc;
      ~StopLan() { svc->Stop(); }
    } stopLan{lanService};
    app::Run(serving.get_token(), o);
  });
}
