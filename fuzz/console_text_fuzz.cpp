// The console's text under fuzzing: the input is cut into writes, each of one origin (the byte
// before it chooses: program, file text or name, and the write's length), fed to the text plane
// and to both terminal renderings. The plane must stay whole (cursor on it, every double-byte
// character a lead and a trail cell on one row), a name must put no control byte on a terminal,
// and TerminalSafe must pass no control byte in any encoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/dos/console_render.h"
#include "formats/terminal_text.h"
#include "platform/machine/text_plane.h"

namespace {

using rimo::platform::ConsoleOrigin;
using rimo::platform::TextPlane;

void Check(bool condition) {
  if (!condition) std::abort();
}

void CheckPlane(const TextPlane& plane) {
  Check(plane.CursorRow() >= 0 && plane.CursorRow() < TextPlane::kRows);
  Check(plane.CursorColumn() >= 0 && plane.CursorColumn() < TextPlane::kColumns);
  for (int row = 0; row < TextPlane::kRows; ++row) {
    for (int column = 0; column < TextPlane::kColumns; ++column) {
      const TextPlane::Part part = plane.At(row, column).part;
      if (part == TextPlane::Part::kLead)
        Check(column + 1 < TextPlane::kColumns &&
              plane.At(row, column + 1).part == TextPlane::Part::kTrail);
      if (part == TextPlane::Part::kTrail)
        Check(column > 0 && plane.At(row, column - 1).part == TextPlane::Part::kLead);
    }
  }
}

bool HasControl(std::string_view text, bool eightBit) {
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || (eightBit && b >= 0x80 && b <= 0x9F)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  TextPlane plane;
  rimo::platform::ConsoleRenderer utf8(rimo::platform::ConsoleRendering::kUtf8);
  rimo::platform::ConsoleRenderer sjis(rimo::platform::ConsoleRendering::kSjis);
  std::size_t at = 0;
  while (at < input.size()) {
    const auto choice = static_cast<unsigned char>(input[at++]);
    const auto origin = static_cast<ConsoleOrigin>(choice % 3);
    const std::string_view bytes = input.substr(at, choice / 3 % 32);
    at += bytes.size();
    plane.Write(bytes, origin);
    CheckPlane(plane);
    const std::string shown = utf8.Feed(bytes, origin);
    sjis.Feed(bytes, origin);
    if (origin == ConsoleOrigin::kName) {
      Check(!HasControl(shown, false));
      for (std::size_t i = 0; i + 1 < shown.size(); ++i)  // nor a C1 control in UTF-8
        Check(!(shown[i] == '\xc2' && static_cast<unsigned char>(shown[i + 1]) <= 0x9F));
      plane.EraseBack(choice % 5);
      CheckPlane(plane);
    }
  }
  utf8.End();
  sjis.End();
  using rimo::platform::TerminalEncoding;
  Check(!HasControl(rimo::platform::TerminalSafe(input, TerminalEncoding::kUtf8), false));
  Check(!HasControl(rimo::platform::TerminalSafe(input, TerminalEncoding::kEightBit), true));
  Check(!HasControl(rimo::platform::TerminalSafe(input, TerminalEncoding::kShiftJis), false));
  return 0;
}
