// The usage screen: the answer to an empty command line and to every command-line error.
#pragma once

#include <string>

#include "driver/command_line.h"

namespace rimo::driver {

// The usage screen's bytes as ShowUsage writes them: nineteen Shift-JIS lines, each ended by
// CR LF.
std::string UsageText();

}  // namespace rimo::driver
