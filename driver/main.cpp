// The rimo executable: the arguments in, the exit code out; the viewer gets the window host.
#include <string>
#include <vector>

#include "driver/program.h"
#include "platform/sdl/window_host.h"

int main(int argc, char** argv) {
  rimo::driver::ProgramOptions options;
  options.dos.installSignalHandlers = true;
  options.makeViewerHost = rimo::platform::MakeViewerHost;
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  return rimo::driver::RunProgram(arguments, std::move(options));
}
