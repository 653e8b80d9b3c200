// The program's run as a whole: which runs get a host, and how the screen file and the host's
// hold follow every end of a run (normal, break, usage, a damaged screen file).
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display/pi/pi_encoder.h"
#include "display/pi/picture_io.h"
#include "display/pi/work_area.h"
#include "driver/program.h"
#include "platform/exit.h"
#include "platform/host.h"
#include "platform/machine/machine.h"
#include "platform/screen_file.h"
#include "tests/support/run_program.h"

namespace rimo::driver {
namespace {

// What the fake host saw, kept by the test after the host is gone.
struct HostLog {
  int made = 0;
  int characterPolls = 0;
  int holds = 0;
  bool screenFileAtHold = false;
};

// What the fake host does at the first character poll: nothing, end the run as the window's
// close button does, or run out of memory.
enum class AtFirstPoll { kNothing, kBreak, kOutOfMemory };

// A host on a clock of its own.
class FakeHost final : public platform::Host {
 public:
  FakeHost(HostLog& log, std::string screenPath, AtFirstPoll atFirstPoll)
      : log_(log), screenPath_(std::move(screenPath)), atFirstPoll_(atFirstPoll) {}
  std::uint64_t NowTicks() override { return ticks_ += 100; }
  void OnCharacterPoll(platform::Machine&, bool) override {
    ++log_.characterPolls;
    if (atFirstPoll_ == AtFirstPoll::kBreak) EndRun(255);
    if (atFirstPoll_ == AtFirstPoll::kOutOfMemory) throw std::bad_alloc();
  }
  void OnMatrixPoll(platform::Machine&) override {}
  void OnRetracePoll(platform::Machine&) override {}
  void HoldAfterRun() override {
    ++log_.holds;
    log_.screenFileAtHold = std::filesystem::exists(screenPath_);
  }

 private:
  HostLog& log_;
  std::string screenPath_;
  AtFirstPoll atFirstPoll_;
  std::uint64_t ticks_ = 0;
};

// A small picture of stripes in colours 1 to 15, written as a Pi file.
codec::Picture Stripes() {
  codec::Picture picture{64, 32, {}};
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) picture.pixels.push_back(1 + (x / 4 + y) % 15);
  }
  return picture;
}

void WritePiFile(const std::string& path, const codec::Picture& picture) {
  std::uint8_t palette[48];
  for (int i = 0; i < 48; ++i) palette[i] = static_cast<std::uint8_t>(i * 5);
  codec::WorkArea area;
  codec::PictureSource source(picture);
  std::vector<std::uint8_t> file;
  ASSERT_EQ(codec::PiEncodeMemory(area,
                                  {.memoryParagraphs = area.Paragraphs(),
                                   .width = picture.width,
                                   .height = picture.height,
                                   .palette = palette,
                                   .comment = ""},
                                  source, file),
            0);
  test::WriteWholeFile(path, std::string(file.begin(), file.end()));
}

class ProgramTest : public ::testing::Test {
 protected:
  int Run(const std::vector<std::string>& arguments,
          AtFirstPoll atFirstPoll = AtFirstPoll::kNothing) {
    ProgramOptions options;
    options.dos.useProcessEnvironment = false;
    options.dos.environment = {"RIMO_SCREEN=" + screen_, "USER=", "RIMO_CONSOLE=raw"};
    options.dos.stdoutFd = out_;
    options.workAreaParagraphs = 0x2000;  // 128 KB: the codec's 64 KB and a small store
    options.makeViewerHost = [this, atFirstPoll](platform::Machine&, platform::Dos&) {
      ++log_.made;
      return std::make_unique<FakeHost>(log_, screen_, atFirstPoll);
    };
    return RunProgram(arguments, std::move(options));
  }

  // The screen file's picture, or nothing when it cannot be loaded.
  bool LoadScreenFile(platform::Machine& machine) {
    std::string error;
    return platform::LoadScreen(screen_, machine, error) == platform::ScreenLoad::kLoaded;
  }

  void ExpectStripesOnScreen() {
    platform::Machine machine;
    ASSERT_TRUE(LoadScreenFile(machine));
    const codec::Picture picture = Stripes();
    int wrong = 0;
    for (int y = 0; y < picture.height; ++y) {
      for (int x = 0; x < picture.width; ++x) {
        wrong += machine.Pixel(x, y) != picture.pixels[y * picture.width + x];
      }
    }
    EXPECT_EQ(wrong, 0);
  }

  void SetUp() override {
    out_ = open((folder_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(out_, 0);
    WritePiFile(picture_ + ".pi", Stripes());
  }
  void TearDown() override { close(out_); }

  test::TempFolder folder_;
  std::string screen_ = folder_ / "screen.png";
  std::string picture_ = folder_ / "p";
  int out_ = -1;
  HostLog log_;
};

TEST_F(ProgramTest, AViewerRunWritesTheScreenBeforeTheHold) {
  EXPECT_EQ(Run({picture_}), 0);
  EXPECT_EQ(log_.made, 1);
  EXPECT_EQ(log_.holds, 1);
  EXPECT_TRUE(log_.screenFileAtHold);
  ExpectStripesOnScreen();
}

TEST_F(ProgramTest, ABreakStillWritesTheScreenAndHolds) {
  EXPECT_EQ(Run({picture_}, AtFirstPoll::kBreak), 255);
  EXPECT_GE(log_.characterPolls, 1);
  EXPECT_EQ(log_.holds, 1);
  EXPECT_TRUE(log_.screenFileAtHold);
  ExpectStripesOnScreen();
}

TEST_F(ProgramTest, RunningOutOfMemoryIsRuntimeError8AndTheScreenIsWrittenBack) {
  EXPECT_EQ(Run({picture_}, AtFirstPoll::kOutOfMemory), 8);
  const std::string out = test::ReadWholeFile(folder_ / "stdout");
  EXPECT_TRUE(out.ends_with("Runtime error 8 at Program.Memory\r\n")) << out;
  EXPECT_EQ(log_.holds, 1);
  ExpectStripesOnScreen();
}

TEST_F(ProgramTest, ARunThatChangesNothingWritesNothing) {
  EXPECT_EQ(Run({folder_ / "none"}), kExitNotDone);  // no file matched
  EXPECT_EQ(log_.holds, 1);
  EXPECT_FALSE(std::filesystem::exists(screen_));
}

TEST_F(ProgramTest, ADamagedScreenFileIsNeverOverwritten) {
  test::WriteWholeFile(screen_, "damaged");
  EXPECT_EQ(Run({picture_}), 0);
  EXPECT_EQ(test::ReadWholeFile(screen_), "damaged");
  EXPECT_EQ(log_.holds, 1);
}

TEST_F(ProgramTest, UsageAndSaverRunWithoutAHost) {
  EXPECT_EQ(Run({}), 0);
  EXPECT_EQ(Run({"/x", picture_}), kExitWrongCommandLine);
  EXPECT_EQ(Run({"/s", folder_ / "saved"}), 0);
  EXPECT_TRUE(std::filesystem::exists(folder_ / "saved.pi"));
  EXPECT_EQ(log_.made, 0);
  EXPECT_EQ(log_.holds, 0);
  EXPECT_FALSE(std::filesystem::exists(screen_));
}

}  // namespace
}  // namespace rimo::driver
