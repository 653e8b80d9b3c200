// The rimo executable: the arguments in, the exit code out; the viewer gets the window host,
// loaded from its module when a window opens.
#include <string>
#include <vector>

#include "driver/program.h"
#include "platform/sdl/window_host.h"
#include "platform/window_module.h"

int main(int argc, char** argv) {
  rimo::driver::ProgramOptions options;
  options.dos.installSignalHandlers = true;
  options.makeViewerHost = [](rimo::platform::Machine& machine, rimo::platform::Dos& dos) {
    return rimo::platform::MakeViewerHost(machine, dos, rimo::platform::OpenWindowModule);
  };
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  return rimo::driver::RunProgram(arguments, std::move(options));
}
