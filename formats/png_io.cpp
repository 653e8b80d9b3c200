// Whole 16-colour pictures as PNG: reading any PNG of at most 16 colours into indices and a
// palette, writing 4-bit palette PNGs, and the chunks that carry a Pi header's facts.
#include "formats/png_io.h"

#include "formats/png_writer.h"

#include <spng.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

namespace rimo::platform {

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr char kCommentKeyword[] = "Comment";
// Text and other chunks of a picture of at most 16 colours are small; far larger ones are refused
// before they are held in memory.
constexpr std::size_t kChunkSizeLimit = std::size_t{16} << 20;
constexpr std::size_t kChunkCacheLimit = std::size_t{64} << 20;

struct SpngFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using SpngContext = std::unique_ptr<spng_ctx, SpngFree>;

std::string SpngReason(int error) { return spng_strerror(error); }

// Colours met so far, as 0xRRGGBB, and the index each one got. Past 16 colours it goes on
// counting distinct colours (one bit per possible colour), so a refusal can name the number.
class ColourCounter {
 public:
  // The colour's index, or nullopt once the picture has more than 16 colours.
  std::optional<std::uint8_t> IndexOf(std::uint32_t rgb) {
    if (used_ > 0 && rgb == lastColour_) return lastIndex_;
    if (!seen_.empty()) {
      Count(rgb);
      return std::nullopt;
    }
    for (unsigned i = 0; i < used_; ++i) {
      if (colours_[i] == rgb) return Remember(rgb, static_cast<std::uint8_t>(i));
    }
    if (used_ < kMaxPictureColours) {
      colours_[used_] = rgb;
      return Remember(rgb, static_cast<std::uint8_t>(used_++));
    }
    // The 17th colour: from now on only count.
    seen_.assign((std::size_t{1} << 24) / 64, 0);
    count_ = 0;
    for (unsigned i = 0; i < used_; ++i) Count(colours_[i]);
    Count(rgb);
    return std::nullopt;
  }

  bool TooMany() const { return !seen_.empty(); }
  std::size_t Colours() const { return seen_.empty() ? used_ : count_; }

  void FillPalette(IndexedPicture& picture) const {
    picture.paletteEntries = std::max(used_, 1u);
    picture.palette.fill(0);
    for (unsigned i = 0; i < used_; ++i) {
      picture.palette[3 * i] = static_cast<std::uint8_t>(colours_[i] >> 16);
      picture.palette[3 * i + 1] = static_cast<std::uint8_t>(colours_[i] >> 8);
      picture.palette[3 * i + 2] = static_cast<std::uint8_t>(colours_[i]);
    }
  }

 private:
  std::uint8_t Remember(std::uint32_t rgb, std::uint8_t index) {
    lastColour_ = rgb;
    lastIndex_ = index;
    return index;
  }
  void Count(std::uint32_t rgb) {
    std::uint64_t& word = seen_[rgb / 64];
    const std::uint64_t bit = std::uint64_t{1} << (rgb % 64);
    if ((word & bit) == 0) {
      word |= bit;
      ++count_;
    }
  }

  std::array<std::uint32_t, kMaxPictureColours> colours_{};
  unsigned used_ = 0;
  std::uint32_t lastColour_ = 0;
  std::uint8_t lastIndex_ = 0;
  std::vector<std::uint64_t> seen_;
  std::size_t count_ = 0;
};

// One decoded row of a palette PNG (bit depth 1, 2, 4 or 8, packed as stored) to one index per
// pixel.
void UnpackIndices(const std::uint8_t* row, std::uint32_t width, unsigned depth,
                   std::uint8_t* out) {
  if (depth == 8) {
    std::memcpy(out, row, width);
    return;
  }
  if (depth == 4) {  // the common case, a pair of pixels per byte
    const std::uint8_t* __restrict in = row;
    std::uint8_t* __restrict pixels = out;
    const std::uint32_t pairs = width / 2;
    for (std::uint32_t i = 0; i < pairs; ++i) {
      pixels[2 * i] = static_cast<std::uint8_t>(in[i] >> 4);
      pixels[2 * i + 1] = static_cast<std::uint8_t>(in[i] & 0x0F);
    }
    if (width % 2 != 0) pixels[width - 1] = static_cast<std::uint8_t>(in[pairs] >> 4);
    return;
  }
  const unsigned perByte = 8 / depth;
  const unsigned mask = (1u << depth) - 1;
  for (std::uint32_t x = 0; x < width; ++x) {
    const unsigned shift = 8 - depth * (x % perByte + 1);
    out[x] = static_cast<std::uint8_t>((row[x / perByte] >> shift) & mask);
  }
}

// A row of RGB8 to indices through the colour counter (which only counts once there are too many
// colours).
void IndexRgbRow(const std::uint8_t* row, std::uint32_t width, ColourCounter& colours,
                 std::uint8_t* out) {
  for (std::uint32_t x = 0; x < width; ++x) {
    const std::uint8_t* p = row + 3 * std::size_t{x};
    const std::uint32_t rgb = std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
    if (const auto index = colours.IndexOf(rgb)) out[x] = *index;
  }
}

// Palette PNG: indices as stored. When every used index is below 16 they are kept with the first
// palette entries; otherwise the used entries' colours are numbered afresh in index order.
PngRead MapPaletteIndices(const spng_plte& plte, IndexedPicture& picture) {
  PngRead read;
  const unsigned highest =
      picture.pixels.empty() ? 0 : *std::max_element(picture.pixels.begin(), picture.pixels.end());
  if (!picture.pixels.empty() && highest >= plte.n_entries) {
    read.status = PngStatus::kDamaged;
    read.reason = "a pixel refers to palette entry " + std::to_string(highest) + " of " +
                  std::to_string(plte.n_entries);
    return read;
  }
  auto rgbOf = [&](unsigned i) {
    const spng_plte_entry& e = plte.entries[i];
    return std::uint32_t{e.red} << 16 | std::uint32_t{e.green} << 8 | e.blue;
  };
  if (highest < kMaxPictureColours) {
    picture.paletteEntries = std::min<unsigned>(plte.n_entries, kMaxPictureColours);
    picture.palette.fill(0);
    for (unsigned i = 0; i < picture.paletteEntries; ++i) {
      picture.palette[3 * i] = plte.entries[i].red;
      picture.palette[3 * i + 1] = plte.entries[i].green;
      picture.palette[3 * i + 2] = plte.entries[i].blue;
    }
    read.indicesKept = true;
    return read;
  }
  std::array<bool, 256> used{};
  for (std::uint8_t index : picture.pixels) used[index] = true;
  ColourCounter colours;
  std::array<std::uint8_t, 256> newIndex{};
  for (unsigned i = 0; i < used.size(); ++i) {
    if (!used[i]) continue;
    const auto index = colours.IndexOf(rgbOf(i));
    if (index) newIndex[i] = *index;
  }
  if (colours.TooMany()) {
    read.status = PngStatus::kTooManyColours;
    read.colours = colours.Colours();
    return read;
  }
  for (std::uint8_t& pixel : picture.pixels) pixel = newIndex[pixel];
  colours.FillPalette(picture);
  return read;
}

std::string Latin1ToUtf8(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out += c;
    } else {
      out += static_cast<char>(0xC0 | b >> 6);
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

// The comment: an iTXt "Comment" first, else a tEXt or zTXt "Comment" (Latin-1).
void ReadComment(spng_ctx* ctx, IndexedPicture& picture) {
  std::uint32_t count = 0;
  if (spng_get_text(ctx, nullptr, &count) != 0 || count == 0) return;
  std::vector<spng_text> texts(count);
  if (spng_get_text(ctx, texts.data(), &count) != 0) return;
  const spng_text* best = nullptr;
  for (const spng_text& text : texts) {
    if (std::strcmp(text.keyword, kCommentKeyword) != 0) continue;
    if (text.type == SPNG_ITXT) {
      best = &text;
      break;
    }
    if (best == nullptr) best = &text;
  }
  if (best == nullptr) return;
  const std::string_view text(best->text, best->length);
  picture.comment = best->type == SPNG_ITXT ? std::string(text) : Latin1ToUtf8(text);
}

void ReadPlacement(spng_ctx* ctx, IndexedPicture& picture, PngRead& read) {
  spng_offs offs{};
  if (spng_get_offs(ctx, &offs) == 0) {
    if (offs.unit_specifier == 0) {
      picture.hasPosition = true;
      picture.positionX = offs.x;
      picture.positionY = offs.y;
    } else {
      read.notes.push_back("its position is given in micrometres, not pixels, and is not kept");
    }
  }
  spng_phys phys{};
  if (spng_get_phys(ctx, &phys) == 0 && phys.ppu_x != phys.ppu_y) {
    if (phys.ppu_y != 0 && phys.ppu_x == 2 * std::uint64_t{phys.ppu_y}) {
      picture.tallPixels = true;
    } else {
      read.notes.push_back("its pixel aspect " + std::to_string(phys.ppu_y) + " : " +
                           std::to_string(phys.ppu_x) + " is not kept");
    }
  }
}

// Decodes the rows, one at a time (a whole image only when it is interlaced), into indices: as
// stored for a palette PNG, through the colour counter for the others.
PngRead DecodeRows(spng_ctx* ctx, const spng_ihdr& ihdr, IndexedPicture& picture,
                   ColourCounter& colours) {
  PngRead read;
  const bool palette = ihdr.color_type == SPNG_COLOR_TYPE_INDEXED;
  const int format = palette ? SPNG_FMT_PNG : SPNG_FMT_RGB8;
  std::size_t imageBytes = 0;
  int error = spng_decoded_image_size(ctx, format, &imageBytes);
  if (error == 0) error = spng_decode_image(ctx, nullptr, 0, format, SPNG_DECODE_PROGRESSIVE);
  if (error != 0) {
    read.status = PngStatus::kDamaged;
    read.reason = SpngReason(error);
    return read;
  }
  const std::size_t rowBytes = imageBytes / ihdr.height;
  const bool interlaced = ihdr.interlace_method != SPNG_INTERLACE_NONE;
  std::vector<std::uint8_t> rows(interlaced ? imageBytes : rowBytes);
  auto indexRow = [&](const std::uint8_t* row, std::uint32_t y) {
    std::uint8_t* out = picture.pixels.data() + std::size_t{y} * ihdr.width;
    if (palette) {
      UnpackIndices(row, ihdr.width, ihdr.bit_depth, out);
    } else {
      IndexRgbRow(row, ihdr.width, colours, out);
    }
  };
  for (;;) {
    spng_row_info info{};
    error = spng_get_row_info(ctx, &info);
    if (error != 0) break;
    std::uint8_t* row = rows.data() + (interlaced ? std::size_t{info.row_num} * rowBytes : 0);
    error = spng_decode_row(ctx, row, rowBytes);
    if (error != 0 && error != SPNG_EOI) break;
    if (!interlaced) indexRow(row, info.row_num);
    if (error == SPNG_EOI) break;
  }
  if (error != SPNG_EOI) {
    read.status = PngStatus::kDamaged;
    read.reason = SpngReason(error);
    return read;
  }
  if (interlaced) {
    for (std::uint32_t y = 0; y < ihdr.height; ++y) indexRow(rows.data() + y * rowBytes, y);
  }
  // The chunks after the pixels, up to the end chunk: a file that breaks off there is damaged too.
  error = spng_decode_chunks(ctx);
  if (error != 0) {
    read.status = PngStatus::kDamaged;
    read.reason = SpngReason(error);
  }
  return read;
}

}  // namespace

bool HasPngSignature(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= sizeof kSignature &&
         std::equal(std::begin(kSignature), std::end(kSignature), bytes.begin());
}

PngRead ReadIndexedPng(std::span<const std::uint8_t> bytes, const PngLimits& limits,
                       IndexedPicture& picture) {
  picture = IndexedPicture{};
  PngRead read;
  if (!HasPngSignature(bytes)) {
    read.status = PngStatus::kNotPng;
    return read;
  }
  SpngContext ctx(spng_ctx_new(0));
  if (!ctx) {
    read.status = PngStatus::kDamaged;
    read.reason = "the PNG reader could not be started";
    return read;
  }
  spng_set_chunk_limits(ctx.get(), kChunkSizeLimit, kChunkCacheLimit);
  spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size());
  auto damaged = [&](int error) {
    read.status = PngStatus::kDamaged;
    read.reason = SpngReason(error);
    return read;
  };

  spng_ihdr ihdr{};
  if (int error = spng_get_ihdr(ctx.get(), &ihdr)) return damaged(error);
  picture.width = ihdr.width;
  picture.height = ihdr.height;
  if (ihdr.width < limits.minWidth || ihdr.width > limits.maxWidth ||
      ihdr.height > limits.maxHeight) {
    read.status = PngStatus::kBadSize;
    return read;
  }

  spng_plte plte{};
  const bool palette = ihdr.color_type == SPNG_COLOR_TYPE_INDEXED;
  if (palette) {
    if (int error = spng_get_plte(ctx.get(), &plte)) return damaged(error);
  }
  picture.pixels.assign(std::size_t{ihdr.width} * ihdr.height, 0);
  ColourCounter colours;
  read = DecodeRows(ctx.get(), ihdr, picture, colours);
  if (read.status != PngStatus::kOk) return read;

  if (palette) {
    read = MapPaletteIndices(plte, picture);
    read.palette = true;
  } else if (colours.TooMany()) {
    read.status = PngStatus::kTooManyColours;
    read.colours = colours.Colours();
  } else {
    colours.FillPalette(picture);
  }
  if (read.status != PngStatus::kOk) return read;

  ReadComment(ctx.get(), picture);
  ReadPlacement(ctx.get(), picture, read);
  return read;
}

bool WriteIndexedPng(const IndexedPicture& picture, std::vector<std::uint8_t>& png,
                     std::string& reason, const PngWriteOptions& options) {
  PngWriter writer(options.level);
  return writer.Write(picture, png, reason, options.chunks);
}

}  // namespace rimo::platform
