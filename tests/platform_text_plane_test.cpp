// The machine's text plane: console byte strings in, cells and cursor out.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/machine/text_plane.h"

namespace rimo::platform {
namespace {

using Origin = ConsoleOrigin;
using Part = TextPlane::Part;

// Plays byte strings into a TextPlane and compares the rows, cursor, colours and generation that
// come out. Most behaviour sits in one table: a case's writes go in order into one fresh plane,
// then the whole plane is compared. The origin given with a write decides which sequences act, so
// the same bytes appear under different origins with different results. The later tests cover what
// row text cannot show: the colour and part of single cells, cursor visibility, erasing backwards
// and the change counter.
struct Write {
  std::string bytes;
  Origin origin = Origin::kProgram;
};

// The fields are filled by position, so their order must match the table below. Row strings hold
// raw Shift-JIS bytes without the blanks at the end of a row; the cursor is checked apart because
// it can stand beyond the text.
struct PlaneCase {
  const char* what;
  std::vector<Write> writes;
  std::map<int, std::string> rows;  // every row not named here is blank
  int cursorRow;
  int cursorColumn;
};

// n must not be negative: the cast would turn it into an enormous length.
std::string Repeat(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }

// Both ends are included and each line ends in CR LF, so the cursor is left on the row below the
// last line. Lines(0, 24) is 25 lines: L24 lands on the bottom row, its LF scrolls once and L0 is
// lost.
std::string Lines(int from, int to) {
  std::string text;
  for (int i = from; i <= to; ++i) text += "L" + std::to_string(i) + "\r\n";
  return text;
}

// Rows 0, 1, ... holding "L<from>" to "L<to>".
std::map<int, std::string> LineRows(int from, int to) {
  std::map<int, std::string> rows;
  // The key counts from 0 whatever the first number is: LineRows(1, 24) puts L1 in row 0 and L24
  // in row 23, and row 24 is expected blank.
  for (int i = from; i <= to; ++i) rows[i - from] = "L" + std::to_string(i);
  return rows;
}

TEST(TextPlane, ReadsTheConsoleStreamAsTheTerminalDoes) {
  // Literals such as "\xa0" "b" are split because a hex escape takes in every hex digit that
  // follows. As a traced case, "abc\b\bX\r\b\bY" steps back from column 3 to 1, X replaces b, CR
  // goes to 0, the two BS stay there and Y replaces a: "YXc", cursor at column 1.
  const PlaneCase cases[] = {
      {"CR returns to column 0", {{"abc\rX"}}, {{0, "Xbc"}}, 0, 1},
      {"LF goes down and keeps the column", {{"ab\ncd"}}, {{0, "ab"}, {1, "  cd"}}, 1, 4},
      {"LF at the bottom row scrolls up one row",
       {{Lines(0, 24)}},
       LineRows(1, 24),
       24,
       0},
      {"TAB to the next multiple of 8", {{"a\tb\t"}}, {{0, "a       b"}}, 0, 16},
      {"TAB past column 72 starts the next row", {{Repeat('x', 75) + "\t"}},
       {{0, Repeat('x', 75)}}, 1, 0},
      {"BS one column back, never before column 0", {{"abc\b\bX\r\b\bY"}}, {{0, "YXc"}}, 0, 1},
      {"a character in column 79 moves the cursor on at once", {{Repeat('x', 80) + "\r\n"}},
       {{0, Repeat('x', 80)}}, 2, 0},
      {"a double-byte character at column 79 moves whole", {{Repeat('x', 79) + "\x82\xa0"}},
       {{0, Repeat('x', 79)}, {1, "\x82\xa0"}}, 1, 2},
      {"a double-byte character at column 78 fits", {{Repeat('x', 78) + "\x82\xa0" "y"}},
       {{0, Repeat('x', 78) + "\x82\xa0"}, {1, "y"}}, 1, 1},
      {"ESC * clears and homes", {{"abc\r\ndef\x1b*g"}}, {{0, "g"}}, 0, 1},
      {"ESC [2J clears and homes", {{"abc\x1b[2Jd"}}, {{0, "d"}}, 0, 1},
      {"a lead byte split over two writes", {{"a\x82"}, {"\xa0" "b"}}, {{0, "a\x82\xa0" "b"}},
       0, 4},
      {"a lead byte without a trail shows as ?", {{"\x82\r\n"}}, {{0, "?"}}, 1, 0},
      {"bytes that start no character show as ?", {{"\x80\xa0\xfd"}}, {{0, "???"}}, 0, 3},
      {"half-width katakana take one cell", {{"\xb1\xb2"}}, {{0, "\xb1\xb2"}}, 0, 2},
      {"other control bytes and escape sequences do nothing",
       {{"a\x07\x01\x7f\x1b[5;5H\x1b(Bb\x1b" "7c"}}, {{0, "abc"}}, 0, 3},
      {"a file's ESC [2J, ESC * and cursor sequences are inert",
       {{"abc"}, {"\x1b[2J\x1b*\x1b[1vX", Origin::kFileText}}, {{0, "abcX"}}, 0, 4},
      {"a file's line ends and tabs still act", {{"a\r\n\tb", Origin::kFileText}},
       {{0, "a"}, {1, "        b"}}, 1, 9},
      {"an OSC sequence from a file shows as text", {{"\x1b]0;t\x07X", Origin::kFileText}},
       {{0, "0;tX"}}, 0, 4},
      {"a sequence is not carried from one origin into the next",
       {{"\x1b[", Origin::kFileText}, {"2Jx"}}, {{0, "2Jx"}}, 0, 3},
      {"writing over half of a double-byte character blanks the other half",
       {{"\x82\xa0\x82\xa2\b\b\bx\by"}}, {{0, " y\x82\xa2"}}, 0, 2},
      {"a double-byte character over two others' halves", {{"a\x82\xa0\x82\xa2\rxy\x93\xfa"}},
       {{0, "xy\x93\xfa"}}, 0, 4},
      {"no control byte of a name acts", {{"ab"}, {"\x1b[2J\r\n\x1b*", Origin::kName}},
       {{0, "ab?[2J???*"}}, 0, 10},
  };
  for (const PlaneCase& c : cases) {
    TextPlane plane;
    // The writes of a case share one plane, so a lead byte or an unfinished sequence left by one
    // write meets the next.
    for (const Write& w : c.writes) plane.Write(w.bytes, w.origin);
    // Rows the case does not name are compared too, so text that strays to another row fails.
    for (int row = 0; row < TextPlane::kRows; ++row) {
      const auto expected = c.rows.find(row);
      EXPECT_EQ(plane.RowText(row), expected == c.rows.end() ? "" : expected->second)
          << c.what << ", row " << row;
    }
    EXPECT_EQ(std::make_pair(plane.CursorRow(), plane.CursorColumn()),
              std::make_pair(c.cursorRow, c.cursorColumn))
        << c.what;
  }
}

TEST(TextPlane, SgrSetsTheColourFromProgramAndFileTextButNotFromAName) {
  TextPlane plane;
  plane.Write("\x1b[31mA\x1b[0mB\x1b[34;1mC\x1b[mD\x1b[32;41mE\x1b[1;99mF");
  plane.Write("\x1b[36mG", ConsoleOrigin::kFileText);
  plane.Write("H\x1b[33mI", ConsoleOrigin::kName);
  plane.Write("\x1b[35;0005mJ\x1b[0035mK");
  // red, white, blue, white, green (41 ignored), green (1, 99 ignored), cyan from the file,
  // cyan still for the name, whose sequence does not act; an over-long field changes nothing.
  const std::string text = "ABCDEFGH?[33mIJK";
  // One entry for each character of the text. The parameter less 30 gives the colour, and 0 or no
  // parameter gives 7. J is 5 because 35 acts although 0005 beside it does not; K keeps that 5.
  const std::uint8_t colours[] = {1, 7, 4, 7, 2, 2, 6, 6, 6, 6, 6, 6, 6, 6, 5, 5};
  // Fatal, because the loop below uses the length of the text to index the colours and would
  // compare the wrong columns if the rows differed.
  ASSERT_EQ(plane.RowText(0), text);
  for (std::size_t i = 0; i < text.size(); ++i) {
    EXPECT_EQ(plane.At(0, static_cast<int>(i)).colour, colours[i]) << "column " << i;
  }
}

// Parameters of any length, from the program or a file's text, as a comment or a .doc may hold
// them: a number too large for any integer changes nothing (it never wraps round to a colour),
// and the fields beside it still act. The sanitizer build fails on an overflow here.
TEST(TextPlane, SgrNumbersTooLargeForAnIntegerChangeNothing) {
  struct Case {
    const char* text;
    std::uint8_t colour;  // after the sequence, from red
  };
  const Case cases[] = {
      {"\x1b[99999999999m", 1},
      {"\x1b[12345678901;32m", 2},
      {"\x1b[32;12345678901m", 2},
      {"\x1b[4294967326m", 1},                 // 2^32 + 30: black, were it to wrap in 32 bits
      {"\x1b[2147483678m", 1},                 // 2^31 + 30
      {"\x1b[18446744073709551646m", 1},       // 2^64 + 30
      {"\x1b[000000000000000000000000000m", 1},  // zero, but too long to be the reset
  };
  for (const ConsoleOrigin origin : {ConsoleOrigin::kProgram, ConsoleOrigin::kFileText}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::PrintToString(std::string(c.text).substr(1)));
      TextPlane plane;
      plane.Write("\x1b[31m");
      plane.Write(c.text, origin);
      plane.Write("A", origin);
      ASSERT_EQ(plane.RowText(0), "A");
      EXPECT_EQ(plane.At(0, 0).colour, c.colour);
    }
  }
}

TEST(TextPlane, DoubleByteCharactersTakeALeadAndATrailCell) {
  TextPlane plane;
  plane.Write("a\x93\xfa" "b");
  EXPECT_EQ(plane.At(0, 0).part, Part::kSingle);
  // Compares the whole cell: byte, colour and part. The two bytes of one character stay in
  // separate cells.
  EXPECT_EQ(plane.At(0, 1), (TextPlane::Cell{0x93, TextPlane::kWhite, Part::kLead}));
  EXPECT_EQ(plane.At(0, 2), (TextPlane::Cell{0xfa, TextPlane::kWhite, Part::kTrail}));
  EXPECT_EQ(plane.At(0, 3).part, Part::kSingle);
}

TEST(TextPlane, CursorSequencesHideAndShowOnlyFromTheProgram) {
  TextPlane plane;
  EXPECT_TRUE(plane.CursorVisible());
  // Hidden first, so that a file's show sequence would make a visible difference if it acted.
  plane.Write("\x1b[1v");
  EXPECT_FALSE(plane.CursorVisible());
  plane.Write("\x1b[0v", ConsoleOrigin::kFileText);
  EXPECT_FALSE(plane.CursorVisible());
  plane.Write("\x1b[0v");
  EXPECT_TRUE(plane.CursorVisible());
}

TEST(TextPlane, EraseBackTakesCellsBackAcrossARowEnd) {
  TextPlane plane;
  // The 80th x moves the cursor to row 1, and "ab" takes it to column 2. Three cells back are b, a
  // and the x in column 79 of row 0, where the cursor then stays.
  plane.Write(Repeat('x', 80) + "ab");
  plane.EraseBack(3);
  EXPECT_EQ(plane.RowText(0), Repeat('x', 79));
  EXPECT_EQ(plane.RowText(1), "");
  EXPECT_EQ(std::make_pair(plane.CursorRow(), plane.CursorColumn()), std::make_pair(0, 79));
  plane.Write("\r");
  plane.EraseBack(1);  // nothing before the first cell
  EXPECT_EQ(std::make_pair(plane.CursorRow(), plane.CursorColumn()), std::make_pair(0, 0));

  // Never half a double-byte character: its trail at the cursor, or its lead before it, goes too.
  TextPlane halves;
  // BS leaves the cursor on the trail in column 1. Erasing one cell takes the lead in column 0,
  // and the trail under the cursor must go with it.
  halves.Write("\x93\xfa\b");
  halves.EraseBack(1);
  EXPECT_EQ(halves.RowText(0), "");
  halves.Write("a\x93\xfa");
  // The one cell asked for is the trail in column 2; its lead in column 1 goes too, so the cursor
  // moves two columns, from 3 to 1.
  halves.EraseBack(1);
  EXPECT_EQ(halves.RowText(0), "a");
  EXPECT_EQ(halves.CursorColumn(), 1);

  // Taking back no cells leaves everything, also with the cursor on a trail.
  TextPlane none;
  none.Write("a\x93\xfa\b");
  none.EraseBack(0);
  EXPECT_EQ(none.At(0, 1).part, Part::kLead);
  EXPECT_EQ(none.At(0, 2).part, Part::kTrail);
  EXPECT_EQ(none.CursorColumn(), 2);
}

TEST(TextPlane, EveryVisibleChangeMovesTheGeneration) {
  TextPlane plane;
  std::uint64_t seen = plane.Generation();
  // The order gives each write something to change: "a" leaves a column for CR to undo, and the
  // tab moves off column 0 so that BS has room.
  for (const char* bytes : {"a", "\r", "\n", "\x1b[1v", "\x1b*", "\t", "\b"}) {
    plane.Write(bytes);
    EXPECT_GT(plane.Generation(), seen) << bytes;
    seen = plane.Generation();
  }
  plane.Write("\x07\x1b[31m");  // nothing shows yet
  EXPECT_EQ(plane.Generation(), seen);
}

TEST(TextPlane, TheMachineHasOne) {
  Machine machine;
  machine.Text().Write("hello");
  // The cast reads the text through a const Machine, after it was written through the mutable one.
  EXPECT_EQ(static_cast<const Machine&>(machine).Text().RowText(0), "hello");
}

}  // namespace
}  // namespace rimo::platform
