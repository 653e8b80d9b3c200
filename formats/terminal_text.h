// Text that came from outside the program (file names above all) made safe to print on a
// terminal: no control byte of any kind reaches the terminal from it, each one shows as "?".
// What counts as a control depends on how the terminal reads bytes:
//   - kUtf8: C0 controls, DEL, and the C1 controls U+0080..U+009F in their UTF-8 form; a byte
//     that is not part of a valid UTF-8 sequence also becomes "?", so nothing the terminal might
//     read as an 8-bit control slips through as a broken sequence.
//   - kEightBit: C0 controls, DEL, and the 8-bit C1 controls 80h..9Fh.
//   - kShiftJis: C0 controls and DEL; 80h..9Fh pass only as the first byte of a valid
//     double-byte character (a terminal reading Shift-JIS takes them as such), else "?".
// On pipes and files the bytes stay as they are: the callers ask IsTerminal first.
#pragma once

#include <string>
#include <string_view>

namespace rimo::platform {

enum class TerminalEncoding { kUtf8, kEightBit, kShiftJis };

// Where console bytes come from, which decides what of them may act on a terminal or a text
// screen: the program's own texts and control sequences; text read from files (comments,
// documents), of whose escape sequences only SGR colours act; names (of files, of patterns), of
// which no control byte acts at all.
enum class ConsoleOrigin { kProgram, kFileText, kName };

std::string TerminalSafe(std::string_view text, TerminalEncoding encoding);
// True when all of `text` is well-formed UTF-8 (no overlong form, surrogate or code point above
// U+10FFFF).
bool IsValidUtf8(std::string_view text);
// The terminal's encoding as the locale names it (UTF-8, else 8-bit).
TerminalEncoding LocaleTerminalEncoding();
bool IsTerminal(int fd);
// `text` as it should go to `fd`: through TerminalSafe in the locale's encoding when `fd` is a
// terminal, unchanged otherwise.
std::string ForOutput(int fd, std::string_view text);

}  // namespace rimo::platform
