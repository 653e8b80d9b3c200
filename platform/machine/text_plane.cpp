/*
 * Turns a stream of console bytes into cells on a fixed character grid. Program and file bytes
 * pass through the escape-sequence scanner, which hands back single text bytes or whole sequences;
 * names skip it. Whatever is shown ends in Put, which stores the cell in the current colour and
 * moves the cursor on, wrapping or scrolling at once, so between calls the cursor always stands on
 * a real cell. A double-byte character stays within one row, and the code that blanks halves
 * relies on that.
 */
#include "platform/machine/text_plane.h"

#include <algorithm>

#include "formats/sjis.h"

namespace rimo::platform {

namespace {

constexpr unsigned char kShown = '?';
constexpr int kTabWidth = 8;

// True for an empty string too, so ESC "[m" counts as a colour sequence.
bool IsSgrParameters(std::string_view parameters) {
  return std::all_of(parameters.begin(), parameters.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == ';'; });
}

}  // namespace

void TextPlane::Write(std::string_view bytes, ConsoleOrigin origin) {
  if (origin != origin_) scanner_.Reset();  // a sequence never spans two origins
  origin_ = origin;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    // Without the scanner an ESC in a name arrives as a plain control byte and is shown, not
    // obeyed.
    if (origin == ConsoleOrigin::kName) {
      NameByte(b);
      continue;
    }
    const SequenceScanner::Step step = scanner_.Feed(b);
    switch (step.kind) {
      case SequenceScanner::Kind::kNothing:
        break;
      case SequenceScanner::Kind::kText:
        TextByte(step.byte);
        break;
      case SequenceScanner::Kind::kEscape:
        EndLead();
        break;
      case SequenceScanner::Kind::kSequence:
        Sequence(step.sequence);
        break;
    }
  }
}

void TextPlane::NameByte(unsigned char b) {
  if (b < 0x20 || b == 0x7F) {
    EndLead();
    Put(kShown, Part::kSingle);
  } else {
    TextByte(b);
  }
}

void TextPlane::EndLead() {
  if (lead_ >= 0) Put(kShown, Part::kSingle);
  lead_ = -1;
}

void TextPlane::TextByte(unsigned char b) {
  if (lead_ >= 0) {
    const auto lead = static_cast<unsigned char>(lead_);
    lead_ = -1;
    if (IsSjisTrail(b)) {
      PutDouble(lead, b);
      return;
    }
    // Only the lead is used up here; b is then read afresh, so 81h followed by LF shows "?" and
    // still moves down a row.
    Put(kShown, Part::kSingle);
  }
  if (b < 0x20 || b == 0x7F) {
    ControlByte(b);
  } else if (b < 0x80 || IsSjisKana(b)) {
    Put(b, Part::kSingle);
  } else if (IsSjisLead(b)) {
    lead_ = b;
  } else {
    Put(kShown, Part::kSingle);
  }
}

void TextPlane::ControlByte(unsigned char b) {
  switch (b) {
    case '\r':
      column_ = 0;
      break;
    case '\n':
      if (row_ == kRows - 1) {
        // Rows 1..24 move up over 0..23 and row_ stays at 24; the column is kept.
        std::move(cells_.begin() + 1, cells_.end(), cells_.begin());
        cells_.back().fill(Cell{});
      } else {
        ++row_;
      }
      break;
    case '\t':
      // Column 8 goes to 16; column 77 gives 80, which is no cell, hence the wrap. Cells passed
      // over keep their contents.
      column_ = (column_ / kTabWidth + 1) * kTabWidth;
      if (column_ >= kColumns) NewRow();
      break;
    case '\b':
      if (column_ > 0) --column_;
      break;
    default:
      return;  // no other control byte does anything
  }
  Touch();
}

// ESC "[" digits and ";" only, then "m".
void TextPlane::Sequence(std::string_view sequence) {
  // Colour is handled before the origin check, so it works for file text as well. Three bytes is
  // the shortest form, ESC "[m", and keeps size() - 3 from wrapping round.
  if (sequence.size() >= 3 && sequence.substr(0, 2) == "\x1b[" && sequence.back() == 'm') {
    const std::string_view parameters = sequence.substr(2, sequence.size() - 3);
    if (IsSgrParameters(parameters)) {
      ApplySgr(parameters);
      return;
    }
  }
  if (origin_ != ConsoleOrigin::kProgram) return;
  if (sequence == "\x1b*" || sequence == "\x1b[2J") {
    Clear();
  } else if (sequence == "\x1b[1v" || sequence == "\x1b[0v") {
    cursorVisible_ = sequence == "\x1b[0v";
    Touch();
  }
}

// Fields apply left to right and the last effective one wins: "31;0" ends white. An empty field
// counts as 0, so "33;" ends white too.
void TextPlane::ApplySgr(std::string_view parameters) {
  for (;;) {
    const std::size_t end = std::min(parameters.find(';'), parameters.size());
    const std::string_view field = parameters.substr(0, end);
    // A parameter of more than three digits means nothing here; its digits are not added up,
    // so that no number in a file's text can overflow.
    const bool tooLong = field.size() > 3;
    int value = 0;
    if (!tooLong) {
      for (char c : field) value = value * 10 + (c - '0');
    }
    if (!tooLong && value == 0) {
      colour_ = kWhite;
    } else if (!tooLong && value >= 30 && value <= 37) {
      colour_ = static_cast<std::uint8_t>(value - 30);
    }
    if (end == parameters.size()) break;
    parameters.remove_prefix(end + 1);
  }
}

void TextPlane::Put(unsigned char b, Part part) {
  // Writing over half of a double-byte character blanks the other half.
  const Part old = cells_[row_][column_].part;
  // The neighbour index is in range because a trail is never in column 0 nor a lead in column 79.
  // A trail written over a trail leaves the left cell alone, since PutDouble has just put the new
  // lead there.
  if (old == Part::kTrail && part != Part::kTrail) cells_[row_][column_ - 1] = Cell{};
  if (old == Part::kLead && part != Part::kLead) cells_[row_][column_ + 1] = Cell{};
  cells_[row_][column_] = Cell{b, colour_, part};
  Touch();
  if (++column_ == kColumns) NewRow();
}

void TextPlane::PutDouble(unsigned char lead, unsigned char trail) {
  if (column_ == kColumns - 1) NewRow();
  Put(lead, Part::kLead);
  Put(trail, Part::kTrail);
}

void TextPlane::NewRow() {
  column_ = 0;
  ControlByte('\n');
}

void TextPlane::EraseBack(int cells) {
  if (cells <= 0) return;
  // Blanks take the current colour here, unlike the white ones of Clear and scrolling.
  const Cell blank{' ', colour_, Part::kSingle};
  // Half a double-byte character never stays: a trail at the cursor loses its lead here, a lead
  // before the new cursor its trail.
  if (cells_[row_][column_].part == Part::kTrail) cells_[row_][column_] = blank;
  for (int i = 0; i < cells; ++i) {
    if (column_ > 0) {
      --column_;
    } else if (row_ > 0) {
      --row_;
      column_ = kColumns - 1;
    } else {
      break;
    }
    cells_[row_][column_] = blank;
  }
  // With a pair in columns 4 and 5 and the cursor at 6, erasing one cell blanks 5, then this
  // blanks 4 and leaves the cursor there.
  if (column_ > 0 && cells_[row_][column_ - 1].part == Part::kLead) {
    --column_;
    cells_[row_][column_] = blank;
  }
  Touch();
}

// The current colour and the cursor's visibility survive a clear.
void TextPlane::Clear() {
  for (auto& row : cells_) row.fill(Cell{});
  row_ = 0;
  column_ = 0;
  lead_ = -1;
  Touch();
}

std::string TextPlane::RowText(int row) const {
  std::string text;
  for (const Cell& cell : cells_[row]) text += static_cast<char>(cell.byte);
  // In an all-blank row the search gives npos, and npos + 1 is 0, so the whole text is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

}  // namespace rimo::platform
