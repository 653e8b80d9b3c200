#pragma once

#include <memory>

#include "platform/host.h"

namespace rimo::platform {

// The viewer's host: RIMO_DISPLAY=window|headless, by default the window when a display is
// reachable (DISPLAY or WAYLAND_DISPLAY set and SDL's video starts), else headless.
std::unique_ptr<Host> MakeViewerHost(Machine& machine, Dos& dos);

}  // namespace rimo::platform
