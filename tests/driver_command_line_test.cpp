// The command line into Settings: options and their numbers, the 40-byte cut, comments, the file
// name's normalisation, the comment from USER, paths that begin with "/", and the usage screen.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/command_line.h"
#include "driver/settings.h"
#include "driver/usage.h"
#include "platform/dos/dos.h"
#include "platform/exit.h"

// The cases name only the fields they change; the others keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace rimo::driver {
namespace {

// Standard output of the Dos under test: a pipe read back after the parse.
class CapturedOutput {
 public:
  // The write end stays open in this same object, so a read from an empty pipe would wait for ever
  // instead of reporting the end. O_NONBLOCK makes that read fail at once, which is how Read()
  // knows it has everything.
  CapturedOutput() {
    EXPECT_EQ(pipe(fds_), 0);
    fcntl(fds_[0], F_SETFL, O_NONBLOCK);
  }
  ~CapturedOutput() {
    close(fds_[0]);
    close(fds_[1]);
  }
  // The destructor closes this descriptor, so the object has to outlive whatever writes to it.
  int WriteEnd() const { return fds_[1]; }
  // Call it once the writer has finished. Nothing drains the pipe during the parse, so the whole
  // output has to fit in the pipe's buffer or the writer would block.
  std::string Read() {
    std::string bytes;
    char buffer[4096];
    for (;;) {
      const ssize_t got = read(fds_[0], buffer, sizeof buffer);
      // Zero means end of file and a negative result means that the pipe is empty for now; either
      // one ends the collection.
      if (got <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
  }

 private:
  int fds_[2] = {-1, -1};
};

struct Outcome {
  std::optional<int> exitCode;  // set when the parse ended the run
  std::string output;
  Settings settings;
};

// The locale that decides whether command-line text is converted to Shift-JIS.
class LocaleScope {
 public:
  // LC_ALL takes precedence over LC_CTYPE, and that over LANG. Setting all three gives the same
  // answer whichever of them is consulted. The destructor unsets them and does not bring back
  // earlier values.
  explicit LocaleScope(const char* locale) {
    setenv("LC_ALL", locale, 1);
    setenv("LC_CTYPE", locale, 1);
    setenv("LANG", locale, 1);
  }
  ~LocaleScope() {
    unsetenv("LC_ALL");
    unsetenv("LC_CTYPE");
    unsetenv("LANG");
  }
};

// Runs one parse against a fresh Dos and fresh Settings, so nothing carries over from case to
// case. The default environment has no USER, which is why cases that give no comment can expect an
// empty one.
Outcome Parse(const std::vector<std::string>& arguments,
              std::vector<std::string> environment = {"HOME=/nowhere"}) {
  CapturedOutput out;
  platform::DosOptions options;
  options.environment = std::move(environment);
  // The list above has to be the only environment the parse sees; otherwise the USER of whoever
  // runs the tests would turn up as the default comment.
  options.useProcessEnvironment = false;
  options.stdoutFd = out.WriteEnd();
  options.rendering = platform::ConsoleRendering::kRaw;
  Outcome outcome;
  {
    // The inner block destroys the Dos before the pipe is read, so anything written up to the end
    // of its life is part of the output.
    platform::Dos dos(options);
    try {
      // Settings are filled through a reference, so after an ExitRequest they hold whatever was
      // stored before the throw. Check exitCode before relying on them.
      ParseCommandLine(arguments, dos, outcome.settings);
    } catch (const ExitRequest& exit) {
      outcome.exitCode = exit.code;
    }
  }
  outcome.output = out.Read();
  return outcome;
}

// What a command line should leave in Settings; the defaults unless a case says otherwise.
struct Expected {
  // Cases use designated initialisers, which C++ accepts only in declaration order. Moving a field
  // here means reordering the cases that name it.
  std::int16_t brightness = 100;
  std::int16_t finalBrightness = 0;
  std::uint16_t flags = 0;
  std::uint16_t lineMode = 0;
  std::int16_t x1 = -1;
  std::int16_t y1 = -1;
  std::int16_t x2 = 639;
  std::int16_t y2 = 399;
  std::int16_t waitUnits = 0;
  // Most cases pass "a" as the picture name, and normalisation turns that into "a.pi".
  std::string fileName = "a.pi";
  std::string comment;
};

struct SettingsCase {
  const char* name;
  std::vector<std::string> arguments;
  Expected expected;
};

// A failed ASSERT returns from this function only, so the caller's loop still runs the remaining
// cases. The flags are compared as a whole, so an unexpected extra bit fails as well as a missing
// one.
void ExpectSettings(const SettingsCase& c, const Outcome& outcome) {
  SCOPED_TRACE(c.name);
  ASSERT_FALSE(outcome.exitCode.has_value()) << "the usage screen was shown";
  EXPECT_EQ(outcome.output, "");
  const Settings& s = outcome.settings;
  const Expected& e = c.expected;
  EXPECT_EQ(s.brightness, e.brightness);
  EXPECT_EQ(s.finalBrightness, e.finalBrightness);
  EXPECT_EQ(s.flags, e.flags);
  EXPECT_EQ(s.lineMode, e.lineMode);
  EXPECT_EQ(s.x1, e.x1);
  EXPECT_EQ(s.y1, e.y1);
  EXPECT_EQ(s.x2, e.x2);
  EXPECT_EQ(s.y2, e.y2);
  EXPECT_EQ(s.waitUnits, e.waitUnits);
  // This and the last two checks have no field in Expected: no command line in these tables may
  // change them.
  EXPECT_EQ(s.decodeOptions, 15);
  EXPECT_EQ(s.fileName, e.fileName);
  EXPECT_EQ(s.comment.Str(), e.comment);
  EXPECT_TRUE(s.copyDestination.empty());
  EXPECT_TRUE(s.previousName.empty());
}

const std::string k40(40, 'c');

// After a number, a comma or slash must come before the next option letter, as in "/k30,v80". With
// no number, the character right after k is skipped: "/kv" sets finalBrightness to 50 and leaves
// brightness at 100. The y of l swallows one character in the same way, so "/l10,20c" sets no
// ClearFirst while "/l10,20,c" does.
TEST(CommandLine, OptionsSetTheirFields) {
  // Numbers wrap to signed 16 bits: 70000 - 65536 = 4464, and 40000 - 65536 = -25536. For v a
  // negative result counts as no number and gives 50, but the x of l keeps it. A plain s resets x1
  // and y1 to 0 and leaves x2 and y2 as they were. In the last case the slash and 39 letters fill
  // the 40 bytes, so the "x", which would be an error, is never read.
  const SettingsCase cases[] = {
      {"file name alone", {"a"}, {}},
      {"v alone", {"/v", "a"}, {.brightness = 50}},
      {"v with a value", {"/v80", "a"}, {.brightness = 80}},
      {"v out of range passes", {"/v300", "a"}, {.brightness = 300}},
      {"v that reads negative", {"/v40000", "a"}, {.brightness = 50}},
      {"v that wraps", {"/v70000", "a"}, {.brightness = 4464}},
      {"v at 32767", {"/v32767", "a"}, {.brightness = 32767}},
      {"later value wins", {"/v10", "a", "/v20"}, {.brightness = 20}},
      {"upper case", {"/V30", "a"}, {.brightness = 30}},
      {"dash", {"-v30", "a"}, {.brightness = 30}},
      {"k alone", {"/k", "a"}, {.finalBrightness = 50, .flags = KeyWait}},
      {"k and v with comma", {"/k30,v80", "a"},
       {.brightness = 80, .finalBrightness = 30, .flags = KeyWait}},
      {"k and v with slash", {"/k30/v80", "a"},
       {.brightness = 80, .finalBrightness = 30, .flags = KeyWait}},
      {"kv skips the v", {"/kv", "a"}, {.finalBrightness = 50, .flags = KeyWait}},
      {"w alone", {"/w", "a"}, {.waitUnits = 5}},
      {"w with a value", {"/w12", "a"}, {.waitUnits = 12}},
      {"c d r", {"/cdr", "a"}, {.flags = ClearFirst | ShowDoc | WriteRgb}},
      {"h", {"/h", "a"}, {.lineMode = 2}},
      {"H", {"/H", "a"}, {.lineMode = 2}},
      {"2", {"/2", "a"}, {.lineMode = 2}},
      {"lone slash and dash", {"/", "-", "a"}, {}},
      {"l alone", {"/l", "a"}, {}},
      {"l with x and y", {"/l10,20", "a"}, {.x1 = 10, .y1 = 20}},
      {"l skips the letter after y", {"/l10,20c", "a"}, {.x1 = 10, .y1 = 20}},
      {"l then a letter after a separator", {"/l10,20,c", "a"},
       {.flags = ClearFirst, .x1 = 10, .y1 = 20}},
      {"l with an x that reads negative", {"/l40000,5", "a"}, {.x1 = -25536, .y1 = 5}},
      {"l then options after a slash", {"/l10,20/c", "a"},
       {.flags = ClearFirst, .x1 = 10, .y1 = 20}},
      {"s", {"/s", "a"}, {.flags = SaveMode, .x1 = 0, .y1 = 0}},
      {"sx", {"/sx", "a"}, {.flags = SaveMode, .x1 = 0, .y1 = 0, .x2 = 1279}},
      {"sy", {"/sY", "a"}, {.flags = SaveMode, .x1 = 0, .y1 = 0, .y2 = 799}},
      {"sx and sy", {"/sx", "/sy", "a"},
       {.flags = SaveMode, .x1 = 0, .y1 = 0, .x2 = 1279, .y2 = 799}},
      {"sxc", {"/sxc", "a"}, {.flags = SaveMode | ClearFirst, .x1 = 0, .y1 = 0, .x2 = 1279}},
      {"cs", {"/cs", "a"}, {.flags = SaveMode | ClearFirst, .x1 = 0, .y1 = 0}},
      {"s with a rectangle", {"/s10,20,109,119", "a"},
       {.flags = SaveMode, .x1 = 10, .y1 = 20, .x2 = 109, .y2 = 119}},
      {"s with swapped corners", {"/s100,100,10,10", "a"},
       {.flags = SaveMode, .x1 = 100, .y1 = 100, .x2 = 10, .y2 = 10}},
      {"s resets the corner that l set", {"/l10,20", "/s", "a"},
       {.flags = SaveMode, .x1 = 0, .y1 = 0}},
      {"l moves the corner that s set", {"/s", "/l10,20", "a"},
       {.flags = SaveMode, .x1 = 10, .y1 = 20}},
      {"s keeps the far corner", {"/s1,2,3,4", "/s", "a"},
       {.flags = SaveMode, .x1 = 0, .y1 = 0, .x2 = 3, .y2 = 4}},
      {"any order", {"a", "'hi'", "/v1"}, {.brightness = 1, .comment = "hi"}},
      {"the 41st byte is cut", {"/" + std::string(39, 'c') + "x", "a"}, {.flags = ClearFirst}},
  };
  for (const SettingsCase& c : cases) ExpectSettings(c, Parse(c.arguments));
}

TEST(CommandLine, FileNamesAreNormalised) {
  // Only the part after the last slash is searched for a dot, and everything from its first dot on
  // is replaced: "a.b/c.d.e" becomes "a.b/c.pi". An empty last part still gets the extension, so
  // "pics/" gives "pics/.pi". The 40-byte cut does not apply to names; 50 bytes come through
  // whole.
  const SettingsCase cases[] = {
      {"extension added", {"photo"}, {.fileName = "photo.pi"}},
      {"other extension replaced", {"photo.mag"}, {.fileName = "photo.pi"}},
      {"from the first dot on", {"a.b.c"}, {.fileName = "a.pi"}},
      {"wildcards", {"*.*"}, {.fileName = "*.pi"}},
      {"parent folder", {"../pics/girl"}, {.fileName = "../pics/girl.pi"}},
      {"this folder", {"./x.mag"}, {.fileName = "./x.pi"}},
      {"dotted folder", {"a.b/c.d.e"}, {.fileName = "a.b/c.pi"}},
      {"dot files", {"./.x.y"}, {.fileName = "./.pi"}},
      {"a folder alone", {"pics/"}, {.fileName = "pics/.pi"}},
      {"a dot after a double-byte character", {"\x95\x5c.x/y.z"}, {.fileName = "\x95\x5c.x/y.pi"}},
      {"the later name wins", {"first", "second"}, {.fileName = "second.pi"}},
      {"39 bytes", {std::string(39, 'n')}, {.fileName = std::string(39, 'n') + ".pi"}},
      {"50 bytes", {std::string(50, 'n')}, {.fileName = std::string(50, 'n') + ".pi"}},
      {"4092 bytes and .pi", {std::string(4092, 'n') + ".x"},
       {.fileName = std::string(4092, 'n') + ".pi"}},
      {"bytes above 0x7f", {"\xe5\x86\x99\x81"}, {.fileName = "\xe5\x86\x99\x81.pi"}},
      {"an argument that begins with a blank", {" x"}, {.fileName = " x.pi"}},
      {"empty arguments are skipped", {"", "a", ""}, {.fileName = "a.pi"}},
  };
  for (const SettingsCase& c : cases) ExpectSettings(c, Parse(c.arguments));
}

TEST(CommandLine, PathsThatBeginWithASlash) {
  // A second slash makes the argument a path even when its letters are options, as in "/c/d/r".
  // The arguments here that stay options have a number before that slash, as in "/k30/v80". The
  // slash is looked for in the whole argument, beyond byte 40 too. In the "/k1/v2/" case the
  // prefix takes 7 bytes, so 33 of the 40 letters are read, and the other 7 and "/x" are dropped.
  const SettingsCase cases[] = {
      {"absolute path", {"/tmp/x"}, {.fileName = "/tmp/x.pi"}},
      {"absolute path with extension", {"/home/u/pic.pi"}, {.fileName = "/home/u/pic.pi"}},
      {"letters that are options", {"/c/d/r"}, {.fileName = "/c/d/r.pi"}},
      {"s before a slash", {"/s/pic"}, {.fileName = "/s/pic.pi"}},
      {"a path leaves earlier options", {"/v30", "/tmp/x"},
       {.brightness = 30, .fileName = "/tmp/x.pi"}},
      {"a path changes no option", {"/h/x"}, {.fileName = "/h/x.pi"}},
      {"a long path is whole", {"/tmp/" + std::string(60, 'p')},
       {.fileName = "/tmp/" + std::string(60, 'p') + ".pi"}},
      {"options are read from the first 40 bytes", {"/k1/v2/" + std::string(40, 'c') + "/x", "a"},
       {.brightness = 2, .finalBrightness = 1, .flags = KeyWait | ClearFirst}},
      {"its second slash after byte 40", {"/" + std::string(45, 'p') + "/x"},
       {.fileName = "/" + std::string(45, 'p') + "/x.pi"}},
      {"dotted folders", {"/home/u.v/x"}, {.fileName = "/home/u.v/x.pi"}},
      {"options with a slash stay options", {"/k30/v80", "a"},
       {.brightness = 80, .finalBrightness = 30, .flags = KeyWait}},
  };
  for (const SettingsCase& c : cases) ExpectSettings(c, Parse(c.arguments));
}

// The longest name the system opens is 4095 bytes; one byte more ends the run with status 1
// before anything is shown, whatever gives the length: the argument or the ".pi" appended.
TEST(CommandLine, NamesLongerThanTheSystemOpensEndTheRun) {
  struct Case {
    const char* name;
    std::string argument;
    bool accepted;
  };
  // The extension adds 3 bytes: 4092 + 3 = 4095 just fits and 4093 + 3 = 4096 does not. The limit
  // applies to the finished name, so 4092 bytes with ".long", 4097 as typed, are accepted once
  // ".pi" has replaced the extension.
  const Case cases[] = {
      {"4095 bytes with the extension", std::string(4092, 'n'), true},
      {"4096 bytes with the extension", std::string(4093, 'n'), false},
      {"an extension replaced to fit", std::string(4092, 'n') + ".long", true},
      {"an absolute path", "/" + std::string(4093, 'n') + "/x", false},
      {"a long folder part", std::string(5000, 'd') + "/x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = Parse({c.argument});
    EXPECT_EQ(outcome.output, "");
    if (c.accepted) {
      EXPECT_FALSE(outcome.exitCode.has_value());
      EXPECT_EQ(outcome.settings.fileName.size(), 4095u);
    } else {
      // Together with the empty output this tells a name that is too long from a wrong command
      // line, which shows the usage screen and has its own status.
      EXPECT_EQ(outcome.exitCode, std::optional<int>(kExitNotDone));
    }
  }
}

TEST(CommandLine, CommentsLoseTheirFirstAndLastCharacter) {
  LocaleScope locale("C");
  // The last character goes whether or not it is a quote, so an unclosed "abc loses its c. The
  // 40-byte cut comes first: the opening quote and 39 letters remain, and dropping the first and
  // last leaves 38.
  const SettingsCase cases[] = {
      {"double quotes", {"\"abc\"", "a"}, {.comment = "abc"}},
      {"apostrophes", {"'abc'", "a"}, {.comment = "abc"}},
      {"no closing quote", {"\"abc", "a"}, {.comment = "ab"}},
      {"quote alone", {"\"", "a"}, {.comment = ""}},
      {"two quotes", {"\"\"", "a"}, {.comment = ""}},
      {"blanks inside", {"\"two words\"", "a"}, {.comment = "two words"}},
      {"the later comment wins", {"'one'", "a", "'two'"}, {.comment = "two"}},
      {"cut to 38 bytes of text", {"\"" + std::string(50, 'm') + "\"", "a"},
       {.comment = std::string(38, 'm')}},
  };
  for (const SettingsCase& c : cases) ExpectSettings(c, Parse(c.arguments));
}

TEST(CommandLine, CommentsKeepTheirBytesOutsideAUtf8Locale) {
  for (const char* name : {"ja_JP.SJIS", "en_US.ISO-8859-1"}) {
    SCOPED_TRACE(name);
    LocaleScope locale(name);
    // The three bytes are one character in UTF-8, so a conversion made by mistake would change
    // them and show up here.
    ExpectSettings({"bytes kept", {"'\xe5\x86\x99'", "a"}, {.comment = "\xe5\x86\x99"}},
                   Parse({"'\xe5\x86\x99'", "a"}));
  }
}

// The C and POSIX locales name no codeset and count as UTF-8.
TEST(CommandLine, CommentsAreShiftJisUnderAUtf8Locale) {
  // Conversion comes before the cut. With its quotes the text is 42 bytes of Shift-JIS; 40 remain,
  // which are the opening quote, nineteen kanji and the first byte of the twentieth. Dropping the
  // last byte removes that half character, leaving 38 bytes. A cut counted in UTF-8 would have
  // kept fewer than fourteen kanji.
  std::string twenty;  // twenty kanji, 60 bytes of UTF-8, 40 of Shift-JIS
  std::string nineteen;
  for (int i = 0; i < 20; ++i) {
    twenty += "\xe6\xbc\xa2";  // 漢
    if (i < 19) nineteen += "\x8a\xbf";
  }
  const SettingsCase cases[] = {
      {"kanji", {"'\xe5\x86\x99\xe7\x9c\x9f'", "a"}, {.comment = "\x8e\xca\x90\x5e"}},
      {"the cut counts Shift-JIS bytes", {"'" + twenty + "'", "a"}, {.comment = nineteen}},
  };
  for (const char* name : {"C.UTF-8", "en_US.utf8", "C", "POSIX"}) {
    SCOPED_TRACE(name);
    LocaleScope locale(name);
    for (const SettingsCase& c : cases) ExpectSettings(c, Parse(c.arguments));
  }
}

TEST(CommandLine, DefaultCommentFromUser) {
  LocaleScope locale("C");
  struct UserCase {
    const char* name;
    std::vector<std::string> environment;
    std::string comment;
  };
  // The finished comment holds at most 80 bytes. "User:" takes 5 and CR LF 2, so 73 bytes of name
  // fit exactly, 74 push out the LF, and from 100 only 75 remain. An empty USER gives no comment
  // at all, not a bare "User:".
  const UserCase cases[] = {
      {"USER set", {"USER=guest"}, "User:guest\r\n"},
      {"no USER", {"HOME=/x"}, ""},
      {"USER empty", {"USER="}, ""},
      {"entries are compared as stored", {"user=guest"}, ""},
      {"a longer name does not match", {"USERNAME=guest"}, ""},
      {"73 bytes keep the line end", {"USER=" + std::string(73, 'u')},
       "User:" + std::string(73, 'u') + "\r\n"},
      {"74 bytes lose the LF", {"USER=" + std::string(74, 'u')},
       "User:" + std::string(74, 'u') + "\r"},
      {"100 bytes are cut twice", {"USER=" + std::string(100, 'u')},
       "User:" + std::string(75, 'u')},
  };
  for (const UserCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = Parse({"a"}, c.environment);
    ASSERT_FALSE(outcome.exitCode.has_value());
    EXPECT_EQ(outcome.settings.comment.Str(), c.comment);
  }
  // A comment on the command line replaces the default completely, without the "User:" prefix or
  // the line end.
  EXPECT_EQ(Parse({"'mine'", "a"}, {"USER=guest"}).settings.comment.Str(), "mine");
}

TEST(CommandLine, UserIsShiftJisUnderAUtf8Locale) {
  for (const char* name : {"C.UTF-8", "C"}) {
    SCOPED_TRACE(name);
    LocaleScope locale(name);
    // Three kana of three bytes each become two bytes each; the prefix and the line end are added
    // around the converted name.
    const Outcome outcome = Parse({"a"}, {"USER=\xe3\x81\x9f\xe3\x82\x8d\xe3\x81\x86"});
    ASSERT_FALSE(outcome.exitCode.has_value());
    EXPECT_EQ(outcome.settings.comment.Str(), "User:\x82\xbd\x82\xeb\x82\xa4\r\n");
  }
}

TEST(CommandLine, NoArgumentsShowTheUsageScreenAsAsked) {
  // Empty arguments are skipped, so a line made only of them counts as having no arguments. That
  // is treated as a request for help and ends with kExitDone, unlike the errors in the next test.
  const std::vector<std::vector<std::string>> cases = {{}, {""}, {"", ""}};
  for (const auto& arguments : cases) {
    SCOPED_TRACE(arguments.size());
    const Outcome outcome = Parse(arguments);
    // ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(outcome.exitCode.has_value());
    EXPECT_EQ(*outcome.exitCode, kExitDone);
    EXPECT_EQ(outcome.output, UsageText());
  }
}

TEST(CommandLine, ErrorsShowTheUsageScreen) {
  // The first three lines name no picture. After that: unknown letters, a missing separator after
  // a number, l without both coordinates or with a y that wraps to a negative, and s with some but
  // not all four numbers or followed directly by a letter other than x or y. A dash never starts a
  // path, so "-tmp/x" is read as options. In the last case "x" is byte 40 and is still read, which
  // fixes the cut from the other side.
  const std::vector<std::vector<std::string>> cases = {
      {"/c"},
      {"'only a comment'"},
      {"/v50", "'comment'"},
      {"/x", "a"},
      {"a", "/x"},
      {"/k30v80", "a"},
      {"/l10", "a"},
      {"/l,5", "a"},
      {"/l10,", "a"},
      {"/l10,40000", "a"},
      {"/ll", "a"},
      {"/sxy", "a"},
      {"/s1,2", "a"},
      {"/s1,2,3", "a"},
      {"/s1,2,3,", "a"},
      {"/sc", "a"},
      {"/tmp", "a"},
      {"-tmp/x", "a"},
      {"/\x81", "a"},
      {"/" + std::string(38, 'c') + "xz", "a"},
  };
  const std::string usage = UsageText();
  for (const auto& arguments : cases) {
    std::string shown;
    // The brackets show in a failure message where each argument begins and ends.
    for (const auto& a : arguments) shown += "[" + a + "] ";
    SCOPED_TRACE(shown);
    const Outcome outcome = Parse(arguments);
    ASSERT_TRUE(outcome.exitCode.has_value());
    EXPECT_EQ(*outcome.exitCode, kExitWrongCommandLine);
    EXPECT_EQ(outcome.output, usage);
  }
}

// Nineteen lines, each ended by CR LF, with no bare LF or CR anywhere.
TEST(CommandLine, UsageScreenIsNineteenCrLfLines) {
  const std::string usage = UsageText();
  // With fewer than two bytes, size() - 2 would wrap round and substr would throw, so the test
  // stops here first.
  ASSERT_GE(usage.size(), 2u);
  EXPECT_EQ(usage.substr(usage.size() - 2), "\r\n");
  std::size_t lines = 0;
  // Each LF must follow a CR and each CR must precede an LF, so the pairs match one to one and
  // counting LFs counts lines. The index checks keep the look at a neighbour inside the string.
  for (std::size_t i = 0; i < usage.size(); ++i) {
    if (usage[i] == '\n') {
      ++lines;
      EXPECT_TRUE(i > 0 && usage[i - 1] == '\r') << "bare LF at " << i;
    } else if (usage[i] == '\r') {
      EXPECT_TRUE(i + 1 < usage.size() && usage[i + 1] == '\n') << "bare CR at " << i;
    }
  }
  EXPECT_EQ(lines, 19u);
}

}  // namespace
}  // namespace rimo::driver
