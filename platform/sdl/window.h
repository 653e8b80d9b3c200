// The window host: the emulated screen in a window, the window's keys for the keyboard, and a
// 60 Hz frame clock from the performance counter (never from vsync, which is not promised and is
// missing on virtual displays).
//   - Shown: 640 x 400 through the palette (screen_pixels.h), scaled by whole numbers with the
//     nearest pixel, 2x by default where that fits the display; the window may be resized.
//   - Presented only when the screen changed and the program polls the keyboard or the retrace
//     port, at most once per frame.
//   - Keys: see key_map.h. An arrow tapped between two looks at the matrix shows as held until
//     the program next asks for a character (one pass of a key loop); Esc is not latched. F11
//     toggles full screen and reaches the program as nothing; Ctrl-C and Ctrl-Break in the
//     window ask for a break like Ctrl-C in the terminal.
//   - Events are pumped at every poll (at most once a millisecond at retrace polls).
//   - Pacing: when the program asks for a character a second time within one frame and none was
//     waiting, the host sleeps in the event wait until the next frame begins, then answers. The
//     key matrix and the retrace port are answered at once.
//   - The machine's text plane is drawn in front of the graphics (text_pixels.h), its font read
//     from RIMO_FONT_DIR or /usr/share/unifont when the window opens; without a font, one line
//     on standard error and graphics only. The console's bytes reach the plane as they are
//     written, and so do the run's own lines on standard error. A visible cursor blinks at 2 Hz.
//   - The copy prompt's answer is typed into the window while standard input holds no data
//     (a terminal, /dev/null, closed): echoed on the plane with the cursor shown, Backspace takes
//     back a whole character, Enter ends the line; the keys never reach the key queue, and the
//     window keeps presenting. The answer keeps the typed bytes (UTF-8).
//   - Title: "Rimo - NAME" for the picture on the screen (as the Dos names it: the picture
//     brought back by B too), with " (ended: Esc, q or Enter closes)" during the hold, when no
//     cursor shows any more.
//   - F10 toggles between square pixels and the 4:3 shape of the old monitors (rows 1.2 times as
//     tall): the screen is scaled up by a whole number, then down to the window in one linear
//     step. A window (not full screen) takes the new shape's size at its whole-number scale where
//     the display has room (1280 x 800 and 1280 x 960), so columns stay exact, and its old size
//     on the way back. RIMO_ASPECT=4:3 starts in that shape. F10 reaches the program as nothing.
//   - Closing the window asks for a break: the run ends at its next poll with code 255.
//   - After the run the last screen stays on show until the window is closed or Esc, q or Enter
//     is pressed (keys still held or typed ahead when the run ended do not count). A run ended by
//     a break (Ctrl-C, a signal, the window closed) is not held: the user asked to stop.
#pragma once

#include <SDL.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/host.h"
#include "platform/machine/machine.h"
#include "platform/sdl/key_map.h"
#include "platform/sdl/text_pixels.h"

namespace rimo::platform {

class WindowHost final : public Host, private ConsoleListener, private ConsoleLineInput {
 public:
  static constexpr int kDefaultScale = 2;

  // Starts SDL's video and opens the window showing the machine's screen; nothing, with the
  // reason in `error`, when either fails.
  static std::unique_ptr<WindowHost> Open(Machine& machine, Dos& dos, std::string& error);
  ~WindowHost() override;
  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;

  std::uint64_t NowTicks() override;
  void OnCharacterPoll(Machine& machine, bool characterWaiting) override;
  void OnMatrixPoll(Machine& machine) override;
  void OnRetracePoll(Machine& machine) override;
  void HoldAfterRun() override;

  // For tests.
  SDL_Window* window() const { return window_; }
  SDL_Renderer* renderer() const { return renderer_; }
  int InitialScale() const { return initialScale_; }
  std::uint64_t Presents() const { return presents_; }
  std::uint64_t LastPresentFrame() const { return lastPresentFrame_; }
  bool FontLoaded() const { return font_.IsOpen(); }
  bool FourByThree() const { return fourByThree_; }

 private:
  WindowHost(Machine& machine, Dos& dos);
  bool Create(std::string& error);

  std::uint64_t Frame() { return NowTicks() / kTicksPerFrame; }
  void Pump();
  void Handle(const SDL_Event& event);
  void OnKeyDown(const SDL_KeyboardEvent& key);
  void OnWindowEvent(const SDL_WindowEvent& window);
  void ToggleFullScreen();
  void UpdateMatrix();
  void PresentIfDue();
  void Present();
  void WaitForNextFrame();
  void SleepUntilRetraceChange();
  bool EndsHold(const SDL_Event& event);

  // The console on the plane, the prompt's line in the window.
  void OnConsoleWrite(std::string_view bytes, ConsoleOrigin origin) override;
  void OnErrorLine(std::string_view line) override;
  void OnPictureName(std::string_view name) override;
  std::string ReadConsoleLine() override;
  void EditLine(const SDL_Event& event, TypedLine& line);
  void LoadFont();
  void UpdateTitle(bool ended);
  bool CursorShown();
  bool TextChanged();
  void ToggleShape();
  void FitWindowToShape();
  bool ApplyShape();
  void DrawShaped();

  Machine& machine_;
  Dos& dos_;
  bool videoStarted_ = false;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  SDL_Texture* tall_ = nullptr;  // the integer upscale for the 4:3 shape
  int tallScale_ = 0;
  int initialScale_ = 1;

  ScreenFont font_;
  std::string pictureName_;  // for the title, in UTF-8
  bool fourByThree_ = false;
  // The size F10 gave the window and the size it had before, for the way back.
  struct WindowSize {
    int w = 0, h = 0;
  };
  struct ShapeSize {
    WindowSize set, before;
    bool moved = false;   // moved to stay on the display: from `from` to `at`
    SDL_Point from{}, at{};
  };
  std::optional<ShapeSize> shapeSize_;
  bool typing_ = false;      // the prompt's line is being typed
  bool ended_ = false;       // the run has ended: the window is only held
  std::uint64_t shownText_ = ~std::uint64_t{0};
  bool shownCursor_ = false;
  bool listening_ = false;   // set as the Dos's console listener and line input

  std::uint64_t counterStart_ = 0;
  std::uint64_t counterFrequency_ = 1;
  std::uint64_t lastPumpTicks_ = 0;

  bool closed_ = false;
  bool redraw_ = true;
  std::uint64_t shownGeneration_ = ~std::uint64_t{0};
  std::uint64_t lastPresentFrame_ = ~std::uint64_t{0};
  std::uint64_t lastCharacterPollFrame_ = ~std::uint64_t{0};
  std::uint64_t presents_ = 0;

  // An arrow pressed, perhaps released already: shown as held by the matrix until the program
  // next asks for a character, so one pass of its key loop sees it.
  struct Latch {
    bool pending = false;
    bool shown = false;
  };
  std::array<Latch, kLatchedArrows> latches_{};
};

}  // namespace rimo::platform
