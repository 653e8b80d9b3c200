// The command line: arguments into Settings, the default comment from USER, the file name's
// normalisation, and the usage screen.
#pragma once

#include <string>
#include <vector>

#include "driver/settings.h"
#include "platform/dos/dos.h"
#include "platform/exit.h"

namespace rimo::driver {

// Prints the usage screen and ends the run with `exitCode`: kExitWrongCommandLine for a command
// line that cannot be read, kExitDone for a run without arguments.
[[noreturn]] void ShowUsage(platform::Dos& dos, int exitCode = kExitWrongCommandLine);

// Fills `settings` from the arguments (argv without the program name) as the entry does before it
// dispatches; ends the run through ShowUsage on every command-line error, and with exit status 1
// when the file name is longer than the system can open.
void ParseCommandLine(const std::vector<std::string>& arguments, platform::Dos& dos,
                      Settings& settings);

}  // namespace rimo::driver
