// The quick palette PNG reader against the full reader (libspng): what it takes it reads exactly
// as the full reader does, and whatever is not a plain palette PNG of the asked size it leaves.
#include "formats/palette_png.h"

#include <gtest/gtest.h>
#include <spng.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "formats/png_writer.h"
#include "tests/support/spng_encode.h"

namespace rimo::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

void PutBig32(Bytes& out, std::uint32_t v) {
  // Most significant byte first, as PNG stores its integers: 13 becomes 00 00 00 0D.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Bitwise CRC-32 as PNG chunks use it, kept apart from the reader under test so that both cannot
// share one mistake.
std::uint32_t Crc32(const std::uint8_t* p, std::size_t n) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied only for a set bit, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

void PutChunk(Bytes& png, const char* type, const Bytes& data) {
  PutBig32(png, static_cast<std::uint32_t>(data.size()));
  // Taken after the length field, because the CRC covers the type and the data but not the length.
  const std::size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  PutBig32(png, Crc32(png.data() + start, png.size() - start));
}

// A zlib stream of stored blocks (no compression), `cmf` its first byte.
Bytes StoredZlib(const Bytes& data, std::uint8_t cmf = 0x78) {
  Bytes out{cmf, 0};
  // The two header bytes read as a big-endian number must be a multiple of 31. For 0x78, 30720 %
  // 31 is 30, so the second byte is 1; for 0x68, 26624 % 31 is 26, which gives 5.
  out[1] = static_cast<std::uint8_t>(31 - (cmf * 256u) % 31);
  std::size_t at = 0;
  // The body runs at least once, so empty data still gets its one final block.
  do {
    // A stored block's length field has 16 bits. The 640 x 400 case at 8 bits has 400 * 641 =
    // 256400 bytes with the filter bytes, which makes four blocks.
    const std::size_t n = std::min<std::size_t>(data.size() - at, 65535);
    out.push_back(at + n == data.size() ? 1 : 0);
    // The length and then its complement, both low byte first, unlike the big-endian checksum that
    // ends the stream.
    out.push_back(static_cast<std::uint8_t>(n));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(~n));
    out.push_back(static_cast<std::uint8_t>(~n >> 8));
    out.insert(out.end(), data.begin() + at, data.begin() + at + n);
    at += n;
  } while (at < data.size());
  // Adler-32 over the uncompressed bytes: `a` starts at 1, so that leading zeros still change `b`.
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t byte : data) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  PutBig32(out, b << 16 | a);
  return out;
}

std::uint8_t Paeth(int a, int b, int c) {
  // These are the distances of a, b and c from a + b - c, simplified. For a = 10, b = 20, c = 12
  // they are 8, 2 and 6, so b is chosen. Ties go to a, then b; another order would give bytes that
  // a decoder undoes wrongly.
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// A palette PNG put together here, row filters chosen per row, so that every filter and every
// chunk layout can be made.
struct Layout {
  // The default 13 pixels at 4 bits take 52 bits, so each row has 7 bytes and ends in half a byte
  // of padding.
  std::uint32_t width = 13;
  std::uint32_t height = 7;
  unsigned depth = 4;
  unsigned entries = 16;
  // Kept apart from `entries` so that a picture can point outside its palette: 9 entries with 10
  // colours allow index 9.
  unsigned colours = 16;           // indices used: 0 to colours - 1
  std::string filters = "01234";   // cycled over the rows
  // Must be at least 1, since Build divides by it.
  unsigned idatChunks = 1;
  std::uint8_t cmf = 0x78;
  bool privateChunk = false;       // "rmSC" after PLTE
  bool textChunk = false;          // a tEXt comment after PLTE
  bool chunkBetweenIdats = false;  // a private chunk splitting the image data
  std::size_t trailing = 0;        // bytes after IEND
  bool extraAfterStream = false;   // a byte after the zlib stream, inside IDAT
  unsigned seed = 1;
};

Bytes Indices(const Layout& layout) {
  // mt19937 gives the same numbers on every platform, so a seed names one picture and a failure
  // can be repeated.
  std::mt19937 rng(layout.seed);
  Bytes indices(std::size_t{layout.width} * layout.height);
  for (std::size_t i = 0; i < indices.size(); ++i) {
    // Runs and noise, so that every filter sees both.
    indices[i] = static_cast<std::uint8_t>(rng() % 3 == 0 ? rng() % layout.colours
                                                          : (i / 5) % layout.colours);
  }
  return indices;
}

// Packs the indices into rows, filters them, wraps them as a stored zlib stream and cuts that into
// IDAT chunks. The indices are passed in so that the caller can compare them with what a reader
// returns.
Bytes Build(const Layout& layout, const Bytes& indices) {
  // Rounded up to whole bytes: 19 pixels at 1 bit take 3 bytes.
  const std::size_t rowBytes = (std::size_t{layout.width} * layout.depth + 7) / 8;
  Bytes raw;
  // The row above the first one counts as zeros, which filters 2, 3 and 4 depend on.
  Bytes previous(rowBytes, 0);
  for (std::uint32_t y = 0; y < layout.height; ++y) {
    Bytes row(rowBytes, 0);
    for (std::uint32_t x = 0; x < layout.width; ++x) {
      const std::size_t bit = std::size_t{x} * layout.depth;
      // The leftmost pixel goes into the highest bits. At 4 bits, x = 0 is shifted by 4 and x = 1
      // by 0.
      row[bit / 8] |= static_cast<std::uint8_t>(indices[y * layout.width + x]
                                                << (8 - layout.depth - bit % 8));
    }
    // The digit is written as it stands, so "5" yields a filter type PNG does not define; its row
    // bytes then go out unchanged through the default case.
    const auto filter = static_cast<std::uint8_t>(layout.filters[y % layout.filters.size()] - '0');
    raw.push_back(filter);
    for (std::size_t i = 0; i < rowBytes; ++i) {
      // Left, above and above left, taken from the unfiltered bytes. The step back is one byte at
      // every depth here, since a pixel takes no more than a byte.
      const int a = i > 0 ? row[i - 1] : 0, b = previous[i], c = i > 0 ? previous[i - 1] : 0;
      int predictor = 0;
      switch (filter) {
        case 1: predictor = a; break;
        case 2: predictor = b; break;
        case 3: predictor = (a + b) / 2; break;
        case 4: predictor = Paeth(a, b, c); break;
        default: break;
      }
      // The difference wraps modulo 256, so 3 - 5 is stored as 254 and the decoder's addition
      // wraps back to 3.
      raw.push_back(static_cast<std::uint8_t>(row[i] - predictor));
    }
    previous = row;
  }
  Bytes stream = StoredZlib(raw, layout.cmf);
  // Follows the Adler-32 but still lies inside the IDAT data, so the chunk CRCs stay right and
  // only the end of the stream gives it away.
  if (layout.extraAfterStream) stream.push_back(0);

  Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  PutBig32(ihdr, layout.width);
  PutBig32(ihdr, layout.height);
  // Depth, then colour type 3 (palette), then compression, filter method and interlacing, all
  // zero.
  ihdr.insert(ihdr.end(), {static_cast<std::uint8_t>(layout.depth), 3, 0, 0, 0});
  PutChunk(png, "IHDR", ihdr);
  Bytes plte;
  // Green falls by one per entry, so entries differ even where red has wrapped around, and a
  // shifted palette shows.
  for (unsigned i = 0; i < layout.entries; ++i)
    plte.insert(plte.end(), {static_cast<std::uint8_t>(i * 16), static_cast<std::uint8_t>(255 - i),
                             static_cast<std::uint8_t>(i * 5 + 3)});
  PutChunk(png, "PLTE", plte);
  if (layout.privateChunk) PutChunk(png, "rmSC", Bytes{'R', 'i', 'm', 'o'});
  if (layout.textChunk) {
    PutChunk(png, "tEXt", Bytes{'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'});
  }
  // Rounded up so that no more than idatChunks pieces come out: 10 bytes in 3 chunks are cut 4, 4
  // and 2.
  const std::size_t piece = (stream.size() + layout.idatChunks - 1) / layout.idatChunks;
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    // Written only ahead of a later piece, so the flag has no effect with a single IDAT chunk.
    if (at > 0 && layout.chunkBetweenIdats) PutChunk(png, "rmSC", Bytes{'x'});
    PutChunk(png, "IDAT", Bytes(stream.begin() + at,
                                stream.begin() + std::min(stream.size(), at + piece)));
  }
  PutChunk(png, "IEND", {});
  png.insert(png.end(), layout.trailing, 0);
  return png;
}

// Whatever the quick reader takes, the full reader reads the same way.
void ExpectSameAsFullReader(const Bytes& png, std::uint32_t width, std::uint32_t height,
                            const IndexedPicture& quick) {
  IndexedPicture full;
  const PngRead read = ReadIndexedPng(png, PngLimits{width, width, height}, full);
  // A failed ASSERT leaves only this helper; the calling test goes on with its next step.
  ASSERT_EQ(read.status, PngStatus::kOk) << read.reason;
  EXPECT_TRUE(read.palette);
  // Both flags must hold for the pixel comparison to mean anything: it sets palette indices
  // against palette indices.
  EXPECT_TRUE(read.indicesKept);
  EXPECT_EQ(quick.width, full.width);
  EXPECT_EQ(quick.height, full.height);
  EXPECT_EQ(quick.pixels, full.pixels);
  EXPECT_EQ(quick.palette, full.palette);
  EXPECT_EQ(quick.paletteEntries, full.paletteEntries);
}

TEST(PalettePng, ReadsWhatItTakesAsTheFullReaderDoes) {
  struct Case {
    const char* name;
    Layout layout;
    bool taken;
  };
  // Designated members in the order Layout declares them.
  const Case cases[] = {
      {"4-bit, every filter", {}, true},
      {"1-bit, 2 entries, width not a byte's",
       {.width = 19, .depth = 1, .entries = 2, .colours = 2}, true},
      {"2-bit, 3 entries", {.depth = 2, .entries = 3, .colours = 3}, true},
      {"8-bit, every filter", {.width = 40, .depth = 8}, true},
      {"8-bit, 17 entries, indices below 16", {.depth = 8, .entries = 17}, true},
      {"4-bit, even width, Paeth only", {.width = 64, .filters = "4"}, true},
      {"image data in three chunks", {.idatChunks = 3}, true},
      {"private chunk after the palette", {.privateChunk = true}, true},
      {"long rows in several stored blocks",
       {.width = 640, .height = 400, .depth = 8, .filters = "02"}, true},
      // Left to the full reader.
      {"a text chunk", {.textChunk = true}, false},
      {"a chunk between image data chunks", {.idatChunks = 2, .chunkBetweenIdats = true}, false},
      {"filter 5", {.filters = "05"}, false},
      {"index beyond the palette", {.entries = 9, .colours = 10}, false},
      {"8-bit, index 16 of 17 entries", {.depth = 8, .entries = 17, .colours = 17}, false},
      {"more entries than the depth holds", {.depth = 1, .entries = 4, .colours = 2}, false},
      {"a byte after IEND", {.trailing = 1}, false},
      {"a byte after the zlib stream", {.extraAfterStream = true}, false},
      {"a 16 KB window", {.cmf = 0x68}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes indices = Indices(c.layout);
    const Bytes png = Build(c.layout, indices);
    IndexedPicture quick;
    const bool taken = ReadPlainPalettePng(png, c.layout.width, c.layout.height, quick);
    // Ends the whole test on a mismatch, since the comparisons below need a filled picture.
    ASSERT_EQ(taken, c.taken);
    if (!taken) continue;
    // Checked against the source indices as well, so an error common to both readers would still
    // show.
    EXPECT_EQ(quick.pixels, indices);
    ExpectSameAsFullReader(png, c.layout.width, c.layout.height, quick);
  }
}

TEST(PalettePng, LeavesDamagedAndOtherFilesToTheFullReader) {
  const Layout layout;
  const Bytes good = Build(layout, Indices(layout));
  IndexedPicture picture;
  // The unchanged file must be taken first; otherwise the refusals below could have some other
  // cause than the damage.
  ASSERT_TRUE(ReadPlainPalettePng(good, layout.width, layout.height, picture));

  // Changes one bit in a copy and leaves the stored CRC as it was, so the chunk no longer matches
  // it.
  auto flipped = [&](std::size_t at) {
    Bytes png = good;
    png[at] ^= 0x10;
    return png;
  };
  auto libspng = [](std::uint8_t colourType, std::uint8_t depth, bool interlaced) {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{13, 7, depth, colourType, 0, 0, static_cast<std::uint8_t>(interlaced)};
    spng_set_ihdr(ctx, &ihdr);
    if (colourType == SPNG_COLOR_TYPE_INDEXED) {
      spng_plte plte{};
      plte.n_entries = 16;
      spng_set_plte(ctx, &plte);
    }
    // 13 grey pixels at 8 bits take 13 bytes, 13 indices at 4 bits take 7. The fill byte 0x12 then
    // reads as indices 1 and 2, inside the 16 entries.
    const std::size_t rowBytes = colourType == SPNG_COLOR_TYPE_GRAYSCALE ? 13 : 7;
    return test::FinishSpngEncode(ctx, Bytes(rowBytes * 7, 0x12));
  };
  struct Case {
    const char* name;
    Bytes png;
    // The width asked of the reader, not the one in the file; a case that gives 14 asks for a
    // picture the file does not hold.
    std::uint32_t width = 13;
  };
  // Offsets count from the chunk layout: 8 bytes of signature, 8 of length and type before a
  // chunk's data, 4 of CRC after it. IEND has no data, so it takes the last 12 bytes.
  const Case cases[] = {
      {"empty", {}},
      {"the signature only", Bytes(good.begin(), good.begin() + 8)},
      {"cut in the image data", Bytes(good.begin(), good.begin() + good.size() / 2)},
      {"cut before IEND", Bytes(good.begin(), good.end() - 12)},
      {"a header byte changed (its CRC fails)", flipped(8 + 8 + 9)},
      {"a pixel byte changed (its CRC fails)", flipped(good.size() - 12 - 4 - 20)},
      {"another width than asked", good, 14},
      {"interlaced", libspng(SPNG_COLOR_TYPE_INDEXED, 4, true)},
      {"grey", libspng(SPNG_COLOR_TYPE_GRAYSCALE, 8, false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IndexedPicture quick;
    EXPECT_FALSE(ReadPlainPalettePng(c.png, c.width, 7, quick));
  }
}

// The screen file as the saver writes it (compressed, 640 x 400) and random small pictures of
// every depth and filter mix read as the full reader reads them.
TEST(PalettePng, AgreesWithTheFullReaderOnWrittenAndRandomPictures) {
  // One generator feeds the noise here and the layouts further down, so an added or removed draw
  // changes every random picture after it.
  std::mt19937 rng(7);
  Bytes indices(640 * 400);
  // The left half has 16 flat bands of 25 rows, index 0 at the top and 15 at the bottom; the right
  // half is noise. The picture thus has both long repeats and stretches that hardly compress.
  for (std::size_t i = 0; i < indices.size(); ++i)
    indices[i] = static_cast<std::uint8_t>(i % 640 < 320 ? (i / 640 / 25) : rng() % 16);
  std::array<std::uint8_t, kPaletteBytes> palette{};
  for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<std::uint8_t>(i * 5);
  const IndexedPicture written = SixteenColourPicture(640, 400, indices, palette);
  // Build makes stored blocks only, so these files are what puts compressed data before the quick
  // reader.
  for (int level : {1, 6, 12}) {
    SCOPED_TRACE(level);
    Bytes png;
    std::string reason;
    PngWriter writer(level);
    ASSERT_TRUE(writer.Write(written, png, reason)) << reason;
    IndexedPicture quick;
    ASSERT_TRUE(ReadPlainPalettePng(png, 640, 400, quick));
    EXPECT_EQ(quick.pixels, indices);
    ExpectSameAsFullReader(png, 640, 400, quick);
  }

  constexpr unsigned kDepths[] = {1, 2, 4, 8};
  for (unsigned seed = 1; seed <= 40; ++seed) {
    Layout layout;
    layout.seed = seed;
    layout.depth = kDepths[rng() % 4];
    // Never more than the depth can index: depth 1 allows 2 entries, while depth 8 gets between 1
    // and 40.
    layout.entries = std::min(1u << layout.depth, 1 + static_cast<unsigned>(rng() % 40));
    // Indices stay below 16 even in larger palettes, because the quick reader leaves an 8-bit
    // picture with index 16 to the full one and the ASSERT_TRUE below wants each picture taken.
    layout.colours = std::min(layout.entries, 16u);
    layout.width = 1 + rng() % 70;
    layout.height = 1 + rng() % 9;
    layout.filters.clear();
    // Draws from 0 to 4 only, the filters PNG defines. With up to 9 rows the six may repeat from
    // the top.
    for (int i = 0; i < 6; ++i) layout.filters.push_back(static_cast<char>('0' + rng() % 5));
    layout.idatChunks = 1 + rng() % 3;
    SCOPED_TRACE(testing::Message() << "seed " << seed << ", depth " << layout.depth << ", "
                                    << layout.width << " x " << layout.height);
    const Bytes png = Build(layout, Indices(layout));
    IndexedPicture quick;
    ASSERT_TRUE(ReadPlainPalettePng(png, layout.width, layout.height, quick));
    ExpectSameAsFullReader(png, layout.width, layout.height, quick);
  }
}

}  // namespace
}  // namespace rimo::platform
