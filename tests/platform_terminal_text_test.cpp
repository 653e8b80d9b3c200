// Names made safe for a terminal: no control byte passes, in any of the terminal's encodings.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "formats/terminal_text.h"

namespace rimo::platform {
namespace {

// In UTF-8 a whole C1 control becomes one mark, so C2h 9Bh gives a single "?", while malformed
// input gives one per byte: the surrogate EDh A0h 80h gives three. The same byte can differ by
// encoding: 9Bh is a control in 8-bit text but may open a pair in Shift-JIS.
TEST(TerminalSafe, NoControlBytePassesInAnyEncoding) {
  struct Case {
    const char* what;
    TerminalEncoding encoding;
    std::string text;
    std::string expected;
  };
  const auto utf8 = TerminalEncoding::kUtf8;
  const auto eight = TerminalEncoding::kEightBit;
  const auto sjis = TerminalEncoding::kShiftJis;
  // Some literals are split because a hex escape takes every hex digit that follows: "\x07b" would
  // be one escape, not a BEL and a "b".
  const Case cases[] = {
      {"OSC 52 clipboard write", utf8, "a\x1b]52;c;eA==\x07" "b", "a?]52;c;eA==?b"},
      {"clear screen", utf8, "\x1b[2J\x1b[H", "?[2J?[H"},
      {"C0, DEL and line ends", utf8, "\t\r\n\x7f\x01", "?????"},
      {"UTF-8 C1 CSI", utf8, "\xc2\x9b" "31m", "?31m"},
      {"UTF-8 C1 OSC and NEL", utf8, "\xc2\x9d\xc2\x85", "??"},
      {"UTF-8 letters pass", utf8, "caf\xc3\xa9 \xe7\x94\xbb \xf0\x9f\x98\x80",
       "caf\xc3\xa9 \xe7\x94\xbb \xf0\x9f\x98\x80"},
      {"U+00A0 and above pass", utf8, "\xc2\xa0", "\xc2\xa0"},
      {"a lone 8-bit CSI", utf8, "\x9b" "2J", "?2J"},
      {"invalid bytes", utf8, "\xff\xfe", "??"},
      {"an overlong form", utf8, "\xc0\xaf", "??"},
      {"a surrogate", utf8, "\xed\xa0\x80", "???"},
      {"a cut sequence", utf8, "\xe3\x81", "??"},
      {"8-bit C1", eight, "\x9b" "2J\x84\x90", "?2J??"},
      {"8-bit letters pass", eight, "\xe9\xa0\xff", "\xe9\xa0\xff"},
      {"8-bit C0", eight, "\x1b\x07", "??"},
      {"Shift-JIS pairs pass", sjis, "\x93\xfa\x82\xa0\x81\x60", "\x93\xfa\x82\xa0\x81\x60"},
      {"Shift-JIS trail bytes in the C1 range pass in a pair", sjis, "\x82\x9b",
       "\x82\x9b"},
      {"a lead byte in the C1 range without a trail", sjis, "\x9b\x1b" "2J", "??2J"},
      {"a lone 80h", sjis, "\x80", "?"},
      {"kana and a lone high lead pass", sjis, "\xb1\xe0", "\xb1\xe0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TerminalSafe(c.text, c.encoding), c.expected) << c.what;
  }
}

// ForOutput decides by the descriptor. A pipe cannot act on control bytes, and a program reading
// from it needs the exact name, so even ESC and 9Bh go through.
TEST(TerminalSafe, PipesGetTheBytesUnchanged) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string name = "a\x1b]0;x\x07\x9b";
  EXPECT_FALSE(IsTerminal(fds[1]));
  EXPECT_EQ(ForOutput(fds[1], name), name);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace rimo::platform
