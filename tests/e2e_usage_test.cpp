// The built program's usage screen, byte for byte, and command lines however long or strange:
// each ends in a mode or in the usage screen, never in a crash.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/run_program.h"
#include "tests/support/shift_jis.h"

namespace rimo::test {
namespace {

// The usage screen as the user reads it.
constexpr const char* kUsageUtf8[] = {
    "Rimo  Pi形式画像ビューア／セーバー for FM-R / FM TOWNS  Ver0.23  (C) 2026 Rimo developers",
    "使用法 : Rimo [{-|/}オプション] ファイル名[.pi] [{-|/}オプション] \"コメント\"",
    "",
    "表示オプション",
    " /l[x,y] : 指定座標から表示",
    " /k[n]   : 表示ごとにキー待ち（終了後明るさをn%にする 省略時50）",
    "           指定しない時にキーを押すと一次的に指定した状態になります",
    "           ↑↓←→:スクロール  D:同名のDOCを表示  B:一つ前の画像を表示",
    "           C:表示中の画像と同名のDOCをコピー",
    " /v[n]   : 明るさをn%にする（0〜200 省略時50）",
    " /c      : 表示前に画面を消去",
    " /d      : 同名のDOCを表示",
    " /r      : RGBファイルの作成",
    "保存オプション",
    " /s      : (0,0)-( 639,399)を保存する",
    " /sx     : (0,0)-(1279,399)を保存する",
    " /sy     : (0,0)-( 639,799)を保存する",
    " /s[x1,y1,x2,y2] : 任意の範囲を保存する（最大0,0,639,799叉は0,0,1279,399）",
    " /2|h    : 200ラインで保存",
};

// Line 10 as its bytes: the full-width parentheses are 81h 69h and 81h 6Ah, the wave dash 81h 60h.
constexpr char kLine10[] =
    " /v[n]   : \x96\xbe\x82\xe9\x82\xb3\x82\xf0n%\x82\xc9\x82\xb7\x82\xe9\x81\x69"
    "0\x81\x60"
    "200 \x8f\xc8\x97\xaa\x8e\x9e"
    "50\x81\x6a\r\n";

// The table is UTF-8 and the program prints Shift-JIS, so each line is converted before the
// comparison. Every line gets CR LF, the empty third one and the last one included.
std::string ExpectedUsage() {
  std::string bytes;
  for (const char* line : kUsageUtf8) bytes += ToShiftJis(line) + "\r\n";
  return bytes;
}

class UsageTest : public ::testing::Test {
 protected:
  // The temporary folder is the working directory, so relative names such as "nothing-here" are
  // looked up there and not among the caller's files. The environment names screen_ as the screen
  // file, which lets ScreenFileExists tell whether a run saved one.
  ProgramRun Run(const std::vector<std::string>& arguments) {
    return RunProgram(RIMO_BINARY, arguments, TestEnvironment(screen_), folder_.Path().string());
  }
  bool ScreenFileExists() const { return std::filesystem::exists(screen_); }

  TempFolder folder_;
  // Built from folder_, so it must stay declared after it: members are initialised in declaration
  // order.
  std::string screen_ = folder_ / "state/screen.png";
};

TEST_F(UsageTest, NoArgumentsPrintTheUsageScreen) {
  const ProgramRun run = Run({});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, ExpectedUsage());
  // These bytes are written out by hand, so this check does not depend on ToShiftJis as the one
  // above does.
  EXPECT_NE(run.out.find(kLine10), std::string::npos);
  EXPECT_EQ(run.err, "");
  EXPECT_FALSE(ScreenFileExists());
}

TEST_F(UsageTest, TheUsageScreenIsTheSameForEveryError) {
  const std::vector<std::vector<std::string>> cases = {
      {"/x"}, {"/c"}, {"'just a comment'"}, {"/l10", "a"}, {"/k30v80", "a"}, {"", ""}};
  const std::string usage = ExpectedUsage();
  for (const auto& arguments : cases) {
    SCOPED_TRACE(arguments.front());
    const ProgramRun run = Run(arguments);
    // A failed ASSERT leaves the whole test, so the cases after this one are not run.
    ASSERT_TRUE(run.exited);
    // Two empty arguments count as no arguments and exit with 0; the other cases exit with 2, with
    // the same screen.
    EXPECT_EQ(run.exitCode, (arguments == std::vector<std::string>{"", ""}) ? 0 : 2);
    EXPECT_EQ(run.out, usage);
  }
}

TEST_F(UsageTest, StrangeCommandLinesShowTheUsageScreen) {
  const std::string usage = ExpectedUsage();
  // 81h is a Shift-JIS lead byte, so the third case is an unclosed quote followed by nothing but
  // lead bytes. In the fourth, 81h 40h is a valid pair after two stray bytes.
  const std::vector<std::vector<std::string>> cases = {
      std::vector<std::string>(10000, "/c"),
      {"/" + std::string(100000, 'c')},
      {"\"" + std::string(100000, '\x81')},
      {"/\x80\xff\x81\x40", "a"},
      {"", "", "", ""},
      {"/k30v80", "/\x7f"},
  };
  for (const auto& arguments : cases) {
    // Cut to eight bytes because an argument can be 100000 long: the second case is traced as
    // "/ccccccc x1".
    SCOPED_TRACE(arguments.front().substr(0, 8) + " x" + std::to_string(arguments.size()));
    const ProgramRun run = Run(arguments);
    ASSERT_TRUE(run.exited) << "signal " << run.signal;
    EXPECT_EQ(run.exitCode, arguments.front().empty() ? 0 : 2);
    EXPECT_EQ(run.out, usage);
  }
}

// A file name that matches nothing: the viewer runs, shows nothing, and says so; a name longer
// than the system opens is refused before the viewer starts.
TEST_F(UsageTest, StrangeCommandLinesReachTheViewer) {
  std::vector<std::string> many(10000, "/c");
  // The only file name stands among 9999 options, so it is found only if the whole line is read.
  many[5000] = "nothing-here";
  struct Case {
    std::vector<std::string> arguments;
    std::string out, err;
  };
  const std::string on = "\x1b[1v", off = "\x1b[0v";
  // The length reported is that of the completed name: 100000 bytes plus 3 for ".pi" gives 100003.
  // That case expects no console output, not even the on and off sequences.
  const Case cases[] = {
      {many, on + off, "rimo: no file matches 'nothing-here.pi'\n"},
      {{std::string(100000, 'x')}, "",
       "rimo: the file name is too long (100003 bytes, at most 4095)\n"},
      {{"\x81\x40\xff\xfe"}, on + off, "rimo: no file matches '\x81\x40\xff\xfe.pi'\n"},
      {{"", "nothing-here", ""}, on + off, "rimo: no file matches 'nothing-here.pi'\n"},
      {{"/tmp/rimo-no-such-folder/x"}, on + off,
       "rimo: no file matches '/tmp/rimo-no-such-folder/x.pi'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.arguments.size()) + " arguments");
    const ProgramRun run = Run(c.arguments);
    ASSERT_TRUE(run.exited) << "signal " << run.signal;
    // A failed view exits with 1, which keeps it apart from the 2 of a usage error.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_FALSE(ScreenFileExists());
  }
}

}  // namespace
}  // namespace rimo::test
