// Chunks around libdeflate's zlib stream; see png_writer.h for the layout.
#include "formats/png_writer.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>

namespace rimo::platform {

namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::string_view kCommentKeyword = "Comment";
constexpr std::uint8_t kBitDepth = 4;
constexpr std::uint8_t kPaletteColourType = 3;
// PNG's limit for widths, heights and chunk lengths.
constexpr std::uint32_t kPngMaximum = std::numeric_limits<std::int32_t>::max();
// Longer image data goes out in several IDAT chunks.
constexpr std::size_t kIdatChunkBytes = std::size_t{1} << 30;
// The writer's buffers are kept for the next picture up to this size (pictures of 640 x 800, the
// screen's among them); larger ones are freed, so that a batch's workers hold no more than this
// between their pictures, outside the memory the converter counts for each.
constexpr std::size_t kKeptBufferBytes = std::size_t{256} << 10;

void PutBig32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// A chunk: opened with its type, then the caller appends its data, and End puts in its length
// and CRC.
class Chunk {
 public:
  Chunk(std::vector<std::uint8_t>& out, std::string_view type) : out_(out), start_(out.size()) {
    PutBig32(out_, 0);
    out_.insert(out_.end(), type.begin(), type.end());
  }
  void End() {
    const std::size_t data = start_ + 4;
    const auto length = static_cast<std::uint32_t>(out_.size() - data - 4);
    for (int i = 0; i < 4; ++i) out_[start_ + i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
    PutBig32(out_, libdeflate_crc32(0, out_.data() + data, out_.size() - data));
  }

 private:
  std::vector<std::uint8_t>& out_;
  std::size_t start_;
};

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void PutComment(std::vector<std::uint8_t>& out, std::string_view comment) {
  // tEXt holds Latin-1, so only ASCII is the same text in both; iTXt holds UTF-8.
  const bool ascii = IsAscii(comment);
  Chunk chunk(out, ascii ? "tEXt" : "iTXt");
  out.insert(out.end(), kCommentKeyword.begin(), kCommentKeyword.end());
  out.push_back(0);
  if (!ascii) {
    // No compression (flag, method), an empty language tag and translated keyword.
    for (std::uint8_t b : {0, 0, 0, 0}) out.push_back(b);
  }
  out.insert(out.end(), comment.begin(), comment.end());
  chunk.End();
}

}  // namespace

void PngWriter::FreeCompressor::operator()(libdeflate_compressor* compressor) const {
  libdeflate_free_compressor(compressor);
}

PngWriter::PngWriter(int level) : compressor_(libdeflate_alloc_compressor(level)) {}

PngWriter::~PngWriter() = default;

bool PngWriter::Write(const IndexedPicture& picture, std::vector<std::uint8_t>& png,
                      std::string& reason, std::span<const PrivateChunk> chunks) {
  const bool written = WritePicture(picture, png, reason, chunks);
  // Swapped with an empty vector: assigning {} would empty the buffer but keep its capacity.
  for (std::vector<std::uint8_t>* buffer : {&rows_, &stream_}) {
    if (buffer->capacity() > kKeptBufferBytes) std::vector<std::uint8_t>().swap(*buffer);
  }
  return written;
}

bool PngWriter::WritePicture(const IndexedPicture& picture, std::vector<std::uint8_t>& png,
                             std::string& reason, std::span<const PrivateChunk> chunks) {
  png.clear();
  if (picture.width == 0 || picture.height == 0 ||
      picture.pixels.size() != std::size_t{picture.width} * picture.height) {
    reason = "the picture has no pixels";
    return false;
  }
  if (picture.width > kPngMaximum || picture.height > kPngMaximum) {
    reason = "a PNG cannot be that large";
    return false;
  }
  if (picture.paletteEntries < 1 || picture.paletteEntries > kMaxPictureColours) {
    reason = "the palette must have 1 to 16 entries";
    return false;
  }
  if (!compressor_) {
    reason = "out of memory";
    return false;
  }

  // Rows: a filter byte, then the pixels two to a byte; an odd row's last low half is 0.
  const std::size_t width = picture.width;
  const std::size_t rowBytes = 1 + (width + 1) / 2;
  rows_.resize(rowBytes * picture.height);
  const std::uint8_t* in = picture.pixels.data();
  std::uint8_t outside = 0;  // one test for all pixels, after the loop
  const auto limit = static_cast<std::uint8_t>(picture.paletteEntries);
  for (std::size_t y = 0; y < picture.height; ++y, in += width) {
    std::uint8_t* row = rows_.data() + y * rowBytes;
    row[0] = 0;
    std::size_t x = 0;
    for (; x + 1 < width; x += 2) {
      outside |= static_cast<std::uint8_t>((in[x] >= limit) | (in[x + 1] >= limit));
      row[1 + x / 2] = static_cast<std::uint8_t>(in[x] << 4 | (in[x + 1] & 0x0F));
    }
    if (x < width) {
      outside |= static_cast<std::uint8_t>(in[x] >= limit);
      row[1 + x / 2] = static_cast<std::uint8_t>(in[x] << 4);
    }
  }
  if (outside != 0) {
    reason = "a pixel refers to a colour outside the palette";
    return false;
  }

  png.assign(kSignature.begin(), kSignature.end());
  {
    Chunk ihdr(png, "IHDR");
    PutBig32(png, picture.width);
    PutBig32(png, picture.height);
    for (std::uint8_t b : {kBitDepth, kPaletteColourType, std::uint8_t{0}, std::uint8_t{0},
                           std::uint8_t{0}}) {
      png.push_back(b);
    }
    ihdr.End();
  }
  {
    Chunk plte(png, "PLTE");
    png.insert(png.end(), picture.palette.begin(),
               picture.palette.begin() + 3 * picture.paletteEntries);
    plte.End();
  }
  for (const PrivateChunk& own : chunks) {
    Chunk chunk(png, std::string_view(reinterpret_cast<const char*>(own.type.data()), 4));
    png.insert(png.end(), own.data.begin(), own.data.end());
    chunk.End();
  }
  // The comment's text ends at a NUL, which no PNG text may hold.
  const std::string_view comment = std::string_view(picture.comment).substr(
      0, std::min(picture.comment.size(), picture.comment.find('\0')));
  if (!comment.empty()) PutComment(png, comment);
  if (picture.hasPosition) {
    Chunk offs(png, "oFFs");
    PutBig32(png, static_cast<std::uint32_t>(picture.positionX));
    PutBig32(png, static_cast<std::uint32_t>(picture.positionY));
    png.push_back(0);  // in pixels
    offs.End();
  }
  if (picture.tallPixels) {
    Chunk phys(png, "pHYs");
    PutBig32(png, 2);
    PutBig32(png, 1);
    png.push_back(0);  // the unit unknown: only the aspect is meant
    phys.End();
  }

  const std::size_t bound = libdeflate_zlib_compress_bound(compressor_.get(), rows_.size());
  stream_.resize(bound);
  const std::size_t stream =
      libdeflate_zlib_compress(compressor_.get(), rows_.data(), rows_.size(), stream_.data(), bound);
  if (stream == 0) {
    png.clear();
    reason = "the picture could not be compressed";
    return false;
  }
  for (std::size_t at = 0; at < stream; at += kIdatChunkBytes) {
    Chunk idat(png, "IDAT");
    const std::size_t length = std::min(kIdatChunkBytes, stream - at);
    png.insert(png.end(), stream_.begin() + at, stream_.begin() + at + length);
    idat.End();
  }
  Chunk iend(png, "IEND");
  iend.End();
  return true;
}

}  // namespace rimo::platform
