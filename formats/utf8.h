// UTF-8 in the two small ways the program needs it beside the Shift-JIS conversions: a scalar
// value's bytes, and how long the character at the start of some text is. Header-only, so that
// the build-time table generator takes it as it is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace rimo::platform {

// Appends the UTF-8 bytes of the scalar value `c` (at most U+10FFFF) to `out`.
inline void AppendUtf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    const char bytes[] = {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
    out.append(bytes, 2);
  } else if (c < 0x10000) {
    const char bytes[] = {static_cast<char>(0xE0 | c >> 12),
                          static_cast<char>(0x80 | (c >> 6 & 0x3F)),
                          static_cast<char>(0x80 | (c & 0x3F))};
    out.append(bytes, 3);
  } else {
    const char bytes[] = {static_cast<char>(0xF0 | c >> 18),
                          static_cast<char>(0x80 | (c >> 12 & 0x3F)),
                          static_cast<char>(0x80 | (c >> 6 & 0x3F)),
                          static_cast<char>(0x80 | (c & 0x3F))};
    out.append(bytes, 4);
  }
}

// The length of the UTF-8 character that starts `text`: its first byte and the continuation
// bytes after it, at most 4 (1 for a stray byte).
inline std::size_t Utf8CharLength(std::string_view text) {
  std::size_t length = 1;
  while (length < text.size() && length < 4 &&
         (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
    ++length;
  return length;
}

// Where the last UTF-8 character of a non-empty `text` starts.
inline std::size_t LastUtf8CharStart(std::string_view text) {
  std::size_t start = text.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return start;
}

}  // namespace rimo::platform
