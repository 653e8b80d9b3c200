// The machine's text screen: 80 x 25 cells of 8 x 16 pixels in front of the 640 x 400 graphics.
// Each cell holds a character byte (a Shift-JIS double-byte character takes two cells, lead and
// trail) and one of the eight digital colours; a cursor with a visible flag.
//
// Write reads the console byte stream as the terminal rendering does:
//   - CR to column 0; LF to the next row, scrolling the plane up one row at the bottom; TAB to
//     the next multiple of 8; BS one column back; other control bytes do nothing.
//   - ESC "*" and ESC "[2J" clear the plane and home the cursor; ESC "[1v" hides the cursor and
//     ESC "[0v" shows it; SGR ESC "[...m" sets the colour (30..37 the eight colours, 0 or no
//     parameter white, others change nothing). Any other escape sequence is dropped whole.
//   - A character landing in column 79 moves the cursor to the next row at once; a double-byte
//     character that does not fit at column 79 moves whole to the next row. A lead byte without
//     a valid trail byte, and a byte that starts no character, show as "?".
//   - Text from files (ConsoleOrigin::kFileText) acts only through its SGR sequences (and CR,
//     LF, TAB, BS); names (kName) act not at all: each control byte of a name shows as "?".
// A lead byte at the end of one Write waits for its trail byte in the next; an escape sequence
// is never carried from one origin into another.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/console_sequences.h"
#include "formats/terminal_text.h"

namespace rimo::platform {

class TextPlane {
 public:
  static constexpr int kColumns = 80;
  static constexpr int kRows = 25;
  static constexpr int kCellWidth = 8;
  static constexpr int kCellHeight = 16;
  static constexpr std::uint8_t kWhite = 7;

  enum class Part : std::uint8_t { kSingle, kLead, kTrail };
  struct Cell {
    std::uint8_t byte = ' ';
    std::uint8_t colour = kWhite;  // bit 0 red, bit 1 green, bit 2 blue, as SGR 30..37 count
    Part part = Part::kSingle;
    friend bool operator==(const Cell&, const Cell&) = default;
  };

  void Write(std::string_view bytes, ConsoleOrigin origin = ConsoleOrigin::kProgram);
  // Takes back the last `cells` cells before the cursor (typed input being deleted): they become
  // blanks and the cursor stands on the first of them, on the row above when it must. Half a
  // double-byte character never stays behind; nor does writing over one half keep the other.
  void EraseBack(int cells);
  void Clear();

  const Cell& At(int row, int column) const { return cells_[row][column]; }
  int CursorRow() const { return row_; }
  int CursorColumn() const { return column_; }
  bool CursorVisible() const { return cursorVisible_; }
  std::uint8_t Colour() const { return colour_; }
  // Grows with every change that shows.
  std::uint64_t Generation() const { return generation_; }
  // A row's bytes as Shift-JIS text, trailing blanks removed.
  std::string RowText(int row) const;

 private:
  void NameByte(unsigned char b);
  void TextByte(unsigned char b);
  void EndLead();  // a lead byte still waiting shows as "?"
  void ControlByte(unsigned char b);
  void Sequence(std::string_view sequence);
  void ApplySgr(std::string_view parameters);
  void Put(unsigned char b, Part part);
  void PutDouble(unsigned char lead, unsigned char trail);
  void NewRow();
  void Touch() { ++generation_; }

  std::array<std::array<Cell, kColumns>, kRows> cells_{};
  int row_ = 0;
  int column_ = 0;
  bool cursorVisible_ = true;
  std::uint8_t colour_ = kWhite;
  SequenceScanner scanner_;
  ConsoleOrigin origin_ = ConsoleOrigin::kProgram;  // of the bytes being read
  int lead_ = -1;  // a lead byte waiting for its trail byte
  std::uint64_t generation_ = 0;
};

}  // namespace rimo::platform
