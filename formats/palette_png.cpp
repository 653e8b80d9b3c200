// The quick palette PNG reader: chunks walked and checked here, the zlib stream inflated by
// libdeflate in one call, each row unfiltered in a copy of its own and unpacked to indices.
#include "formats/palette_png.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace rimo::platform {

namespace {

constexpr std::uint32_t kMaxChunkLength = 0x7FFFFFFFu;

std::uint32_t Big32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

bool IsType(const std::uint8_t* type, const char (&name)[5]) {
  return std::memcmp(type, name, 4) == 0;
}

// A chunk of a program's own that a reader may pass over: every byte a letter, the first two in
// lower case (ancillary, private), the third in upper case (as the format requires).
bool IsPrivateAncillary(const std::uint8_t* type) {
  for (int i = 0; i < 4; ++i) {
    const std::uint8_t upper = type[i] & ~0x20;
    if (upper < 'A' || upper > 'Z') return false;
  }
  return (type[0] & 0x20) != 0 && (type[1] & 0x20) != 0 && (type[2] & 0x20) == 0;
}

struct FreeDecompressor {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// Undoes one row's filter in place, one byte per pixel step (as for every palette depth), with
// `previous` the row above after its own filter was undone (zeros above the first row).
bool Unfilter(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* previous,
              std::size_t length) {
  switch (filter) {
    case 0:
      return true;
    case 1:  // Sub
      for (std::size_t i = 1; i < length; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + row[i - 1]);
      return true;
    case 2:  // Up
      for (std::size_t i = 0; i < length; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + previous[i]);
      return true;
    case 3:  // Average
      row[0] = static_cast<std::uint8_t>(row[0] + (previous[0] >> 1));
      for (std::size_t i = 1; i < length; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + ((row[i - 1] + previous[i]) >> 1));
      return true;
    case 4:  // Paeth
      row[0] = static_cast<std::uint8_t>(row[0] + previous[0]);
      for (std::size_t i = 1; i < length; ++i) {
        const int a = row[i - 1];
        const int b = previous[i];
        const int c = previous[i - 1];
        const int pa = std::abs(b - c);
        const int pb = std::abs(a - c);
        const int pc = std::abs(a + b - 2 * c);
        const int predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        row[i] = static_cast<std::uint8_t>(row[i] + predictor);
      }
      return true;
    default:
      return false;
  }
}

// One row's packed indices to a byte each; the highest index, for the palette's check.
std::uint8_t Unpack(const std::uint8_t* row, std::uint32_t width, unsigned depth,
                    std::uint8_t* out) {
  std::uint8_t highest = 0;
  if (depth == 8) {
    for (std::uint32_t x = 0; x < width; ++x) highest = std::max(highest, row[x]);
    std::memcpy(out, row, width);
    return highest;
  }
  if (depth == 4) {
    const std::uint32_t pairs = width / 2;
    for (std::uint32_t i = 0; i < pairs; ++i) {
      out[2 * i] = static_cast<std::uint8_t>(row[i] >> 4);
      out[2 * i + 1] = static_cast<std::uint8_t>(row[i] & 0x0F);
    }
    if (width % 2 != 0) out[width - 1] = static_cast<std::uint8_t>(row[pairs] >> 4);
    for (std::uint32_t x = 0; x < width; ++x) highest = std::max(highest, out[x]);
    return highest;
  }
  const unsigned perByte = 8 / depth;
  const unsigned mask = (1u << depth) - 1;
  for (std::uint32_t x = 0; x < width; ++x) {
    const unsigned shift = 8 - depth * (x % perByte + 1);
    out[x] = static_cast<std::uint8_t>((row[x / perByte] >> shift) & mask);
    highest = std::max(highest, out[x]);
  }
  return highest;
}

}  // namespace

bool ReadPlainPalettePng(std::span<const std::uint8_t> bytes, std::uint32_t width,
                         std::uint32_t height, IndexedPicture& picture) {
  if (!HasPngSignature(bytes) || width == 0 || height == 0) return false;
  const std::uint8_t* const file = bytes.data();
  const std::size_t size = bytes.size();
  std::size_t at = 8;
  unsigned depth = 0;
  unsigned entries = 0;
  // The image data: where its chunks lie, and whether their run has ended.
  std::vector<std::span<const std::uint8_t>> idat;
  bool idatEnded = false;
  bool ended = false;
  while (!ended) {
    if (size - at < 12) return false;
    const std::uint32_t length = Big32(file + at);
    if (length > kMaxChunkLength || size - at - 12 < length) return false;
    const std::uint8_t* type = file + at + 4;
    const std::uint8_t* data = type + 4;
    if (libdeflate_crc32(0, type, std::size_t{length} + 4) != Big32(data + length)) return false;
    const bool first = at == 8;
    at += std::size_t{length} + 12;
    if (first != IsType(type, "IHDR")) return false;
    if (!idat.empty() && !IsType(type, "IDAT")) idatEnded = true;
    if (IsType(type, "IHDR")) {
      // Width, height, bit depth, colour type 3, deflate, filter method 0, no interlace.
      if (length != 13 || Big32(data) != width || Big32(data + 4) != height) return false;
      depth = data[8];
      if ((depth != 1 && depth != 2 && depth != 4 && depth != 8) || data[9] != 3 || data[10] != 0 ||
          data[11] != 0 || data[12] != 0) {
        return false;
      }
    } else if (IsType(type, "PLTE")) {
      if (entries != 0 || !idat.empty() || length == 0 || length % 3 != 0) return false;
      entries = length / 3;
      if (entries > (1u << depth)) return false;
      picture.palette.fill(0);
      std::memcpy(picture.palette.data(), data,
                  3 * std::min<std::size_t>(entries, kMaxPictureColours));
    } else if (IsType(type, "IDAT")) {
      if (entries == 0 || idatEnded) return false;
      idat.emplace_back(data, length);
    } else if (IsType(type, "IEND")) {
      if (length != 0 || idat.empty() || at != size) return false;
      ended = true;
    } else if (!IsPrivateAncillary(type)) {
      return false;
    }
  }

  // The zlib stream, gathered when it spans several chunks. A window other than 32 KB is left to
  // the full reader, which holds a stream to the window its header names.
  std::vector<std::uint8_t> gathered;
  std::span<const std::uint8_t> stream = idat.front();
  if (idat.size() > 1) {
    for (const auto& part : idat) gathered.insert(gathered.end(), part.begin(), part.end());
    stream = gathered;
  }
  if (stream.empty() || (stream[0] >> 4) != 7) return false;

  // The filtered rows are inflated into the end of the pixels' own buffer and unpacked from there
  // towards its start: row y's pixels end where row y + 1's filtered bytes begin at the latest,
  // so no second picture-sized buffer is touched. Each row is unfiltered in a copy of its own,
  // beside the row above.
  const std::size_t rowBytes = (std::size_t{width} * depth + 7) / 8;
  const std::size_t stride = rowBytes + 1;
  const std::size_t pixels = std::size_t{width} * height;
  const std::size_t packed = stride * height;
  picture.pixels.resize(std::max(pixels, packed));
  std::uint8_t* const start = picture.pixels.data() + (picture.pixels.size() - packed);
  const std::unique_ptr<libdeflate_decompressor, FreeDecompressor> inflater(
      libdeflate_alloc_decompressor());
  if (!inflater) return false;
  std::size_t consumed = 0;
  if (libdeflate_zlib_decompress_ex(inflater.get(), stream.data(), stream.size(), start, packed,
                                    &consumed, nullptr) != LIBDEFLATE_SUCCESS ||
      consumed != stream.size()) {
    return false;
  }

  std::vector<std::uint8_t> twoRows(2 * rowBytes, 0);
  std::uint8_t* row = twoRows.data();
  std::uint8_t* previous = row + rowBytes;  // zeros above the first row
  std::uint8_t highest = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* stored = start + y * stride;
    std::memcpy(row, stored + 1, rowBytes);
    if (!Unfilter(stored[0], row, previous, rowBytes)) return false;
    highest = std::max(highest,
                       Unpack(row, width, depth, picture.pixels.data() + y * std::size_t{width}));
    std::swap(row, previous);
  }
  picture.pixels.resize(pixels);
  picture.width = width;
  picture.height = height;
  if (highest >= std::min<unsigned>(entries, kMaxPictureColours)) return false;
  picture.paletteEntries = std::min<unsigned>(entries, kMaxPictureColours);
  picture.comment.clear();
  picture.hasPosition = false;
  picture.tallPixels = false;
  return true;
}

}  // namespace rimo::platform
