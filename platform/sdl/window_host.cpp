// The choice of the viewer's host.
#include "platform/sdl/window_host.h"

#include <cstdio>
#include <string>

namespace rimo::platform {

std::unique_ptr<Host> MakeViewerHost(Machine& machine, Dos& dos, WindowOpener openWindow) {
  const std::string choice = dos.GetEnv("RIMO_DISPLAY");
  if (choice == "headless") return MakeHeadlessHost(machine, dos);
  const bool asked = choice == "window";
  if (!asked && !choice.empty()) {
    std::fprintf(stderr, "rimo: RIMO_DISPLAY=%s is neither window nor headless\n", choice.c_str());
  }
  const bool reachable = !dos.GetEnv("DISPLAY").empty() || !dos.GetEnv("WAYLAND_DISPLAY").empty();
  std::string error = "no display";
  if (asked || reachable) {
    if (std::unique_ptr<Host> window = openWindow(machine, dos, error)) return window;
  }
  if (asked)
    std::fprintf(stderr, "rimo: cannot open a window (%s); running headless\n", error.c_str());
  return MakeHeadlessHost(machine, dos);
}

}  // namespace rimo::platform
