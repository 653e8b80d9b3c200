// Renders the program's console bytes (Shift-JIS text, CR LF, the console's own control
// sequences) for a terminal. The byte contract itself is what goes to pipes and files; a terminal
// gets this rendering:
//   - ESC "*" and ESC "[2J" clear the terminal and home the cursor; ESC "[1v" hides the cursor and
//     ESC "[0v" shows it again. These four are recognised wherever they occur.
//   - Other escape sequences pass only when they are SGR colour sequences (ESC "[" digits and ";"
//     then "m"); every other one is dropped whole.
//   - Control bytes other than CR, LF, TAB and BS are dropped.
//   - Text from files (ConsoleOrigin::kFileText: comments, documents) passes only its SGR
//     sequences: the four above do nothing there. Names (kName) pass no control byte at all:
//     they go through TerminalSafe first, so each control byte shows as "?". An escape sequence
//     is never carried from one origin into the next.
//   - In kUtf8 mode Shift-JIS characters become UTF-8 (CP932); in kSjis mode they stay as they
//     are. Either way a lead byte without a valid trail byte, and a byte that starts no character,
//     comes out as "?". A lead byte at the end of one Feed waits for its trail in the next.
// kRaw (and kAuto, which the caller resolves before) passes every byte unchanged.
#pragma once

#include <string>
#include <string_view>

#include "platform/dos/dos.h"
#include "formats/console_sequences.h"
#include "formats/sjis.h"

namespace rimo::platform {

class ConsoleRenderer {
 public:
  explicit ConsoleRenderer(ConsoleRendering mode);

  ConsoleRendering mode() const { return mode_; }
  // The terminal's form of the bytes; what cannot be decided yet (a lead byte, an unfinished
  // escape sequence) is held for the next call.
  std::string Feed(std::string_view bytes, ConsoleOrigin origin = ConsoleOrigin::kProgram);
  // Ends the text: a held lead byte comes out as "?", an unfinished escape sequence is dropped.
  std::string Finish();
  // Ends the run's output: Finish, then the colours reset when an SGR sequence set them, and the
  // cursor shown when it was hidden; so the shell's prompt comes back as it was.
  std::string End();

 private:
  void FeedByte(unsigned char b, std::string& out);
  void TextByte(unsigned char b, std::string& out);
  void Sequence(std::string_view sequence, std::string& out);
  void EndLead(std::string& out);  // a lead byte still waiting comes out as "?"
  void Character(std::string_view bytes, std::string& out);

  ConsoleRendering mode_;
  SequenceScanner scanner_;
  ConsoleOrigin origin_ = ConsoleOrigin::kProgram;  // of the bytes being read
  int lead_ = -1;              // a lead byte waiting for its trail byte
  bool coloured_ = false;      // an SGR sequence other than a plain reset went out
  bool cursorHidden_ = false;
};

}  // namespace rimo::platform
