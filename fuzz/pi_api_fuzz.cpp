// Fuzzes librimo-pi through its C interface (rimo/pi.h). The last eight bytes of an input choose
// the call: the decoder's limits, the flags of the header read and of the decodes (unknown bits
// too), the strides, the row at which the callback stops and an encode's width; the rest is the
// Pi file. A header that is read is decoded by all three decode functions, into buffers of
// exactly the size their strides describe, and they must agree; the picture is then encoded with
// the header's fields and decoded back, and must come back whole. The file's bytes are also
// encoded as pixels of their own (some above colour 15) and decoded back.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "codec/include/rimo/pi.h"

namespace {

// Pictures above this many pixels are decoded only for their first rows: a damaged header may
// promise 1280 x 65535 pixels, which then decode from zero bytes for a long while.
constexpr std::uint64_t kWholeDecodePixels = 1u << 18;

void Check(bool condition) {
  if (!condition) std::abort();
}

struct Rows {
  const std::uint8_t* pixels;  // the indexed decode, or nullptr
  std::uint32_t width;
  std::uint32_t next = 0;
  std::uint32_t stopAt;
};

int CheckRow(void* user, std::uint32_t row, const std::uint8_t* pixels) {
  auto* r = static_cast<Rows*>(user);
  Check(row == r->next++);
  for (std::uint32_t x = 0; x < r->width; ++x) Check(pixels[x] <= 15);
  if (r->pixels != nullptr) Check(std::memcmp(pixels, r->pixels + row * r->width, r->width) == 0);
  return row == r->stopAt ? 1 : 0;
}

// The header bytes the encoder writes for these fields.
std::size_t HeaderBytes(std::size_t comment, bool palette, bool position) {
  return 18 + comment + (position ? 5 : 0) + (palette ? 48 : 0);
}

// Encodes `image` both ways, checks the bound and the buffer's end, and decodes it back.
void RoundTrip(const rimo_pi_image& image, bool anyAbove15) {
  const std::size_t bound = rimo_pi_encode_bound(image.width, image.height, image.comment_size);
  std::uint8_t* file = nullptr;
  std::size_t size = 0;
  const int result = rimo_pi_encode_alloc(&image, &file, &size);
  if (anyAbove15) {
    Check(result == RIMO_PI_ERROR_BAD_PIXEL && file == nullptr);
    return;
  }
  const std::string_view comment(image.comment, image.comment_size);
  const std::string_view written = comment.substr(0, comment.find('\0'));
  if (result == RIMO_PI_ERROR_BAD_COMMENT) {
    Check(written.find('\x1A') != std::string_view::npos ||
          HeaderBytes(written.size(), image.palette != nullptr, image.x != 0 || image.y != 0) >
              RIMO_PI_HEADER_ROOM);
    return;
  }
  Check(result == RIMO_PI_OK);
  Check(size <= bound);
  std::vector<std::uint8_t> exact(size);
  std::size_t into = 0;
  Check(rimo_pi_encode(&image, exact.data(), exact.size(), &into) == RIMO_PI_OK);
  Check(into == size && std::memcmp(exact.data(), file, size) == 0);
  Check(rimo_pi_encode(&image, exact.data(), size - 1, &into) == RIMO_PI_ERROR_BUFFER_TOO_SMALL);

  rimo_pi_decoder* decoder = rimo_pi_decoder_new();
  Check(decoder != nullptr);
  Check(rimo_pi_read_header(decoder, file, size, 0) == RIMO_PI_OK);
  const rimo_pi_info* info = rimo_pi_get_info(decoder);
  Check(info->width == image.width && info->height == image.height);
  Check(info->x == image.x && info->y == image.y);
  Check(info->has_palette == (image.palette != nullptr));
  if (image.palette != nullptr) Check(std::memcmp(info->palette, image.palette, 48) == 0);
  Check(info->is_200_line == (image.is_200_line != 0));
  Check(std::string_view(info->comment, info->comment_size) == written);
  std::vector<std::uint8_t> pixels(std::size_t{image.width} * image.height);
  Check(rimo_pi_decode_indexed(decoder, pixels.data(), image.width, 0) == RIMO_PI_OK);
  Check(rimo_pi_truncated(decoder) == 0);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    Check(std::memcmp(pixels.data() + std::size_t{y} * image.width,
                      image.pixels + std::size_t{y} * image.stride, image.width) == 0);
  }
  rimo_pi_decoder_free(decoder);
  rimo_pi_free(file);
}

constexpr std::uint32_t kWidthLimits[4] = {0, 2, 640, 1280};
constexpr std::uint32_t kHeightLimits[4] = {0, 1, 400, 65535};
constexpr std::uint64_t kPixelLimits[4] = {0, 4, 256000, kWholeDecodePixels};

void Decode(const std::uint8_t* data, std::size_t size, const std::uint8_t* choice) {
  rimo_pi_decoder* decoder = rimo_pi_decoder_new();
  Check(decoder != nullptr);
  rimo_pi_decoder_set_limits(decoder, kWidthLimits[choice[0] & 3], kHeightLimits[choice[0] >> 2 & 3],
                             kPixelLimits[choice[0] >> 4 & 3]);
  // Mostly known flags; now and then a bit no version knows.
  const unsigned headerFlags = (choice[1] & 1) | ((choice[1] & 0x80) ? 0x100u : 0u);
  const unsigned flags = (choice[1] >> 1 & 1) | ((choice[1] & 0x40) ? 0x20u : 0u);
  const int read = rimo_pi_read_header(decoder, data, size, headerFlags);
  Check(*rimo_pi_decoder_message(decoder) == '\0' || read != RIMO_PI_OK);
  if (read != RIMO_PI_OK) {
    Check(read > RIMO_PI_OK && read <= RIMO_PI_ERROR_BAD_COMMENT && read != RIMO_PI_ERROR_NO_MEMORY);
    Check(rimo_pi_get_info(decoder) == nullptr);
    Check(*rimo_pi_decoder_message(decoder) != '\0');
    Check(read != RIMO_PI_ERROR_NEED_MORE || (headerFlags & RIMO_PI_PREFIX));
    rimo_pi_decoder_free(decoder);
    return;
  }
  const rimo_pi_info* info = rimo_pi_get_info(decoder);
  Check(info->struct_size == sizeof(rimo_pi_info));
  Check(info->width >= 2 && info->width <= 1280 && info->height >= 1 && info->height <= 65535);
  Check(info->comment[info->comment_size] == '\0');
  Check(std::strlen(info->comment_utf8) <= 3 * info->comment_size);
  Check(info->header_size <= RIMO_PI_HEADER_ROOM);
  const std::uint64_t count = std::uint64_t{info->width} * info->height;
  if (std::uint64_t limit = kPixelLimits[choice[0] >> 4 & 3]; limit != 0) Check(count <= limit);

  if (count > kWholeDecodePixels) {
    Rows rows{nullptr, info->width, 0, choice[4] % 8u};
    const int result = rimo_pi_decode_rows(decoder, CheckRow, &rows, flags);
    Check(result == ((flags & ~RIMO_PI_ALLOW_TRUNCATED) ? RIMO_PI_ERROR_ARGUMENT : RIMO_PI_ERROR_ABORTED));
    rimo_pi_decoder_free(decoder);
    return;
  }

  // Buffers of exactly the rows the strides describe: the last row ends at the width.
  const std::size_t width = info->width;
  const std::size_t stride = width + (choice[2] & 7);
  const std::size_t rgbaStride = 4 * width + (choice[2] >> 3 & 7);
  std::vector<std::uint8_t> pixels(stride * (info->height - 1) + width);
  std::vector<std::uint8_t> rgba(rgbaStride * (info->height - 1) + 4 * width);
  const int indexed = rimo_pi_decode_indexed(decoder, pixels.data(), stride, flags);
  const int truncated = rimo_pi_truncated(decoder);
  if (flags & ~RIMO_PI_ALLOW_TRUNCATED) {
    Check(indexed == RIMO_PI_ERROR_ARGUMENT);
    rimo_pi_decoder_free(decoder);
    return;
  }
  if (flags & RIMO_PI_ALLOW_TRUNCATED) {
    Check(indexed == RIMO_PI_OK);
  } else {
    Check(indexed == (truncated ? RIMO_PI_ERROR_TRUNCATED : RIMO_PI_OK));
  }
  Check(rimo_pi_decode_rgba(decoder, rgba.data(), rgbaStride, flags) == indexed);
  Check(rimo_pi_truncated(decoder) == truncated);
  std::vector<std::uint8_t> packed(width * info->height);
  for (std::size_t y = 0; y < info->height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      const std::uint8_t colour = pixels[y * stride + x];
      Check(colour <= 15);
      packed[y * width + x] = colour;
      const std::uint8_t* px = &rgba[y * rgbaStride + 4 * x];
      Check(std::memcmp(px, info->palette + 3 * colour, 3) == 0 && px[3] == 255);
    }
  }
  const std::uint32_t stopAt = (choice[4] & 0x80) ? choice[4] % 8u : 0xFFFFFFFFu;
  Rows rows{packed.data(), info->width, 0, stopAt};
  const int byRows = rimo_pi_decode_rows(decoder, CheckRow, &rows, flags);
  if (stopAt < info->height) {
    Check(byRows == RIMO_PI_ERROR_ABORTED && rows.next == stopAt + 1);
  } else {
    Check(byRows == indexed && rows.next == info->height);
  }

  rimo_pi_image image{};
  image.struct_size = sizeof image;
  image.width = info->width;
  image.height = info->height;
  image.pixels = packed.data();
  image.stride = width;
  image.palette = info->has_palette ? info->palette : nullptr;
  image.comment = info->comment;
  image.comment_size = info->comment_size;
  image.x = info->x;
  image.y = info->y;
  image.is_200_line = info->is_200_line;
  RoundTrip(image, false);
  rimo_pi_decoder_free(decoder);
}

// The bytes as pixels of a picture `choice` makes the width of, some of them above colour 15.
void EncodeBytes(const std::uint8_t* data, std::size_t size, const std::uint8_t* choice) {
  const std::uint32_t width = 2 + (choice[5] | (choice[6] & 3) << 8) % 1279;
  const std::size_t stride = width + (choice[6] >> 2 & 3);
  if (size < stride + width) return;
  const std::uint32_t height = static_cast<std::uint32_t>(std::min<std::size_t>(
      (size - width) / stride + 1, 4096));
  // Colours from the low bits; a set bit 7 in the choice keeps bit 4 too.
  const std::uint8_t mask = (choice[7] & 0x80) ? 0x1F : 0x0F;
  std::vector<std::uint8_t> pixels(data, data + stride * (height - 1) + width);
  bool above15 = false;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t& p = pixels[std::size_t{y} * stride + x];
      p &= mask;
      above15 |= p > 15;
    }
  }
  std::uint8_t palette[48];
  for (int i = 0; i < 48; ++i) palette[i] = static_cast<std::uint8_t>(data[i % size] ^ i);
  const char comment[] = "fuzz \x82\xa0";
  rimo_pi_image image{};
  image.struct_size = sizeof image;
  image.width = width;
  image.height = height;
  image.pixels = pixels.data();
  image.stride = stride;
  image.palette = (choice[7] & 1) ? nullptr : palette;
  image.comment = (choice[7] & 2) ? comment : nullptr;
  image.comment_size = (choice[7] & 2) ? sizeof comment - 1 : 0;
  image.x = static_cast<std::int16_t>((choice[7] & 4) ? -choice[5] : 0);
  image.y = static_cast<std::int16_t>((choice[7] & 8) ? choice[6] : 0);
  image.is_200_line = (choice[7] & 16) != 0;
  RoundTrip(image, above15);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint8_t choice[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  if (size >= 8) {
    std::copy(data + size - 8, data + size, choice);
    size -= 8;
  }
  // A copy of exactly the file's size, so that a read past its end is seen.
  const std::vector<std::uint8_t> file(data, data + size);
  Decode(file.data(), file.size(), choice);
  EncodeBytes(file.data(), file.size(), choice);
  return 0;
}
