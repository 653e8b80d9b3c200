// The viewer on the emulated machine, in process: the retraces it waits for (the pause after
// each image, the initial scroll, the key loop's pacing), the two ways of moving the picture
// chosen from the machine information, and names with their folder part.
#include "driver/viewer.h"

#include <fcntl.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display/pi/pi_encoder.h"
#include "display/pi/picture_io.h"
#include "driver/settings.h"
#include "platform/dos/dos.h"
#include "platform/exit.h"
#include "platform/machine/machine.h"
#include "tests/support/forwarding_firmware.h"
#include "tests/support/run_program.h"
#include "tools/pictures/pictures.h"

namespace rimo::driver {
namespace {

// The machine seen through the firmware interface, counting what the viewer asks of it.
class Recorder final : public rimo::test::ForwardingFirmware {
 public:
  explicit Recorder(platform::Machine& m) : ForwardingFirmware(m) {}

  int retraces = 0;      // starts of a retrace seen on the status port
  int screenScrolls = 0;  // ScrollScreen calls
  int vramMoves = 0;      // MoveVram calls

  void ScrollScreen(std::int16_t rows, std::int16_t pixels) override {
    ++screenScrolls;
    ForwardingFirmware::ScrollScreen(rows, pixels);
  }
  std::uint8_t InPort(std::uint16_t port) override {
    const std::uint8_t value = ForwardingFirmware::InPort(port);
    if (port == platform::port::kDisplayStatus) {
      if ((value & 1) && !inRetrace_) ++retraces;
      inRetrace_ = (value & 1) != 0;
    }
    return value;
  }
  void MoveVram(std::uint16_t to, std::uint16_t from, std::size_t n, bool backward) override {
    ++vramMoves;
    ForwardingFirmware::MoveVram(to, from, n, backward);
  }

 private:
  bool inRetrace_ = true;  // the clock starts inside a retrace
};

// Keys by the viewer's own rhythm: each time it asks for a character and none is waiting, the
// next token is applied: "." nothing, one character queued, "+up" / "-up" a held arrow. Once the
// tokens are used up a long wait ends the run with 255.
class Script final : public platform::MachineHost {
 public:
  explicit Script(std::vector<std::string> tokens) : tokens_(tokens.begin(), tokens.end()) {}
  std::uint64_t NowTicks() override { return ticks_; }
  void OnCharacterPoll(platform::Machine& machine, bool waiting) override {
    if (waiting) return;
    if (tokens_.empty()) {
      if (++idle_ > 1000) throw ExitRequest{255};
      return;
    }
    const std::string token = tokens_.front();
    tokens_.pop_front();
    if (token == ".") return;
    if (token[0] == '+' || token[0] == '-') {
      machine.SetKeyDown(KeyCode(token.substr(1)), token[0] == '+');
      return;
    }
    machine.QueueCharacter(static_cast<std::uint8_t>(token[0]));
  }
  void OnMatrixPoll(platform::Machine&) override {}
  void OnRetracePoll(platform::Machine&) override { ticks_ += 10; }

 private:
  static std::uint8_t KeyCode(const std::string& name) {
    if (name == "up") return platform::key_code::kUp;
    if (name == "down") return platform::key_code::kDown;
    if (name == "left") return platform::key_code::kLeft;
    if (name == "right") return platform::key_code::kRight;
    return platform::key_code::kEsc;
  }
  std::deque<std::string> tokens_;
  std::uint64_t ticks_ = 0;
  int idle_ = 0;
};

class ViewerRun : public ::testing::Test {
 protected:
  ViewerRun() {
    consolePath_ = folder_ / "console.out";
    consoleFd_ = open(consolePath_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    platform::DosOptions options;
    options.useProcessEnvironment = false;
    options.stdoutFd = consoleFd_;
    options.rendering = platform::ConsoleRendering::kRaw;
    dos_ = std::make_unique<platform::Dos>(options);
  }
  ~ViewerRun() override {
    dos_.reset();
    close(consoleFd_);
  }

  std::string PathOf(const std::string& name) const { return folder_ / name; }

  codec::Picture MakePi(const std::string& name, std::uint16_t width, std::uint16_t height,
                        std::uint32_t seed) {
    codec::Picture picture = pictures::Runs(width, height, seed).picture;
    const auto palette = pictures::ScenePalette();
    codec::PictureSource source(picture);
    EXPECT_EQ(codec::PiEncode(*dos_, PathOf(name), area_, area_.Paragraphs(), 0, 0, width,
                              height, 0, palette.data(), "", source),
              0);
    return picture;
  }

  // Runs the viewer on the pattern with these settings and keys; the exit code if the run was
  // ended, -1 when it returned.
  int Run(const std::string& pattern, std::vector<std::string> keys, std::uint16_t flags = 0,
          std::int16_t waitUnits = 0) {
    Script script(std::move(keys));
    machine_.SetHost(&script);
    Context context(*dos_, recorder_);
    context.settings.workArea = viewArea_;
    context.settings.memoryParagraphs = viewArea_->Paragraphs();
    context.settings.flags = flags;
    context.settings.waitUnits = waitUnits;
    context.settings.finalBrightness = 50;
    int code = -1;
    try {
      RunViewer(context, pattern);
    } catch (const ExitRequest& exit) {
      code = exit.code;
    }
    machine_.SetHost(nullptr);
    previousName_ = context.settings.previousName;
    return code;
  }

  std::string Console() {
    dos_->ConsoleFlush();
    return test::ReadWholeFile(consolePath_);
  }

  test::TempFolder folder_;
  std::string consolePath_;
  int consoleFd_ = -1;
  std::unique_ptr<platform::Dos> dos_;
  platform::Machine machine_;
  Recorder recorder_{machine_};
  codec::WorkArea area_;
  codec::WorkArea smallArea_{codec::kStoreParagraph};  // 64 KB: no room for an off-screen copy
  codec::WorkArea* viewArea_ = &area_;                  // the work area the viewer gets
  std::string previousName_;
};

TEST_F(ViewerRun, PauseAfterEachImage) {
  MakePi("A.PI", 16, 8, 1);
  MakePi("B.PI", 16, 8, 2);
  struct Case {
    std::int16_t waitUnits;
    std::vector<std::string> keys;
    int retraces;
  };
  const Case cases[] = {
      {0, {}, 0},
      {3, {}, 36},                   // 18 after each image
      {3, {".", "B", "x"}, 54},      // and 18 after the previous image's pass
      {10923, {}, 4},                // 65538 in 16 bits is 2
      {5462, {}, 0},                 // 32772 in 16 bits is negative
      {-1, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.waitUnits);
    recorder_.retraces = 0;
    EXPECT_EQ(Run(PathOf("*.pi"), c.keys, 0, c.waitUnits), -1);
    EXPECT_EQ(recorder_.retraces, c.retraces);
  }
}

TEST_F(ViewerRun, KeyLoopWaitsForARetraceOnlyWithAHorizontalRange) {
  struct Case {
    std::uint16_t width, height;
    int retraces;  // the initial scroll's, then the key loop's
  };
  const Case cases[] = {
      {640, 400, 0},
      {640, 800, 25},
      {656, 400, 1 + 2},
      {1280, 400, 40 + 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    MakePi("P.PI", c.width, c.height, 3);
    recorder_.retraces = 0;
    // q while decoding opens the wait: a pass after q, none after nothing, one after an
    // arrow's character, then x ends it.
    EXPECT_EQ(Run(PathOf("P.PI"), {"q", ".", "\x1c", "x"}), -1);
    EXPECT_EQ(recorder_.retraces, c.retraces);
  }
}

// A work area of 64 KB has no room for an off-screen copy: the screen shows the picture's left
// part as the decode left it (rows from 400 on wrap over the rows 400 above them), and neither
// the glide nor the arrows move it.
TEST_F(ViewerRun, WithoutAnOffScreenCopyNothingScrolls) {
  codec::WorkArea& small = smallArea_;
  viewArea_ = &small;
  for (const auto& [width, height] : {std::pair{1280, 400}, std::pair{640, 800}, std::pair{1280, 800}}) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    const codec::Picture picture = MakePi("P.PI", width, height, 8);
    recorder_.retraces = 0;
    recorder_.screenScrolls = 0;
    recorder_.vramMoves = 0;
    EXPECT_EQ(Run(PathOf("P.PI"), {"+left", ".", "+up", ".", "-left", "-up", "x"}, KeyWait), -1);
    ASSERT_FALSE(small.Decoder().stateFlags & codec::flagStoreKept);
    EXPECT_EQ(recorder_.retraces, 0);
    EXPECT_EQ(recorder_.screenScrolls, 0);
    EXPECT_EQ(recorder_.vramMoves, 0);
    int wrong = 0;
    for (int y = 0; y < 400; ++y) {
      const int last = y + 400 * ((height - 1 - y) / 400);  // the last picture row put there
      for (int x = 0; x < 640; ++x) {
        wrong += machine_.Pixel(x, y) != picture.pixels[static_cast<std::size_t>(last) * width + x];
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

// The ".rgb" file goes through a temporary file: a failed create or write, or a full disk, ends
// the run with the error and leaves an older ".rgb" file as it was.
TEST_F(ViewerRun, RgbFileFaultsAreFatal) {
  MakePi("A.PI", 16, 8, 1);
  struct Case {
    const char* title;
    platform::FaultPlan plan;  // the decode opens the picture first, then the ".rgb" is created
    int code;
    const char* location;
  };
  const Case cases[] = {
      {"failed create", {.failOpenAt = 2, .openError = 5}, 5, "ViewImage.CreateRgb"},
      {"failed write", {.failWriteAt = 1}, 29, "ViewImage.WriteRgb"},
      {"full disk", {.shortWriteAt = 1, .shortWriteBytes = 47}, 101, "ViewImage.WriteRgb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    test::WriteWholeFile(PathOf("A.rgb"), "old");
    dos_->faults() = c.plan;
    EXPECT_EQ(Run(PathOf("A.PI"), {}, WriteRgb), c.code);
    const std::string console = Console();
    const std::string message =
        "Runtime error " + std::to_string(c.code) + " at " + c.location + "\r\n";
    ASSERT_GE(console.size(), message.size());
    EXPECT_EQ(console.substr(console.size() - message.size()), message);
    EXPECT_EQ(test::ReadWholeFile(PathOf("A.rgb")), "old");
  }
  dos_->faults() = {};
}

TEST_F(ViewerRun, MachineInformationChoosesHowThePictureMoves) {
  const codec::Picture picture = MakePi("BIG.PI", 1280, 800, 4);
  struct Case {
    std::uint8_t infoByte0;
    bool direct;
  };
  const Case cases[] = {{0x51, true}, {0x59, true}, {0x50, false}, {0x71, false}, {0x00, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.infoByte0});
    machine_.SetMachineInfoByte0(c.infoByte0);
    recorder_.screenScrolls = 0;
    recorder_.vramMoves = 0;
    // Left twice and up once from the last position, then a key.
    EXPECT_EQ(Run(PathOf("big.pi"), {".", "+left", ".", "-left", "+up", "-up", "x"}, KeyWait), -1);
    if (c.direct) {
      EXPECT_EQ(recorder_.screenScrolls, 0);
      EXPECT_GT(recorder_.vramMoves, 0);
    } else {
      EXPECT_EQ(recorder_.screenScrolls, 25 + 40 + 2 + 1);
      EXPECT_EQ(recorder_.vramMoves, 0);
    }
    int wrong = 0;
    for (int y = 0; y < 400; ++y) {
      for (int x = 0; x < 640; ++x) {
        const std::size_t at = static_cast<std::size_t>(400 - 16 + y) * 1280 + (640 - 32 + x);
        wrong += machine_.Pixel(x, y) != picture.pixels[at];
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(ViewerRun, LongNamesAreKeptWholeAndBBringsThemBack) {
  const std::string folder = std::string(200, 'd') + "/";
  const std::string longName = std::string(250, 'n') + ".PI";
  std::filesystem::create_directory(PathOf(folder));
  MakePi(folder + longName, 16, 8, 5);
  MakePi(folder + "Z.PI", 16, 8, 6);
  // B while Z decodes brings back the long-named picture; x ends its wait and Z is shown again.
  EXPECT_EQ(Run(PathOf(folder + "*.pi"), {".", "B", "x"}, 0, 1), -1);
  EXPECT_EQ(Console(), "\x1b[1v\x1b*" + longName + "\t\r\n\x1b*Z.PI\t\r\n\x1b*\r\n\x1b[0v");
  EXPECT_EQ(previousName_, PathOf(folder + "Z.PI"));
  EXPECT_EQ(recorder_.retraces, 18);  // the pauses after the long one, its return and Z
}

}  // namespace
}  // namespace rimo::driver
