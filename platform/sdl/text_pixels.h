// The text plane as the window shows it: glyphs of GNU Unifont in each cell's colour over the
// graphics, the cursor as an underline of its cell's two bottom pixel rows.
//   - The glyphs come from two .hex fonts in one folder: unifont_jp.hex for the 16 x 16
//     characters of JIS X 0208 and unifont.hex for the 8 x 16 ones (half-width katakana
//     included), reached through CP932 to Unicode. Each glyph is looked up the first time a cell
//     shows it, then kept.
//   - A glyph's pixels take the cell's colour (the eight digital colours, components 0 or 255);
//     every other pixel keeps the graphics.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "formats/hex_font.h"
#include "formats/sjis.h"
#include "platform/machine/text_plane.h"

namespace rimo::platform {

inline constexpr const char* kDefaultFontFolder = "/usr/share/unifont";

class ScreenFont {
 public:
  // Maps folder/unifont.hex and folder/unifont_jp.hex; false with the reason when either cannot
  // be used (the screen then shows no text).
  bool Open(const std::string& folder, std::string& error);
  bool IsOpen() const { return narrow_.IsOpen() && wide_.IsOpen(); }
  // The glyph of one character: a single byte, or a double-byte character as lead x 100h +
  // trail. Nothing for a character without one (a blank, or one the fonts lack).
  const Glyph* GlyphOf(std::uint16_t character);

 private:
  HexFont narrow_;
  HexFont wide_;
  std::unordered_map<std::uint16_t, std::optional<Glyph>> glyphs_;
};

// The ARGB colour of one of the eight text colours.
std::uint32_t TextColour(std::uint8_t colour);

// Draws the plane's characters into `out` (kScreenHeight rows of kScreenWidth pixels, rows
// `pitchPixels` apart), and the cursor when `cursorShown`.
void DrawTextPlane(const TextPlane& plane, ScreenFont& font, bool cursorShown, std::uint32_t* out,
                   int pitchPixels);

}  // namespace rimo::platform
