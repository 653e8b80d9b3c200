/*
 * Turns the header at the start of a Pi file into labelled lines of text. DescribePiHeader gives
 * the leading bytes to ViewerHeader and, once that accepts them, appends one field after another
 * in a fixed order. The file's own text, machine name and comment, passes through Visible before
 * it is appended; the comment is first converted, then split into lines, then escaped. No state is
 * kept between calls.
 */
#include "tools/convert/pi_info.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "tools/convert/conversion.h"
#include "tools/pi_library.h"

namespace rimo::convert {
namespace {

constexpr char kIndent[] = "             ";  // under the values

// Pads the label to the width of kIndent, so values and continuation lines share a column. The
// resize also cuts, so a label must stay shorter than the indent less its two leading spaces.
std::string Field(const char* name, const std::string& value) {
  std::string line = "  ";
  line += name;
  line.resize(sizeof kIndent - 1, ' ');
  return line + value + "\n";
}

std::string Hex2(unsigned value) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", value & 0xFF);
  return text;
}

// Four entries a line; colour 5 takes bytes 15, 16 and 17.
std::string PaletteLines(const std::uint8_t (&palette)[48]) {
  std::string lines;
  for (unsigned colour = 0; colour < 16; ++colour) {
    if (colour % 4 == 0) lines += kIndent;
    char entry[24];
    std::snprintf(entry, sizeof entry, "%2u: %02X %02X %02X", colour, palette[3 * colour],
                  palette[3 * colour + 1], palette[3 * colour + 2]);
    lines += entry;
    lines += colour % 4 == 3 ? "\n" : "   ";
  }
  return lines;
}

// Control bytes (the comment's own line ends aside) are shown as \xNN, so the comment cannot
// move the terminal's cursor or change its colours; with `asciiOnly` all bytes from 0x7F on too.
std::string Visible(std::string_view line, bool asciiOnly = false) {
  std::string out;
  for (char c : line) {
    // Plain char may be signed: without the cast, bytes from 0x80 on could be negative and count
    // as control bytes.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || (asciiOnly && b > 0x7F)) {
      out += "\\x" + Hex2(b);
    } else {
      out += c;
    }
  }
  return out;
}

std::string CommentLines(std::string_view comment) {
  if (comment.empty()) return Field("comment:", "none");
  std::string lines;
  bool first = true;
  while (!comment.empty()) {
    // Shift-JIS trail bytes start at 40h, so neither CR nor LF can be half of a character in
    // either encoding.
    std::size_t end = comment.find_first_of("\r\n");
    const std::string_view line = comment.substr(0, end);
    lines += first ? Field("comment:", Visible(line)) : kIndent + Visible(line) + "\n";
    first = false;
    if (end == std::string_view::npos) break;
    // CR LF counts as one line end, a lone CR or LF as one each: "a\r\n\r\nb" gives "a", an empty
    // line and "b". A line end that closes the comment adds no empty line, as the loop then finds
    // nothing left.
    end += comment.substr(end, 2) == "\r\n" ? 2 : 1;
    comment.remove_prefix(end);
  }
  return lines;
}

}  // namespace

std::size_t PiHeaderBytes() { return kHeaderFillBytes; }

bool DescribePiHeader(std::span<const std::uint8_t> bytes, bool utf8, std::string& text,
                      std::string& reason) {
  // span::first must not be asked for more than the span holds, hence the min for short files.
  const ViewerHeader viewed(bytes.first(std::min(bytes.size(), PiHeaderBytes())));
  if (!viewed.Ok()) {
    reason = viewed.Problem();
    return false;
  }
  const rimo_pi_info& header = viewed.Header();
  // Cleared only after the header is accepted: a refusal sets `reason` and leaves `text` as it
  // was.
  text.clear();
  text += Field("size:", std::to_string(header.width) + " x " + std::to_string(header.height) +
                             " pixels");
  text += Field("position:", header.has_position != 0
                                 ? std::to_string(header.x) + ", " + std::to_string(header.y)
                                 : "none");
  std::string aspect = std::to_string(header.aspect[0]) + ", " + std::to_string(header.aspect[1]);
  if (header.is_200_line != 0) aspect += " (200 lines: each shown twice)";
  text += Field("aspect:", aspect);
  text += Field("palette:", header.has_palette != 0
                                ? "stored"
                                : "not stored (the default palette applies)");
  // The sixteen entries are listed whether or not the file stores a palette.
  text += PaletteLines(header.palette);
  // The length comes from the field's size, not from a terminator.
  text += Field("machine:", Visible(std::string_view(header.machine, sizeof header.machine), true));
  // The whole comment, 0x00 bytes and what follows them included, as the library converts it.
  const std::string_view comment(header.comment, header.comment_size);
  text += CommentLines(utf8 ? pi::SjisToUtf8(comment) : std::string(comment));
  if (viewed.Cut()) {
    text += Field("note:", "the file breaks off inside its header; the rest reads as zero bytes");
  }
  return true;
}

}  // namespace rimo::convert
