// A host drives the emulated machine for the program: its clock, its keys, and (for the window)
// what the user sees. The viewer runs under the window host where a display is reachable and under
// the headless host otherwise; the saver and the usage screen use no host at all.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/machine/machine.h"

namespace rimo::platform {

class Host : public MachineHost {
 public:
  // The run has ended and the screen file is written: the window stays on show until the user
  // closes it or presses Esc, q or Enter; the headless host returns at once.
  virtual void HoldAfterRun() = 0;
};

// The headless host: a virtual clock and the key script of RIMO_KEYS or the file named by
// RIMO_KEYS_FILE (looked up through `dos`). Ends the run with code 255 when the script is used up
// and the program polls for 600 frames without finding a key.
std::unique_ptr<Host> MakeHeadlessHost(Machine& machine, Dos& dos);

// A line of the program's own on standard error (the locale's bytes), shown on the text plane
// as a name is: no control byte acts.
void ShowErrorLine(TextPlane& plane, std::string_view line);

// The copy prompt's answer as a host's line input takes it: the typed UTF-8 kept as it is, its
// echo written on the text plane as a name is; Backspace takes back the last character and the
// cells its echo took, Enter ends the line.
class TypedLine {
 public:
  explicit TypedLine(TextPlane& plane) : plane_(plane) {}
  void Type(std::string_view utf8);  // each character of it in turn
  void Backspace();                  // nothing on an empty line
  void Enter();
  bool Done() const { return done_; }
  const std::string& Text() const { return text_; }

 private:
  TextPlane& plane_;
  std::string text_;
  std::vector<int> cells_;  // the cells each character's echo took
  bool done_ = false;
};

// The characters the hosts queue for the keys that type no text.
namespace key_char {
constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kEnter = 0x0D;
constexpr std::uint8_t kBackspace = 0x08;
constexpr std::uint8_t kUp = 0x1E;
constexpr std::uint8_t kDown = 0x1F;
constexpr std::uint8_t kLeft = 0x1D;
constexpr std::uint8_t kRight = 0x1C;
}  // namespace key_char

// The key that types `character`: letters of either case and digits; no key for anything else.
std::optional<std::uint8_t> KeyCodeOfCharacter(std::uint8_t character);

}  // namespace rimo::platform
