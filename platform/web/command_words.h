// The page's command line as the program's arguments: words apart by blanks, a double-quoted
// stretch kept whole (its quotes dropped), as a shell would give them to the program (no
// expansion: the program matches its own wildcards).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace rimo::platform {

std::vector<std::string> CommandWords(std::string_view line);

}  // namespace rimo::platform
