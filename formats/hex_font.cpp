/*
 * Maps a .hex font into memory and looks glyphs up in the mapped text by binary search. Open
 * checks only the first line; Find jumps to a byte offset, moves to a line start, compares that
 * line's code and parses the bits of the matching line alone. The object owns its mapping, which
 * moves with it and is released by Close.
 */
#include "formats/hex_font.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/posix/files.h"

namespace rimo::platform {

namespace {

constexpr std::size_t kLongestCode = 8;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The code point at the start of a line; nothing when the line does not start with one.
std::optional<std::uint32_t> CodeOf(std::string_view line) {
  std::uint32_t code = 0;
  std::size_t i = 0;
  // The bound lets a ninth digit in so that the test after the loop can refuse it; eight digits
  // just fill the 32-bit code. "0041:" stops at i = 4 with 41h, while a line without a colon runs
  // to its end and is refused.
  for (; i < line.size() && i <= kLongestCode && line[i] != ':'; ++i) {
    const int digit = HexDigit(line[i]);
    if (digit < 0) return std::nullopt;
    code = code * 16 + static_cast<std::uint32_t>(digit);
  }
  if (i == 0 || i > kLongestCode || i == line.size()) return std::nullopt;
  return code;
}

}  // namespace

std::optional<std::pair<std::uint32_t, Glyph>> ParseHexLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::optional<std::uint32_t> code = CodeOf(line);
  if (!code) return std::nullopt;
  // CodeOf succeeds only when it stopped at a colon, so the find cannot miss.
  const std::string_view bits = line.substr(line.find(':') + 1);
  if (bits.size() != 32 && bits.size() != 64) return std::nullopt;
  Glyph glyph;
  glyph.width = bits.size() == 32 ? 8 : 16;
  const std::size_t digitsPerRow = bits.size() / 16;
  for (std::size_t row = 0; row < 16; ++row) {
    std::uint16_t value = 0;
    for (std::size_t d = 0; d < digitsPerRow; ++d) {
      const int digit = HexDigit(bits[row * digitsPerRow + d]);
      if (digit < 0) return std::nullopt;
      value = static_cast<std::uint16_t>(value << 4 | digit);
    }
    // Narrow rows move to the high byte to keep bit 15 leftmost: the digits "18" give 0018h,
    // stored as 1800h.
    glyph.rows[row] = glyph.width == 8 ? static_cast<std::uint16_t>(value << 8) : value;
  }
  return std::make_pair(*code, glyph);
}

HexFont::~HexFont() { Close(); }

// Emptying the source keeps its destructor from unmapping memory that this object now owns.
HexFont::HexFont(HexFont&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

HexFont& HexFont::operator=(HexFont&& other) noexcept {
  if (this != &other) {
    Close();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void HexFont::Close() {
  if (data_ != nullptr) munmap(const_cast<char*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
}

bool HexFont::Open(const std::string& path, std::string& error) {
  // An earlier font is released first, so a failed Open leaves the object closed, not holding the
  // old font.
  Close();
  posix::FileError opened;
  const posix::Fd fd = posix::OpenRegularFile(path, opened);
  if (!fd.Valid()) {
    error = path + ": " + opened.reason;
    return false;
  }
  struct stat status {};
  // An empty file is refused here because mmap does not accept a length of zero.
  if (fstat(fd.Get(), &status) != 0 || status.st_size == 0) {
    error = path + ": not a font file";
    return false;
  }
  void* mapped = mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_PRIVATE,
                      fd.Get(), 0);
  // Saved at once, since building the message could change errno.
  const int mapError = errno;
  if (mapped == MAP_FAILED) {
    error = path + ": " + std::strerror(mapError);
    return false;
  }
  data_ = static_cast<const char*>(mapped);
  size_ = static_cast<std::size_t>(status.st_size);
  const std::string_view all(data_, size_);
  if (!ParseHexLine(all.substr(0, all.find('\n')))) {
    Close();
    error = path + ": damaged font (its first line is no glyph)";
    return false;
  }
  return true;
}

std::size_t HexFont::LineStartAfter(std::size_t offset) const {
  // The search starts one byte early so that an offset already at a line start finds the newline
  // before it and returns itself. Without a further newline the result is size_.
  if (offset == 0) return 0;
  const void* newline = std::memchr(data_ + offset - 1, '\n', size_ - offset + 1);
  return newline == nullptr ? size_ : static_cast<const char*>(newline) - data_ + 1;
}

std::optional<Glyph> HexFont::Find(std::uint32_t codePoint) const {
  if (data_ == nullptr) return std::nullopt;
  const std::string_view all(data_, size_);
  // Lines starting in [low, high) are the candidates, `low` always a line's start. A damaged line
  // met on the way ends the search.
  std::size_t low = 0, high = size_;
  while (low < high) {
    std::size_t probe = LineStartAfter(low + (high - low) / 2);
    // With 38-byte lines for 41h, 42h and 43h, a search for 41h probes 76, then 38. The middle of
    // what is left, 19, leads to 38 again, which is no longer below `high`, so the line at `low`
    // is tried. This fallback keeps the first line reachable and the range shrinking.
    if (probe >= high) probe = low;
    const std::size_t end = std::min(all.find('\n', probe), size_);
    const std::string_view text = all.substr(probe, end - probe);
    const std::optional<std::uint32_t> code = CodeOf(text);
    if (!code) return std::nullopt;
    if (*code == codePoint) {
      const auto parsed = ParseHexLine(text);
      if (!parsed) return std::nullopt;
      return parsed->second;
    }
    if (*code < codePoint) {
      // After a last line without a newline this is size_ + 1, which still ends the loop.
      low = end + 1;
    } else {
      high = probe;
    }
  }
  return std::nullopt;
}

}  // namespace rimo::platform
