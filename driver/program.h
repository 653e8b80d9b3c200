// The program's run from the arguments to the exit code: the command line, the work area, the
// emulated screen kept in its file, and one of the two modes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "display/pi/work_area.h"
#include "platform/dos/dos.h"
#include "platform/host.h"
#include "platform/machine/machine.h"

namespace rimo::driver {

using HostFactory =
    std::function<std::unique_ptr<platform::Host>(platform::Machine&, platform::Dos&)>;

struct ProgramOptions {
  platform::DosOptions dos;
  // Size of the work area taken at start.
  std::uint16_t workAreaParagraphs = codec::kDefaultParagraphs;
  // Makes the viewer's host; without one the viewer runs headless.
  HostFactory makeViewerHost;
};

// Runs the program on `arguments` (argv without the program name) and returns the exit code.
int RunProgram(const std::vector<std::string>& arguments, ProgramOptions options = {});

}  // namespace rimo::driver
