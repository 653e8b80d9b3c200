// Bitmap fonts in the .hex form: one glyph a line, "CODE:BITS" with CODE the code point in hex
// and BITS 32 hex digits (8 x 16 pixels, two digits a row) or 64 (16 x 16, four digits a row),
// lines sorted by code point. The file is mapped, not parsed: a glyph is found by a binary search
// over the lines when it is first asked for, so opening costs the same for any size of font.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rimo::platform {

struct Glyph {
  int width = 8;                      // 8 or 16 pixels; always 16 rows
  std::array<std::uint16_t, 16> rows{};  // bit 15 is the leftmost pixel
};

class HexFont {
 public:
  HexFont() = default;
  ~HexFont();
  HexFont(HexFont&& other) noexcept;
  HexFont& operator=(HexFont&& other) noexcept;
  HexFont(const HexFont&) = delete;
  HexFont& operator=(const HexFont&) = delete;

  // Maps the file; false with the reason in `error` when it cannot be read or does not start
  // like a .hex font.
  bool Open(const std::string& path, std::string& error);
  bool IsOpen() const { return data_ != nullptr; }
  // The glyph of `codePoint`; nothing when the font has none or its line is damaged.
  std::optional<Glyph> Find(std::uint32_t codePoint) const;

 private:
  void Close();
  // The start of the line that holds or follows `offset`.
  std::size_t LineStartAfter(std::size_t offset) const;

  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

// One line of a .hex font; nothing when it is not one. For tests and the search.
std::optional<std::pair<std::uint32_t, Glyph>> ParseHexLine(std::string_view line);

}  // namespace rimo::platform
