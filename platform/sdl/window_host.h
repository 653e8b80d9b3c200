#pragma once

#include <memory>
#include <string>

#include "platform/host.h"

namespace rimo::platform {

// Opens the window host, or gives nothing with the reason in `error`: the program opens it through
// the window module (window_module.h), tests that link the host call WindowHost::Open.
using WindowOpener = std::unique_ptr<Host> (*)(Machine& machine, Dos& dos, std::string& error);

// The viewer's host: RIMO_DISPLAY=window|headless, by default the window when a display is
// reachable (DISPLAY or WAYLAND_DISPLAY set and SDL's video starts), else headless. This choice
// needs no window library: only `openWindow` does.
std::unique_ptr<Host> MakeViewerHost(Machine& machine, Dos& dos, WindowOpener openWindow);

}  // namespace rimo::platform
