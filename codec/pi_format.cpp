/*
 * Parses a Pi header from a span of bytes and fills the colour tables and history lines that a
 * stream starts from. ReadHeader moves one cursor forward, checks the room before each group of
 * fields and returns at the first failure, leaving later fields at their defaults. On success it
 * reports where the stream begins. The two fill functions check no bounds: the caller provides 128
 * bytes for the tables and 2 x width for the lines.
 */
#include "codec/pi_format.h"

#include <algorithm>
#include <utility>

namespace rimo::codec {

namespace {

// A cursor over the header bytes that never reads past their end.
class HeaderBytes {
 public:
  explicit HeaderBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t At() const { return at_; }
  // Subtracting avoids the wrap that at_ + count could have, but needs at_ to be no larger than
  // the size.
  bool Has(std::size_t count) const { return count <= bytes_.size() - at_; }
  bool HasAt(std::size_t from, std::size_t count) const {
    // The first test keeps the subtraction from wrapping when `from` lies past the end.
    return from <= bytes_.size() && count <= bytes_.size() - from;
  }
  // Reads unchecked; a successful Has must come first.
  std::uint8_t Byte() { return bytes_[at_++]; }
  // exchange hands over the old position while the cursor moves on by two.
  std::uint16_t Word() { return WordAt(std::exchange(at_, at_ + 2)); }
  std::uint16_t WordAt(std::size_t from) const {
    // High byte first: 0x02, 0x80 gives 640.
    return static_cast<std::uint16_t>(bytes_[from] << 8 | bytes_[from + 1]);
  }
  std::uint8_t ByteAt(std::size_t from) const { return bytes_[from]; }
  const std::uint8_t* Here() const { return bytes_.data() + at_; }
  void Skip(std::size_t count) { at_ += count; }
  void MoveTo(std::size_t at) { at_ = at; }
  // Moves just past the next `value`; false when none is left.
  bool SkipPast(std::uint8_t value) {
    const auto end = bytes_.end();
    const auto found = std::find(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), end, value);
    // The cursor stays where it was on failure.
    if (found == end) return false;
    at_ = static_cast<std::size_t>(found - bytes_.begin()) + 1;
    return true;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

}  // namespace

HeaderRead ReadHeader(std::span<const std::uint8_t> bytes, PiHeader& header, CommentScan scan) {
  HeaderBytes in(bytes);
  header = PiHeader{};
  if (!in.Has(2) || in.Byte() != 'P' || in.Byte() != 'i') return {HeaderStatus::kNotPi};

  if (scan == CommentScan::kToCommentEnd) {
    const std::size_t start = in.At();
    if (!in.SkipPast(kCommentEnd)) return {HeaderStatus::kNoCommentEnd};
    // The 1 leaves out the 0x1A: for "Piabc" and 0x1A, start is 2 and At() is 6, so the length is
    // 3.
    header.comment =
        std::string_view(reinterpret_cast<const char*>(bytes.data() + start), in.At() - 1 - start);
  }
  if (!in.SkipPast(0x00)) return {HeaderStatus::kNoDummyEnd};

  if (!in.Has(4)) return {HeaderStatus::kTruncated};
  header.mode = in.Byte();
  header.aspect[0] = in.Byte();
  header.aspect[1] = in.Byte();
  header.planes = in.Byte();
  // Tested before the next room check, so a short file with another plane count reports
  // kNot16Colours, not kTruncated.
  if (header.planes != kPlaneCount) return {HeaderStatus::kNot16Colours};

  if (!in.Has(6)) return {HeaderStatus::kTruncated};
  for (char& c : header.machine) c = static_cast<char>(in.Byte());
  header.extensionLength = in.Word();

  // The position record is read where it stands whatever the length says; reading goes on after
  // the whole extension area.
  const std::size_t extension = in.At();
  if (header.extensionLength > 0) {
    if (!in.HasAt(extension, 1)) return {HeaderStatus::kTruncated};
    if (in.ByteAt(extension) == 1) {
      // Needed even for a length of 1, where the same four bytes are then read again as width and
      // height.
      if (!in.HasAt(extension + 1, 4)) return {HeaderStatus::kTruncated};
      header.positionX = in.WordAt(extension + 1);
      header.positionY = in.WordAt(extension + 3);
    }
  }
  // Keeps MoveTo within the span, which the later Has calls rely on.
  if (!in.HasAt(extension, header.extensionLength)) return {HeaderStatus::kTruncated};
  in.MoveTo(extension + header.extensionLength);

  if (!in.Has(4)) return {HeaderStatus::kTruncated};
  header.width = in.Word();
  header.height = in.Word();

  if (header.HasPalette()) {
    if (!in.Has(kPaletteBytes)) return {HeaderStatus::kTruncated};
    std::copy_n(in.Here(), kPaletteBytes, header.palette.begin());
    in.Skip(kPaletteBytes);
  } else {
    header.palette = kDefaultPalette;
  }

  if (!SizeCodable(header.width, header.height)) return {HeaderStatus::kBadSize};
  return {HeaderStatus::kOk, in.At()};
}

void InitColourTables(std::uint8_t* tables) {
  // Table 0 is the word 0x123456789ABCDEF0: entry 0, the lowest four bits, is 0 and entry 1 is 15.
  for (unsigned p = 0; p < 16; ++p) StoreTable(tables + 8 * p, InitialColourTable(p));
}

void FillHistoryLines(std::uint8_t* lines, std::size_t width, std::uint8_t first,
                      std::uint8_t second) {
  // The count is even for any width, so i + 1 stays inside; at width 5 the second line starts at
  // index 5, with `second`.
  for (std::size_t i = 0; i < 2 * width; i += 2) {
    lines[i] = first;
    lines[i + 1] = second;
  }
}

}  // namespace rimo::codec
