// tovrel-desktop: the program staff start on the main computer.
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/launcher.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return tovrel::desktop::launcherMain(args, [](std::stop_token st, const tovrel::desktop::ApiLaunch&) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lk(m);
    cv.wait(lk, st, [] { return false; });
  });
}
