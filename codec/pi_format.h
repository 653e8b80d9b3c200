// The Pi file: one 16-colour picture with its comment, display hints, position and palette.
//
// Header (16-bit numbers big-endian, no padding):
//   "Pi"                    magic
//   comment bytes, 0x1A     text shown by the viewer; holds no 0x00
//   dummy bytes, 0x00       skipped up to and including the first 0x00 (we write the 0x00 alone)
//   mode                    bit 7: no palette stored (the default palette applies)
//   aspect[2]               2, 1: every stored line stands for two screen lines
//   planes                  4; anything else is not a 16-colour picture
//   machine[4]              skipped; we write "PC98"
//   extension length n      then n bytes; when n > 0 and the first is 1, the next four bytes are
//                           the picture's screen position x, y (we write n = 5 only for a position
//                           other than 0, 0); reading goes on n bytes after the area's start
//   width, height           in pixels and lines
//   palette[48]             red, green, blue per colour, 8-bit, unless mode bit 7 is set
//
// Stream: bits, most significant first, no alignment, no end mark. The picture is one sequence of
// pixels in raster order, coded in pairs (pixels 0 and 1, 2 and 3, ...) that ignore line ends; a
// pair past an odd picture's end has a second pixel that is dropped.
//
// Colour tables: one per previous colour p, a list of all 16 colours, at first p, p-1, ..., 0,
// 15, ..., p+1. A colour is its index in the table of the colour before it:
//   1x -> 0..1    00x -> 2..3    010xx -> 4..7    011xxx -> 8..15
// and then moves to the front of that table. A colour pair is two such codes in a row.
//
// The stream opens with the first pair, coded after colour 0. That pair, repeated, fills the two
// history lines standing before the picture; then the picture is coded from its first pair on.
//
// Each step names a copy source with a position code, relative to the current pair:
//   00 left: 2 back when the two pixels before are equal, else 4    01 up: w back
//   10 two up: 2w back    110 up right: w - 1 back    111 up left: w + 1 back
// then a length in pairs: k one-bits, a zero, k more bits v, n = 2^k + v (0 -> 1, 10x -> 2..3,
// 110xx -> 4..7, ...). Pixels are copied one by one, so a source overlapping the copy repeats it.
// A position code equal to the one before (not after a colour run) is an escape to a colour run:
// colour pairs, each after the pixel before it and each followed by a bit, 1 for another pair,
// 0 to end the run (the next step is then always a copy). The picture ends after width x height
// pixels; the writer follows the last code with 32 zero bits.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "codec/palette.h"

namespace rimo::codec {

constexpr std::uint8_t kPlaneCount = 4;
constexpr std::uint8_t kModeNoPalette = 0x80;
constexpr std::uint8_t kCommentEnd = 0x1A;
constexpr std::uint16_t kLineDoublingAspect = 0x0102;  // aspect bytes 2, 1 (first byte low)
constexpr std::uint16_t kMinWidth = 2;                 // width 1 cannot be coded
constexpr std::uint16_t kPiMaxWidth = 1280;

struct PiHeader {
  std::string_view comment;  // the bytes before the 0x1A
  std::uint8_t mode = 0;
  std::array<std::uint8_t, 2> aspect{};
  std::uint8_t planes = kPlaneCount;
  std::array<char, 4> machine{'P', 'C', '9', '8'};
  std::uint16_t extensionLength = 0;  // read: as stored; write: 5 with a position, else 0
  std::uint16_t positionX = 0;        // from a position record; 0, 0 without one
  std::uint16_t positionY = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  Palette palette{};  // read: as stored, or the default palette when the mode says none

  bool HasPalette() const { return (mode & kModeNoPalette) == 0; }
  std::uint16_t Aspect() const { return static_cast<std::uint16_t>(aspect[0] | aspect[1] << 8); }
  bool HasPosition() const { return positionX != 0 || positionY != 0; }
};

// What reading a header found, in the order the fields are met.
enum class HeaderStatus {
  kOk,
  kNotPi,         // no "Pi" at the start
  kNoCommentEnd,  // no 0x1A in the bytes given
  kNoDummyEnd,    // no 0x00 after the comment
  kNot16Colours,  // plane count other than 4
  kTruncated,     // a later field runs past the bytes given
  kBadSize,       // width 0, 1 or above 1280, or height 0
};

struct HeaderRead {
  HeaderStatus status = HeaderStatus::kOk;
  std::size_t streamOffset = 0;  // where the stream begins (kOk only)
  // True once the comment's end was found: the comment is then known, even when a later field
  // fails.
  bool CommentKnown() const {
    return status != HeaderStatus::kNotPi && status != HeaderStatus::kNoCommentEnd;
  }
};

// How the bytes after "Pi" are passed over. kToCommentEnd: the comment runs to the first 0x1A,
// the dummy area from there to the next 0x00 (the reader that shows the comment). kToDummyEnd:
// everything up to the first 0x00 is passed over in one go, 0x1A or not; the comment stays empty.
enum class CommentScan { kToCommentEnd, kToDummyEnd };

// Reads the header from `bytes` (the header must lie within them). header.comment points into
// `bytes`.
HeaderRead ReadHeader(std::span<const std::uint8_t> bytes, PiHeader& header, CommentScan scan);

// The header's bytes, field by field, handed to put(const std::uint8_t*, std::size_t). The
// extension area holds the position record when the position is not 0, 0.
template <typename Put>
void WriteHeader(const PiHeader& header, Put&& put) {
  const auto comment = reinterpret_cast<const std::uint8_t*>(header.comment.data());
  const std::uint8_t start[2] = {'P', 'i'};
  put(start, 2);
  put(comment, header.comment.size());
  std::uint8_t fields[kPaletteBytes + 24];
  std::size_t n = 0;
  auto word = [&](std::uint16_t value) {
    fields[n++] = static_cast<std::uint8_t>(value >> 8);
    fields[n++] = static_cast<std::uint8_t>(value);
  };
  fields[n++] = kCommentEnd;
  fields[n++] = 0x00;
  fields[n++] = header.mode;
  fields[n++] = header.aspect[0];
  fields[n++] = header.aspect[1];
  fields[n++] = header.planes;
  for (char c : header.machine) fields[n++] = static_cast<std::uint8_t>(c);
  if (header.HasPosition()) {
    word(5);
    fields[n++] = 1;
    word(header.positionX);
    word(header.positionY);
  } else {
    word(0);
  }
  word(header.width);
  word(header.height);
  if (header.HasPalette()) {
    std::memcpy(fields + n, header.palette.data(), kPaletteBytes);
    n += kPaletteBytes;
  }
  put(fields, n);
}

// The width and height a stream can describe.
constexpr bool SizeCodable(std::uint32_t width, std::uint32_t height) {
  return width >= kMinWidth && width <= kPiMaxWidth && height >= 1;
}

// ---- Colour tables ---------------------------------------------------------------------------

// A colour table held as one 64-bit word: entry j, a colour 0..15, in bits 4j to 4j + 3. The 16
// tables stand one after the other, table p at byte 8 x p, so that a decoded pixel byte (colour
// x 16) shifted right by one is the place of that colour's table.
using ColourTable = std::uint64_t;
constexpr std::size_t kColourTablesBytes = 16 * sizeof(ColourTable);

// Entry j of table p is (p - j) mod 16: p, p - 1, ..., 0, 15, ..., p + 1.
constexpr ColourTable InitialColourTable(unsigned p) {
  ColourTable table = 0;
  for (unsigned j = 0; j < 16; ++j) table |= ColourTable{(p - j) & 15u} << (4 * j);
  return table;
}
void InitColourTables(std::uint8_t* tables);  // kColourTablesBytes

inline unsigned TableEntry(ColourTable table, unsigned index) {
  return static_cast<unsigned>(table >> (4 * index)) & 15u;
}

namespace detail {
constexpr std::array<std::uint64_t, 16> NibbleMasks() {  // entries 0..i
  std::array<std::uint64_t, 16> m{};
  for (unsigned i = 0; i < 16; ++i)
    m[i] = i == 15 ? ~std::uint64_t{0} : (std::uint64_t{1} << (4 * (i + 1))) - 1;
  return m;
}
inline constexpr std::array<std::uint64_t, 16> kNibbleMasks = NibbleMasks();
}  // namespace detail

// Takes the entry at `index` and moves it to the front: entries 0 to index - 1 move one place
// back. Returns the entry.
inline unsigned MoveToFront(ColourTable& table, unsigned index) {
  const unsigned colour = TableEntry(table, index);
  const std::uint64_t mask = detail::kNibbleMasks[index];
  table = (table & ~mask) | ((table << 4) & mask) | colour;
  return colour;
}

// The index of `colour` (0..15) in a table.
inline unsigned FindInTable(ColourTable table, unsigned colour) {
  constexpr std::uint64_t kOnes = 0x1111111111111111ull;
  constexpr std::uint64_t kHighs = 0x8888888888888888ull;
  // The lowest zero nibble of x is found exactly (borrows only run upwards from it).
  const std::uint64_t x = table ^ (kOnes * colour);
  return static_cast<unsigned>(std::countr_zero((x - kOnes) & ~x & kHighs)) / 4;
}

inline ColourTable LoadTable(const std::uint8_t* at) {
  ColourTable table;
  std::memcpy(&table, at, sizeof table);
  return table;
}
inline void StoreTable(std::uint8_t* at, ColourTable table) {
  std::memcpy(at, &table, sizeof table);
}

// ---- Codes -----------------------------------------------------------------------------------

// A code of up to 8 bits: its bits right-aligned and their count.
struct Code {
  std::uint8_t bits;
  std::uint8_t count;
};

// clang-format off
constexpr std::array<Code, 16> kColourCodes = {{
    {0b10, 2}, {0b11, 2}, {0b000, 3}, {0b001, 3},
    {0b01000, 5}, {0b01001, 5}, {0b01010, 5}, {0b01011, 5},
    {0b011000, 6}, {0b011001, 6}, {0b011010, 6}, {0b011011, 6},
    {0b011100, 6}, {0b011101, 6}, {0b011110, 6}, {0b011111, 6},
}};

constexpr int kCandidates = 5;
constexpr std::array<Code, kCandidates> kPositionCodes = {{
    {0b00, 2}, {0b01, 2}, {0b10, 2}, {0b110, 3}, {0b111, 3},
}};
// clang-format on

// Decoding by table: the next 6 bits of the stream give a colour index and its code's length...
struct ColourDecode {
  std::uint8_t index;
  std::uint8_t count;
};
// The table for the next `Bits` bits of a stream read with `codes`: every entry whose leading
// bits are a code's holds that code's place in `codes` and its length.
template <class Entry, unsigned Bits, std::size_t N>
constexpr std::array<Entry, std::size_t{1} << Bits> MakeCodeDecode(
    const std::array<Code, N>& codes) {
  std::array<Entry, std::size_t{1} << Bits> table{};
  for (unsigned i = 0; i < N; ++i) {
    const Code code = codes[i];
    const unsigned free = Bits - code.count;
    for (unsigned rest = 0; rest < (1u << free); ++rest) {
      table[(unsigned{code.bits} << free) | rest] = {static_cast<std::uint8_t>(i), code.count};
    }
  }
  return table;
}
inline constexpr std::array<ColourDecode, 64> kColourDecode =
    MakeCodeDecode<ColourDecode, 6>(kColourCodes);

// ... and the next 3 bits a candidate and its code's length.
struct PositionDecode {
  std::uint8_t candidate;
  std::uint8_t count;
};
inline constexpr std::array<PositionDecode, 8> kPositionDecode =
    MakeCodeDecode<PositionDecode, 3>(kPositionCodes);

// A whole step at once: the next 10 bits give the position code and, when it fits in them, a
// copy length of up to 15 pairs (pairs 0 when the length code is longer).
constexpr unsigned kStepPeekBits = 10;
struct StepDecode {
  std::uint8_t candidate;
  std::uint8_t positionCount;  // bits of the position code
  std::uint8_t pairs;          // the copy's length, 1 to 15, or 0
  std::uint8_t count;          // bits of both codes when pairs is not 0
};
constexpr std::array<StepDecode, 1u << kStepPeekBits> MakeStepDecode() {
  std::array<StepDecode, 1u << kStepPeekBits> table{};
  for (unsigned bits = 0; bits < table.size(); ++bits) {
    const PositionDecode position = kPositionDecode[bits >> (kStepPeekBits - 3)];
    StepDecode& step = table[bits];
    step = {position.candidate, position.count, 0, 0};
    const unsigned rest = kStepPeekBits - position.count;  // bits left for the length
    const unsigned length = bits & ((1u << rest) - 1);
    unsigned k = 0;
    while (k < rest && ((length >> (rest - 1 - k)) & 1)) ++k;
    if (2 * k + 1 > rest) continue;
    const unsigned value = (length >> (rest - 1 - 2 * k)) & ((1u << k) - 1);
    step.pairs = static_cast<std::uint8_t>((1u << k) + value);
    step.count = static_cast<std::uint8_t>(position.count + 2 * k + 1);
  }
  return table;
}
inline constexpr std::array<StepDecode, 1u << kStepPeekBits> kStepDecode = MakeStepDecode();

// A whole colour pair at once: the next 12 bits give both indexes and the bits of both codes.
constexpr unsigned kPairPeekBits = 12;
struct PairDecode {
  std::uint8_t indexes;  // first index in the high four bits, second in the low four
  std::uint8_t count;
};
constexpr std::array<PairDecode, 1u << kPairPeekBits> MakePairDecode() {
  std::array<PairDecode, 1u << kPairPeekBits> table{};
  for (unsigned bits = 0; bits < table.size(); ++bits) {
    const ColourDecode first = kColourDecode[bits >> (kPairPeekBits - 6)];
    const unsigned rest = (bits << first.count) & ((1u << kPairPeekBits) - 1);
    const ColourDecode second = kColourDecode[rest >> (kPairPeekBits - 6)];
    table[bits] = {static_cast<std::uint8_t>(first.index << 4 | second.index),
                   static_cast<std::uint8_t>(first.count + second.count)};
  }
  return table;
}
inline constexpr std::array<PairDecode, 1u << kPairPeekBits> kPairDecode = MakePairDecode();

// The length code of n >= 1 pairs: b one-bits and a zero (the prefix), then the b low bits of n,
// where 2^b <= n < 2^(b+1).
struct LengthCode {
  unsigned prefixBits;   // b
  std::uint64_t prefix;  // b ones and a zero, right-aligned, b + 1 bits
  std::uint64_t value;   // the b low bits of n
};
constexpr LengthCode MakeLengthCode(std::uint64_t n) {
  const unsigned b = static_cast<unsigned>(std::bit_width(n)) - 1;
  const std::uint64_t ones = (std::uint64_t{1} << b) - 1;
  return {b, ones << 1, n & ones};
}

// ---- History lines ---------------------------------------------------------------------------

// Fills the 2 x width bytes before the picture with the first pair: `first` at the even places,
// `second` at the odd places.
void FillHistoryLines(std::uint8_t* lines, std::size_t width, std::uint8_t first,
                      std::uint8_t second);

}  // namespace rimo::codec
