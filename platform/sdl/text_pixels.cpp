/*
 * Paints the text plane over a picture already in the ARGB buffer, writing only set glyph pixels
 * and the cursor. The draw loop turns each cell, or a lead and trail pair, into one character code
 * and asks the font for its glyph. The font converts that code to Unicode, searches the opened
 * fonts and remembers the answer. Until both fonts are open no glyph is found, though the cursor
 * is still drawn.
 */
#include "platform/sdl/text_pixels.h"

#include "platform/firmware.h"

namespace rimo::platform {

namespace {

constexpr int kCursorRows = 2;

void DrawGlyph(const Glyph& glyph, int cellColumns, int x0, int y0, std::uint32_t colour,
               std::uint32_t* out, int pitchPixels) {
  // Clipping to the character's own cells keeps a wide glyph found for a single byte out of the
  // next cell.
  const int width = std::min(glyph.width, cellColumns * TextPlane::kCellWidth);
  for (int y = 0; y < TextPlane::kCellHeight; ++y) {
    const std::uint16_t bits = glyph.rows[static_cast<std::size_t>(y)];
    if (bits == 0) continue;
    std::uint32_t* line = out + static_cast<std::size_t>(y0 + y) * pitchPixels + x0;
    for (int x = 0; x < width; ++x) {
      // Bit 15 is the leftmost pixel: a row of 0xC000 colours x = 0 and 1.
      if (bits & (0x8000u >> x)) line[x] = colour;
    }
  }
}

// The scalar value a cell shows: nothing for a blank or a byte that is no character.
std::optional<std::uint32_t> CodePointOf(std::uint16_t character) {
  if (character <= 0x20 || character == 0x7F) return std::nullopt;
  const char32_t code =
      character < 0x100 ? SjisCharToUnicode(static_cast<unsigned char>(character))
                        : SjisCharToUnicode(static_cast<unsigned char>(character >> 8),
                                            static_cast<unsigned char>(character & 0xFF));
  if (code == kNoCharacter) return std::nullopt;
  return code;
}

}  // namespace

bool ScreenFont::Open(const std::string& folder, std::string& error) {
  // Remembered glyphs and misses belong to the previous fonts; clearing also invalidates pointers
  // GlyphOf has returned.
  glyphs_.clear();
  return narrow_.Open(folder + "/unifont.hex", error) &&
         wide_.Open(folder + "/unifont_jp.hex", error);
}

const Glyph* ScreenFont::GlyphOf(std::uint16_t character) {
  if (!IsOpen()) return nullptr;
  auto found = glyphs_.find(character);
  if (found == glyphs_.end()) {
    std::optional<Glyph> glyph;
    if (const std::optional<std::uint32_t> code = CodePointOf(character)) {
      if (character >= 0x100) glyph = wide_.Find(*code);
      if (!glyph) glyph = narrow_.Find(*code);
    }
    // Misses are stored too, so an absent character is searched for once. Later insertions don't
    // move stored glyphs.
    found = glyphs_.emplace(character, glyph).first;
  }
  return found->second ? &*found->second : nullptr;
}

std::uint32_t TextColour(std::uint8_t colour) {
  // Bit 0 is red, bit 1 green and bit 2 blue, so 5 gives 0xFFFF00FF, magenta.
  return 0xFF000000u | ((colour & 1) ? 0xFF0000u : 0u) | ((colour & 2) ? 0x00FF00u : 0u) |
         ((colour & 4) ? 0x0000FFu : 0u);
}

void DrawTextPlane(const TextPlane& plane, ScreenFont& font, bool cursorShown, std::uint32_t* out,
                   int pitchPixels) {
  for (int row = 0; row < TextPlane::kRows; ++row) {
    const int y0 = row * TextPlane::kCellHeight;
    for (int column = 0; column < TextPlane::kColumns; ++column) {
      const TextPlane::Cell& cell = plane.At(row, column);
      std::uint16_t character = cell.byte;
      int cells = 1;
      if (cell.part == TextPlane::Part::kTrail) continue;
      // A lead in the last column has no trail to read, so its byte is looked up alone.
      if (cell.part == TextPlane::Part::kLead && column + 1 < TextPlane::kColumns) {
        character = static_cast<std::uint16_t>(cell.byte << 8 | plane.At(row, column + 1).byte);
        cells = 2;
      }
      if (const Glyph* glyph = font.GlyphOf(character)) {
        DrawGlyph(*glyph, cells, column * TextPlane::kCellWidth, y0, TextColour(cell.colour), out,
                  pitchPixels);
      }
    }
  }
  if (!cursorShown) return;
  // The cursor takes the plane's current colour, not that of the cell beneath.
  const std::uint32_t colour = TextColour(plane.Colour());
  const int x0 = plane.CursorColumn() * TextPlane::kCellWidth;
  for (int y = TextPlane::kCellHeight - kCursorRows; y < TextPlane::kCellHeight; ++y) {
    std::uint32_t* line =
        out + static_cast<std::size_t>(plane.CursorRow() * TextPlane::kCellHeight + y) *
                  pitchPixels + x0;
    for (int x = 0; x < TextPlane::kCellWidth; ++x) line[x] = colour;
  }
}

}  // namespace rimo::platform
