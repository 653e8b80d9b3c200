// The console's text on the machine's plane, as both hosts show it.
#include "platform/host.h"

#include "formats/utf8.h"

namespace rimo::platform {

// Echoes error lines and typed input on the text plane as Shift-JIS, with Type recording each
// character's cell count for Backspace to undo.
void ShowErrorLine(TextPlane& plane, std::string_view line) {
  plane.Write(LocaleIsUtf8() ? Utf8ToSjis(line) : std::string(line), ConsoleOrigin::kName);
  // Written apart from the line, because control bytes do not act under kName.
  plane.Write("\r\n");
}

void TypedLine::Type(std::string_view utf8) {
  while (!utf8.empty()) {
    const std::string_view character = utf8.substr(0, Utf8CharLength(utf8));
    utf8.remove_prefix(character.size());
    text_ += character;
    const int before = plane_.CursorRow() * TextPlane::kColumns + plane_.CursorColumn();
    plane_.Write(Utf8ToSjis(character), ConsoleOrigin::kName);
    int after = plane_.CursorRow() * TextPlane::kColumns + plane_.CursorColumn();
    // The cursor's row number then lags by one, so a row's cells are added back.
    if (after <= before) after += TextPlane::kColumns;  // the plane scrolled
    cells_.push_back(after - before);
  }
}

void TypedLine::Backspace() {
  if (text_.empty()) return;
  text_.erase(LastUtf8CharStart(text_));
  // Type pushes one count per character, so non-empty text has one here.
  plane_.EraseBack(cells_.back());
  cells_.pop_back();
}

void TypedLine::Enter() {
  plane_.Write("\r\n");
  done_ = true;
}

}  // namespace rimo::platform
