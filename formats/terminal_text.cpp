/*
 * Puts "?" in place of bytes that could control a terminal, and leaves output to pipes and files
 * alone. ForOutput tests the descriptor, takes the encoding from the locale and hands both text
 * and encoding to TerminalSafe, which runs one filter per encoding. The UTF-8 filter and
 * IsValidUtf8 share one sequence checker, so they agree on what is well formed.
 */
#include "formats/terminal_text.h"

#include <unistd.h>

#include "formats/sjis.h"

namespace rimo::platform {

namespace {

constexpr char kShown = '?';

bool IsC0OrDel(unsigned char b) { return b < 0x20 || b == 0x7F; }
bool IsC1(unsigned char b) { return b >= 0x80 && b <= 0x9F; }
bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The length of the valid UTF-8 sequence at the start of `text`, or 0 when it is not one
// (overlong forms, surrogates and code points above U+10FFFF count as invalid).
std::size_t ValidUtf8Length(std::string_view text) {
  // Reads the first byte unchecked, so `text` must not be empty; both calling loops test that
  // first.
  const auto b0 = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
  if (b0 < 0x80) return 1;
  // C0 and C1 are left out because they could only start overlong forms: C1 BF would be U+007F.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    // E0 9F BF would be U+07FF, which fits in two bytes; ED A0 80 would be the surrogate U+D800.
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    // Likewise F0 8F BF BF would be U+FFFF, and F4 90 80 80 would be U+110000.
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  const auto b1 = static_cast<unsigned char>(text[1]);
  if (b1 < low || b1 > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!IsContinuation(static_cast<unsigned char>(text[i]))) return 0;
  }
  return length;
}

void AppendUtf8Safe(std::string_view text, std::string& out) {
  while (!text.empty()) {
    const std::size_t length = ValidUtf8Length(text);
    const auto b0 = static_cast<unsigned char>(text[0]);
    // U+0080..U+009F are C2 80..C2 9F.
    const bool control = length == 0 || (length == 1 && IsC0OrDel(b0)) ||
                         (length == 2 && b0 == 0xC2 && IsC1(static_cast<unsigned char>(text[1])));
    if (control) {
      out += kShown;
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length == 0 ? 1 : length);
  }
}

void AppendShiftJisSafe(std::string_view text, std::string& out) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (IsSjisLead(b) && i + 1 < text.size() &&
        IsSjisTrail(static_cast<unsigned char>(text[i + 1]))) {
      out.append(text.substr(i, 2));
      // Skips the trail byte, which may itself lie in 80h..9Fh and would be replaced if judged
      // alone.
      ++i;
    } else if (IsC0OrDel(b) || IsC1(b)) {
      out += kShown;
    } else {
      out += static_cast<char>(b);
    }
  }
}

}  // namespace

std::string TerminalSafe(std::string_view text, TerminalEncoding encoding) {
  std::string out;
  out.reserve(text.size());
  switch (encoding) {
    case TerminalEncoding::kUtf8:
      AppendUtf8Safe(text, out);
      break;
    case TerminalEncoding::kShiftJis:
      AppendShiftJisSafe(text, out);
      break;
    case TerminalEncoding::kEightBit:
      for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        out += (IsC0OrDel(b) || IsC1(b)) ? kShown : c;
      }
      break;
  }
  return out;
}

bool IsValidUtf8(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = ValidUtf8Length(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

// Never gives kShiftJis; a caller that wants it must pass it to TerminalSafe itself.
TerminalEncoding LocaleTerminalEncoding() {
  return LocaleIsUtf8() ? TerminalEncoding::kUtf8 : TerminalEncoding::kEightBit;
}

bool IsTerminal(int fd) { return isatty(fd) == 1; }

std::string ForOutput(int fd, std::string_view text) {
  if (!IsTerminal(fd)) return std::string(text);
  return TerminalSafe(text, LocaleTerminalEncoding());
}

}  // namespace rimo::platform
