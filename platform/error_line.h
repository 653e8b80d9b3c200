// Lines of the program's own on standard error: "rimo: ", the text, LF. The console text of a
// run stays on standard output.
#pragma once

#include <string>
#include <string_view>

namespace rimo::platform {

void ErrorLine(std::string_view text);

// A name as an error line shows it: on a terminal its control bytes become "?" (TerminalSafe in
// the terminal's encoding), so a name cannot move the cursor or change colours; to a pipe or a
// file it goes as its bytes. A run with a console uses Dos::ErrorLine, which does the same for
// the whole line and shows it on the text screen too.
std::string NameForErrorLine(std::string_view name);

}  // namespace rimo::platform
