// The console's text on the machine's plane, as both hosts show it.
#include "platform/host.h"

namespace rimo::platform {

void ShowErrorLine(TextPlane& plane, std::string_view line) {
  plane.Write(LocaleIsUtf8() ? Utf8ToSjis(line) : std::string(line), ConsoleOrigin::kName);
  plane.Write("\r\n");
}

}  // namespace rimo::platform
