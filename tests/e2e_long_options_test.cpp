// rimo's long options, read before the old command line: --help and --version answer on standard
// output; --open shows the one file exactly as named, waits for a key and ends at full brightness.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/machine/machine.h"
#include "platform/palette.h"
#include "platform/screen_file.h"
#include "tests/support/run_program.h"

namespace rimo::test {
namespace {

namespace fs = std::filesystem;

class LongOptionsTest : public ::testing::Test {
 protected:
  ProgramRun Run(const std::vector<std::string>& arguments, const std::string& keys = "",
                 const std::string& screen = "screen.png") {
    return RunProgram(RIMO_BINARY, arguments,
                      TestEnvironment(folder_ / screen, {"RIMO_KEYS=" + keys}),
                      folder_.Path().string());
  }
  void Copy(const std::string& sample, const std::string& name) {
    fs::copy_file(std::string(RIMO_SOURCE_DIR) + "/samples/" + sample, folder_ / name,
                  fs::copy_options::overwrite_existing);
  }

  TempFolder folder_;
};

TEST_F(LongOptionsTest, HelpAndVersionAnswerOnStandardOutput) {
  const ProgramRun version = Run({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, std::string("rimo ") + RIMO_VERSION + "\n");
  EXPECT_EQ(version.err, "");

  const ProgramRun help = Run({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out.rfind("Usage: rimo ", 0), 0u) << help.out;
  EXPECT_EQ(help.out.find('\r'), std::string::npos);
  for (const char* named : {"--open FILE", "--version", "/k[n]", "/s ", "Exit status", "RIMO_SCREEN"}) {
    EXPECT_NE(help.out.find(named), std::string::npos) << named;
  }
  EXPECT_EQ(help.err, "");
  EXPECT_FALSE(fs::exists(folder_ / "screen.png"));
}

// Only the whole command line is a long option; anything more is the old command line, whose
// answer to an option group it cannot read is the usage screen.
TEST_F(LongOptionsTest, LongOptionsAmongOtherArgumentsAreTheOldCommandLine) {
  const std::string usage = Run({}).out;
  ASSERT_FALSE(usage.empty());
  const std::vector<std::vector<std::string>> lines = {
      {"--help", "x"}, {"--version", "--version"}, {"x", "--help"}, {"--open"},
      {"--open", "a.pi", "b.pi"}, {"--HELP"}};
  for (const auto& line : lines) {
    SCOPED_TRACE(line.front() + " (" + std::to_string(line.size()) + ")");
    const ProgramRun run = Run(line);
    EXPECT_EQ(run.out.substr(0, usage.size()), usage);
  }
}

// With a.pi and A.PI both there, and names the old rules would change or search for, --open
// shows the file named and no other.
TEST_F(LongOptionsTest, OpenShowsTheFileExactlyAsNamed) {
  Copy("testcard.pi", "a.pi");
  Copy("scene.pi", "A.PI");
  Copy("wide.pi", "x.bin");
  Copy("tall.pi", "holiday.1989.pi");
  Copy("testcard.pi", "st*r.pi");
  Copy("scene.pi", "start.pi");
  struct Case {
    std::string name;
    std::string comment;
  };
  const Case cases[] = {
      {"a.pi", "Test card"},
      {"A.PI", "Dithered scene, 640 x 400"},
      {"x.bin", "A test card wider than the screen"},
      {"holiday.1989.pi", "A scene taller than the screen: scroll with the arrow keys"},
      {"st*r.pi", "Test card"},
      {folder_ / "A.PI", "Dithered scene, 640 x 400"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun run = Run({"--open", c.name}, "wait:5 x wait:5");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "\x1b[1v\x1b*" + c.name + "\t" + c.comment + "\r\n\x1b*\x1b[0v");
    EXPECT_EQ(run.err, "");
  }
}

TEST_F(LongOptionsTest, OpenWaitsForAKeyAndEndsAtFullBrightness) {
  Copy("testcard.pi", "card.pi");
  // Without a key the wait runs out and the run ends as a break.
  EXPECT_EQ(Run({"--open", "card.pi"}, "", "unanswered.png").exitCode, 255);

  ASSERT_EQ(Run({"--open", "card.pi"}, "wait:5 x wait:5", "open.png").exitCode, 0);
  ASSERT_EQ(Run({"/k100", "card"}, "wait:5 x wait:5", "full.png").exitCode, 0);
  ASSERT_EQ(Run({"/k", "card"}, "wait:5 x wait:5", "half.png").exitCode, 0);
  const std::string open = ReadWholeFile(folder_ / "open.png");
  EXPECT_EQ(open, ReadWholeFile(folder_ / "full.png"));
  EXPECT_NE(open, ReadWholeFile(folder_ / "half.png"));
}

TEST_F(LongOptionsTest, OpenOfAMissingFileSaysSoAndFails) {
  Copy("testcard.pi", "a.pi");
  for (const std::string name : {"A.pi", "a", "missing.pi", "."}) {
    SCOPED_TRACE(name);
    const ProgramRun run = Run({"--open", name}, "wait:5 x wait:5");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err.rfind("rimo: cannot open '" + name + "': ", 0), 0u) << run.err;
    EXPECT_EQ(run.err.back(), '\n');
  }
}

// A file --open cannot show never shows the picture an earlier run left: the screen is black in
// the default palette, the reason is on standard error and on the text screen.
TEST_F(LongOptionsTest, OpenOfADamagedFileAfterAGoodPictureLeavesABlackScreenAndTheReason) {
  Copy("testcard.pi", "card.pi");
  WriteWholeFile(folder_ / "notpi.pi", "Pi" + std::string(200, 'A'));  // no 1Ah ends the comment
  WriteWholeFile(folder_ / "eight.pi", std::string("Pi\x1a\x00\x00\x01\x01\x08", 8) +
                                           std::string(64, '\0'));
  struct Case {
    std::string name, reason, line;
  };
  const Case cases[] = {
      {"notpi.pi", "damaged Pi file: its comment has no end",
       "\x83\x47\x83\x89\x81\x5b\x82\xaa\x94\xad\x90\xb6\x82\xb5\x82\xdc\x82\xb5\x82\xbd"},
      {"eight.pi", "not a 16-colour Pi file (plane count 8)",
       "256\x90\x46\x82\xcd\x83\x54\x83\x7c\x81\x5b\x83\x67\x82\xb5\x82\xc4\x82\xa2\x82\xdc"
       "\x82\xb9\x82\xf1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Run({"--open", "card.pi"}, "wait:5 x wait:5").exitCode, 0);
    platform::Machine machine;
    std::string error;
    ASSERT_EQ(platform::LoadScreen(folder_ / "screen.png", machine, error),
              platform::ScreenLoad::kLoaded);
    std::vector<std::uint8_t> pixels(platform::Machine::kScreenPixels);
    machine.ExpandIndexed(pixels.data());
    ASSERT_TRUE(std::any_of(pixels.begin(), pixels.end(), [](std::uint8_t p) { return p != 0; }));

    const ProgramRun run = RunProgram(
        RIMO_BINARY, {"--open", c.name},
        TestEnvironment(folder_ / "screen.png",
                        {"RIMO_KEYS=wait:5 x wait:5", "RIMO_TEXT_SCREEN=" + (folder_ / "text")}),
        folder_.Path().string());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "\x1b[1v\x1b*" + c.name + "\t" + c.line + "\r\n\x1b[0v");
    EXPECT_EQ(run.err, "rimo: " + c.name + ": " + c.reason + "\n");
    const std::string text = ReadWholeFile(folder_ / "text");
    EXPECT_NE(text.find("\nrimo: " + c.name + ": " + c.reason + "\n"), std::string::npos) << text;

    platform::Machine after;
    ASSERT_EQ(platform::LoadScreen(folder_ / "screen.png", after, error),
              platform::ScreenLoad::kLoaded);
    after.ExpandIndexed(pixels.data());
    EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](std::uint8_t p) { return p == 0; }));
    EXPECT_EQ(after.PaletteRegisters(), platform::kDefaultPalette);
  }
}

}  // namespace
}  // namespace rimo::test
