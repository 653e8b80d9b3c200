// The window host: presentation, keys, the frame clock and pacing, the hold after the run.
#include "platform/sdl/window.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstdio>

#include "formats/utf8.h"
#include "platform/sdl/screen_pixels.h"
#include "platform/sdl/x_errors.h"

namespace rimo::platform {

namespace {

constexpr std::uint64_t kTicksPerSecond = 60 * kTicksPerFrame;
constexpr std::uint64_t kTicksPerMs = kTicksPerSecond / 1000;  // 60
// Reads of the retrace port come by the thousand in a retrace wait: events are pumped there at
// most once a millisecond.
constexpr std::uint64_t kRetracePumpTicks = kTicksPerMs;
// The hold after the run looks at the break flag this often (a signal does not wake the wait).
constexpr int kHoldWakeMs = 250;
// The cursor is on for a quarter second, then off: 2 Hz.
constexpr std::uint64_t kBlinkTicks = kTicksPerSecond / 4;
// The 4:3 shape: the old monitors showed 400 rows in the height 480 rows would take.
constexpr int kTallHeight = 480;
constexpr int kLargestTallScale = 8;
constexpr const char* kEndedTitle = " (ended: Esc, q or Enter closes)";

// The window's size: the default scale where it fits the usable part of the display, else 1x.
int ChooseScale() {
  SDL_Rect usable{};
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0) return 1;
  const bool fits = usable.w >= kScreenWidth * WindowHost::kDefaultScale &&
                    usable.h >= kScreenHeight * WindowHost::kDefaultScale;
  return fits ? WindowHost::kDefaultScale : 1;
}

// SDL falls back to drivers that show nothing when no display is reachable; a window there would
// be held after the run with nobody to close it. They count only when SDL_VIDEODRIVER names them.
bool ShowsAnything() {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver == nullptr) return false;
  const bool invisible =
      SDL_strcasecmp(driver, "offscreen") == 0 || SDL_strcasecmp(driver, "dummy") == 0;
  if (!invisible) return true;
  const char* asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
  return asked != nullptr && SDL_strcasestr(asked, driver) != nullptr;
}

bool CtrlHeld(const SDL_KeyboardEvent& key) { return (key.keysym.mod & KMOD_CTRL) != 0; }

// While SDL's video starts, the libraries under it (the Wayland client, Xlib) print lines of
// their own on standard error when no display answers; the reason comes back through
// SDL_GetError and the caller reports it in one line of ours.
class StandardErrorSilenced {
 public:
  StandardErrorSilenced() {
    std::fflush(stderr);
    saved_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
    if (null >= 0) close(null);
  }
  ~StandardErrorSilenced() {
    std::fflush(stderr);
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  StandardErrorSilenced(const StandardErrorSilenced&) = delete;
  StandardErrorSilenced& operator=(const StandardErrorSilenced&) = delete;

 private:
  int saved_ = -1;
};

void DropLogMessage(void*, int, SDL_LogPriority, const char*) {}

bool StartVideo(std::string& error) {
  SDL_LogSetOutputFunction(DropLogMessage, nullptr);
  const StandardErrorSilenced silenced;
  PassLateWakeUpErrors();
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return true;
  error = SDL_GetError();
  return false;
}

// A picture's name for the title: console bytes, read as Shift-JIS (the console has converted a
// UTF-8 name), no control byte acting.
std::string TitleName(std::string_view name) {
  return SjisToUtf8(TerminalSafe(name, TerminalEncoding::kShiftJis));
}

}  // namespace

std::unique_ptr<WindowHost> WindowHost::Open(Machine& machine, Dos& dos, std::string& error) {
  std::unique_ptr<WindowHost> host(new WindowHost(machine, dos));
  if (!host->Create(error)) return nullptr;
  return host;
}

WindowHost::WindowHost(Machine& machine, Dos& dos) : machine_(machine), dos_(dos) {}

WindowHost::~WindowHost() {
  if (listening_) {
    dos_.SetConsoleListener(nullptr);
    dos_.SetConsoleLineInput(nullptr);
  }
  if (tall_ != nullptr) SDL_DestroyTexture(tall_);
  if (texture_ != nullptr) SDL_DestroyTexture(texture_);
  if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
  if (window_ != nullptr) SDL_DestroyWindow(window_);
  if (!videoStarted_) return;
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
}

bool WindowHost::Create(std::string& error) {
  // Break signals stay the program's own; the picture is never blurred; a viewer left waiting
  // does not keep the screen saver away.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  // A 640 x 400 screen scaled by whole numbers is drawn fast enough on the processor, and a window
  // opens in about half the time without a GL context (SDL_RENDER_DRIVER still chooses another).
  SDL_SetHintWithPriority(SDL_HINT_RENDER_DRIVER, "software", SDL_HINT_DEFAULT);
  SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
  if (!StartVideo(error)) return false;
  videoStarted_ = true;
  if (!ShowsAnything()) {
    error = "no display reachable";
    return false;
  }
  initialScale_ = ChooseScale();
  fourByThree_ = dos_.GetEnv("RIMO_ASPECT") == "4:3";
  window_ = SDL_CreateWindow("Rimo", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                             kScreenWidth * initialScale_,
                             (fourByThree_ ? kTallHeight : kScreenHeight) * initialScale_,
                             SDL_WINDOW_RESIZABLE);
  if (window_ == nullptr) {
    error = SDL_GetError();
    return false;
  }
  SDL_SetWindowMinimumSize(window_, kScreenWidth, kScreenHeight);
  renderer_ = SDL_CreateRenderer(window_, -1, 0);
  if (renderer_ == nullptr) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
  if (renderer_ == nullptr) {
    error = SDL_GetError();
    return false;
  }
  if (!ApplyShape()) {
    error = SDL_GetError();
    return false;
  }
  texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                               kScreenWidth, kScreenHeight);
  if (texture_ == nullptr) {
    error = SDL_GetError();
    return false;
  }
  SDL_SetTextureScaleMode(texture_, SDL_ScaleModeNearest);
  SDL_StartTextInput();
  counterFrequency_ = SDL_GetPerformanceFrequency();
  counterStart_ = SDL_GetPerformanceCounter();
  dos_.SetConsoleListener(this);
  dos_.SetConsoleLineInput(this);
  listening_ = true;
  LoadFont();
  UpdateTitle(false);
  // The screen as the last run left it is on show at once.
  Pump();
  Present();
  return true;
}

std::uint64_t WindowHost::NowTicks() {
  const std::uint64_t elapsed = SDL_GetPerformanceCounter() - counterStart_;
  // elapsed x 60000 / frequency, without overflow for any run time.
  return elapsed / counterFrequency_ * kTicksPerSecond +
         elapsed % counterFrequency_ * kTicksPerSecond / counterFrequency_;
}

// Polls.

void WindowHost::OnCharacterPoll(Machine&, bool characterWaiting) {
  Pump();
  dos_.CheckBreak();
  PresentIfDue();
  // Arrows the matrix has shown since the last poll for a character have had their pass.
  for (Latch& latch : latches_) {
    if (latch.shown) latch = Latch{};
  }
  // A character that came with this very poll is answered after the wait, so that a key loop
  // still makes one pass per frame while keys repeat.
  if (!characterWaiting && lastCharacterPollFrame_ == Frame()) {
    WaitForNextFrame();
    dos_.CheckBreak();
  }
  lastCharacterPollFrame_ = Frame();
}

void WindowHost::OnMatrixPoll(Machine&) {
  Pump();
  dos_.CheckBreak();
  PresentIfDue();
  UpdateMatrix();
}

void WindowHost::OnRetracePoll(Machine&) {
  const std::uint64_t now = NowTicks();
  if (now - lastPumpTicks_ >= kRetracePumpTicks) Pump();
  dos_.CheckBreak();
  PresentIfDue();
  SleepUntilRetraceChange();
}

// The program waits for a retrace by reading the status port in a loop. The bit cannot change
// before the retrace begins or ends, so the host sleeps through that part of the frame (waking a
// millisecond early) and the loop spins only briefly: a glide or a pause costs no core.
void WindowHost::SleepUntilRetraceChange() {
  const std::uint64_t now = NowTicks();
  const std::uint64_t phase = now % kTicksPerFrame;
  const std::uint64_t change =
      now - phase + (phase < kRetraceTicks ? kRetraceTicks : kTicksPerFrame);
  if (change - now <= 2 * kTicksPerMs) return;
  const int ms = static_cast<int>((change - now) / kTicksPerMs) - 1;
  SDL_Event event;
  if (SDL_WaitEventTimeout(&event, ms) == 1) Handle(event);
}

void WindowHost::WaitForNextFrame() {
  const std::uint64_t next = (Frame() + 1) * kTicksPerFrame;
  for (;;) {
    const std::uint64_t now = NowTicks();
    if (now >= next || dos_.BreakRequested()) break;
    const int ms = static_cast<int>((next - now + kTicksPerMs - 1) / kTicksPerMs);
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, ms) == 1) Handle(event);
  }
  Pump();
  PresentIfDue();
}

// Events.

void WindowHost::Pump() {
  lastPumpTicks_ = NowTicks();
  SDL_Event event;
  while (SDL_PollEvent(&event) == 1) Handle(event);
}

void WindowHost::Handle(const SDL_Event& event) {
  switch (event.type) {
    case SDL_QUIT:
      closed_ = true;
      dos_.RequestBreak();
      break;
    case SDL_WINDOWEVENT:
      OnWindowEvent(event.window);
      break;
    case SDL_KEYDOWN:
      OnKeyDown(event.key);
      break;
    case SDL_TEXTINPUT:
      for (char c : CharactersOfText(event.text.text)) {
        machine_.QueueCharacter(static_cast<std::uint8_t>(c));
      }
      break;
    default:
      break;
  }
}

void WindowHost::OnWindowEvent(const SDL_WindowEvent& window) {
  switch (window.event) {
    case SDL_WINDOWEVENT_CLOSE:
      closed_ = true;
      dos_.RequestBreak();
      break;
    case SDL_WINDOWEVENT_EXPOSED:
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      redraw_ = true;
      break;
    default:
      break;
  }
}

void WindowHost::OnKeyDown(const SDL_KeyboardEvent& key) {
  const SDL_Keycode sym = key.keysym.sym;
  if (sym == SDLK_F11) {
    if (key.repeat == 0) ToggleFullScreen();
    return;
  }
  if (sym == SDLK_F10) {
    if (key.repeat == 0) ToggleShape();
    return;
  }
  if (CtrlHeld(key) && (sym == SDLK_c || sym == SDLK_PAUSE)) {
    dos_.RequestBreak();
    return;
  }
  if (const std::optional<std::uint8_t> character = CharacterOfKey(sym)) {
    machine_.QueueCharacter(*character);
  }
  if (key.repeat == 0) {
    if (const std::optional<int> arrow = LatchedArrow(key.keysym.scancode)) {
      latches_[*arrow] = Latch{true, false};
    }
  }
}

void WindowHost::ToggleFullScreen() {
  const bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
  SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  redraw_ = true;
}

void WindowHost::UpdateMatrix() {
  const Uint8* state = SDL_GetKeyboardState(nullptr);
  std::bitset<128> down;
  for (const MatrixKey& key : MatrixKeys()) {
    bool held = state[key.scancode] != 0;
    if (const std::optional<int> arrow = LatchedArrow(key.scancode)) {
      Latch& latch = latches_[*arrow];
      latch.shown = latch.shown || latch.pending;
      held = held || latch.pending;
    }
    if (held) down.set(key.keyCode);
  }
  for (const MatrixKey& key : MatrixKeys()) machine_.SetKeyDown(key.keyCode, down[key.keyCode]);
}

// Presentation.

bool WindowHost::CursorShown() {
  if (ended_) return false;  // nothing is typed any more
  const bool visible = machine_.Text().CursorVisible() || typing_;
  return visible && font_.IsOpen() && NowTicks() / kBlinkTicks % 2 == 0;
}

bool WindowHost::TextChanged() {
  return machine_.Text().Generation() != shownText_ || CursorShown() != shownCursor_;
}

void WindowHost::PresentIfDue() {
  const bool changed = machine_.Generation() != shownGeneration_ || redraw_ || TextChanged();
  if (changed && lastPresentFrame_ != Frame()) Present();
}

void WindowHost::Present() {
  const bool cursor = CursorShown();
  if (machine_.Generation() != shownGeneration_ || machine_.Text().Generation() != shownText_ ||
      cursor != shownCursor_) {
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(texture_, nullptr, &pixels, &pitch) == 0) {
      auto* argb = static_cast<std::uint32_t*>(pixels);
      ExpandScreen(machine_, argb, pitch / 4);
      if (font_.IsOpen()) DrawTextPlane(machine_.Text(), font_, cursor, argb, pitch / 4);
      SDL_UnlockTexture(texture_);
      shownGeneration_ = machine_.Generation();
      shownText_ = machine_.Text().Generation();
      shownCursor_ = cursor;
    }
  }
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  if (fourByThree_) {
    DrawShaped();
  } else {
    SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
  }
  SDL_RenderPresent(renderer_);
  lastPresentFrame_ = Frame();
  redraw_ = false;
  ++presents_;
}

// The hold after the run.

void WindowHost::HoldAfterRun() {
  if (closed_ || dos_.BreakRequested()) return;
  ended_ = true;
  UpdateTitle(true);
  // Keys typed ahead during the run are not the answer to the hold.
  SDL_PumpEvents();
  SDL_FlushEvents(SDL_KEYDOWN, SDL_TEXTINPUT);
  Present();
  for (;;) {
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, kHoldWakeMs) == 1) {
      if (EndsHold(event)) return;
      Handle(event);
      if (closed_) return;
    }
    if (redraw_ || TextChanged()) Present();
    if (dos_.BreakRequested()) return;
  }
}

bool WindowHost::EndsHold(const SDL_Event& event) {
  if (event.type != SDL_KEYDOWN || event.key.repeat != 0) return false;
  switch (event.key.keysym.sym) {
    case SDLK_ESCAPE:
    case SDLK_q:
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return true;
    default:
      return false;
  }
}

// The 4:3 shape.

bool WindowHost::ApplyShape() {
  redraw_ = true;
  return SDL_RenderSetLogicalSize(renderer_, kScreenWidth,
                                  fourByThree_ ? kTallHeight : kScreenHeight) == 0 &&
         SDL_RenderSetIntegerScale(renderer_, fourByThree_ ? SDL_FALSE : SDL_TRUE) == 0;
}

void WindowHost::ToggleShape() {
  fourByThree_ = !fourByThree_;
  if (!ApplyShape()) {
    fourByThree_ = !fourByThree_;
    ApplyShape();
    return;
  }
  FitWindowToShape();
}

// A window (not full screen, not maximised) takes the new shape's size at the scale it showed
// the old one at, so that the columns stay whole pixels: 1280 x 800 becomes 1280 x 960 and back,
// where the display has room. A window the user sized is given its own size back on the way back.
void WindowHost::FitWindowToShape() {
  constexpr Uint32 kNotSized =
      SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_MAXIMIZED;
  if ((SDL_GetWindowFlags(window_) & kNotSized) != 0) return;
  int w = 0, h = 0, x = 0, y = 0;
  SDL_GetWindowSize(window_, &w, &h);
  SDL_GetWindowPosition(window_, &x, &y);
  WindowSize next;
  std::optional<SDL_Point> place;
  if (shapeSize_ && shapeSize_->set.w == w && shapeSize_->set.h == h) {
    next = shapeSize_->before;
    if (shapeSize_->moved && shapeSize_->at.x == x && shapeSize_->at.y == y) {
      place = shapeSize_->from;
    }
  } else {
    const int oldHeight = fourByThree_ ? kScreenHeight : kTallHeight;
    const int scale = std::max(1, std::min(w / kScreenWidth, h / oldHeight));
    next = {kScreenWidth * scale, (fourByThree_ ? kTallHeight : kScreenHeight) * scale};
  }
  shapeSize_.reset();
  if (next.w == w && next.h == h) return;
  SDL_Rect usable{};
  const int display = SDL_GetWindowDisplayIndex(window_);
  if (display < 0 || SDL_GetDisplayUsableBounds(display, &usable) != 0) return;
  int top = 0, left = 0, bottom = 0, right = 0;
  if (SDL_GetWindowBordersSize(window_, &top, &left, &bottom, &right) != 0) {
    top = left = bottom = right = 0;
  }
  if (next.w + left + right > usable.w || next.h + top + bottom > usable.h) return;
  if (!place) {
    // A window that grows past the display's edge moves back inside it.
    const SDL_Point inside{
        std::clamp(x, usable.x + left, usable.x + usable.w - right - next.w),
        std::clamp(y, usable.y + top, usable.y + usable.h - bottom - next.h)};
    if (inside.x != x || inside.y != y) place = inside;
  }
  SDL_SetWindowSize(window_, next.w, next.h);
  ShapeSize size{next, {w, h}};
  if (place) {
    SDL_SetWindowPosition(window_, place->x, place->y);
    size.moved = true;
    size.from = {x, y};
    size.at = *place;
  }
  shapeSize_ = size;
  redraw_ = true;
}

// The screen scaled up by the whole number that reaches at least the shown height, with the
// nearest pixel; that one linear step down to the window, so no edge blurs beyond one pixel.
void WindowHost::DrawShaped() {
  int outW = 0, outH = 0;
  SDL_GetRendererOutputSize(renderer_, &outW, &outH);
  const double shown = std::min(outW * double{kTallHeight} / kScreenWidth, double(outH));
  const int scale = std::clamp(static_cast<int>(std::ceil(shown / kScreenHeight)), 1,
                               kLargestTallScale);
  if (tall_ == nullptr || tallScale_ != scale) {
    if (tall_ != nullptr) SDL_DestroyTexture(tall_);
    tall_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET,
                              kScreenWidth * scale, kScreenHeight * scale);
    tallScale_ = scale;
    if (tall_ != nullptr) SDL_SetTextureScaleMode(tall_, SDL_ScaleModeLinear);
  }
  if (tall_ == nullptr || SDL_SetRenderTarget(renderer_, tall_) != 0) {
    SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);  // stretched by the nearest pixel
    return;
  }
  SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
  SDL_SetRenderTarget(renderer_, nullptr);
  SDL_RenderCopy(renderer_, tall_, nullptr, nullptr);
}

// The text plane.

void WindowHost::LoadFont() {
  std::string folder = dos_.GetEnv("RIMO_FONT_DIR");
  if (folder.empty()) folder = kDefaultFontFolder;
  std::string error;
  if (!font_.Open(folder, error)) {
    dos_.ErrorLine("rimo: no font for the text screen (" + error +
                   "); the window shows the graphics only");
  }
}

void WindowHost::UpdateTitle(bool ended) {
  std::string title = "Rimo";
  if (!pictureName_.empty()) title += " - " + pictureName_;
  if (ended) title += kEndedTitle;
  SDL_SetWindowTitle(window_, title.c_str());
}

void WindowHost::OnConsoleWrite(std::string_view bytes, ConsoleOrigin origin) {
  machine_.Text().Write(bytes, origin);
}

void WindowHost::OnPictureName(std::string_view name) {
  pictureName_ = TitleName(name);
  UpdateTitle(false);
}

void WindowHost::OnErrorLine(std::string_view line) { ShowErrorLine(machine_.Text(), line); }

// The prompt's answer, typed into the window.
std::string WindowHost::ReadConsoleLine() {
  struct Typing {
    bool& flag;
    explicit Typing(bool& f) : flag(f) { flag = true; }
    ~Typing() { flag = false; }
  } typing(typing_);
  TypedLine line(machine_.Text());
  while (!line.Done()) {
    dos_.CheckBreak();
    PresentIfDue();
    const std::uint64_t next = (Frame() + 1) * kTicksPerFrame;
    const int ms = static_cast<int>((next - std::min(next, NowTicks()) + kTicksPerMs - 1) /
                                    kTicksPerMs);
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, std::max(ms, 1)) == 1) EditLine(event, line);
    while (!line.Done() && SDL_PollEvent(&event) == 1) EditLine(event, line);
  }
  redraw_ = true;
  return line.Text();
}

void WindowHost::EditLine(const SDL_Event& event, TypedLine& line) {
  if (event.type == SDL_TEXTINPUT) {
    line.Type(event.text.text);  // SDL's text is UTF-8
    return;
  }
  if (event.type != SDL_KEYDOWN) {
    Handle(event);
    return;
  }
  const SDL_Keycode sym = event.key.keysym.sym;
  if (sym == SDLK_BACKSPACE) {
    line.Backspace();
  } else if (sym == SDLK_RETURN || sym == SDLK_KP_ENTER) {
    line.Enter();
  } else if (sym == SDLK_F11 || sym == SDLK_F10) {
    OnKeyDown(event.key);
  } else if (CtrlHeld(event.key) && (sym == SDLK_c || sym == SDLK_PAUSE)) {
    dos_.RequestBreak();
  }
}

}  // namespace rimo::platform
