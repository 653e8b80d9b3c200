// The escape sequences of the console byte stream, as the terminal rendering and the text plane
// both read them. Fed one byte at a time, the scanner says what the byte completes:
//   - kText: a byte outside any sequence;
//   - kEscape: an ESC that begins a sequence (text waiting for more, a lead byte, ends here);
//   - kSequence: a whole sequence, ESC "*" or a CSI one (ESC "[", parameter and intermediate
//     bytes 20h..3Fh, a final byte 40h..7Eh);
//   - kNothing: a byte taken into a sequence, or one dropped with it.
// Other sequences are dropped whole: ESC and one printable byte, or ESC, intermediate bytes
// 20h..2Fh and a final byte. A control byte that breaks a sequence off drops it and is read as
// text (another ESC begins a new sequence). A CSI sequence longer than any the program uses is
// dropped at its end. Header only: the text plane (pure code) and the console share it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace rimo::platform {

class SequenceScanner {
 public:
  static constexpr std::size_t kLongestSequence = 32;

  enum class Kind { kNothing, kText, kEscape, kSequence };
  struct Step {
    Kind kind = Kind::kNothing;
    unsigned char byte = 0;     // kText
    std::string_view sequence;  // kSequence, ESC included; valid until the next Feed
  };

  Step Feed(unsigned char b);
  // Drops an unfinished sequence.
  void Reset();
  bool InSequence() const { return state_ != State::kText; }

 private:
  enum class State { kText, kEscape, kCsi, kIntermediate };

  State state_ = State::kText;
  std::string sequence_;
  bool overlong_ = false;
};

namespace sequence_bytes {

inline constexpr unsigned char kEsc = 0x1B;

inline bool IsIntermediate(unsigned char b) { return b >= 0x20 && b <= 0x2F; }
inline bool IsParameterOrIntermediate(unsigned char b) { return b >= 0x20 && b <= 0x3F; }
inline bool IsFinal(unsigned char b) { return b >= 0x40 && b <= 0x7E; }
inline bool IsPrintable(unsigned char b) { return b >= 0x20 && b <= 0x7E; }

}  // namespace sequence_bytes

inline void SequenceScanner::Reset() {
  state_ = State::kText;
  sequence_.clear();
  overlong_ = false;
}

inline SequenceScanner::Step SequenceScanner::Feed(unsigned char b) {
  using namespace sequence_bytes;
  switch (state_) {
    case State::kText:
      if (b == kEsc) {
        state_ = State::kEscape;
        return {Kind::kEscape, 0, {}};
      }
      return {Kind::kText, b, {}};
    case State::kEscape:
      state_ = State::kText;
      if (b == '*') {
        sequence_ = "\x1b*";
        return {Kind::kSequence, 0, sequence_};
      }
      if (b == '[') {
        state_ = State::kCsi;
        sequence_ = "\x1b[";
        overlong_ = false;
        return {};
      }
      if (IsIntermediate(b)) {
        state_ = State::kIntermediate;
        return {};
      }
      if (!IsPrintable(b)) return Feed(b);  // the ESC alone is dropped
      return {};                            // ESC and one printable byte: dropped together
    case State::kCsi:
      if (IsParameterOrIntermediate(b)) {
        if (sequence_.size() < kLongestSequence) {
          sequence_ += static_cast<char>(b);
        } else {
          overlong_ = true;
        }
        return {};
      }
      state_ = State::kText;
      if (IsFinal(b)) {
        sequence_ += static_cast<char>(b);
        if (overlong_) return {};
        return {Kind::kSequence, 0, sequence_};
      }
      return Feed(b);  // broken off: dropped, the byte read as text
    case State::kIntermediate:
      if (IsIntermediate(b)) return {};
      state_ = State::kText;
      if (!IsPrintable(b)) return Feed(b);
      return {};
  }
  return {};
}

}  // namespace rimo::platform
