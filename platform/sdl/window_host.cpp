// The choice of the viewer's host.
#include "platform/sdl/window_host.h"

#include <cstdio>
#include <string>

#include "platform/error_line.h"

namespace rimo::platform {

// Settles the choice in steps: "headless" returns at once, an unknown value is reported and then
// treated like an unset one, and a window that fails to open falls back to the headless host.
std::unique_ptr<Host> MakeViewerHost(Machine& machine, Dos& dos, WindowOpener openWindow) {
  const std::string choice = dos.GetEnv("RIMO_DISPLAY");
  if (choice == "headless") return MakeHeadlessHost(machine, dos);
  const bool asked = choice == "window";
  if (!asked && !choice.empty()) {
    std::fprintf(stderr, "rimo: RIMO_DISPLAY=%s is neither window nor headless\n", choice.c_str());
  }
  // The displays the environment names; a window is expected where there is one.
  std::string named;
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const std::string value = dos.GetEnv(variable);
    if (value.empty()) continue;
    // The leading words are part of the text: both variables set give " on DISPLAY=... or
    // WAYLAND_DISPLAY=...", none leaves it empty, so the message below reads well either way.
    named += named.empty() ? " on " : " or ";
    named += std::string(variable) + "=" + NameForErrorLine(value);
  }
  // An explicit "window" is tried even when neither variable is set.
  if (asked || !named.empty()) {
    std::string error = "no display";
    if (std::unique_ptr<Host> window = openWindow(machine, dos, error)) return window;
    std::fprintf(stderr, "rimo: cannot open a window%s (%s); running headless\n", named.c_str(),
                 error.c_str());
  }
  return MakeHeadlessHost(machine, dos);
}

}  // namespace rimo::platform
