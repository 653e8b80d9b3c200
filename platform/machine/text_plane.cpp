#include "platform/machine/text_plane.h"

#include <algorithm>

#include "platform/formats/sjis.h"

namespace rimo::platform {

namespace {

constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kShown = '?';
constexpr std::size_t kLongestSequence = 32;
constexpr int kTabWidth = 8;

bool IsSgrParameters(std::string_view parameters) {
  return std::all_of(parameters.begin(), parameters.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == ';'; });
}

}  // namespace

void TextPlane::Write(std::string_view bytes, ConsoleOrigin origin) {
  if (state_ != State::kText && origin != sequenceOrigin_) {
    state_ = State::kText;  // a sequence never spans two origins
    sequence_.clear();
  }
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    switch (state_) {
      case State::kText:
        TextByte(b, origin);
        break;
      case State::kEscape:
        EscapeByte(b);
        break;
      case State::kCsi:
        CsiByte(b);
        break;
      case State::kSkipIntermediate:
        if (b < 0x20 || b > 0x2F) state_ = State::kText;
        if (b < 0x20 || b > 0x7E) TextByte(b, sequenceOrigin_);
        break;
    }
  }
}

void TextPlane::TextByte(unsigned char b, ConsoleOrigin origin) {
  if (lead_ >= 0) {
    const auto lead = static_cast<unsigned char>(lead_);
    lead_ = -1;
    if (IsSjisTrail(b)) {
      PutDouble(lead, b);
      return;
    }
    Put(kShown, Part::kSingle);
  }
  const bool control = b < 0x20 || b == 0x7F;
  if (control && origin == ConsoleOrigin::kName) {
    Put(kShown, Part::kSingle);
  } else if (b == kEsc) {
    state_ = State::kEscape;
    sequenceOrigin_ = origin;
  } else if (control) {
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
        std::move(cells_.begin() + 1, cells_.end(), cells_.begin());
        cells_.back().fill(Cell{});
        Touch();
      } else {
        ++row_;
      }
      break;
    case '\t':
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

void TextPlane::EscapeByte(unsigned char b) {
  state_ = State::kText;
  const bool own = sequenceOrigin_ == ConsoleOrigin::kProgram;
  if (b == '*') {
    if (own) Clear();
  } else if (b == '[') {
    state_ = State::kCsi;
    sequence_.clear();
    overlong_ = false;
  } else if (b >= 0x20 && b <= 0x2F) {
    state_ = State::kSkipIntermediate;
  } else if (b < 0x20 || b > 0x7E) {
    TextByte(b, sequenceOrigin_);  // the ESC alone is dropped
  }
}

void TextPlane::CsiByte(unsigned char b) {
  if (b >= 0x20 && b <= 0x3F) {
    if (sequence_.size() < kLongestSequence) {
      sequence_ += static_cast<char>(b);
    } else {
      overlong_ = true;
    }
    return;
  }
  state_ = State::kText;
  if (b >= 0x40 && b <= 0x7E) {
    sequence_ += static_cast<char>(b);
    EndCsi();
    return;
  }
  sequence_.clear();
  TextByte(b, sequenceOrigin_);
}

void TextPlane::EndCsi() {
  const std::string sequence = std::move(sequence_);
  sequence_.clear();
  if (overlong_) return;
  const std::string_view parameters(sequence.data(), sequence.size() - 1);
  if (sequence.back() == 'm' && IsSgrParameters(parameters)) {
    ApplySgr(parameters);
    return;
  }
  if (sequenceOrigin_ != ConsoleOrigin::kProgram) return;
  if (sequence == "2J") {
    Clear();
  } else if (sequence == "1v" || sequence == "0v") {
    cursorVisible_ = sequence == "0v";
    Touch();
  }
}

void TextPlane::ApplySgr(std::string_view parameters) {
  for (;;) {
    const std::size_t end = std::min(parameters.find(';'), parameters.size());
    const std::string_view field = parameters.substr(0, end);
    int value = 0;
    bool tooLong = field.size() > 3;
    for (char c : field) value = value * 10 + (c - '0');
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
  for (int i = 0; i < cells; ++i) {
    if (column_ > 0) {
      --column_;
    } else if (row_ > 0) {
      --row_;
      column_ = kColumns - 1;
    } else {
      break;
    }
    cells_[row_][column_] = Cell{' ', colour_, Part::kSingle};
  }
  Touch();
}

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
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

}  // namespace rimo::platform
