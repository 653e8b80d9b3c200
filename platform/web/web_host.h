// The web host: the emulated screen on the page's canvas, the page's keys for the keyboard, a
// 60 Hz frame clock from the browser's clock. As the window host, but for what a page cannot do:
//   - The program's waits (for a retrace, for the next frame while it polls for a key, for the
//     prompt's line) sleep through Asyncify, so the page draws, takes keys and stays responsive.
//   - Presented into the canvas (through rimo_js_present) when the screen or the text plane
//     changed and the program polls, at most once a frame; the page scales the canvas.
//   - Keys come from the page by their DOM names (KeyEvent); a key that types printable ASCII
//     queues that character, Esc, Enter, Backspace and the arrows their own; the matrix follows
//     the keys held, the arrows latched as in the window (a tap counts as held once). Ctrl-C and
//     Ctrl-Pause ask for a break; so does the page's Run during a run (RequestBreak).
//   - The copy prompt's answer is typed on the emulated screen, never read from standard input.
//   - No hold after the run: the canvas keeps the last screen (shown without the cursor), and
//     the page is ready again.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/host.h"
#include "platform/machine/machine.h"
#include "platform/sdl/text_pixels.h"

namespace rimo::platform {

// A key of the page: its DOM `code` (the physical key: "KeyA", "ArrowUp", "Enter") and `key`
// (what it types: "a", "Escape"). For the page's own tests too.
struct WebKey {
  std::string code;
  std::string key;
  bool down = true;
  bool repeat = false;
  bool ctrl = false;
};

// The character a key queues, if any (printable ASCII as typed; Esc, Enter, Backspace, arrows).
std::optional<std::uint8_t> WebKeyCharacter(const WebKey& key);
// The matrix key code of a DOM code, if the matrix follows it.
std::optional<std::uint8_t> WebMatrixCode(std::string_view code);

class WebHost final : public Host, private ConsoleListener, private ConsoleLineInput {
 public:
  WebHost(Machine& machine, Dos& dos);
  ~WebHost() override;
  WebHost(const WebHost&) = delete;
  WebHost& operator=(const WebHost&) = delete;

  // The host of the run in progress, if any: the page's keys go to it.
  static WebHost* Current();

  std::uint64_t NowTicks() override;
  void OnCharacterPoll(Machine& machine, bool characterWaiting) override;
  void OnMatrixPoll(Machine& machine) override;
  void OnRetracePoll(Machine& machine) override;
  void HoldAfterRun() override;

  void KeyEvent(const WebKey& key);
  void RequestBreak() { dos_.RequestBreak(); }

 private:
  std::uint64_t Frame() { return NowTicks() / kTicksPerFrame; }
  void UpdateMatrix();
  void PresentIfDue();
  void Present();
  void SleepTicks(std::uint64_t ticks);
  void WaitForNextFrame();
  bool CursorShown();
  bool TextChanged();

  void OnConsoleWrite(std::string_view bytes, ConsoleOrigin origin) override;
  void OnErrorLine(std::string_view line) override;
  std::string ReadConsoleLine() override;
  void EditLine(const WebKey& key, TypedLine& line);

  Machine& machine_;
  Dos& dos_;
  ScreenFont font_;
  std::vector<std::uint32_t> pixels_;
  double startMs_ = 0;
  std::uint64_t shownGeneration_ = ~std::uint64_t{0};
  std::uint64_t shownText_ = ~std::uint64_t{0};
  bool shownCursor_ = false;
  std::uint64_t lastPresentFrame_ = ~std::uint64_t{0};
  std::uint64_t lastCharacterPollFrame_ = ~std::uint64_t{0};
  bool typing_ = false;
  bool ended_ = false;
  std::deque<WebKey> lineKeys_;  // keys for the prompt's line while it is typed

  std::bitset<128> held_;
  struct Latch {
    bool pending = false;
    bool shown = false;
  };
  std::array<Latch, 4> latches_{};
};

std::unique_ptr<Host> MakeWebHost(Machine& machine, Dos& dos);

}  // namespace rimo::platform
