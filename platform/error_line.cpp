#include "platform/error_line.h"

#include <unistd.h>

#include <cstdio>

namespace rimo::platform {

void ErrorLine(std::string_view text) {
  std::string line = "rimo: ";
  line.append(text);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string NameForErrorLine(std::string_view name) {
  std::string shown(name);
  if (isatty(STDERR_FILENO) == 0) return shown;
  for (char& c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return shown;
}

}  // namespace rimo::platform
