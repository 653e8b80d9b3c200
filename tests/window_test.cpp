// The window host in this process, on SDL's dummy video driver (no display needed): the keys it
// turns into characters and matrix bits, the arrows' latch, the pacing wait, when it presents, the
// close and break ends, the hold after the run, and the choice between the window and the
// headless host.
// (The window on a real X display is tested end to end in e2e_window_test.)
#include "platform/sdl/window.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>
#include <vector>

#include "platform/exit.h"
#include "platform/headless/headless_host.h"
#include "platform/sdl/screen_pixels.h"
#include "platform/sdl/window_host.h"

namespace rimo::platform {
namespace {

// Made-up SDL events go into SDL's queue, and the window host picks them up when the machine is
// polled or a line is read. A test therefore opens a host, attaches it with SetHost, pushes events
// and then looks at characters, matrix bits, the text plane or an exception. The host is detached
// from the machine before it is destroyed. Where the host itself blocks, in the hold after a run,
// a second thread supplies the event or break that ends it. The screen tests need no window and
// check the conversion from palette and pixels to ARGB.
SDL_Event KeyDown(SDL_Keycode sym, SDL_Scancode scancode, bool repeat = false,
                  Uint16 mod = KMOD_NONE) {
  SDL_Event event{};
  event.type = SDL_KEYDOWN;
  event.key.state = SDL_PRESSED;
  event.key.repeat = repeat ? 1 : 0;
  event.key.keysym.sym = sym;
  event.key.keysym.scancode = scancode;
  event.key.keysym.mod = mod;
  return event;
}

// Starts from the key-down so that both events carry the same key, then changes the type and the
// state.
SDL_Event KeyUp(SDL_Keycode sym, SDL_Scancode scancode) {
  SDL_Event event = KeyDown(sym, scancode);
  event.type = SDL_KEYUP;
  event.key.state = SDL_RELEASED;
  return event;
}

// SDL text events carry UTF-8 in a fixed array: one event can hold several characters, and a
// longer string is cut to fit.
SDL_Event Text(const char* text) {
  SDL_Event event{};
  event.type = SDL_TEXTINPUT;
  SDL_strlcpy(event.text.text, text, sizeof event.text.text);
  return event;
}

SDL_Event Quit() {
  SDL_Event event{};
  event.type = SDL_QUIT;
  return event;
}

// Takes a copy because SDL_PushEvent wants a pointer it may write through. A failed assertion
// leaves only this function; the test that called it goes on.
void Push(SDL_Event event) { ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError(); }

class WindowHostTest : public testing::Test {
 protected:
  void SetUp() override {
    // Must come before the host opens, since SDL reads the driver name when its video part starts.
    // The 1 replaces a value already set.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    // As the viewer does first: a visible cursor blinks, and presents on its own.
    machine_.Text().Write("\x1b[1v");
    std::string error;
    host_ = WindowHost::Open(machine_, dos_, error);
    ASSERT_TRUE(host_) << error;
    machine_.SetHost(host_.get());
  }
  // The machine is still alive after this and must not keep a pointer to the host, which is
  // destroyed first.
  void TearDown() override { machine_.SetHost(nullptr); }

  // Every character the host queues for what was pushed, in order.
  std::vector<std::uint8_t> Characters() {
    std::vector<std::uint8_t> got;
    std::uint8_t c = 0;
    for (int i = 0; i < 4; ++i) {  // a few polls, so that every pushed event is pumped
      while (machine_.ReadKeyNoWait(c)) got.push_back(c);
    }
    return got;
  }
  // The matrix is 16 bytes of 8 keys each, so keyCode must be below 128. Code 30, for example, is
  // bit 6 of byte 3. The look is itself a poll of the host.
  bool Held(std::uint8_t keyCode) {
    std::uint8_t matrix[16];
    machine_.ReadKeyMatrix(matrix);
    return (matrix[keyCode / 8] >> (keyCode % 8)) & 1;
  }
  // Returns 0 for no character, so a real character 0 would look the same.
  std::uint8_t Poll() {
    std::uint8_t c = 0;
    return machine_.ReadKeyNoWait(c) ? c : 0;
  }

  // Members are destroyed from the last to the first: the host goes before the machine and the Dos
  // it was opened with.
  Dos dos_{DosOptions{{"RIMO_NONE="}, false}};
  Machine machine_;
  std::unique_ptr<WindowHost> host_;
};

TEST_F(WindowHostTest, KeysGiveOneCharacterEachFromTextOrFromTheKeyNeverBoth) {
  struct Case {
    std::vector<SDL_Event> events;
    std::vector<std::uint8_t> characters;
  };
  // A printable key comes as its key-down and its text, as SDL sends them.
  const std::vector<Case> cases = {
      {{KeyDown(SDLK_b, SDL_SCANCODE_B), Text("b")}, {'b'}},
      {{KeyDown(SDLK_d, SDL_SCANCODE_D, false, KMOD_LSHIFT), Text("D")}, {'D'}},
      {{Text("ab")}, {'a', 'b'}},
      {{KeyDown(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE)}, {0x1B}},
      {{KeyDown(SDLK_RETURN, SDL_SCANCODE_RETURN)}, {0x0D}},
      {{KeyDown(SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER)}, {0x0D}},
      {{KeyDown(SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE)}, {0x08}},
      {{KeyDown(SDLK_UP, SDL_SCANCODE_UP), KeyDown(SDLK_DOWN, SDL_SCANCODE_DOWN),
        KeyDown(SDLK_LEFT, SDL_SCANCODE_LEFT), KeyDown(SDLK_RIGHT, SDL_SCANCODE_RIGHT)},
       {0x1E, 0x1F, 0x1D, 0x1C}},
      // Keys that repeat while held type again.
      {{KeyDown(SDLK_DOWN, SDL_SCANCODE_DOWN), KeyDown(SDLK_DOWN, SDL_SCANCODE_DOWN, true)},
       {0x1F, 0x1F}},
      // Nothing: F11 (full screen), text beyond ASCII, key-ups, keys without text.
      {{KeyDown(SDLK_F11, SDL_SCANCODE_F11), KeyDown(SDLK_F11, SDL_SCANCODE_F11)}, {}},
      {{Text("\xC3\xA9")}, {}},
      {{KeyUp(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE), KeyDown(SDLK_LSHIFT, SDL_SCANCODE_LSHIFT)}, {}},
  };
  // All cases use one host, so a character left over from one case would show up in the next.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    for (const SDL_Event& event : cases[i].events) Push(event);
    EXPECT_EQ(Characters(), cases[i].characters) << "case " << i;
  }
}

TEST_F(WindowHostTest, TappedArrowShowsAsHeldForOnePassOfTheKeyLoop) {
  for (auto [sym, scancode, code] :
       {std::tuple{SDLK_UP, SDL_SCANCODE_UP, key_code::kUp},
        std::tuple{SDLK_DOWN, SDL_SCANCODE_DOWN, key_code::kDown},
        std::tuple{SDLK_LEFT, SDL_SCANCODE_LEFT, key_code::kLeft},
        std::tuple{SDLK_RIGHT, SDL_SCANCODE_RIGHT, key_code::kRight}}) {
    // Both events are queued before the first look, so the key is already up when they are read
    // and only the latch can show it as held.
    Push(KeyDown(sym, scancode));
    Push(KeyUp(sym, scancode));
    // One pass: every look at the matrix sees it, until the loop asks for a character.
    EXPECT_TRUE(Held(code)) << int(code);
    EXPECT_TRUE(Held(code)) << int(code);
    // Asking for a character ends the pass: it returns the arrow's character and also drops the
    // latch.
    EXPECT_NE(Poll(), 0);  // its character
    EXPECT_FALSE(Held(code)) << int(code);
    Poll();
    EXPECT_FALSE(Held(code)) << int(code);
  }
  // A repeat alone (the key went down before) is no new tap.
  Push(KeyDown(SDLK_UP, SDL_SCANCODE_UP, true));
  // The matrix stays clear, but the repeat's character is queued all the same and is collected at
  // the end of the test.
  EXPECT_FALSE(Held(key_code::kUp));
  // Esc is not latched: a tap between two looks is not seen as held.
  Push(KeyDown(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE));
  Push(KeyUp(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE));
  EXPECT_FALSE(Held(key_code::kEsc));
  // 0x1E comes from the Up repeat and 0x1B from the Esc tap: what the matrix shows does not affect
  // which characters are typed.
  EXPECT_EQ(Characters(), (std::vector<std::uint8_t>{0x1E, 0x1B}));
}

TEST_F(WindowHostTest, SecondCharacterPollInAFrameAnswersInTheNextFrame) {
  for (int i = 0; i < 5; ++i) {
    Poll();
    // Read after the first poll, which may itself have waited because of the round before. Only
    // the wait in the second poll is measured.
    const std::uint64_t frame = host_->NowTicks() / kTicksPerFrame;
    Poll();
    EXPECT_GT(host_->NowTicks() / kTicksPerFrame, frame);
  }
}

TEST_F(WindowHostTest, PresentsOnlyChangesAndAtMostOncePerFrame) {
  const std::uint64_t opened = host_->Presents();
  EXPECT_EQ(opened, 1u);  // the screen as it was, at once
  // Nothing was drawn, so these polls must not present, although they run over several frames.
  for (int i = 0; i < 10; ++i) Poll();
  EXPECT_EQ(host_->Presents(), opened);

  // Maps a frame number to the presents made in that frame.
  std::map<std::uint64_t, std::uint64_t> presentsPerFrame;
  std::uint64_t before = host_->Presents();
  for (int i = 0; i < 2000; ++i) {
    // The colour runs from 1 to 15. A pixel comes round again after 640 rounds with another
    // colour, since 640 is no multiple of 15: pixel 0 gets 1, then 11, then 6. The picture
    // therefore keeps changing.
    machine_.SetPixel(i % 640, 0, static_cast<std::uint8_t>(1 + i % 15));
    // Each present is counted in the frame it was made in (polls may straddle a frame's end).
    auto count = [&] {
      // Runs after each single poll, so a new present can be put down to the frame that
      // LastPresentFrame names. Two presents in one poll would be counted as one here, which the
      // next check catches.
      if (host_->Presents() != before) presentsPerFrame[host_->LastPresentFrame()] += 1;
      EXPECT_LE(host_->Presents() - before, 1u);
      before = host_->Presents();
    };
    Held(key_code::kEsc);  // a look at the matrix never waits
    count();
    machine_.InPort(port::kDisplayStatus);
    count();
  }
  // Without a present in the loop the map would be empty and the check per frame would pass
  // without testing anything.
  EXPECT_GT(host_->Presents(), opened);
  for (const auto& [frame, presents] : presentsPerFrame) EXPECT_LE(presents, 1u) << frame;
}

// The close event of a single window, as opposed to SDL_QUIT for the whole application; both must
// end the run.
SDL_Event CloseWindow() {
  SDL_Event event{};
  event.type = SDL_WINDOWEVENT;
  event.window.event = SDL_WINDOWEVENT_CLOSE;
  return event;
}

TEST(WindowHostClose, ClosingTheWindowEndsTheRunAtTheNextPollAndThereIsNoHold) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  // Kinds 0 and 3 poll for a character, 1 looks at the key matrix and 2 reads the display status
  // port. Kind 3 differs from 0 in the event pushed. Each kind gets its own Dos, machine and host,
  // because the break stays recorded.
  for (int kind = 0; kind < 4; ++kind) {
    Dos dos(DosOptions{{"RIMO_NONE="}, false});
    Machine machine;
    std::string error;
    const std::unique_ptr<WindowHost> host = WindowHost::Open(machine, dos, error);
    ASSERT_TRUE(host) << error;
    machine.SetHost(host.get());
    Push(kind == 3 ? CloseWindow() : Quit());
    try {
      std::uint8_t c = 0;
      std::uint8_t matrix[16];
      if (kind == 0 || kind == 3) machine.ReadKeyNoWait(c);
      if (kind == 1) machine.ReadKeyMatrix(matrix);
      if (kind == 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // retrace polls pump each ms
        machine.InPort(port::kDisplayStatus);
      }
      // Reached only when the poll returned normally; a poll that sees the close must leave by
      // throwing ExitRequest.
      ADD_FAILURE() << "poll kind " << kind << " went on";
    } catch (const ExitRequest& exit) {
      EXPECT_EQ(exit.code, 255);
    }
    EXPECT_TRUE(dos.BreakRequested());
    // No thread is there to push a key, so a hold that waited here would hang the test.
    host->HoldAfterRun();  // returns at once
    machine.SetHost(nullptr);
  }
}

TEST_F(WindowHostTest, CtrlCInTheWindowIsABreak) {
  // The control key counts through the modifier in the event itself; no key-down for Ctrl is
  // pushed.
  Push(KeyDown(SDLK_c, SDL_SCANCODE_C, false, KMOD_LCTRL));
  EXPECT_THROW(Poll(), ExitRequest);
}

// Runs the hold while another thread pushes `events` a little later; whether the hold returned
// only after the last of them was pushed.
bool HoldEndsWithTheLast(WindowHost& host, const std::vector<SDL_Event>& events) {
  std::atomic<bool> lastPushed{false};
  std::thread user([&] {
    for (std::size_t i = 0; i < events.size(); ++i) {
      // The pause lets the hold start and deal with each event before the next one, so that an
      // event that wrongly ends it does so while the flag is still false.
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      // Set before the push: a hold that ends on the last event then surely finds the flag true.
      // Set afterwards, the hold could return in between.
      if (i + 1 == events.size()) lastPushed = true;
      SDL_Event event = events[i];
      SDL_PushEvent(&event);
    }
  });
  host.HoldAfterRun();
  // Read before the join, since the thread always sets the flag by the time it ends.
  const bool afterLast = lastPushed;
  // The thread uses the flag and the events by reference, so it must finish before this function
  // returns, also when the hold ended early.
  user.join();
  return afterLast;
}

TEST_F(WindowHostTest, HoldEndsOnEscQEnterOrClose) {
  // None of these may end the hold, not even Esc when it is only a repeat of a key held down.
  const SDL_Event others[] = {Text("x"), KeyDown(SDLK_x, SDL_SCANCODE_X),
                              KeyDown(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, true),
                              KeyDown(SDLK_F11, SDL_SCANCODE_F11)};
  for (const SDL_Event& ending :
       {KeyDown(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE), KeyDown(SDLK_q, SDL_SCANCODE_Q),
        KeyDown(SDLK_RETURN, SDL_SCANCODE_RETURN), KeyDown(SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER),
        Quit()}) {
    // Four events that must be ignored and then the ending one: at 60 ms each, a run takes at
    // least 300 ms.
    std::vector<SDL_Event> events(std::begin(others), std::end(others));
    events.push_back(ending);
    EXPECT_TRUE(HoldEndsWithTheLast(*host_, events)) << ending.type;
  }
}

TEST_F(WindowHostTest, KeysTypedAheadDoNotEndTheHoldButABreakDoes) {
  // Both keys would end the hold if pushed while it waits. Queued before it starts, they must be
  // dropped.
  Push(KeyDown(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE));
  Push(KeyDown(SDLK_RETURN, SDL_SCANCODE_RETURN));
  std::atomic<bool> asked{false};
  std::thread user([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Set before the break is requested, so a hold ended by the break always finds it true. A hold
    // ended by the earlier keys returns while it is still false.
    asked = true;
    dos_.RequestBreak();
  });
  host_->HoldAfterRun();
  EXPECT_TRUE(asked);
  user.join();
}

TEST(ShownScreen, ComponentsThroughSixteenLevels) {
  // The high four bits choose the level and each level is worth 17: 0x7C gives 7 x 17 = 119, 0x0F
  // gives 0 and 0xFF gives 255.
  const std::vector<std::pair<int, int>> levels = {{0x00, 0},   {0x0F, 0},   {0x10, 17},
                                                   {0x70, 119}, {0x7C, 119}, {0x80, 136},
                                                   {0xF0, 255}, {0xFF, 255}};
  for (auto [component, shown] : levels) {
    EXPECT_EQ(ShownIntensity(static_cast<std::uint8_t>(component)), shown) << component;
  }
  Palette palette{};
  // Three bytes make an entry, so entry 3 starts at 3 x 3 = 9.
  palette[9] = 0x12;  // entry 3
  palette[10] = 0x7F;
  palette[11] = 0xF0;
  // 0x12, 0x7F and 0xF0 become 0x11, 0x77 and 0xFF, packed in that order below an alpha of 0xFF.
  EXPECT_EQ(ShownPalette(palette)[3], 0xFF1177FFu);
  // An entry left at zero is still opaque black, not transparent.
  EXPECT_EQ(ShownPalette(palette)[0], 0xFF000000u);
}

TEST(ShownScreen, EveryPixelThroughThePaletteIntoRowsOfAnyPitch) {
  Machine machine;
  Palette palette{};
  for (int i = 0; i < 16; ++i) {
    // The three components run differently, so exchanged components show. Entry 5 is 0x50, 0xA0,
    // 0x85 and shows as 85, 170, 136; the low bits of the last one must have no effect.
    palette[3 * i] = static_cast<std::uint8_t>(i << 4);
    palette[3 * i + 1] = static_cast<std::uint8_t>((15 - i) << 4);
    palette[3 * i + 2] = static_cast<std::uint8_t>(0x80 | i);
  }
  machine.SetPaletteRegisters(palette);
  for (int y = 0; y < kScreenHeight; ++y) {
    // The colour moves on by 7 to the right and by 3 downwards, modulo 16, so neighbours always
    // differ and a shift by one pixel or row is noticed.
    for (int x = 0; x < kScreenWidth; ++x)
      machine.SetPixel(x, y, static_cast<std::uint8_t>((x * 7 + y * 3) & 15));
  }
  // The pitch counts pixels, not bytes. It is three wider than the screen, so code that took the
  // width for the pitch would slant the picture.
  constexpr int kPitch = kScreenWidth + 3;
  // The fill value marks pixels that were not written; the three at the end of each row must still
  // hold it afterwards.
  std::vector<std::uint32_t> out(std::size_t{kPitch} * kScreenHeight, 0xDEADBEEFu);
  ExpandScreen(machine, out.data(), kPitch);
  const ArgbPalette argb = ShownPalette(palette);
  for (int y = 0; y < kScreenHeight; ++y) {
    for (int x = 0; x < kPitch; ++x) {
      const std::uint32_t expected = x < kScreenWidth ? argb[(x * 7 + y * 3) & 15] : 0xDEADBEEFu;
      // Fatal, so one wrong pixel stops the test instead of reporting the whole screen.
      ASSERT_EQ(out[std::size_t(y) * kPitch + x], expected) << x << "," << y;
    }
  }
}

TEST(ViewerHostChoice, WindowWhereADisplayIsReachableElseHeadless) {
  struct Case {
    std::vector<std::string> environment;
    const char* videoDriver;  // SDL's, from the process environment; null: none named
    bool window;
    std::string err;  // what standard error holds: our line alone, never the libraries' own
  };
  // The settings in the first field go to Dos and the driver name goes to the process environment,
  // where SDL reads it. This way DISPLAY=:0 can ask for a window that the dummy driver then opens
  // without any X server.
  std::vector<Case> cases = {
      {{"RIMO_DISPLAY=headless", "DISPLAY=:0"}, "dummy", false, ""},
      {{"DISPLAY=:0"}, "dummy", true, ""},
      {{"WAYLAND_DISPLAY=wayland-0"}, "dummy", true, ""},
      {{"RIMO_NONE="}, "dummy", false, ""},
      {{"RIMO_DISPLAY=window"}, "dummy", true, ""},
      {{"RIMO_DISPLAY=window"}, "no-such-driver", false,
       "rimo: cannot open a window (no-such-driver not available); running headless\n"},
      {{"DISPLAY=:0"}, "no-such-driver", false,
       "rimo: cannot open a window on DISPLAY=:0 (no-such-driver not available); running "
       "headless\n"},
      {{"DISPLAY=:0", "WAYLAND_DISPLAY=w-1"}, "no-such-driver", false,
       "rimo: cannot open a window on DISPLAY=:0 or WAYLAND_DISPLAY=w-1 (no-such-driver not "
       "available); running headless\n"},
      {{"RIMO_DISPLAY=glass"},
       "dummy",
       false,
       "rimo: RIMO_DISPLAY=glass is neither window nor headless\n"},
  };
  // With no display at all SDL falls back to a driver that shows nothing: no window there.
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
    cases.push_back({{"RIMO_DISPLAY=window"},
                     nullptr,
                     false,
                     "rimo: cannot open a window (no display reachable); running headless\n"});
  }
  for (const Case& c : cases) {
    if (c.videoDriver != nullptr) {
      setenv("SDL_VIDEODRIVER", c.videoDriver, 1);
    } else {
      unsetenv("SDL_VIDEODRIVER");
    }
    Dos dos(DosOptions{c.environment, false});
    Machine machine;
    testing::internal::CaptureStderr();
    // The window is opened through a function passed in. The lambda names its return type so that
    // the WindowHost pointer converts to a Host pointer.
    const std::unique_ptr<Host> host = MakeViewerHost(
        machine, dos, [](Machine& m, Dos& d, std::string& error) -> std::unique_ptr<Host> {
          return WindowHost::Open(m, d, error);
        });
    // Ends the capture before the assertions, because a fatal one would leave the test with
    // standard error still captured.
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(host);
    // Together with the next check this pins the exact kind of host, and does not just rule out
    // the other one.
    EXPECT_EQ(dynamic_cast<WindowHost*>(host.get()) != nullptr, c.window) << c.environment[0];
    EXPECT_EQ(dynamic_cast<HeadlessHost*>(host.get()) != nullptr, !c.window) << c.environment[0];
    EXPECT_EQ(err, c.err) << c.environment[0];
  }
  // The last case may have removed the variable or left an unusable driver in it; this puts the
  // dummy driver back in the process environment.
  setenv("SDL_VIDEODRIVER", "dummy", 1);
}

// A window host of its own, its Dos reading standard input from /dev/null (a terminal's stand-in:
// no data there) with `environment`.
struct OwnWindow {
  explicit OwnWindow(std::vector<std::string> environment = {"RIMO_NONE="}) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    DosOptions options{std::move(environment), false};
    // The members below are initialised before this body runs, so both descriptors are already
    // open here.
    options.stdinFd = nullInput;
    options.stdoutFd = nullOutput;
    dos = std::make_unique<Dos>(options);
    std::string error;
    host = WindowHost::Open(machine, *dos, error);
    // Not fatal, because gtest's fatal assertions return and cannot be used in a constructor.
    EXPECT_TRUE(host) << error;
    machine.SetHost(host.get());
  }
  // The order matters: the machine lets go of the host, the host goes before the Dos it was opened
  // with, and the descriptors close only when Dos no longer uses them.
  ~OwnWindow() {
    machine.SetHost(nullptr);
    host.reset();
    dos.reset();
    close(nullInput);
    close(nullOutput);
  }
  std::string Title() const { return SDL_GetWindowTitle(host->window()); }

  int nullInput = open("/dev/null", O_RDONLY);
  int nullOutput = open("/dev/null", O_WRONLY);
  Machine machine;
  std::unique_ptr<Dos> dos;
  std::unique_ptr<WindowHost> host;
};

TEST(WindowLineInput, ThePromptsAnswerIsTypedIntoTheWindowAndNeverReachesTheKeys) {
  struct Case {
    const char* what;
    std::vector<SDL_Event> events;
    std::string answer;
    std::string row;  // the plane's first row after the prompt "> "
    int column;       // the cursor's after Enter: the next row, column 0
  };
  // In the Backspace case the character is three UTF-8 bytes in the answer and two cells on the
  // plane, and one key must take back all of them in both places: "a" is left, then "/x" follows.
  const Case cases[] = {
      {"letters as SDL sends them, a key-down and its text",
       {KeyDown(SDLK_b, SDL_SCANCODE_B), Text("b"), KeyDown(SDLK_c, SDL_SCANCODE_C), Text("cd"),
        KeyDown(SDLK_RETURN, SDL_SCANCODE_RETURN)},
       "bcd", "> bcd", 0},
      {"Backspace takes back a whole character",
       {Text("a\xe6\x97\xa5"), KeyDown(SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE), Text("/x"),
        KeyDown(SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER)},
       "a/x", "> a/x", 0},
      {"the answer keeps the typed bytes, the plane shows Shift-JIS",
       {Text("\xe6\x97\xa5/"), KeyDown(SDLK_RETURN, SDL_SCANCODE_RETURN)},
       "\xe6\x97\xa5/", "> \x93\xfa/", 0},
      {"Backspace on an empty line, Esc, F10 and the arrows type nothing",
       {KeyDown(SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE), KeyDown(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE),
        KeyDown(SDLK_UP, SDL_SCANCODE_UP), Text("q"), KeyDown(SDLK_RETURN, SDL_SCANCODE_RETURN)},
       "q", "> q", 0},
  };
  for (const Case& c : cases) {
    OwnWindow window;
    // Clears the plane first, so that the prompt starts in row 0 whatever was written while the
    // window opened.
    window.dos->ConsoleWrite("\x1b*> ");
    // The whole answer is queued before the read begins, so the read finds its Enter and does not
    // wait for a user.
    for (const SDL_Event& event : c.events) Push(event);
    EXPECT_EQ(window.dos->ConsoleReadLine(), c.answer) << c.what;
    const TextPlane& plane = window.machine.Text();
    EXPECT_EQ(plane.RowText(0), c.row) << c.what;
    EXPECT_EQ(std::make_pair(plane.CursorRow(), plane.CursorColumn()),
              std::make_pair(1, c.column))
        << c.what;
    // The events that made up the line must be used up by it; one left behind would reach the
    // program as a key press.
    std::uint8_t character = 0;
    EXPECT_FALSE(window.machine.ReadKeyNoWait(character)) << c.what << ": " << int(character);
  }
}

TEST(WindowLineInput, ClosingTheWindowWhileTheLineIsTypedIsABreak) {
  OwnWindow window;
  Push(Text("ab"));
  Push(Quit());
  try {
    // The text typed before the close is not returned as a short answer: the call leaves by the
    // exception.
    window.dos->ConsoleReadLine();
    ADD_FAILURE() << "the line was read";
  } catch (const ExitRequest& exit) {
    EXPECT_EQ(exit.code, 255);
  }
}

TEST(WindowShape, F10TogglesTheFourByThreeShapeAndReachesTheProgramAsNothing) {
  for (const char* start : {"RIMO_ASPECT=", "RIMO_ASPECT=4:3"}) {
    OwnWindow window({start});
    const bool tall = std::string(start).ends_with("4:3");
    EXPECT_EQ(window.host->FourByThree(), tall) << start;
    int w = 0, h = 0;
    // The logical size is the drawing area SDL scales to the window: 640 x 400 in the plain shape,
    // 640 x 480 in the 4:3 one.
    SDL_RenderGetLogicalSize(window.host->renderer(), &w, &h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(640, tall ? 480 : 400)) << start;
    Push(KeyDown(SDLK_F10, SDL_SCANCODE_F10));
    std::uint8_t character = 0;
    // This poll makes the host take the F10 event, so the shape has changed only after it, and it
    // also shows that no character comes out.
    EXPECT_FALSE(window.machine.ReadKeyNoWait(character)) << start;
    EXPECT_EQ(window.host->FourByThree(), !tall) << start;
    SDL_RenderGetLogicalSize(window.host->renderer(), &w, &h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(640, tall ? 400 : 480)) << start;
  }
}

// F10 gives a window the other shape's size at its whole-number scale, and a window the user
// sized its own size back on the way back (SDL's dummy display is 1024 x 768: 1 x fits).
TEST(WindowShape, F10SizesTheWindowForTheShapeAtItsScaleAndGivesItsSizeBack) {
  auto size = [](const OwnWindow& window) {
    int w = 0, h = 0;
    SDL_GetWindowSize(window.host->window(), &w, &h);
    return std::make_pair(w, h);
  };
  auto f10 = [] { Push(KeyDown(SDLK_F10, SDL_SCANCODE_F10)); };
  auto poll = [](OwnWindow& window) {
    std::uint8_t character = 0;
    window.machine.ReadKeyNoWait(character);
  };
  {
    OwnWindow window;
    ASSERT_EQ(size(window), std::make_pair(640, 400));
    f10();
    poll(window);
    EXPECT_EQ(size(window), std::make_pair(640, 480));
    f10();
    poll(window);
    EXPECT_EQ(size(window), std::make_pair(640, 400));
    // Sized by the user: the shape's size at that scale (1 x), then the user's size again.
    SDL_SetWindowSize(window.host->window(), 700, 430);
    f10();
    poll(window);
    EXPECT_EQ(size(window), std::make_pair(640, 480));
    f10();
    poll(window);
    EXPECT_EQ(size(window), std::make_pair(700, 430));
  }
  {
    OwnWindow window({"RIMO_ASPECT=4:3"});
    ASSERT_EQ(size(window), std::make_pair(640, 480));
    f10();
    poll(window);
    EXPECT_EQ(size(window), std::make_pair(640, 400));
    // 2 x does not fit the display: the shape changes, the size stays.
    SDL_SetWindowSize(window.host->window(), 1280, 800);
    f10();
    poll(window);
    EXPECT_TRUE(window.host->FourByThree());
    EXPECT_EQ(size(window), std::make_pair(1280, 800));
  }
}

TEST(WindowTitle, NamesThePictureOnShowAndTheEndedHold) {
  const std::pair<std::string, std::string> names[] = {
      {"card.pi", "Rimo - card.pi"},
      {"\xe7\x94\xbb.pi", "Rimo - \xe7\x94\xbb.pi"},  // UTF-8, through the console's Shift-JIS
      {"\x93\xfa.pi", "Rimo - \xe6\x97\xa5.pi"},      // else read as Shift-JIS
      {"a\x1b]0;x\x07" "b", "Rimo - a?]0;x?b"},
  };
  OwnWindow window;
  EXPECT_EQ(window.Title(), "Rimo");
  for (const auto& [name, title] : names) {
    window.dos->PictureOnShow(name);
    EXPECT_EQ(window.Title(), title);
  }
  // A name line alone names nothing: the title follows the picture (B brings back one whose
  // name line is not written again).
  window.dos->ConsoleWrite("other.pi", ConsoleOrigin::kName);
  EXPECT_EQ(window.Title(), "Rimo - a?]0;x?b");
  std::thread user([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    SDL_Event escape = KeyDown(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
    SDL_PushEvent(&escape);
  });
  window.host->HoldAfterRun();
  user.join();
  EXPECT_EQ(window.Title(), "Rimo - a?]0;x?b (ended: Esc, q or Enter closes)");
}

TEST(WindowFont, WithoutAFontOneLineOnStandardErrorAndOnThePlane) {
  // Starts before the window is made, because the message is written while the host opens.
  testing::internal::CaptureStderr();
  OwnWindow window({"RIMO_FONT_DIR=/nonexistent/fonts"});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(window.host->FontLoaded());
  const std::string line =
      "rimo: no font for the text screen (/nonexistent/fonts/unifont.hex: No such file or "
      "directory); the window shows the graphics only";
  EXPECT_EQ(err, line + "\n");
  // The line is longer than a row. Its first 80 characters end with the space after "file", and
  // RowText leaves out blanks at the end, so the expected text loses it too.
  std::string first = line.substr(0, TextPlane::kColumns);
  first.erase(first.find_last_not_of(' ') + 1);
  EXPECT_EQ(window.machine.Text().RowText(0), first);
  // The rest begins at "or directory)" and fits into one row.
  EXPECT_EQ(window.machine.Text().RowText(1), line.substr(TextPlane::kColumns));
  // With no font folder named, the host must find a font by itself, so this part needs one
  // installed on the machine that runs the test.
  OwnWindow found;
  EXPECT_TRUE(found.host->FontLoaded());
}

}  // namespace
}  // namespace rimo::platform
