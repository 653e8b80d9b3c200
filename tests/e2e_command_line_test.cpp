// Command lines as a Linux user types them, through the built program: long absolute paths,
// dotted folders, ./ and ../, patterns that match nothing, a file that is not a Pi file, a failed
// save, wrong options. Each gives its standard output bytes, its standard error line and its exit
// status; the copy of a picture goes into a folder of 83 bytes.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display/pi/pi_encoder.h"
#include "display/pi/picture_io.h"
#include "display/pi/work_area.h"
#include "platform/dos/dos.h"
#include "tests/support/run_program.h"
#include "tests/support/shift_jis.h"
#include "tests/support/viewer_console.h"
#include "tools/pictures/pictures.h"

namespace rimo::test {
namespace {

namespace fs = std::filesystem;

// What a save prints before it writes the picture. The failed save below expects these same lines
// and only then its error, so the report does not depend on the file being created. The corners
// are inclusive: 0 to 639 by 0 to 399 is 640 x 400 pixels.
const std::string kSaveHead = ToShiftJis("  範囲  :(0,0,639,399)\r\nコメント無し\r\n") +
                              ToShiftJis("パレット:ハードパレット\r\n");

// The viewer's console for one shown file: its name as found, then its comment.
std::string Shown(const std::string& name, const std::string& comment) {
  return Found(name) + comment + kEnd;
}

// Folders of 60 bytes, nested until the path from `base` is at least `bytes` long.
std::string DeepFolder(const std::string& base, std::size_t bytes) {
  // Only builds the string; MakePi creates the folders. Each pass adds 61 bytes, the slash and 60
  // letters, so a base of 50 bytes asked for 400 stops after six passes at 416. A base already
  // long enough comes back unchanged. Length comes from nesting because Linux limits a single name
  // to 255 bytes.
  std::string path = base;
  while (path.size() < bytes) path += "/" + std::string(60, 'd');
  return path;
}

// Each test gets its own folder tree and starts the program as a separate process in work_, so
// relative arguments resolve there. folder_ must stay declared first: the other paths are
// initialised from it.
class CommandLineRun : public ::testing::Test {
 protected:
  // Three pictures share the name girl.pi, and the console shows names without their folder. Their
  // different comments (cg, cm, cp) are what tells which one was opened.
  void SetUp() override {
    platform::DosOptions options;
    options.useProcessEnvironment = false;
    options.rendering = platform::ConsoleRendering::kRaw;
    dos_ = std::make_unique<platform::Dos>(options);
    fs::create_directories(work_);
    MakePi(work_ + "/girl.pi", "cg");
    WriteWholeFile(work_ + "/girl.doc", "about the girl\r\n");
    MakePi(work_ + "/My.Pictures/girl.pi", "cm");
    MakePi(folder_ / "pics/girl.pi", "cp");
    MakePi(work_ + "/set/a.pi", "ca");
    MakePi(work_ + "/set/b.pi", "cb");
    MakePi(deep_ + "/deep.pi", "cd");
    MakePi(work_ + "/" + longName_ + ".pi", "cl");
    WriteWholeFile(work_ + "/notpi.pi", "hello, not a picture");
  }

  // The pictures are identical but for the comment. The function returns void because ASSERT_EQ
  // needs that; a failure there leaves this function only, and SetUp goes on.
  void MakePi(const std::string& path, const std::string& comment) {
    fs::create_directories(fs::path(path).parent_path());
    codec::Picture picture = pictures::Runs(32, 16, 7).picture;
    const auto palette = pictures::ScenePalette();
    codec::PictureSource source(picture);
    codec::WorkArea area;
    ASSERT_EQ(codec::PiEncode(*dos_, path, area, area.Paragraphs(), 0, 0, 32, 16, 0,
                              palette.data(), comment, source),
              0)
        << path;
  }

  ProgramRun Run(const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment = {}, const std::string& input = "") {
    return RunProgram(RIMO_BINARY, arguments, TestEnvironment(screen_, environment), work_,
                      input);
  }

  TempFolder folder_;
  std::string screen_ = folder_ / "state/screen.png";
  std::string work_ = folder_ / "work";
  std::string deep_ = DeepFolder(folder_ / "deep.folder", 400);
  // With ".pi" this makes a name of 203 bytes, still within the file system's 255.
  std::string longName_ = std::string(200, 'l');
  std::unique_ptr<platform::Dos> dos_;
};

TEST_F(CommandLineRun, WhatEachCommandLineDoesAndSays) {
  struct Case {
    const char* title;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    std::string out, err;
    int exitCode;
  };
  // The usage text is taken from a real run instead of being spelled out here, so the wrong option
  // cases check that they print the same text as a run without arguments. The assertion keeps an
  // empty text from matching.
  const std::string usage = RunProgram(RIMO_BINARY, {}, TestEnvironment(screen_)).out;
  ASSERT_FALSE(usage.empty());
  // The program adds ".pi" before it measures, hence the 5003 bytes in the expected message.
  const std::string tooLong(5000, 'x');
  // The desktop bus library behind the failed window keeps a block to the end; the program's own
  // leaks are found by every other run.
  std::string noLeakCheck = "ASAN_OPTIONS=detect_leaks=0";
  // The entry sets the whole variable, so options inherited from the test's own environment are
  // joined on after a colon.
  if (const char* old = std::getenv("ASAN_OPTIONS")) noLeakCheck += std::string(":") + old;
  // Exit status 1 goes with a run that could not do its work, 2 with a wrong command line. A
  // missing extension is filled in and another one replaced, so x.y is reported as x.pi, while a
  // dot in a folder's name is left alone. A pattern without a match still switches the viewer's
  // console on and off; a name that is too long is refused before that.
  const Case cases[] = {
      {"a name", {"girl"}, {}, kOn + Shown("girl.pi", "cg") + kOff, "", 0},
      {"this folder", {"./girl"}, {}, kOn + Shown("girl.pi", "cg") + kOff, "", 0},
      {"the parent folder", {"../pics/girl"}, {}, kOn + Shown("girl.pi", "cp") + kOff, "", 0},
      {"a dotted folder", {"My.Pictures/girl"}, {}, kOn + Shown("girl.pi", "cm") + kOff, "", 0},
      {"another extension", {"./My.Pictures/girl.mag"}, {},
       kOn + Shown("girl.pi", "cm") + kOff, "", 0},
      {"every file of a folder", {"set/*.*"}, {},
       kOn + Shown("a.pi", "ca") + Shown("b.pi", "cb") + kOff, "", 0},
      {"a long absolute path", {deep_ + "/deep"}, {}, kOn + Shown("deep.pi", "cd") + kOff, "", 0},
      {"a long name", {longName_}, {}, kOn + Shown(longName_ + ".pi", "cl") + kOff, "", 0},
      {"no match", {"nothing"}, {}, kOn + kOff, "rimo: no file matches 'nothing.pi'\n", 1},
      {"no such folder", {"../no.such/x.y"}, {}, kOn + kOff,
       "rimo: no file matches '../no.such/x.pi'\n", 1},
      {"control bytes go to a pipe unchanged", {"a\x1b[31mb"}, {}, kOn + kOff,
       "rimo: no file matches 'a\x1b[31mb.pi'\n", 1},
      {"not a Pi file", {"notpi"}, {}, kOn + kClear + "notpi.pi\t" + kNotPi + kOff, "", 1},
      {"a name too long", {tooLong}, {}, "",
       "rimo: the file name is too long (5003 bytes, at most 4095)\n", 1},
      {"a save", {"/s", deep_ + "/saved"}, {}, kSaveHead, "", 0},
      {"a failed save", {"/s", "missing/out"}, {}, kSaveHead + "asave error\r\n", "", 1},
      {"no arguments", {}, {}, usage, "", 0},
      {"a wrong option", {"/x", "girl"}, {}, usage, "", 2},
      {"an incomplete option", {"/l10", "girl"}, {}, usage, "", 2},
      {"a comment alone", {"'words'"}, {}, usage, "", 2},
      {"options alone", {"/k/c"}, {}, usage, "", 2},
      {"a display that cannot be reached", {"girl"}, {"RIMO_DISPLAY=", "DISPLAY=:7377", noLeakCheck},
       kOn + Shown("girl.pi", "cg") + kOff,
       "rimo: cannot open a window on DISPLAY=:7377 (no display reachable); running headless\n",
       0},
  };
  // The cases share one folder tree, so files left by one are there for the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const ProgramRun run = Run(c.arguments, c.environment);
    ASSERT_TRUE(run.exited) << "signal " << run.signal;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.exitCode, c.exitCode);
  }
  // The save added the extension itself, and the failed one did not create the folder it lacked.
  EXPECT_TRUE(fs::exists(deep_ + "/saved.pi"));
  EXPECT_FALSE(fs::exists(work_ + "/missing"));
}

// An answer of 83 bytes is the folder, whole: the copies land inside it, none beside it.
TEST_F(CommandLineRun, TheCopyGoesIntoAn83ByteFolder) {
  std::string target = folder_ / "copies-";
  // Pads to exactly 83 bytes whatever the length of the temporary path: a prefix of 30 bytes gets
  // 53 letters. The prefix itself must not be longer than 83.
  target += std::string(83 - target.size(), 'd');
  ASSERT_EQ(target.size(), 83u);
  fs::create_directories(target);
  // The key c asks for the copy, and the folder is then read as a line from standard input, which
  // is why it ends in a newline.
  const ProgramRun run = Run({"/k", "girl"}, {"RIMO_KEYS=wait:10,c"}, target + "\n");
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.out, kOn + Shown("girl.pi", "cg") + kClear + kPrompt + kOff);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(ReadWholeFile(target + "/girl.pi"), ReadWholeFile(work_ + "/girl.pi"));
  // The text file of the same base name is copied along with the picture.
  EXPECT_EQ(ReadWholeFile(target + "/girl.doc"), "about the girl\r\n");
  // A folder name cut short would show up as an extra entry next to the target, so the whole
  // listing is compared. It is sorted first because directory iteration has no fixed order.
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(folder_.Path())) {
    beside.push_back(entry.path().filename().string());
  }
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(beside, (std::vector<std::string>{fs::path(target).filename().string(), "deep.folder",
                                              "pics", "state", "work"}));
}

}  // namespace
}  // namespace rimo::test
