// The command line under fuzzing: the input, split at NUL bytes, is the argument list. Every input
// must end in Settings, in the usage screen or in the refusal of a name too long to open; the
// screen goes to /dev/null, the refusal's line to standard error.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "driver/path_split.h"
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
  const std::vector<std::string> arguments = SplitArguments(data, size);
  try {
    rimo::driver::ParseCommandLine(arguments, dos, settings);
    // A parse that returns has found a file name that the system can open, with its ".pi".
    if (settings.fileName.size() < 3 || settings.fileName.size() > rimo::driver::kLongestPath ||
        !settings.fileName.ends_with(".pi")) {
      __builtin_trap();
    }
  } catch (const rimo::ExitRequest& exit) {
    // The usage screen: without arguments it is asked for, otherwise the command line is wrong.
    bool any = false;
    for (const std::string& a : arguments) any = any || !a.empty();
    const int usage = any ? rimo::kExitWrongCommandLine : rimo::kExitDone;
    if (exit.code != usage && !(any && exit.code == rimo::kExitNotDone)) __builtin_trap();
  }
  return 0;
}
