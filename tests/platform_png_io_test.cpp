// PNG reading and writing of whole 16-colour pictures.
#include "formats/png_io.h"

#include <gtest/gtest.h>
#include <spng.h>

#include <array>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>
#include "tests/support/spng_encode.h"

namespace rimo::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Rgb = std::array<std::uint8_t, 3>;

// The order is least width, greatest width, greatest height. Both ends count as inside: the size
// test accepts widths 2 and 1280 and refuses 1 and 1281.
constexpr PngLimits kPiLimits{2, 1280, 65535};

// A PNG made by libspng from samples in the PNG's own layout (packed below 8 bits, 16-bit
// samples host-endian), with `extra` setting further chunks.
struct PngSpec {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t depth = 8;
  std::uint8_t colourType = SPNG_COLOR_TYPE_TRUECOLOR;
  bool interlaced = false;
  // One element per sample at every depth, row by row with channels interleaved. PackRows reads
  // exactly width x height x channels of them without a bounds check, so the vector must be at
  // least that long.
  std::vector<std::uint16_t> samples;  // width x height x channels
  // Left empty, no PLTE chunk is set. A PNG palette holds at most 256 entries.
  std::vector<Rgb> plte;
  // May be left empty. MakePng calls it once the header and palette are set and before the pixels
  // are encoded, so that chunks set here are part of the file.
  std::function<void(spng_ctx*)> extra;
};

// Greyscale and palette pictures both fall to the default: one sample per pixel, a grey level or
// an index.
unsigned Channels(std::uint8_t colourType) {
  switch (colourType) {
    case SPNG_COLOR_TYPE_TRUECOLOR: return 3;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: return 2;
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA: return 4;
    default: return 1;
  }
}

// Lays the samples out as PNG scanlines, each row starting on a fresh byte. A row of 13 one-bit
// pixels has 13 bits and so takes (13 + 7) / 8 = 2 bytes, the last 3 bits staying zero.
Bytes PackRows(const PngSpec& spec) {
  const unsigned channels = Channels(spec.colourType);
  const std::size_t rowBits = std::size_t{spec.width} * channels * spec.depth;
  const std::size_t rowBytes = (rowBits + 7) / 8;
  // The zero fill matters: below 8 bits the samples are ORed in, several to a byte.
  Bytes out(rowBytes * spec.height, 0);
  std::size_t s = 0;
  for (std::uint32_t y = 0; y < spec.height; ++y) {
    std::uint8_t* row = out.data() + y * rowBytes;
    for (std::size_t i = 0; i < std::size_t{spec.width} * channels; ++i) {
      const std::uint16_t v = spec.samples[s++];
      if (spec.depth == 16) {
        // Copied in host byte order, as the encoder takes 16-bit samples. memcpy also avoids
        // writing through a misaligned 16-bit pointer.
        std::memcpy(row + 2 * i, &v, 2);
      } else if (spec.depth == 8) {
        row[i] = static_cast<std::uint8_t>(v);
      } else {
        const std::size_t bit = i * spec.depth;
        // The leftmost pixel goes into the highest bits. At depth 2, sample 5 starts at bit 10,
        // which is byte 1 with 2 bits already taken, so it is shifted left by 8 - 2 - 2 = 4. A
        // value too large for the depth would spill into its left neighbour.
        row[bit / 8] |= static_cast<std::uint8_t>(v << (8 - spec.depth - bit % 8));
      }
    }
  }
  return out;
}

// The checks are EXPECT rather than ASSERT because ASSERT needs a function returning void. A
// failed setter therefore marks the test as failed but encoding still goes on.
Bytes MakePng(const PngSpec& spec) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  // The two zeros are the compression and filter methods, for which PNG defines only 0. The last
  // field is 1 for Adam7 interlacing; the samples are still given in plain row order.
  spng_ihdr ihdr{spec.width, spec.height, spec.depth, spec.colourType, 0, 0,
                 static_cast<std::uint8_t>(spec.interlaced ? 1 : 0)};
  EXPECT_EQ(spng_set_ihdr(ctx, &ihdr), 0);
  if (!spec.plte.empty()) {
    spng_plte plte{};
    plte.n_entries = static_cast<std::uint32_t>(spec.plte.size());
    for (std::size_t i = 0; i < spec.plte.size(); ++i) {
      plte.entries[i] = {spec.plte[i][0], spec.plte[i][1], spec.plte[i][2], 255};
    }
    EXPECT_EQ(spng_set_plte(ctx, &plte), 0);
  }
  if (spec.extra) spec.extra(ctx);
  return test::FinishSpngEncode(ctx, PackRows(spec));
}

// The same arguments give the same picture on every platform, since the output of mt19937 is fixed
// by the standard. `entries` must not be 0, as it is the divisor for the pixel values. Palette
// bytes beyond `entries` are random too, so comparisons must stop at the entries in use.
IndexedPicture RandomPicture(std::uint32_t width, std::uint32_t height, unsigned entries,
                             std::uint32_t seed) {
  std::mt19937 random(seed);
  IndexedPicture picture;
  picture.width = width;
  picture.height = height;
  picture.paletteEntries = entries;
  for (auto& c : picture.palette) c = static_cast<std::uint8_t>(random());
  picture.pixels.resize(std::size_t{width} * height);
  for (auto& p : picture.pixels) p = static_cast<std::uint8_t>(random() % entries);
  return picture;
}

// Looks a pixel up through the palette, stored as flat RGB triples: index 2 is bytes 6, 7 and 8.
// Comparing colours instead of indices lets a test pass however the reader numbered them.
Rgb ColourAt(const IndexedPicture& picture, std::size_t i) {
  const unsigned index = picture.pixels[i];
  EXPECT_LT(index, picture.paletteEntries);
  return {picture.palette[3 * index], picture.palette[3 * index + 1],
          picture.palette[3 * index + 2]};
}

TEST(PngIoTest, WrittenPicturesReadBackWithTheirChunks) {
  struct Case {
    std::uint32_t width, height;
    unsigned entries;
    std::string comment;
    bool hasPosition;
    std::int32_t x, y;
    bool tall;
  };
  // The rows cover the smallest picture, odd widths whose last byte is half used at 4 bits a
  // pixel, more palette entries than pixels, comments with multi-byte text, line breaks and
  // control characters, and positions that are negative or too large for 16 bits.
  const Case cases[] = {
      {1, 1, 1, "", false, 0, 0, false},
      {2, 1, 16, "plain", true, 8, 3, false},
      {3, 5, 5, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\r\n", true, -16, 70000, true},
      {17, 3, 16, "", false, 0, 0, true},
      {1280, 2, 16, "\x1B[31mred\x1B[0m", true, 0, 0, false},
  };
  std::uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    IndexedPicture written = RandomPicture(c.width, c.height, c.entries, seed++);
    written.comment = c.comment;
    written.hasPosition = c.hasPosition;
    written.positionX = c.x;
    written.positionY = c.y;
    written.tallPixels = c.tall;
    Bytes png;
    std::string reason;
    ASSERT_TRUE(WriteIndexedPng(written, png, reason)) << reason;
    ASSERT_TRUE(HasPngSignature(png));

    IndexedPicture read;
    // The picture one pixel wide is below the minimum of kPiLimits, so it is read with the default
    // limits; the other rows also show that kPiLimits lets them through.
    const PngRead result = ReadIndexedPng(png, kPiLimits.minWidth <= c.width ? kPiLimits
                                                                             : PngLimits{},
                                          read);
    ASSERT_EQ(result.status, PngStatus::kOk) << result.reason;
    EXPECT_TRUE(result.notes.empty());
    EXPECT_EQ(read.width, c.width);
    EXPECT_EQ(read.height, c.height);
    EXPECT_EQ(read.pixels, written.pixels);
    // The count must survive even when the pixels use fewer colours: the 2x1 picture can use at
    // most two, yet all 16 entries must come back.
    EXPECT_EQ(read.paletteEntries, c.entries);
    // Only the entries in use are compared, 15 bytes for 5 entries, because RandomPicture fills
    // the rest with noise that need not be kept.
    EXPECT_TRUE(std::equal(read.palette.begin(), read.palette.begin() + 3 * c.entries,
                           written.palette.begin()));
    EXPECT_EQ(read.comment, c.comment);
    EXPECT_EQ(read.hasPosition, c.hasPosition);
    EXPECT_EQ(read.positionX, c.x);
    EXPECT_EQ(read.positionY, c.y);
    EXPECT_EQ(read.tallPixels, c.tall);
  }
}

// Every kind of PNG with at most 16 colours gives back its colours pixel for pixel.
TEST(PngIoTest, ReadsEveryKindOfPngWithFewColours) {
  struct Case {
    const char* name;
    std::uint8_t colourType;
    std::uint8_t depth;
    bool interlaced;
  };
  const Case cases[] = {
      {"palette 1-bit", SPNG_COLOR_TYPE_INDEXED, 1, false},
      {"palette 2-bit", SPNG_COLOR_TYPE_INDEXED, 2, false},
      {"palette 4-bit interlaced", SPNG_COLOR_TYPE_INDEXED, 4, true},
      {"palette 8-bit", SPNG_COLOR_TYPE_INDEXED, 8, false},
      {"grey 1-bit", SPNG_COLOR_TYPE_GRAYSCALE, 1, false},
      {"grey 2-bit interlaced", SPNG_COLOR_TYPE_GRAYSCALE, 2, true},
      {"grey 4-bit", SPNG_COLOR_TYPE_GRAYSCALE, 4, false},
      {"grey 8-bit", SPNG_COLOR_TYPE_GRAYSCALE, 8, false},
      {"grey 16-bit", SPNG_COLOR_TYPE_GRAYSCALE, 16, false},
      {"grey and alpha 8-bit", SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 8, false},
      {"true colour 8-bit", SPNG_COLOR_TYPE_TRUECOLOR, 8, false},
      {"true colour 8-bit interlaced", SPNG_COLOR_TYPE_TRUECOLOR, 8, true},
      {"true colour 16-bit", SPNG_COLOR_TYPE_TRUECOLOR, 16, false},
      {"true colour and alpha 8-bit", SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, false},
  };
  // One generator runs through all the cases, so adding or moving a case changes the pixels of
  // those after it.
  std::mt19937 random(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PngSpec spec;
    spec.width = 13;
    spec.height = 11;
    spec.depth = c.depth;
    spec.colourType = c.colourType;
    spec.interlaced = c.interlaced;
    // 2 levels at 1 bit, 4 at 2 bits and 16 from 4 bits on, so no case goes over the 16 colours a
    // picture may have.
    const unsigned levels = c.depth >= 4 ? 16 : 1u << c.depth;
    // Up to 16 distinct values per pixel; the expected colour of each pixel in 8 bits.
    std::vector<std::uint16_t> sampleOf(levels);
    // At 16 bits the samples get a low byte that differs from the high one: v = 1 gives 4372, or
    // 0x1114, which must be read as 0x11. The expected value would not match if the reader took
    // the low byte.
    for (unsigned v = 0; v < levels; ++v) {
      sampleOf[v] = c.depth == 16 ? static_cast<std::uint16_t>(v * 4369 + 3)
                    : c.depth == 8 ? static_cast<std::uint16_t>(v * 15 + 1)
                                   : static_cast<std::uint16_t>(v);
    }
    // The expected conversion: 16-bit samples keep their high byte without rounding, and samples
    // below 8 bits are stretched over the whole range. At depth 2 the value 2 becomes 2 * 255 / 3
    // = 170, and the highest value gives 255 at each low depth.
    auto eightBit = [&](std::uint16_t s) {
      if (c.depth == 16) return static_cast<std::uint8_t>(s >> 8);
      if (c.depth == 8) return static_cast<std::uint8_t>(s);
      return static_cast<std::uint8_t>(s * 255 / ((1u << c.depth) - 1));
    };
    if (c.colourType == SPNG_COLOR_TYPE_INDEXED) {
      // As many entries as there are levels. At depth 8 the cap keeps the palette at 16 entries,
      // though the indices could address 256.
      for (unsigned i = 0; i < (1u << std::min<unsigned>(c.depth, 4)); ++i) {
        spec.plte.push_back({static_cast<std::uint8_t>(i * 16), static_cast<std::uint8_t>(255 - i),
                             static_cast<std::uint8_t>(i * 3)});
      }
    }
    std::vector<Rgb> expected;
    for (std::uint32_t i = 0; i < spec.width * spec.height; ++i) {
      const unsigned v = random() % levels;
      const std::uint16_t s = sampleOf[v];
      switch (c.colourType) {
        case SPNG_COLOR_TYPE_INDEXED:
          // The index itself is stored, not sampleOf[v], which at 8 bits reaches 226 and would lie
          // past the palette.
          spec.samples.push_back(static_cast<std::uint16_t>(v));
          expected.push_back(spec.plte[v]);
          break;
        case SPNG_COLOR_TYPE_GRAYSCALE:
        case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
          spec.samples.push_back(s);
          if (c.colourType == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA) {
            // Alpha is random and has no part in the expected colour. A reader that counted colour
            // and alpha together would soon find more than 16 combinations in these 143 pixels.
            spec.samples.push_back(static_cast<std::uint16_t>(random() % 256));
          }
          expected.push_back({eightBit(s), eightBit(s), eightBit(s)});
          break;
        default:
          // Red from the value, green and blue from fixed mixes of it.
          const std::uint16_t g = sampleOf[(v * 7) % levels], b = sampleOf[(v * 3) % levels];
          // Green and blue depend on nothing but v, so three channels still give no more colours
          // than levels. With 16 levels, v = 3 takes its green from level 21 % 16 = 5 and its blue
          // from level 9.
          spec.samples.insert(spec.samples.end(), {s, g, b});
          if (c.colourType == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA) {
            spec.samples.push_back(static_cast<std::uint16_t>(random() % 256));
          }
          expected.push_back({eightBit(s), eightBit(g), eightBit(b)});
          break;
      }
    }
    const Bytes png = MakePng(spec);
    IndexedPicture read;
    const PngRead result = ReadIndexedPng(png, kPiLimits, read);
    ASSERT_EQ(result.status, PngStatus::kOk) << result.reason;
    ASSERT_EQ(read.pixels.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      ASSERT_EQ(ColourAt(read, i), expected[i]) << "pixel " << i;
    }
    if (c.colourType == SPNG_COLOR_TYPE_INDEXED) {
      // Indices below 16 are kept, and so is the palette.
      EXPECT_EQ(std::vector<std::uint16_t>(read.pixels.begin(), read.pixels.end()), spec.samples);
      EXPECT_EQ(read.paletteEntries, spec.plte.size());
    }
  }
}

// Builds a picture one row high with a pixel per index, at the default depth of 8, so that indices
// up to 255 fit. The width has to be taken before `indices` is moved from.
PngSpec PaletteSpec(std::vector<std::uint16_t> indices, std::vector<Rgb> plte) {
  PngSpec spec;
  spec.width = static_cast<std::uint32_t>(indices.size());
  spec.height = 1;
  spec.colourType = SPNG_COLOR_TYPE_INDEXED;
  spec.samples = std::move(indices);
  spec.plte = std::move(plte);
  return spec;
}

// Entry i is the grey (i, i, i), so a colour read back tells which entry it came from. Above 256
// the values would wrap and repeat.
std::vector<Rgb> Greys(unsigned count) {
  std::vector<Rgb> plte;
  for (unsigned i = 0; i < count; ++i) {
    const auto v = static_cast<std::uint8_t>(i);
    plte.push_back({v, v, v});
  }
  return plte;
}

TEST(PngIoTest, PaletteEntriesFrom16OnAreNumberedAfreshInIndexOrder) {
  // The indices in use are 3, 200 and 255, which become 0, 1 and 2. The first pixel is 255 on
  // purpose: numbering by first appearance would make it 0 instead of 2.
  const Bytes png = MakePng(PaletteSpec({255, 3, 200, 3, 255}, Greys(256)));
  IndexedPicture read;
  ASSERT_EQ(ReadIndexedPng(png, kPiLimits, read).status, PngStatus::kOk);
  EXPECT_EQ(read.pixels, (std::vector<std::uint8_t>{2, 0, 1, 0, 2}));
  EXPECT_EQ(read.paletteEntries, 3u);
  EXPECT_EQ(std::vector<std::uint8_t>(read.palette.begin(), read.palette.begin() + 9),
            (std::vector<std::uint8_t>{3, 3, 3, 200, 200, 200, 255, 255, 255}));
}

TEST(PngIoTest, MoreThan16ColoursAreCountedNeverReduced) {
  struct Case {
    const char* name;
    PngSpec spec;
    PngStatus status;
    std::size_t colours;
  };
  // Cycles through `colours` distinct colours, so width x 3 must be at least that number for all
  // of them to occur. The number is split over red and green to go past 256: colour 999 is (231,
  // 3, 7).
  auto trueColour = [](unsigned colours, unsigned width) {
    PngSpec spec;
    spec.width = width;
    spec.height = 3;
    for (unsigned i = 0; i < width * 3; ++i) {
      const unsigned c = i % colours;
      spec.samples.insert(spec.samples.end(), {static_cast<std::uint16_t>(c & 0xFF),
                                               static_cast<std::uint16_t>(c >> 8), 7});
    }
    return spec;
  };
  std::vector<std::uint16_t> seventeen;
  for (std::uint16_t i = 0; i < 17; ++i) seventeen.push_back(i);
  std::vector<Rgb> withRepeat = Greys(17);
  // Entries 5 and 16 now share a colour. All 17 indices are used, but the picture has 16 colours
  // and must be accepted, which shows that colours are counted and not entries.
  withRepeat[16] = withRepeat[5];
  Case cases[] = {
      {"16 true colours", trueColour(16, 40), PngStatus::kOk, 16},
      {"17 true colours", trueColour(17, 40), PngStatus::kTooManyColours, 17},
      {"1000 true colours", trueColour(1000, 400), PngStatus::kTooManyColours, 1000},
      {"17 palette colours", PaletteSpec(seventeen, Greys(17)), PngStatus::kTooManyColours, 17},
      {"17 entries, 16 colours", PaletteSpec(seventeen, withRepeat), PngStatus::kOk, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IndexedPicture read;
    const PngRead result = ReadIndexedPng(MakePng(c.spec), kPiLimits, read);
    ASSERT_EQ(result.status, c.status) << result.reason;
    // The exact total is expected even far above the limit, 1000 in one case, so the reader may
    // not stop counting at the 17th colour.
    if (c.status == PngStatus::kTooManyColours) {
      EXPECT_EQ(result.colours, c.colours);
    } else {
      EXPECT_EQ(read.paletteEntries, c.colours);
    }
  }
}

TEST(PngIoTest, SizeLimitsAreCheckedBeforeThePixels) {
  struct Case {
    std::uint32_t width, height;
    PngStatus status;
  };
  const Case cases[] = {
      {1281, 1, PngStatus::kBadSize},
      {1, 5, PngStatus::kBadSize},
      {1280, 3, PngStatus::kOk},
      {2, 1, PngStatus::kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    PngSpec spec;
    spec.width = c.width;
    spec.height = c.height;
    // Three samples per pixel, all equal, give a picture of one colour, so the size alone decides
    // the result.
    spec.samples.assign(std::size_t{c.width} * c.height * 3, 9);
    IndexedPicture read;
    EXPECT_EQ(ReadIndexedPng(MakePng(spec), kPiLimits, read).status, c.status);
    // The dimensions are expected for refused pictures too, so a caller can say which size was
    // turned down.
    EXPECT_EQ(read.width, c.width);
    EXPECT_EQ(read.height, c.height);
  }
  // A height above the limit, from a header alone: nothing is decoded.
  Bytes tall = MakePng(PaletteSpec({0, 1}, Greys(2)));
  IndexedPicture read;
  // With a greatest height of 0 even this single row is too high, which saves building a picture
  // of more than 65535 rows.
  EXPECT_EQ(ReadIndexedPng(tall, PngLimits{2, 1280, 0}, read).status, PngStatus::kBadSize);
}

// The chunks of a PNG as (type, whole chunk bytes), to rearrange them.
std::vector<std::pair<std::string, Bytes>> Chunks(const Bytes& png) {
  std::vector<std::pair<std::string, Bytes>> chunks;
  // Starts after the 8-byte signature. Each chunk has 12 bytes around its data: length, type and
  // CRC, 4 bytes each. IHDR with its 13 data bytes takes 25, so the next chunk starts at 33. The
  // length is used as it stands, so the input must be a complete PNG.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::size_t length = std::size_t{png[at]} << 24 | std::size_t{png[at + 1]} << 16 |
                               std::size_t{png[at + 2]} << 8 | png[at + 3];
    chunks.emplace_back(std::string(png.begin() + at + 4, png.begin() + at + 8),
                        Bytes(png.begin() + at, png.begin() + at + 12 + length));
    at += 12 + length;
  }
  return chunks;
}

// The reverse of Chunks. A chunk's CRC covers only its own type and data, so chunks can change
// places without being recomputed.
Bytes Join(const std::vector<std::pair<std::string, Bytes>>& chunks) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (const auto& chunk : chunks) png.insert(png.end(), chunk.second.begin(), chunk.second.end());
  return png;
}

// The result only points to `text`, which must outlive its use; the callers pass string literals.
spng_text Text(int type, const char* keyword, const char* text) {
  spng_text t{};
  // `t` starts zeroed and the last byte is left alone, so the keyword ends in a NUL even if it is
  // cut short.
  std::strncpy(t.keyword, keyword, sizeof t.keyword - 1);
  t.type = type;
  t.length = std::strlen(text);
  t.text = const_cast<char*>(text);
  // Static because the returned struct still points to it after this function ends.
  static char empty[] = "";
  t.language_tag = empty;
  t.translated_keyword = empty;
  return t;
}

TEST(PngIoTest, ChunksOfOtherWritersAreReadOrReported) {
  struct Case {
    const char* name;
    std::function<void(spng_ctx*)> extra;
    std::string comment;
    bool hasPosition;
    bool tall;
    // How many remarks the reader must leave about things it could not carry over; the read itself
    // succeeds in every case.
    std::size_t notes;
  };
  const Case cases[] = {
      {"tEXt comment in Latin-1",
       [](spng_ctx* ctx) {
         // Latin-1 byte E9 has to come back as the two UTF-8 bytes C3 A9.
         spng_text t = Text(SPNG_TEXT, "Comment", "caf\xE9");
         spng_set_text(ctx, &t, 1);
       },
       "caf\xC3\xA9", false, false, 0},
      {"iTXt comment before a tEXt one",
       [](spng_ctx* ctx) {
         // The iTXt comment comes last and still wins over the tEXt one, so the choice goes by
         // chunk type and not by order. The Title text must not be taken for a comment.
         spng_text t[3] = {Text(SPNG_TEXT, "Comment", "old"), Text(SPNG_TEXT, "Title", "x"),
                           Text(SPNG_ITXT, "Comment", "\xE3\x81\x82")};
         spng_set_text(ctx, t, 3);
       },
       "\xE3\x81\x82", false, false, 0},
      {"zTXt comment",
       [](spng_ctx* ctx) {
         spng_text t = Text(SPNG_ZTXT, "Comment", "packed");
         spng_set_text(ctx, &t, 1);
       },
       "packed", false, false, 0},
      {"position in micrometres",
       [](spng_ctx* ctx) {
         // Unit 1 in oFFs means micrometres, which give no pixel position: none is set and one
         // note is left.
         spng_offs offs{10, 20, 1};
         spng_set_offs(ctx, &offs);
       },
       "", false, false, 1},
      {"square pixels", [](spng_ctx* ctx) {
         spng_phys phys{3780, 3780, 1};
         spng_set_phys(ctx, &phys);
       },
       "", false, false, 0},
      {"tall pixels in metres", [](spng_ctx* ctx) {
         // The values are pixels per metre, so fewer of them down than across means taller pixels:
         // 5000 against 2500 makes each twice as tall as wide.
         spng_phys phys{5000, 2500, 1};
         spng_set_phys(ctx, &phys);
       },
       "", false, true, 0},
      {"wide pixels", [](spng_ctx* ctx) {
         // The opposite ratio, pixels twice as wide as tall. The picture can only say tall or not,
         // so the reader leaves a note.
         spng_phys phys{1, 2, 0};
         spng_set_phys(ctx, &phys);
       },
       "", false, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PngSpec spec = PaletteSpec({0, 1, 1}, Greys(2));
    spec.extra = c.extra;
    IndexedPicture read;
    const PngRead result = ReadIndexedPng(MakePng(spec), kPiLimits, read);
    ASSERT_EQ(result.status, PngStatus::kOk) << result.reason;
    EXPECT_EQ(read.comment, c.comment);
    EXPECT_EQ(read.hasPosition, c.hasPosition);
    EXPECT_EQ(read.tallPixels, c.tall);
    EXPECT_EQ(result.notes.size(), c.notes);
  }
}

TEST(PngIoTest, ACommentAfterThePixelsIsRead) {
  IndexedPicture written = RandomPicture(9, 4, 16, 3);
  written.comment = "after";
  Bytes png;
  std::string reason;
  ASSERT_TRUE(WriteIndexedPng(written, png, reason));
  auto chunks = Chunks(png);
  std::vector<std::pair<std::string, Bytes>> moved, tail;
  for (auto& chunk : chunks) {
    (chunk.first == "iTXt" || chunk.first == "tEXt" ? tail : moved).push_back(chunk);
  }
  ASSERT_EQ(tail.size(), 1u);
  // The insertion below goes one place before the end, which is right only if IEND is the last
  // chunk. The comment then stands between the pixels and IEND, where a reader that stops after
  // the image data would miss it.
  ASSERT_EQ(moved.back().first, "IEND");
  moved.insert(moved.end() - 1, tail.begin(), tail.end());
  IndexedPicture read;
  const PngRead result = ReadIndexedPng(Join(moved), kPiLimits, read);
  ASSERT_EQ(result.status, PngStatus::kOk) << result.reason;
  EXPECT_EQ(read.comment, "after");
}

TEST(PngIoTest, DamagedFilesAreRefused) {
  IndexedPicture written = RandomPicture(300, 40, 16, 5);
  written.comment = "damaged";
  Bytes png;
  std::string reason;
  ASSERT_TRUE(WriteIndexedPng(written, png, reason));
  const auto chunks = Chunks(png);
  // Adds up whole chunks from the end of the signature, so idatStart ends on the length field of
  // the first IDAT. idatLength includes the 12 bytes around the data.
  std::size_t idatStart = 8, idatLength = 0;
  for (const auto& chunk : chunks) {
    if (chunk.first == "IDAT") {
      idatLength = chunk.second.size();
      break;
    }
    idatStart += chunk.second.size();
  }
  // Above 40 bytes, both offset 20 and the halfway cut fall inside the compressed data, clear of
  // the 8 bytes before it and the 4-byte CRC after it.
  ASSERT_GT(idatLength, 40u);

  struct Case {
    const char* name;
    Bytes bytes;
    PngStatus status;
  };
  Bytes flipped = png;
  // One flipped bit in the data is enough: the chunk's CRC no longer matches.
  flipped[idatStart + 20] ^= 0x40;
  // The first 20 bytes end inside IHDR, which runs to byte 33. Taking 12 off the end removes
  // exactly IEND, which has no data, so all the pixels are there and the file must still be
  // refused.
  std::vector<Case> cases = {
      {"empty", {}, PngStatus::kNotPng},
      {"text", Bytes{'P', 'i', 0x1A, 0}, PngStatus::kNotPng},
      {"signature only", Bytes(png.begin(), png.begin() + 8), PngStatus::kDamaged},
      {"cut in the header", Bytes(png.begin(), png.begin() + 20), PngStatus::kDamaged},
      {"cut in the pixels", Bytes(png.begin(), png.begin() + idatStart + idatLength / 2),
       PngStatus::kDamaged},
      {"cut before the end chunk", Bytes(png.begin(), png.end() - 12), PngStatus::kDamaged},
      {"a changed pixel byte", flipped, PngStatus::kDamaged},
      {"an index past the palette", MakePng(PaletteSpec({0, 1, 2}, Greys(2))),
       PngStatus::kDamaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IndexedPicture read;
    const PngRead result = ReadIndexedPng(c.bytes, kPiLimits, read);
    EXPECT_EQ(result.status, c.status);
    if (c.status == PngStatus::kDamaged) {
      EXPECT_FALSE(result.reason.empty());
    }
  }
}

TEST(PngIoTest, WritingRefusesWhatAPaletteCannotHold) {
  IndexedPicture picture = RandomPicture(4, 4, 4, 9);
  std::string reason;
  Bytes png;
  // With 4 entries the highest index is 3, so 4 is the first one out of range.
  picture.pixels[5] = 4;
  EXPECT_FALSE(WriteIndexedPng(picture, png, reason));
  // Each fault is undone before the next is made, so every refusal has a single cause: the index,
  // then the 17 entries, then 15 pixels for a 4x4 picture.
  picture.pixels[5] = 3;
  picture.paletteEntries = 17;
  EXPECT_FALSE(WriteIndexedPng(picture, png, reason));
  picture.paletteEntries = 4;
  picture.pixels.pop_back();
  EXPECT_FALSE(WriteIndexedPng(picture, png, reason));
  // Checked once at the end: `png` started empty, and none of the three refusals may leave bytes
  // in it.
  EXPECT_TRUE(png.empty());
}

}  // namespace
}  // namespace rimo::platform
