// The command line under fuzzing: the input, split at NUL bytes, is the argument list. Every input
// must end in Settings or in the usage screen; the screen goes to /dev/null.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "driver/settings.h"
#include "platform/dos/dos.h"
#include "platform/exit.h"

namespace {

std::vector<std::string> SplitArguments(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      arguments.emplace_back();
    } else {
      arguments.back().push_back(static_cast<char>(data[i]));
    }
  }
  return arguments;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int devNull = open("/dev/null", O_WRONLY);
  rimo::platform::DosOptions options;
  options.useProcessEnvironment = false;
  options.environment = {"USER=fuzz"};
  options.stdoutFd = devNull;
  options.rendering = rimo::platform::ConsoleRendering::kRaw;
  rimo::platform::Dos dos(options);
  rimo::driver::Settings settings;
  try {
    rimo::driver::ParseCommandLine(SplitArguments(data, size), dos, settings);
    // A parse that returns has found a file name.
    if (settings.fileName.Empty()) __builtin_trap();
  } catch (const rimo::ExitRequest& exit) {
    // The only end the command line has is the usage screen.
    if (exit.code != 0) __builtin_trap();
  }
  return 0;
}
