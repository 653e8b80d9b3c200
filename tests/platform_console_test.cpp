// The console of the dos layer: the terminal rendering, buffered output, line input, the fatal
// end, the break flag and the Shift-JIS conversions.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos/console_render.h"
#include "platform/dos/dos.h"
#include "platform/exit.h"

namespace rimo::platform {
namespace {

// Checks how Shift-JIS program output becomes terminal bytes and how a run's console input, output
// and ending behave. Renderer tests feed byte strings to a ConsoleRenderer and compare what Feed,
// Finish and End return. The fixture's tests run a Dos whose standard output is usually an unnamed
// temporary file and read that file back, often after an inner scope has destroyed the Dos,
// because its destructor also writes. Exits arrive as thrown ExitRequest values that a helper
// turns into codes. The last tests call the free conversion and locale functions directly, the
// locale one through the real process environment.
constexpr const char* kClearHome = "\x1b[2J\x1b[H";

// --- Rendering ---

struct RenderCase {
  const char* what;
  ConsoleRendering mode;
  // Each element becomes one Feed call, so a case with several elements cuts a character or an
  // escape sequence at a chosen byte.
  std::vector<std::string> writes;
  std::string expected;
};

TEST(ConsoleRenderer, RendersTheProgramsBytesForATerminal) {
  const auto utf8 = ConsoleRendering::kUtf8;
  const auto sjis = ConsoleRendering::kSjis;
  const auto raw = ConsoleRendering::kRaw;
  // Some literals are split in two, as in "\x9b" "31m", because a hex escape takes in every hex
  // digit that follows it. The NUL byte is added through std::string(1, '\0'), since a conversion
  // from a plain literal would stop there.
  const RenderCase cases[] = {
      {"kana", utf8, {"\x82\xa0\x82\xa2"}, "あい"},
      {"lead byte split over two writes", utf8, {"\x82", "\xa0"}, "あ"},
      {"half-width katakana", utf8, {"\xb1"}, "ｱ"},
      {"ascii with backslash and tilde", utf8, {"a\\b~c"}, "a\\b~c"},
      {"wave dash", utf8, {"\x81\x60"}, "～"},
      {"bytes that start no character", utf8, {"\x80\xa0\xfd\xfe\xff"}, "?????"},
      {"lead byte without a trail", utf8, {"\x82\x0d\x0a"}, "?\r\n"},
      {"lead byte before ESC", utf8, {"\x82\x1b*"}, std::string("?") + kClearHome},
      {"C1 byte is never a control", utf8, {"\x9b" "31m"}, "?31m"},
      {"ESC *", utf8, {"\x1b*"}, kClearHome},
      {"ESC [2J", utf8, {"\x1b[2J"}, kClearHome},
      {"ESC [1v", utf8, {"\x1b[1v"}, "\x1b[?25l"},
      {"ESC [0v", utf8, {"\x1b[0v"}, "\x1b[?25h"},
      {"sequence split over writes", utf8, {"\x1b", "[", "1", "v"}, "\x1b[?25l"},
      {"SGR passes", utf8, {"\x1b[1;31mred\x1b[m\x1b[0m"}, "\x1b[1;31mred\x1b[m\x1b[0m"},
      {"private CSI dropped", utf8, {"\x1b[?25lx"}, "x"},
      {"other CSI dropped", utf8, {"\x1b[2Kx\x1b[10;10Hy\x1b[6n"}, "xy"},
      {"CSI with intermediate dropped", utf8, {"\x1b[1 qx"}, "x"},
      {"overlong SGR dropped", utf8, {"\x1b[" + std::string(100, '1') + "mx"}, "x"},
      {"broken CSI dropped, text kept", utf8, {"\x1b[1\x82\xa0"}, "あ"},
      {"OSC introducer dropped", utf8, {"\x1b]0;title\x07x"}, "0;titlex"},
      {"charset designation dropped", utf8, {"\x1b(Bx"}, "x"},
      {"ESC and a letter dropped", utf8, {"\x1b" "cx"}, "x"},
      {"ESC before a line end", utf8, {"\x1b\r\n"}, "\r\n"},
      {"control bytes dropped", utf8, {"a\x07" "b" + std::string(1, '\0') + "c\x7f" "d\x0c"},
       "abcd"},
      {"line ends, tab, backspace kept", utf8, {"\r\n\t\b"}, "\r\n\t\b"},
      {"sjis keeps Shift-JIS", sjis, {"\x82\xa0\x1b*\x07\xb1"},
       std::string("\x82\xa0") + kClearHome + "\xb1"},
      {"sjis split lead byte", sjis, {"\x82", "\xa0"}, "\x82\xa0"},
      {"sjis lone lead byte", sjis, {"\x82\x0a"}, "?\n"},
      {"raw passes everything", raw, {"\x1b*\x82", "\x07\x1b[2K\x9b"}, "\x1b*\x82\x07\x1b[2K\x9b"},
  };
  for (const RenderCase& c : cases) {
    // A fresh renderer for each case keeps a held lead byte or half a sequence from leaking into
    // the next one.
    ConsoleRenderer renderer(c.mode);
    std::string out;
    for (const std::string& bytes : c.writes) out += renderer.Feed(bytes);
    // Finish supplies the "?" for a lead byte still held when the input ends. In the "lead byte
    // without a trail" case the "?" already comes from Feed, because 0x0d can't be a trail byte
    // and the CR is then kept as a line end.
    out += renderer.Finish();
    EXPECT_EQ(out, c.expected) << c.what;
  }
}

// One renderer is used throughout, since the point is what it carries from call to call: text
// comes out as soon as it is complete, and an unfinished lead byte or escape sequence is kept
// back.
TEST(ConsoleRenderer, HoldsAnUnfinishedCharacterUntilItEnds) {
  ConsoleRenderer renderer(ConsoleRendering::kUtf8);
  EXPECT_EQ(renderer.Feed("a\x82"), "a");
  // 0xa0 completes the 0x82 of the call before, giving あ, while ESC [ is kept because its final
  // byte has not come yet.
  EXPECT_EQ(renderer.Feed("\xa0\x1b["), "あ");
  EXPECT_EQ(renderer.Feed("31"), "");
  // The final byte m releases the whole sequence at once, ESC [ 31 m, gathered over three calls.
  // The new 0x82 is held in turn, and the next Finish turns it into "?".
  EXPECT_EQ(renderer.Feed("m\x82"), "\x1b[31m");
  EXPECT_EQ(renderer.Finish(), "?");
  EXPECT_EQ(renderer.Feed("\xa0"), "?");  // after Finish nothing is held
}

TEST(ConsoleRenderer, FileTextPassesOnlySgrAndNamesNoControlByte) {
  struct Case {
    const char* what;
    // Each write carries its own origin, which lets a case change the origin in the middle of a
    // sequence.
    std::vector<std::pair<std::string, ConsoleOrigin>> writes;
    std::string expected;
  };
  const auto file = ConsoleOrigin::kFileText;
  const auto name = ConsoleOrigin::kName;
  const auto own = ConsoleOrigin::kProgram;
  const Case cases[] = {
      {"a file's clear sequences", {{"a\x1b[2Jb\x1b*c", file}}, "abc"},
      {"a file's cursor sequences", {{"\x1b[1v\x1b[0vx", file}}, "x"},
      {"a file's colours", {{"\x1b[8;30;40mx", file}}, "\x1b[8;30;40mx"},
      {"a file's OSC title", {{"\x1b]0;t\x07x", file}}, "0;tx"},
      {"a file's line ends and tabs", {{"a\r\n\tb\b", file}}, "a\r\n\tb\b"},
      {"a name's clear sequence", {{"a\x1b[2Jb", name}}, "a?[2Jb"},
      {"a name's colour", {{"\x1b[31mx", name}}, "?[31mx"},
      {"a name's line end and tab", {{"a\r\n\tb", name}}, "a???b"},
      {"a name's Shift-JIS", {{"\x93\xfa\x82\xa0", name}}, "日あ"},
      {"the program's own clear after a name", {{"x", name}, {"\x1b*", own}},
       std::string("x") + kClearHome},
      {"a sequence is not carried into the program's bytes",
       {{"\x1b[", file}, {"2Jx", own}}, "2Jx"},
      {"nor from the program's into a file's", {{"\x1b[", own}, {"2Jx", file}}, "2Jx"},
  };
  for (const Case& c : cases) {
    ConsoleRenderer renderer(ConsoleRendering::kUtf8);
    std::string out;
    // A change of origin drops an unfinished sequence instead of completing it. After "\x1b[" from
    // a file, the program's "2Jx" is plain text and comes out as "2Jx", not as a clear followed by
    // x.
    for (const auto& [bytes, origin] : c.writes) out += renderer.Feed(bytes, origin);
    EXPECT_EQ(out + renderer.Finish(), c.expected) << c.what;
  }
}

// End returns only what undoes the run's changes. Once a colour has been set, a reset is returned
// even if the bytes already held one, while a lone ESC [0m asks for nothing. The cursor goes by
// its last state, so hidden and then shown again needs no more. Raw mode returns nothing at all.
TEST(ConsoleRenderer, TheEndResetsWhatTheRunChanged) {
  struct Case {
    const char* what;
    ConsoleRendering mode;
    std::string bytes;
    ConsoleOrigin origin;
    // The order matters when several parts are due: first the "?" for a held lead byte, then the
    // colour reset, then the cursor.
    std::string end;
  };
  const Case cases[] = {
      {"colours from a file", ConsoleRendering::kUtf8, "\x1b[8;30;40m", ConsoleOrigin::kFileText,
       "\x1b[0m"},
      {"colours reset already", ConsoleRendering::kUtf8, "\x1b[31m\x1b[0m",
       ConsoleOrigin::kFileText, "\x1b[0m"},
      {"a plain reset only", ConsoleRendering::kSjis, "\x1b[0mx", ConsoleOrigin::kFileText, ""},
      {"a hidden cursor", ConsoleRendering::kUtf8, "\x1b[1v", ConsoleOrigin::kProgram,
       "\x1b[?25h"},
      {"a cursor shown again", ConsoleRendering::kUtf8, "\x1b[1vx\x1b[0v",
       ConsoleOrigin::kProgram, ""},
      {"both, and a held lead byte", ConsoleRendering::kUtf8, "\x1b[1v\x1b[32m\x82",
       ConsoleOrigin::kProgram, "?\x1b[0m\x1b[?25h"},
      {"raw bytes are never added to", ConsoleRendering::kRaw, "\x1b[1v\x1b[32m",
       ConsoleOrigin::kProgram, ""},
  };
  for (const Case& c : cases) {
    ConsoleRenderer renderer(c.mode);
    // The rendered text is dropped here because only the closing bytes are compared.
    renderer.Feed(c.bytes, c.origin);
    EXPECT_EQ(renderer.End(), c.end) << c.what;
    // The first call must also clear the remembered state, or a second end would send the resets
    // again.
    EXPECT_EQ(renderer.End(), "") << c.what << ": only once";
  }
}

// --- The console of a Dos ---

class Console : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkstemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char name[] = "/tmp/rimo-console-XXXXXX";
    out_ = mkstemp(name);
    ASSERT_GE(out_, 0);
    // The name goes at once, but the file lives as long as its descriptor is open, so nothing is
    // left behind if a test stops early.
    unlink(name);
  }
  // Runs after the test body, when each Dos made there is already destroyed and no longer writes
  // to these descriptors.
  void TearDown() override {
    close(out_);
    for (int fd : closeLater_) close(fd);
  }

  // Rendering defaults to raw so that a test can compare the very bytes it wrote. Tests that
  // depend on the locale or on RIMO_CONSOLE fill in options.environment themselves and pass kAuto
  // where the choice of rendering is under test.
  DosOptions Options(ConsoleRendering rendering = ConsoleRendering::kRaw) const {
    DosOptions options;
    options.useProcessEnvironment = false;
    options.stdoutFd = out_;
    options.rendering = rendering;
    return options;
  }

  // Empties standard output for the next case.
  void Restart() const {
    // Truncating does not move the file offset, so both steps are needed. After five bytes of
    // earlier output, a write of "abc" without the seek would read back as five NUL bytes and then
    // "abc".
    ASSERT_EQ(ftruncate(out_, 0), 0);
    ASSERT_EQ(lseek(out_, 0, SEEK_SET), 0);
  }

  // Reads with pread at its own position, so the shared file offset stays put and a Dos still in
  // use goes on writing at the end. A read error ends the loop like the end of the file does, and
  // gives back what was read so far.
  std::string Written() const {
    std::string all;
    char buffer[512];
    ssize_t n = 0;
    off_t at = 0;
    while ((n = pread(out_, buffer, sizeof buffer, at)) > 0) {
      all.append(buffer, static_cast<std::size_t>(n));
      at += n;
    }
    return all;
  }

  // A pipe whose read end is standard input, holding `bytes`, its write end closed.
  int Input(const std::string& bytes) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    // Nobody reads yet, so the bytes must fit into the pipe's capacity; a longer input would block
    // here for good.
    EXPECT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // With the write end closed the reader meets the end of input after the last byte instead of
    // waiting for more.
    close(fds[1]);
    closeLater_.push_back(fds[0]);
    return fds[0];
  }

  // Runs the body and gives the code of the ExitRequest it throws, or nullopt if it returns
  // normally; other exceptions pass through. Compared with a number, nullopt is unequal, so a
  // missing exit fails the test. Used as a bare condition the result tells only that an exit
  // happened, whatever its code.
  template <typename Body>
  static std::optional<int> ExitCodeOf(Body body) {
    try {
      body();
    } catch (const ExitRequest& exit) {
      return exit.code;
    }
    return std::nullopt;
  }

  int out_ = -1;
  // Descriptors that a Dos uses during the test; TearDown closes them, so a test must not close
  // them itself.
  std::vector<int> closeLater_;
};

TEST_F(Console, OutputIsBufferedUntilFlushed) {
  Dos dos(Options());
  dos.ConsoleWrite("abc");
  dos.ConsoleWriteChar('\r');
  dos.ConsoleWriteChar('\n');
  // Read while the Dos is alive, so the empty result shows that the five bytes wait in its buffer.
  EXPECT_EQ(Written(), "");
  dos.ConsoleFlush();
  EXPECT_EQ(Written(), "abc\r\n");
}

TEST_F(Console, ALargeOutputGoesOutWithoutAFlush) {
  Dos dos(Options());
  const std::string block(10000, 'x');
  dos.ConsoleWrite(block);
  // The Dos still exists here and nothing has flushed it, so the 10000 bytes must have left during
  // ConsoleWrite itself.
  EXPECT_EQ(Written(), block);
}

TEST_F(Console, TheDosWritesOutWhatIsLeftWhenItGoes) {
  {
    // The inner scope makes the destructor run before the file is read. It has to finish the
    // rendering too: the lone 0x82 is still held and comes out as "?".
    Dos dos(Options(ConsoleRendering::kUtf8));
    dos.ConsoleWrite("end\x82");
  }
  EXPECT_EQ(Written(), "end?");
}

TEST_F(Console, FinishWritesOutEvenAfterABreak) {
  Dos dos(Options(ConsoleRendering::kUtf8));
  dos.ConsoleWrite("shown\x82");
  dos.RequestBreak();
  // Unlike ConsoleFlush, which ends the run once a break is pending, ConsoleFinish must not throw.
  // No ExitCodeOf stands around it, so an ExitRequest would fail the test.
  dos.ConsoleFinish();
  EXPECT_EQ(Written(), "shown?");
}

TEST_F(Console, TheRenderingIsChosenByTheEnvironment) {
  struct Case {
    const char* entry;
    std::string expected;
  };
  const Case cases[] = {
      {"RIMO_CONSOLE=utf-8", std::string(kClearHome) + "あ"},
      {"RIMO_CONSOLE=sjis", std::string(kClearHome) + "\x82\xa0"},
      {"RIMO_CONSOLE=raw", "\x1b*\x82\xa0"},
      {"LANG=C.UTF-8", "\x1b*\x82\xa0"},  // not a terminal: the bytes as they are
  };
  for (const Case& c : cases) {
    Restart();
    DosOptions options = Options(ConsoleRendering::kAuto);
    // RIMO_CONSOLE wins over the locale: the sjis entry keeps Shift-JIS although LANG names UTF-8.
    // In the last case the entry only repeats LANG, leaving the choice to the kind of descriptor.
    options.environment = {"LANG=C.UTF-8", c.entry};
    {
      Dos dos(options);
      dos.ConsoleWrite("\x1b*\x82\xa0");
    }
    EXPECT_EQ(Written(), c.expected) << c.entry;
  }
}

TEST_F(Console, ATerminalIsRenderedByTheLocale) {
  // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    GTEST_SKIP() << "no pseudo-terminal";
  }
  closeLater_.push_back(master);
  // This end stays open across all cases. If the last descriptor on it were closed between them,
  // reads on the master side could fail instead of waiting for the next Dos.
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  closeLater_.push_back(terminal);
  struct Case {
    const char* locale;
    std::string expected;
  };
  const Case cases[] = {
      {"LANG=ja_JP.UTF-8", std::string(kClearHome) + "あ"},
      {"LANG=ja_JP.SJIS", std::string(kClearHome) + "\x82\xa0"},
      // The C locale names no codeset: it counts as UTF-8, set or not.
      {"LANG=C", std::string(kClearHome) + "あ"},
      {"LC_ALL=POSIX", std::string(kClearHome) + "あ"},
      {"HOME=/nowhere", std::string(kClearHome) + "あ"},
      // A Shift-JIS terminal says so.
      {"RIMO_CONSOLE=sjis", std::string(kClearHome) + "\x82\xa0"},
  };
  for (const Case& c : cases) {
    DosOptions options = Options(ConsoleRendering::kAuto);
    options.stdoutFd = terminal;
    options.environment = {c.locale};
    {
      Dos dos(options);
      // The bytes hold no line feed, which the terminal's own output processing could turn into CR
      // LF and so spoil the comparison.
      dos.ConsoleWrite("\x1b*\x82\xa0");
    }
    std::string shown;
    pollfd ready{master, POLLIN, 0};
    // Output may arrive in pieces, so reading goes on until the expected length is there. A case
    // that passes never waits for the timeout; one with too little output gives up after two
    // seconds without data and fails at the comparison.
    while (shown.size() < c.expected.size() && poll(&ready, 1, 2000) > 0) {
      char buffer[64];
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      shown.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(shown, c.expected) << c.locale;
  }
}

// Both CR LF and a lone LF end a line, and a last line without an end still counts. The third
// result is an empty line and the fifth the end of input: both are "", so a caller can't tell them
// apart by the value.
TEST_F(Console, ReadLineTakesOneLineWithoutItsEnd) {
  DosOptions options = Options();
  options.stdinFd = Input("first\r\nsecond\n\nlast");
  Dos dos(options);
  EXPECT_EQ(dos.ConsoleReadLine(), "first");
  EXPECT_EQ(dos.ConsoleReadLine(), "second");
  EXPECT_EQ(dos.ConsoleReadLine(), "");
  EXPECT_EQ(dos.ConsoleReadLine(), "last");
  EXPECT_EQ(dos.ConsoleReadLine(), "");
}

TEST_F(Console, ReadLineShowsThePromptFirstAndKeepsTheBytes) {
  DosOptions options = Options();
  // The input is UTF-8 with a backslash before the line end. It must come back byte for byte, with
  // no conversion and no escape handling.
  options.stdinFd = Input("\xe7\x94\xbb/\\\n");
  Dos dos(options);
  dos.ConsoleWrite("prompt : ");
  EXPECT_EQ(dos.ConsoleReadLine(), "\xe7\x94\xbb/\\");
  // The prompt is in the file although nobody called ConsoleFlush, so ConsoleReadLine has to write
  // the buffer out before it reads. The answer itself is not echoed there.
  EXPECT_EQ(Written(), "prompt : ");
}

// In the UTF-8 case the held 0x82 must be ended before the message is rendered. Otherwise it would
// pair with the R of "Runtime" (0x52) into the character 0x8252, a full-width 3, and the message
// would lose its first letter. Raw mode holds nothing and lets the byte through.
TEST_F(Console, FatalWritesTheMessageAfterTheBufferedOutputAndEndsTheRun) {
  struct Case {
    ConsoleRendering rendering;
    const char* before;
    int code;
    const char* location;
    std::string expected;
  };
  const Case cases[] = {
      {ConsoleRendering::kRaw, "x", 101, "copy write", "xRuntime error 101 at copy write\r\n"},
      {ConsoleRendering::kRaw, "\x82", 2, "rgb", "\x82Runtime error 2 at rgb\r\n"},
      {ConsoleRendering::kUtf8, "\x82", 162, "doc", "?Runtime error 162 at doc\r\n"},
  };
  for (const Case& c : cases) {
    Restart();
    Dos dos(Options(c.rendering));
    dos.ConsoleWrite(c.before);
    EXPECT_EQ(ExitCodeOf([&] { dos.Fatal(c.code, c.location); }), c.code);
    // The Dos is still alive, so Fatal itself has written the buffer and the message before it
    // threw.
    EXPECT_EQ(Written(), c.expected);
  }
}

// Each operation gets its own Dos with a break pending and must exit with 255. What was buffered
// before the break still reaches the file, while the operation's own output, such as "late", does
// not.
TEST_F(Console, ABreakEndsTheNextConsoleOperationWithoutAMessage) {
  const std::vector<std::pair<const char*, std::function<void(Dos&)>>> operations = {
      {"write", [](Dos& dos) { dos.ConsoleWrite("late"); }},
      {"char", [](Dos& dos) { dos.ConsoleWriteChar('!'); }},
      {"flush", [](Dos& dos) { dos.ConsoleFlush(); }},
      {"read line", [](Dos& dos) { dos.ConsoleReadLine(); }},
      {"check", [](Dos& dos) { dos.CheckBreak(); }},
  };
  for (const auto& [what, operation] : operations) {
    Restart();
    {
      DosOptions options = Options();
      // An answer is ready, so the read-line case shows that the break comes before available
      // input.
      options.stdinFd = Input("answer\n");
      Dos dos(options);
      // This write has to come before RequestBreak, since afterwards it would throw itself.
      dos.ConsoleWrite("before");
      EXPECT_FALSE(dos.BreakRequested());
      dos.RequestBreak();
      EXPECT_TRUE(dos.BreakRequested());
      EXPECT_EQ(ExitCodeOf([&] { operation(dos); }), 255) << what;
    }
    EXPECT_EQ(Written(), "before") << what;
  }
}

TEST_F(Console, BreakSignalsOnlySetTheFlag) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    DosOptions options = Options();
    options.installSignalHandlers = true;
    Dos dos(options);
    // From the second signal on this also shows that a new Dos starts clean, although the previous
    // one left with the flag set.
    EXPECT_FALSE(dos.BreakRequested());
    // raise returns only after the handler has run, so the flag can be checked on the next line
    // without waiting.
    ASSERT_EQ(raise(signal), 0);
    EXPECT_TRUE(dos.BreakRequested()) << signal;
    EXPECT_EQ(ExitCodeOf([&] { dos.ConsoleWrite("x"); }), 255) << signal;
  }
  // A Dos that installed nothing does not see the signal flag.
  Dos quiet(Options());
  EXPECT_FALSE(quiet.BreakRequested());
}

TEST_F(Console, TheHandlersAreRestoredWhenTheDosGoes) {
  struct sigaction before {}, after {};
  sigaction(SIGINT, nullptr, &before);
  {
    DosOptions options = Options();
    options.installSignalHandlers = true;
    Dos dos(options);
    struct sigaction during {};
    // A null new action only asks for the current one, so the query changes nothing.
    sigaction(SIGINT, nullptr, &during);
    EXPECT_NE(during.sa_handler, before.sa_handler);
  }
  sigaction(SIGINT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

// Once the program winds down, a break signal neither ends it nor changes its exit status, even
// after the Dos has gone and its handlers with it.
TEST_F(Console, BreakSignalsHeldAtTheEndNoLongerEndTheProcess) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    // The signal is raised in a child because its default action would end the whole test program.
    const pid_t pid = fork();
    if (pid == 0) {
      {
        DosOptions options = Options();
        options.installSignalHandlers = true;
        Dos dos(options);
        dos.HoldBreakSignals();
      }
      // The inner scope has destroyed the Dos by now. Were the signal back at its default action,
      // the child would die here and WIFEXITED would be false in the parent.
      raise(signal);
      // _exit skips the exit handlers and stdio buffers copied from the parent, which would
      // otherwise run or be written twice. The 7 is what the parent looks for as proof that the
      // child came this far.
      _exit(7);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << signal;
    EXPECT_EQ(WEXITSTATUS(status), 7) << signal;
  }
}

TEST_F(Console, AFailedWriteToStandardOutputIsFatal) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  closeLater_.push_back(fds[1]);
  DosOptions options = Options();
  options.stdoutFd = fds[1];
  options.installSignalHandlers = true;  // SIGPIPE ignored: the write fails with EPIPE
  Dos dos(options);
  // This only fills the buffer; the error appears at the flush, which therefore is the call
  // wrapped in ExitCodeOf.
  dos.ConsoleWrite("lost");
  EXPECT_EQ(ExitCodeOf([&] { dos.ConsoleFlush(); }), dos_error::kWriteFault);
}

// --- Conversions ---

TEST_F(Console, EveryEndOfARunOnATerminalRestoresColoursAndCursor) {
  // Each entry ends the run in its own way. After a break or a runtime error the exit is caught
  // first and ConsoleFinish called next; the last entry does nothing, leaving the work to the
  // destructor.
  const std::vector<std::pair<const char*, std::function<void(Dos&)>>> ends = {
      {"normal end", [](Dos& dos) { dos.ConsoleFinish(); }},
      {"break", [](Dos& dos) {
         dos.RequestBreak();
         EXPECT_TRUE(ExitCodeOf([&] { dos.CheckBreak(); }));
         dos.ConsoleFinish();
       }},
      {"runtime error", [](Dos& dos) {
         EXPECT_TRUE(ExitCodeOf([&] { dos.Fatal(8, "here"); }));
         dos.ConsoleFinish();
       }},
      {"the Dos going", [](Dos&) {}},
  };
  for (const auto& [what, end] : ends) {
    Restart();
    {
      Dos dos(Options(ConsoleRendering::kUtf8));
      dos.ConsoleWrite("\x1b[1v");
      dos.ConsoleWrite("\x1b[8;30;40m", ConsoleOrigin::kFileText);
      end(dos);
    }
    const std::string written = Written();
    // Only the tail is compared, as the text before it differs by ending. The resets must come
    // last, even after the runtime error message.
    EXPECT_TRUE(written.ends_with("\x1b[0m\x1b[?25h")) << what << ": " << written;
  }
}

// Decides whether a line comes from standard input or from the ConsoleLineInput. A pipe with data
// is read, and an empty regular file gives its own end of input, "", rather than "typed".
// /dev/null and a descriptor that is not open hand over to the line input.
TEST_F(Console, ALineInputAnswersOnlyWhenStandardInputHoldsNoData) {
  struct Typed final : ConsoleLineInput {
    // The object is declared before any Dos that gets its address, so it outlives them all.
    std::string ReadConsoleLine() override { return "typed"; }
  } typed;
  const int nullFd = open("/dev/null", O_RDONLY);
  ASSERT_GE(nullFd, 0);
  closeLater_.push_back(nullFd);
  const struct {
    const char* what;
    int fd;
    std::string expected;
  } cases[] = {
      {"a pipe", Input("piped\n"), "piped"},
      {"a regular file", out_, ""},
      {"/dev/null", nullFd, "typed"},
      {"closed", 999, "typed"},
  };
  for (const auto& c : cases) {
    DosOptions options = Options();
    options.stdinFd = c.fd;
    Dos dos(options);
    dos.SetConsoleLineInput(&typed);
    EXPECT_EQ(dos.ConsoleReadLine(), c.expected) << c.what;
  }
}

// The renderer is set to UTF-8, yet the listener gets ESC * and the name's ESC [2J unrendered.
// Fatal's message arrives as one more write of the program, while ErrorLine goes to its own
// callback and does not show up among the writes.
TEST_F(Console, TheListenerSeesTheBytesAsWrittenWithTheirOrigin) {
  struct Seen final : ConsoleListener {
    std::vector<std::pair<std::string, ConsoleOrigin>> writes;
    std::vector<std::string> errors;
    void OnConsoleWrite(std::string_view bytes, ConsoleOrigin origin) override {
      // Copies the view into a string, so the record does not depend on the caller's buffer once
      // the call is over.
      writes.emplace_back(bytes, origin);
    }
    void OnErrorLine(std::string_view line) override { errors.emplace_back(line); }
  } seen;
  Dos dos(Options(ConsoleRendering::kUtf8));
  dos.SetConsoleListener(&seen);
  dos.ConsoleWrite("\x1b*");
  dos.ConsoleWrite("a\x1b[2J", ConsoleOrigin::kName);
  dos.ErrorLine("rimo: a line");
  EXPECT_TRUE(ExitCodeOf([&] { dos.Fatal(2, "x"); }));
  const std::vector<std::pair<std::string, ConsoleOrigin>> expected = {
      {"\x1b*", ConsoleOrigin::kProgram},
      {"a\x1b[2J", ConsoleOrigin::kName},
      {"Runtime error 2 at x\r\n", ConsoleOrigin::kProgram}};
  EXPECT_EQ(seen.writes, expected);
  EXPECT_EQ(seen.errors, std::vector<std::string>{"rimo: a line"});
}

TEST_F(Console, AUtf8NameReachesTheConsoleAsShiftJisUnderAUtf8Locale) {
  struct Case {
    const char* what;
    std::string locale;  // LANG
    std::string name;
    std::string written;  // the raw console bytes, as the listener sees them too
  };
  const std::string summer = "\xe5\xa4\x8f\xe3\x81\xae\xe5\x86\x99\xe7\x9c\x9f.pi";  // 夏の写真.pi
  const std::string summerSjis = "\x89\xc4\x82\xcc\x8e\xca\x90\x5e.pi";
  const Case cases[] = {
      {"UTF-8 locale", "LANG=ja_JP.UTF-8", summer, summerSjis},
      {"C locale", "LANG=C", summer, summerSjis},
      {"no locale", "RIMO_NONE=", summer, summerSjis},
      {"ASCII", "LANG=C.UTF-8", "plain.pi", "plain.pi"},
      {"no Shift-JIS form", "LANG=C.UTF-8", "a\xf0\x9f\x98\x80.pi", "a?.pi"},  // a😀.pi
      // Not UTF-8 as a whole: the bytes stay as they are, valid parts and all.
      {"broken UTF-8", "LANG=C.UTF-8", "\xe5\xa4\x8f\xff.pi", "\xe5\xa4\x8f\xff.pi"},
      {"Shift-JIS bytes", "LANG=C.UTF-8", summerSjis, summerSjis},
      {"an overlong form", "LANG=C.UTF-8", "\xc0\xaf.pi", "\xc0\xaf.pi"},
      {"Shift-JIS locale", "LANG=ja_JP.SJIS", summer, summer},
  };
  struct Seen final : ConsoleListener {
    // writes grows with each call while picture keeps just the last name, which is why every case
    // starts with a fresh Seen.
    std::string writes, picture;
    void OnConsoleWrite(std::string_view bytes, ConsoleOrigin) override { writes += bytes; }
    void OnErrorLine(std::string_view) override {}
    void OnPictureName(std::string_view name) override { picture = name; }
  };
  for (const Case& c : cases) {
    Restart();
    DosOptions options = Options();
    options.environment = {c.locale};
    Seen seen;
    {
      Dos dos(options);
      dos.SetConsoleListener(&seen);
      dos.ConsoleWrite(c.name, ConsoleOrigin::kName);
      // The tab is a write of its own with the default origin; as part of the name it would be
      // handled by the rules for names.
      dos.ConsoleWrite("\t");
      dos.PictureOnShow(c.name);
      // The same form is expected in four places: the return value here, the raw output, the
      // listener's bytes and the picture name.
      EXPECT_EQ(dos.ConsoleName(c.name), c.written) << c.what;
    }
    EXPECT_EQ(Written(), c.written + "\t") << c.what;
    EXPECT_EQ(seen.writes, c.written + "\t") << c.what;
    EXPECT_EQ(seen.picture, c.written) << c.what;
  }
  // A terminal under a UTF-8 locale shows the name as it is.
  Restart();
  DosOptions options = Options(ConsoleRendering::kUtf8);
  options.environment = {"LANG=C.UTF-8"};
  {
    Dos dos(options);
    dos.ConsoleWrite(summer, ConsoleOrigin::kName);
  }
  EXPECT_EQ(Written(), summer);
}

// The pairs in the table must convert exactly in both directions. The checks after it lose
// information and so run one way only.
TEST(SjisConversion, ConvertsBothWaysAndMarksWhatHasNoForm) {
  struct Case {
    std::string utf8, sjis;
  };
  const Case both[] = {
      {"", ""},
      {"abc\\~", "abc\\~"},
      {"あい", "\x82\xa0\x82\xa2"},
      {"User:ゲスト", "User:\x83\x51\x83\x58\x83\x67"},
      {"ｱ", "\xb1"},
      {"～", "\x81\x60"},
  };
  for (const Case& c : both) {
    EXPECT_EQ(Utf8ToSjis(c.utf8), c.sjis) << c.utf8;
    EXPECT_EQ(SjisToUtf8(c.sjis), c.utf8) << c.utf8;
  }
  // One "?" stands for the whole character, not for each of its four UTF-8 bytes.
  EXPECT_EQ(Utf8ToSjis("a😀b"), "a?b");
  // Traced: 0xff gives "?", the cut pair 0xe3 0x81 gives a single "?", the z that broke it off is
  // kept, and the 0xe3 at the end gives the last "?".
  EXPECT_EQ(Utf8ToSjis("a\xff\xe3\x81z\xe3"), "a??z?");  // a stray byte, cut sequences
  EXPECT_EQ(SjisToUtf8("a\x82"), "a?");
  // 0x80 starts no character and gives "?". 0x82 is a lead byte, but the line feed can't be its
  // trail, so it becomes "?" and the line feed survives.
  EXPECT_EQ(SjisToUtf8("\x80\x82\x0a"), "??\n");
}

// The first non-empty value of LC_ALL, LC_CTYPE and LANG decides alone. With an empty LC_ALL and
// LC_CTYPE at ja_JP.SJIS the answer is false, although LANG names UTF-8. A language without a
// codeset, such as en_US, is not UTF-8, but C and POSIX are.
TEST(SjisConversion, TheLocaleIsReadInTheUsualOrder) {
  struct Case {
    // nullptr stands for an unset variable and "" for one that is set but empty; the loop below
    // sets up the two differently.
    const char *all, *ctype, *lang;
    bool utf8;
  };
  const Case cases[] = {
      {"C.UTF-8", "ja_JP.SJIS", "C", true},
      {"", "ja_JP.SJIS", "en_US.UTF-8", false},
      {nullptr, nullptr, "C.utf8", true},
      {nullptr, nullptr, "ja_JP.eucJP", false},
      {nullptr, nullptr, "en_US", false},
      // No codeset named: the C locale counts as UTF-8.
      {nullptr, nullptr, nullptr, true},
      {nullptr, nullptr, "C", true},
      {"POSIX", "ja_JP.SJIS", nullptr, true},
      {"", "", "", true},
      {nullptr, "C", "ja_JP.SJIS", true},
  };
  const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  // Holds copies, because the pointers from getenv may no longer be valid after setenv or
  // unsetenv. An empty optional means the variable was not set.
  std::optional<std::string> saved[3];
  for (int i = 0; i < 3; ++i) {
    if (const char* value = std::getenv(names[i])) saved[i] = value;
  }
  for (const Case& c : cases) {
    const char* values[] = {c.all, c.ctype, c.lang};
    for (int i = 0; i < 3; ++i) {
      if (values[i] == nullptr) {
        unsetenv(names[i]);
      } else {
        setenv(names[i], values[i], 1);
      }
    }
    EXPECT_EQ(LocaleIsUtf8(), c.utf8) << (c.lang ? c.lang : "(none)");
  }
  // Puts the process environment back for the tests that follow. The EXPECT above does not leave
  // the function on failure, so a failed case still gets here.
  for (int i = 0; i < 3; ++i) {
    if (saved[i]) {
      setenv(names[i], saved[i]->c_str(), 1);
    } else {
      unsetenv(names[i]);
    }
  }
}

}  // namespace
}  // namespace rimo::platform
