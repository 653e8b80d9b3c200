// The Pi format's pieces: header fields, colour tables, codes, history lines.
#include <array>
#include <string>

#include "tests/codec_test_support.h"

namespace rimo::codec {
namespace {

using test::Bytes;
using test::Concat;
using test::HeaderFields;

// Checks the Pi codec's building blocks one at a time against values written out by hand. Header
// tests either send a PiHeader through WriteHeader into a byte vector and read it again, or let
// HeaderFields build raw bytes, sound or broken, for ReadHeader alone. Colour table tests convert
// between packed tables and plain arrays so that whole tables can be compared. Code tests spell
// codes as strings of 0 and 1, then look the same bits up in the decoding tables. The tests share
// no state, so their order does not matter.
std::string CodeString(std::uint64_t bits, unsigned count) {
  std::string s;
  // Testing i before decrementing it lets an unsigned counter stop at 0. Leading zeros are kept,
  // since they belong to the code: bits 2 with count 3 gives "010".
  for (unsigned i = count; i-- > 0;) s += ((bits >> i) & 1) ? '1' : '0';
  return s;
}

// Collects what WriteHeader hands on.
auto Append(Bytes& bytes) {
  // Adds to the end, so the result is the same however many pieces the writer delivers. The vector
  // is captured by reference and must outlive the returned function.
  return [&bytes](const std::uint8_t* p, std::size_t n) { bytes.insert(bytes.end(), p, p + n); };
}

HeaderRead Read(const Bytes& bytes, PiHeader& header,
                CommentScan scan = CommentScan::kToCommentEnd) {
  return ReadHeader(bytes, header, scan);
}

TEST(PiHeaderTest, WrittenFieldsReadBack) {
  PiHeader written;
  written.comment = "holiday 1989";
  written.aspect = {2, 1};
  written.positionX = 16;
  // 300, 1280 and 401 do not fit in one byte, so a lost high byte would show after reading back.
  written.positionY = 300;
  written.width = 1280;
  written.height = 401;
  // With three bytes for each of 16 colours the values run from 0 to 47 * 5 = 235: none wraps and
  // all differ, so a shifted or swapped palette byte is noticed.
  for (std::size_t i = 0; i < written.palette.size(); ++i)
    written.palette[i] = static_cast<std::uint8_t>(i * 5);
  Bytes bytes;
  WriteHeader(written, Append(bytes));

  PiHeader read;
  const HeaderRead result = Read(bytes, read);
  ASSERT_EQ(result.status, HeaderStatus::kOk);
  EXPECT_EQ(result.streamOffset, bytes.size());
  EXPECT_EQ(read.comment, written.comment);
  EXPECT_EQ(read.Aspect(), kLineDoublingAspect);
  // The test never sets a length: the writer itself adds the record of 1, x and y, here 01 00 10
  // 01 2C.
  EXPECT_EQ(read.extensionLength, 5);
  EXPECT_EQ(read.positionX, 16);
  EXPECT_EQ(read.positionY, 300);
  EXPECT_EQ(read.width, 1280);
  EXPECT_EQ(read.height, 401);
  EXPECT_EQ(read.palette, written.palette);
  EXPECT_EQ(std::string(read.machine.begin(), read.machine.end()), "PC98");
}

TEST(PiHeaderTest, WithoutCommentTheFileBeginsPiEofNul) {
  PiHeader header;
  header.mode = kModeNoPalette;
  header.width = 2;
  header.height = 1;
  Bytes bytes;
  WriteHeader(header, Append(bytes));
  // A round trip cannot notice a byte order that writer and reader both get wrong; these literal
  // bytes can. Width 2 is 0, 2, the high byte first. The two zeros after "PC98" are the extension
  // length, and nothing follows the height because mode 0x80 leaves the palette out.
  const Bytes expected = {'P', 'i', 0x1A, 0x00, 0x80, 0,   0,   4, 'P',
                          'C', '9', '8',  0,    0,    0, 2, 0, 1};
  EXPECT_EQ(bytes, expected);
}

struct PositionCase {
  const char* name;
  Bytes extension;
  std::uint16_t x, y;
};

TEST(PiHeaderTest, PositionRecordAndExtensionArea) {
  // A position counts only if the area starts with 1; x and y follow, high byte first, so 01 02
  // gives 0x0102 = 258. Bytes after the fifth are ignored, and an area starting with another value
  // leaves the position at 0, 0 without being an error.
  const PositionCase cases[] = {
      {"no extension", {}, 0, 0},
      {"record of 5", {1, 0x01, 0x02, 0x00, 0x30}, 0x0102, 0x0030},
      {"record in an area of 7", {1, 0x00, 0x08, 0x00, 0x03, 0xEE, 0xFF}, 8, 3},
      {"first byte 2", {2, 0x00, 0x08, 0x00, 0x03}, 0, 0},
      {"other machine data", {0, 0x55, 0x55}, 0, 0},
  };
  for (const PositionCase& c : cases) {
    HeaderFields fields;
    fields.extension = c.extension;
    const Bytes bytes = fields.Build();
    PiHeader header;
    const HeaderRead result = Read(bytes, header);
    ASSERT_EQ(result.status, HeaderStatus::kOk) << c.name;
    EXPECT_EQ(header.positionX, c.x) << c.name;
    EXPECT_EQ(header.positionY, c.y) << c.name;
    EXPECT_EQ(header.extensionLength, c.extension.size()) << c.name;
    EXPECT_EQ(header.width, 4) << c.name;  // reading resumed after the whole area
    EXPECT_EQ(result.streamOffset, bytes.size()) << c.name;
  }
}

TEST(PiHeaderTest, NoPaletteMeansTheDefaultAndTheStreamAfterTheHeight) {
  HeaderFields fields;
  fields.mode = 0x80;
  fields.palette.fill(0x11);
  const Bytes bytes = fields.Build();  // no palette bytes
  PiHeader header;
  // The extra 0xAB stands for the first stream byte. The offset must point at it, not past it.
  const HeaderRead result = Read(Concat(bytes, {0xAB}), header);
  ASSERT_EQ(result.status, HeaderStatus::kOk);
  EXPECT_EQ(result.streamOffset, bytes.size());
  EXPECT_EQ(header.palette, kDefaultPalette);
  EXPECT_FALSE(header.HasPalette());
}

TEST(PiHeaderTest, DefaultPaletteColours) {
  // Bit 0 blue, bit 1 red, bit 2 green, bit 3 bright; 8 is black like 0.
  const std::array<std::uint8_t, 3> expected[16] = {
      {0, 0, 0},       {0, 0, 0x70},    {0x70, 0, 0},    {0x70, 0, 0x70},
      {0, 0x70, 0},    {0, 0x70, 0x70}, {0x70, 0x70, 0}, {0x70, 0x70, 0x70},
      {0, 0, 0},       {0, 0, 0xF0},    {0xF0, 0, 0},    {0xF0, 0, 0xF0},
      {0, 0xF0, 0},    {0, 0xF0, 0xF0}, {0xF0, 0xF0, 0}, {0xF0, 0xF0, 0xF0}};
  for (int c = 0; c < 16; ++c) {
    // Three bytes for each colour, red, green, blue: colour 11 is binary 1011, bright with red and
    // blue, so F0 00 F0.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(kDefaultPalette[3 * c + k], expected[c][k]) << c;
  }
}

TEST(PiHeaderTest, DummyAreaSkippedInBothScans) {
  HeaderFields fields;
  fields.comment = "hi";
  // The dummy text has a 0x1A of its own: once the comment has ended, only the 0x00 ends the dummy
  // area.
  fields.dummy = "\x01\x1A junk";
  const Bytes bytes = fields.Build();
  for (CommentScan scan : {CommentScan::kToCommentEnd, CommentScan::kToDummyEnd}) {
    PiHeader header;
    const HeaderRead result = Read(bytes, header, scan);
    ASSERT_EQ(result.status, HeaderStatus::kOk);
    EXPECT_EQ(result.streamOffset, bytes.size());
    EXPECT_EQ(header.width, 4);
  }
  PiHeader header;
  Read(bytes, header);
  EXPECT_EQ(header.comment, "hi");
}

TEST(PiHeaderTest, SkippingWithoutTheCommentRunsToTheFirstNul) {
  // Without showing the comment, nothing looks for the 0x1A: a file lacking it still reads.
  Bytes bytes = {'P', 'i', 'a', 'b', 0x00};
  bytes = Concat(bytes, {0, 0, 0, 4, 'P', 'C', '9', '8', 0, 0, 0, 2, 0, 1});
  // Mode 0 promises a palette, so its bytes must be there. As zeros they also add no 0x1A that the
  // second scan below could stop at.
  bytes.resize(bytes.size() + kPaletteBytes, 0);
  PiHeader header;
  EXPECT_EQ(Read(bytes, header, CommentScan::kToDummyEnd).status, HeaderStatus::kOk);
  EXPECT_EQ(Read(bytes, header, CommentScan::kToCommentEnd).status, HeaderStatus::kNoCommentEnd);
}

struct RefusedCase {
  const char* name;
  Bytes bytes;
  HeaderStatus status;
};

TEST(PiHeaderTest, RefusedHeaders) {
  // Starts from default fields that make a valid header and applies one change, so a refusal can
  // only come from that change.
  auto with = [](auto change) {
    HeaderFields fields;
    change(fields);
    return fields.Build();
  };
  const Bytes good = with([](HeaderFields&) {});
  Bytes longExtension = good;
  // Offset 13 relies on the default fields having no comment or dummy text: 4 bytes up to the
  // 0x00, 4 from mode to plane count, 4 of machine name, then the length's high byte at 12.
  longExtension[13] = 0xFF;  // the extension length's low byte: 255 bytes, more than there are
  const RefusedCase cases[] = {
      {"empty", {}, HeaderStatus::kNotPi},
      {"one byte", {'P'}, HeaderStatus::kNotPi},
      {"second byte", {'P', 'I', 0x1A, 0}, HeaderStatus::kNotPi},
      {"no 0x1A", {'P', 'i', 'a', 'b', 'c'}, HeaderStatus::kNoCommentEnd},
      {"no 0x00", {'P', 'i', 'a', 0x1A, 'b', 'c'}, HeaderStatus::kNoDummyEnd},
      {"cut in the mode bytes", {'P', 'i', 0x1A, 0x00, 0, 0}, HeaderStatus::kTruncated},
      {"plane count 8", with([](HeaderFields& f) { f.planes = 8; }), HeaderStatus::kNot16Colours},
      {"cut in the palette", Bytes(good.begin(), good.end() - 1), HeaderStatus::kTruncated},
      {"extension past the end", longExtension, HeaderStatus::kTruncated},
      {"width 0", with([](HeaderFields& f) { f.width = 0; }), HeaderStatus::kBadSize},
      {"width 1", with([](HeaderFields& f) { f.width = 1; }), HeaderStatus::kBadSize},
      {"width 1281", with([](HeaderFields& f) { f.width = 1281; }), HeaderStatus::kBadSize},
      {"height 0", with([](HeaderFields& f) { f.height = 0; }), HeaderStatus::kBadSize},
  };
  for (const RefusedCase& c : cases) {
    PiHeader header;
    EXPECT_EQ(Read(c.bytes, header).status, c.status) << c.name;
  }
  PiHeader header;
  // The largest and smallest accepted sizes, the other side of the refused widths 1 and 1281 and
  // height 0.
  EXPECT_EQ(Read(with([](HeaderFields& f) { f.width = 1280; f.height = 65535; }), header).status,
            HeaderStatus::kOk);
  EXPECT_EQ(Read(with([](HeaderFields& f) { f.width = 2; f.height = 1; }), header).status,
            HeaderStatus::kOk);
}

std::array<std::uint8_t, 16> Entries(ColourTable table) {
  std::array<std::uint8_t, 16> entries{};
  for (unsigned j = 0; j < 16; ++j) entries[j] = static_cast<std::uint8_t>(TableEntry(table, j));
  return entries;
}

ColourTable Pack(const std::array<std::uint8_t, 16>& entries) {
  ColourTable table = 0;
  // Entry j lies in bits 4j to 4j + 3. The entry is widened before the shift, which reaches 60,
  // too far for an int. Entries must be 0 to 15, or they would spill into the next one.
  for (unsigned j = 0; j < 16; ++j) table |= ColourTable{entries[j]} << (4 * j);
  return table;
}

TEST(ColourTableTest, InitialTablesCountDownFromTheirColour) {
  std::uint8_t tables[kColourTablesBytes];
  InitColourTables(tables);
  const std::array<std::uint8_t, 16> table5 = {5,  4,  3,  2,  1,  0, 15, 14,
                                               13, 12, 11, 10, 9, 8, 7,  6};
  // Table p starts at byte 8 * p and entry j is (p - j) & 15: in table 5, entry 6 is -1 & 15 = 15.
  EXPECT_EQ(Entries(LoadTable(tables + 8 * 5)), table5);
  EXPECT_EQ(Entries(LoadTable(tables)),
            (std::array<std::uint8_t, 16>{0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(Entries(LoadTable(tables + 8 * 15)),
            (std::array<std::uint8_t, 16>{15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
}

TEST(ColourTableTest, MoveToFront) {
  struct Case {
    unsigned index;
    std::array<std::uint8_t, 16> after;
  };
  // Indices 7 and 8 lie on either side of the middle of the 64-bit table. Index 15 moves every
  // entry, where a mask made by shifting 64 places would be undefined.
  const Case cases[] = {
      {0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {1, {1, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {7, {7, 0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15}},
      {8, {8, 0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14, 15}},
      {11, {11, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15}},
      {15, {15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
  };
  for (const Case& c : cases) {
    // Packed anew for each case because MoveToFront changes the table in place. Entry j holds
    // colour j, so the returned colour equals the index.
    ColourTable table = Pack({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
    EXPECT_EQ(MoveToFront(table, c.index), c.index);
    EXPECT_EQ(Entries(table), c.after) << "index " << c.index;
  }
}

TEST(ColourTableTest, FindsEveryColourAtItsPlace) {
  const std::array<std::uint8_t, 16> entries = {9, 3, 0,  15, 1,  2,  4,  5,
                                                6, 7, 8, 10, 11, 12, 13, 14};
  for (unsigned j = 0; j < 16; ++j) EXPECT_EQ(FindInTable(Pack(entries), entries[j]), j);
  for (unsigned p = 0; p < 16; ++p) {
    for (unsigned c = 0; c < 16; ++c) {
      // The inverse of the initial order: in table 5, colour 15 is at (5 - 15) & 15 = 6. Unsigned
      // wraparound does no harm, as the mask keeps only the low four bits.
      EXPECT_EQ(FindInTable(InitialColourTable(p), c), (p - c) & 15);
    }
  }
}

TEST(CodeTest, ColourCodes) {
  const char* expected[16] = {"10",     "11",     "000",    "001",    "01000",  "01001",
                              "01010",  "01011",  "011000", "011001", "011010", "011011",
                              "011100", "011101", "011110", "011111"};
  for (unsigned i = 0; i < 16; ++i) {
    const Code code = kColourCodes[i];
    EXPECT_EQ(CodeString(code.bits, code.count), expected[i]) << i;
    // Whatever follows a code, the decoding table finds it.
    for (unsigned rest = 0; rest < (1u << (6 - code.count)); ++rest) {
      // The code is moved to the top of a six-bit index and the rest takes every value: code 000
      // covers entries 0 to 7. Over all codes that makes 32 + 16 + 8 + 8 = 64 entries, each
      // reached once.
      const ColourDecode d = kColourDecode[(unsigned{code.bits} << (6 - code.count)) | rest];
      EXPECT_EQ(d.index, i);
      EXPECT_EQ(d.count, code.count);
    }
  }
}

TEST(CodeTest, PositionCodes) {
  const char* expected[kCandidates] = {"00", "01", "10", "110", "111"};
  for (int c = 0; c < kCandidates; ++c) {
    const Code code = kPositionCodes[c];
    EXPECT_EQ(CodeString(code.bits, code.count), expected[c]) << c;
    for (unsigned rest = 0; rest < (1u << (3 - code.count)); ++rest) {
      // The same check with three bits: code 10 covers entries 4 and 5, and the five codes
      // together fill all eight.
      const PositionDecode d = kPositionDecode[(unsigned{code.bits} << (3 - code.count)) | rest];
      EXPECT_EQ(d.candidate, c);
      EXPECT_EQ(d.count, code.count);
    }
  }
}

TEST(CodeTest, LengthCodes) {
  struct Case {
    std::uint64_t n;
    std::string bits;
  };
  const Case cases[] = {
      {1, "0"},
      {2, "100"},
      {3, "101"},
      {4, "11000"},
      {7, "11011"},
      {8, "1110000"},
      {15, "1110111"},
      {16, "111100000"},
      // 128000 = 2^16 + 62464: sixteen ones, a zero, 62464 in sixteen bits.
      {128000, "1111111111111111" "0" "1111010000000000"},
      // 256000 = 2^17 + 124928: seventeen ones.
      {256000, "11111111111111111" "0" "11110100000000000"},
  };
  for (const Case& c : cases) {
    const LengthCode code = MakeLengthCode(c.n);
    // The prefix is k ones and the closing zero, hence the extra bit; the value is n - 2^k in k
    // bits. For 7 = 4 + 3 that is 110 and 11. A length of 1 has k = 0 and is the lone zero.
    const std::string bits = CodeString(code.prefix, code.prefixBits + 1) +
                             (code.prefixBits ? CodeString(code.value, code.prefixBits) : "");
    EXPECT_EQ(bits, c.bits) << c.n;
  }
}

TEST(HistoryLinesTest, FirstPairRepeated) {
  std::uint8_t lines[10];
  // The pair keeps alternating across all ten bytes. Seen as two lines of the odd width 5, the
  // second line therefore starts with 0x70.
  FillHistoryLines(lines, 5, 0x30, 0x70);
  const std::uint8_t expected[10] = {0x30, 0x70, 0x30, 0x70, 0x30, 0x70, 0x30, 0x70, 0x30, 0x70};
  EXPECT_TRUE(std::equal(lines, lines + 10, expected));
}

TEST(SizeTest, WhatTheFormatCanDescribe) {
  // The limits match those of the header reader: width 2 to 1280, height at least 1.
  EXPECT_FALSE(SizeCodable(0, 1));
  EXPECT_FALSE(SizeCodable(1, 1));
  EXPECT_TRUE(SizeCodable(2, 1));
  EXPECT_TRUE(SizeCodable(1280, 65535));
  EXPECT_FALSE(SizeCodable(1281, 1));
  EXPECT_FALSE(SizeCodable(640, 0));
}

}  // namespace
}  // namespace rimo::codec
