/*
 * Assembles each error line in memory and hands it to stderr in one call, then flushes; names are
 * prepared for that same stream.
 */
#include "platform/error_line.h"

#include <unistd.h>

#include <cstdio>

#include "formats/terminal_text.h"

namespace rimo::platform {

void ErrorLine(std::string_view text) {
  std::string line = "rimo: ";
  line.append(text);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string NameForErrorLine(std::string_view name) { return ForOutput(STDERR_FILENO, name); }

}  // namespace rimo::platform
