// The command line: arguments into Settings, the default comment from USER, the file name's
// normalisation, and the usage screen.
#pragma once

#include <string>
#include <vector>

#include "driver/settings.h"
#include "platform/dos/dos.h"

namespace rimo::driver {

// Prints the usage screen and ends the run with exit code 0.
[[noreturn]] void ShowUsage(platform::Dos& dos);

// Fills `settings` from the arguments (argv without the program name) as the entry does before it
// dispatches; ends the run through ShowUsage on every command-line error.
void ParseCommandLine(const std::vector<std::string>& arguments, platform::Dos& dos,
                      Settings& settings);

}  // namespace rimo::driver
