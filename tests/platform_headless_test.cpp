// The headless host: the key script's grammar, its timing against the virtual clock, the pacing
// of key polls, the retrace port, and the end of a run that waits for a key nobody types.
#include "platform/headless/headless_host.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/exit.h"
#include "platform/headless/key_script.h"

namespace rimo::platform {
namespace {

using Kind = KeyStep::Kind;

KeyStep Press(std::uint8_t character, std::optional<std::uint8_t> keyCode) {
  return KeyStep{Kind::kPress, 0, character, keyCode};
}
KeyStep Wait(std::uint32_t frames) { return KeyStep{Kind::kWait, frames, 0, std::nullopt}; }
KeyStep Hold(std::uint8_t keyCode) { return KeyStep{Kind::kHold, 0, 0, keyCode}; }
KeyStep Release(std::uint8_t keyCode) { return KeyStep{Kind::kRelease, 0, 0, keyCode}; }

struct GrammarCase {
  std::string text;
  std::vector<KeyStep> steps;
  std::string badToken;
};

TEST(KeyScriptGrammar, ReadsEveryTokenKindAndStopsAtTheFirstBadOne) {
  const std::vector<GrammarCase> cases = {
      {"", {}, ""},
      {" ,\t\r\n, ", {}, ""},
      {"B", {Press('B', 0x21)}, ""},
      {"b,d  C", {Press('b', 0x21), Press('d', 0x23), Press('C', 0x22)}, ""},
      {"z Z 1 9 0",
       {Press('z', 0x39), Press('Z', 0x39), Press('1', 0x02), Press('9', 0x0A), Press('0', 0x0B)},
       ""},
      {"? : ~ !", {Press('?', {}), Press(':', {}), Press('~', {}), Press('!', {})}, ""},
      {"esc\tenter\nup\r\ndown,left right",
       {Press(0x1B, 0x01), Press(0x0D, 0x0E), Press(0x1E, 0x4D), Press(0x1F, 0x50),
        Press(0x1D, 0x4F), Press(0x1C, 0x51)},
       ""},
      {"wait:0 wait:7,wait:000012 wait:999999999",
       {Wait(0), Wait(7), Wait(12), Wait(999999999)},
       ""},
      {"hold:esc hold:up release:down hold:left release:right",
       {Hold(0x01), Hold(0x4D), Release(0x50), Hold(0x4F), Release(0x51)},
       ""},
      // Bad tokens: the steps before them stay, nothing after them is read.
      {"B wait: C", {Press('B', 0x21)}, "wait:"},
      {"wait:x", {}, "wait:x"},
      {"wait:-1", {}, "wait:-1"},
      {"wait:1234567890", {}, "wait:1234567890"},
      {"hold:enter", {}, "hold:enter"},
      {"hold:b", {}, "hold:b"},
      {"release:", {}, "release:"},
      {"hold:", {}, "hold:"},
      {"up ESC down", {Press(0x1E, 0x4D)}, "ESC"},
      {"xy", {}, "xy"},
      {"wait", {}, "wait"},
      {"\xC3\xA9", {}, "\xC3\xA9"},
      {"\x7F", {}, "\x7F"},
      {"a\x01", {}, "a\x01"},
  };
  for (const GrammarCase& c : cases) {
    const KeyScript script = ParseKeyScript(c.text);
    EXPECT_EQ(script.steps, c.steps) << "script: " << c.text;
    EXPECT_EQ(script.badToken, c.badToken) << "script: " << c.text;
  }
}

TEST(KeyScriptGrammar, KeyCodesOfTypingKeysAvoidTheViewersKeys) {
  for (int c = 0; c < 256; ++c) {
    const std::optional<std::uint8_t> code = KeyCodeOfCharacter(static_cast<std::uint8_t>(c));
    const bool typing = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    ASSERT_EQ(code.has_value(), typing) << c;
    if (!code) continue;
    EXPECT_LT(*code, 0x80) << c;
    for (std::uint8_t reserved : {key_code::kEsc, key_code::kUp, key_code::kDown, key_code::kLeft,
                                  key_code::kRight, key_code::kEnter, key_code::kBackspace}) {
      EXPECT_NE(*code, reserved) << c;
    }
  }
}

// A host with its machine and its own Dos (an empty environment).
class Headless {
 public:
  explicit Headless(const std::string& script)
      : dos_(DosOptions{{"RIMO_NONE="}, false}), host_(script, dos_) {
    machine_.SetHost(&host_);
  }
  Machine& machine() { return machine_; }
  HeadlessHost& host() { return host_; }
  Dos& dos() { return dos_; }
  std::uint64_t Frame() { return host_.NowTicks() / kTicksPerFrame; }

  std::optional<std::uint8_t> Poll() {
    std::uint8_t c = 0;
    if (machine_.ReadKeyNoWait(c)) return c;
    return std::nullopt;
  }
  bool Held(std::uint8_t keyCode) {
    std::uint8_t matrix[16];
    machine_.ReadKeyMatrix(matrix);
    return (matrix[keyCode / 8] >> (keyCode % 8)) & 1;
  }
  bool RetraceBit() { return machine_.InPort(port::kDisplayStatus) & 1; }
  // The display layer's retrace wait, counting its port reads.
  int WaitRetrace() {
    int reads = 1;
    while (RetraceBit()) ++reads;
    ++reads;
    while (!RetraceBit()) ++reads;
    return reads;
  }
  // Polls for a character until the clock has moved on to the next frame; nothing may come.
  void NextFrame() {
    const std::uint64_t frame = Frame();
    while (Frame() == frame) EXPECT_EQ(Poll(), std::nullopt);
  }
  // Polls for a character as a key loop does; the character and the frame it came in.
  std::pair<std::uint8_t, std::uint64_t> NextCharacter() {
    for (int i = 0; i < 100000; ++i) {
      if (const std::optional<std::uint8_t> c = Poll()) return {*c, Frame()};
    }
    ADD_FAILURE() << "no character came";
    return {0, 0};
  }

 private:
  Dos dos_;
  Machine machine_;
  HeadlessHost host_;
};

TEST(HeadlessHost, BadTokenIsReportedOnceOnStandardError) {
  testing::internal::CaptureStderr();
  Headless run("B zz C");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "rimo: bad key script token 'zz'\n");
  EXPECT_EQ(run.host().BadToken(), "zz");
  EXPECT_EQ(run.Poll(), std::optional<std::uint8_t>('B'));
}

TEST(HeadlessHost, TokensAtTheStartApplyBeforeTheFirstPoll) {
  {
    Headless run("B");
    EXPECT_EQ(run.Poll(), std::optional<std::uint8_t>('B'));
    EXPECT_EQ(run.Frame(), 0u);
  }
  {
    Headless run("hold:esc");
    EXPECT_TRUE(run.Held(key_code::kEsc));
  }
  {
    // A retrace read first: the press is there when the program next looks.
    Headless run("down");
    run.RetraceBit();
    EXPECT_TRUE(run.Held(key_code::kDown));
    EXPECT_EQ(run.Poll(), std::optional<std::uint8_t>(key_char::kDown));
  }
}

TEST(HeadlessHost, TypedEscIsItsCharacterOnlyAndHoldEscHoldsIt) {
  {
    Headless run("esc");
    EXPECT_FALSE(run.Held(key_code::kEsc));
    EXPECT_EQ(run.Poll(), std::optional<std::uint8_t>(key_char::kEsc));
    EXPECT_FALSE(run.Held(key_code::kEsc));
  }
  {
    // The press takes frame 2, the wait frames 3 to 5: Esc is held from frame 6 on.
    Headless run("wait:2 esc wait:3 hold:esc");
    for (int i = 0; i < 9; ++i) {
      EXPECT_EQ(run.Held(key_code::kEsc), run.Frame() >= 6) << run.Frame();
      run.NextFrame();
      run.Poll();
    }
  }
}

TEST(HeadlessHost, SecondCharacterPollInAFrameWaitsForTheNextFrame) {
  Headless run("");
  EXPECT_EQ(run.Poll(), std::nullopt);
  EXPECT_EQ(run.host().NowTicks(), 0u);
  for (std::uint64_t frame = 1; frame <= 5; ++frame) {
    EXPECT_EQ(run.Poll(), std::nullopt);
    EXPECT_EQ(run.host().NowTicks(), frame * kTicksPerFrame);
  }
  // Retrace reads inside the frame do not make the next poll a first one.
  for (int i = 0; i < 30; ++i) run.RetraceBit();
  EXPECT_EQ(run.host().NowTicks(), 5 * kTicksPerFrame + 300);
  EXPECT_EQ(run.Poll(), std::nullopt);
  EXPECT_EQ(run.host().NowTicks(), 6 * kTicksPerFrame);
  // The first poll of a frame and a poll that finds a character are answered at once.
  for (int i = 0; i < 100; ++i) run.RetraceBit();
  const std::uint64_t before = run.host().NowTicks();
  EXPECT_EQ(run.Poll(), std::nullopt);
  EXPECT_EQ(run.host().NowTicks(), before);
  run.machine().QueueCharacter('x');
  EXPECT_EQ(run.Poll(), std::optional<std::uint8_t>('x'));
  EXPECT_EQ(run.host().NowTicks(), before);
  // Reading the matrix never moves the clock.
  for (int i = 0; i < 10; ++i) run.Held(key_code::kUp);
  EXPECT_EQ(run.host().NowTicks(), before);
}

TEST(HeadlessHost, RetraceWaitEndsAtTheStartOfTheNextRetrace) {
  Headless run("");
  // Called during a retrace (the clock starts in one): the wait runs to the following one.
  const int reads = run.WaitRetrace();
  EXPECT_EQ(run.host().NowTicks(), kTicksPerFrame);
  EXPECT_LE(reads, static_cast<int>(kTicksPerFrame / HeadlessHost::kRetracePollTicks) + 1);
  // Called between retraces.
  for (int i = 0; i < 40; ++i) run.RetraceBit();
  run.WaitRetrace();
  EXPECT_EQ(run.host().NowTicks(), 2 * kTicksPerFrame);
  // The retrace bit is set for the first kRetraceTicks of a frame and only then.
  for (int i = 0; i < 100; ++i) {
    const bool bit = run.RetraceBit();
    EXPECT_EQ(bit, run.host().NowTicks() % kTicksPerFrame < kRetraceTicks) << run.host().NowTicks();
  }
}

TEST(HeadlessHost, PressHoldsItsKeyForExactlyOneFrameThenTheNextTokenApplies) {
  Headless run("up d");
  EXPECT_TRUE(run.Held(key_code::kUp));
  EXPECT_EQ(run.Poll(), std::optional<std::uint8_t>(key_char::kUp));
  std::vector<std::uint64_t> upHeldAt;
  std::vector<std::uint64_t> dHeldAt;
  while (run.host().NowTicks() < 2500) {
    run.RetraceBit();
    if (run.Held(key_code::kUp)) upHeldAt.push_back(run.host().NowTicks());
    if (run.Held(KeyCodeOfCharacter('d').value())) dHeldAt.push_back(run.host().NowTicks());
  }
  ASSERT_FALSE(upHeldAt.empty());
  EXPECT_EQ(upHeldAt.back(), 990u);
  ASSERT_FALSE(dHeldAt.empty());
  EXPECT_EQ(dHeldAt.front(), 1000u);
  EXPECT_EQ(dHeldAt.back(), 1990u);
  EXPECT_EQ(dHeldAt.size(), 100u);
  EXPECT_EQ(run.Poll(), std::optional<std::uint8_t>('d'));
}

TEST(HeadlessHost, CharactersComeInTheFramesTheScriptSays) {
  struct Case {
    std::string script;
    std::vector<std::pair<std::uint8_t, std::uint64_t>> characters;  // character, frame
  };
  const std::vector<Case> cases = {
      {"B", {{'B', 0}}},
      {"wait:0 B", {{'B', 0}}},
      {"wait:3 B", {{'B', 3}}},
      {"x wait:2 y", {{'x', 0}, {'y', 3}}},
      {"a b c", {{'a', 0}, {'b', 1}, {'c', 2}}},
      {"hold:up wait:2 enter release:up esc", {{0x0D, 2}, {0x1B, 3}}},
      {"wait:1,wait:1 left right", {{0x1D, 2}, {0x1C, 3}}},
  };
  for (const Case& c : cases) {
    Headless run(c.script);
    for (const auto& expected : c.characters) {
      EXPECT_EQ(run.NextCharacter(), expected) << "script: " << c.script;
    }
  }
}

TEST(HeadlessHost, HoldAndReleaseChangeOnlyTheMatrix) {
  Headless run("hold:left wait:5 release:left hold:esc");
  std::vector<std::uint64_t> leftFrames;
  for (int i = 0; i < 8; ++i) {
    if (run.Held(key_code::kLeft)) leftFrames.push_back(run.Frame());
    EXPECT_EQ(run.Held(key_code::kEsc), run.Frame() >= 5) << run.Frame();
    run.NextFrame();
  }
  EXPECT_EQ(leftFrames, (std::vector<std::uint64_t>{0, 1, 2, 3, 4}));
}

// Polls as a key wait does until the run ends; the frame it ended in.
std::uint64_t PollUntilTheEnd(Headless& run) {
  try {
    for (int i = 0; i < 1000000; ++i) {
      run.Poll();
      run.Held(key_code::kUp);
    }
  } catch (const ExitRequest& exit) {
    EXPECT_EQ(exit.code, 255);
    EXPECT_TRUE(run.dos().BreakRequested());
    return run.Frame();
  }
  ADD_FAILURE() << "the run did not end";
  return 0;
}

TEST(HeadlessHost, WaitingForAKeyAfterTheScriptEndsTheRunAfter600Frames) {
  {
    // The first look of a wait is not yet waiting: the count starts with the look again in
    // frame 0, and 600 frames later the run ends.
    Headless run("");
    EXPECT_EQ(PollUntilTheEnd(run), HeadlessHost::kIdleFrames);
  }
  {
    // The count starts when the script is used up: after its last wait (here after the frame of
    // the press and 100 more), and at a bad token.
    Headless run("B wait:100");
    EXPECT_EQ(run.Poll(), std::optional<std::uint8_t>('B'));
    EXPECT_EQ(PollUntilTheEnd(run), 1 + 100 + HeadlessHost::kIdleFrames - 1);
  }
  {
    testing::internal::CaptureStderr();
    Headless run("wait:10 bad wait:1000");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(PollUntilTheEnd(run), 10 + HeadlessHost::kIdleFrames - 1);
  }
  {
    // A held key is no key typed.
    Headless run("hold:down");
    EXPECT_EQ(PollUntilTheEnd(run), HeadlessHost::kIdleFrames);
  }
}

TEST(HeadlessHost, FramesWithoutCharacterPollsDoNotCountTowardsTheEnd) {
  struct Case {
    int pauseFrames;  // retrace waits between two looks for a key, as after an image
    int images;
  };
  for (const Case& c : {Case{1000, 5}, Case{6, 2 * int{HeadlessHost::kIdleFrames}},
                        Case{2, 2 * int{HeadlessHost::kIdleFrames}}}) {
    Headless run("");
    EXPECT_EQ(run.Poll(), std::nullopt);
    for (int image = 0; image < c.images; ++image) {
      for (int i = 0; i < c.pauseFrames; ++i) run.WaitRetrace();
      ASSERT_NO_THROW(run.Poll()) << "pause " << c.pauseFrames << ", image " << image;
    }
    EXPECT_EQ(run.Frame(), std::uint64_t(c.pauseFrames) * std::uint64_t(c.images));
  }
  // A pause between looks starts the count again.
  Headless run("");
  for (std::uint64_t i = 0; i < HeadlessHost::kIdleFrames - 1; ++i) run.Poll();
  run.WaitRetrace();
  run.WaitRetrace();
  const std::uint64_t resumed = run.Frame();
  EXPECT_EQ(PollUntilTheEnd(run), resumed + HeadlessHost::kIdleFrames);
}

TEST(HeadlessHost, BreakEndsTheRunAtTheNextPollOfAnyKind) {
  for (int kind = 0; kind < 3; ++kind) {
    Headless run("B");
    run.dos().RequestBreak();
    try {
      if (kind == 0) run.Poll();
      if (kind == 1) run.Held(key_code::kEsc);
      if (kind == 2) run.RetraceBit();
      ADD_FAILURE() << "poll kind " << kind << " did not end the run";
    } catch (const ExitRequest& exit) {
      EXPECT_EQ(exit.code, 255);
    }
  }
}

TEST(HeadlessHost, MadeFromTheEnvironmentOrAFile) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("rimo-keys-" + std::to_string(getpid()));
  std::ofstream(file) << "wait:2\nC\n";
  struct Case {
    std::vector<std::string> environment;
    std::pair<std::uint8_t, std::uint64_t> first;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"RIMO_KEYS=x"}, {'x', 0}, ""},
      {{"RIMO_KEYS_FILE=" + file.string()}, {'C', 2}, ""},
      {{"RIMO_KEYS=y", "RIMO_KEYS_FILE=" + file.string()}, {'y', 0}, ""},
      {{"RIMO_KEYS=", "RIMO_KEYS_FILE=" + file.string()}, {'C', 2}, ""},
  };
  for (const Case& c : cases) {
    Dos dos(DosOptions{c.environment, false});
    Machine machine;
    const std::unique_ptr<Host> host = MakeHeadlessHost(machine, dos);
    machine.SetHost(host.get());
    std::uint8_t character = 0;
    int polls = 0;
    while (!machine.ReadKeyNoWait(character) && polls < 100) ++polls;
    EXPECT_EQ(character, c.first.first);
    EXPECT_EQ(host->NowTicks() / kTicksPerFrame, c.first.second);
    host->HoldAfterRun();
  }
  std::filesystem::remove(file);

  // A file that cannot be read: one line, and an empty script.
  Dos dos(DosOptions{{"RIMO_KEYS_FILE=/nonexistent/keys"}, false});
  Machine machine;
  testing::internal::CaptureStderr();
  const std::unique_ptr<Host> host = MakeHeadlessHost(machine, dos);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "rimo: cannot read key script file '/nonexistent/keys': No such file or directory\n");
  machine.SetHost(host.get());
  std::uint8_t character = 0;
  EXPECT_FALSE(machine.ReadKeyNoWait(character));
}

}  // namespace
}  // namespace rimo::platform
