// A thin C++ layer over the Pi library's C interface, for the programs of our own that use it as
// any other program would (rimo-convert, the pixbuf loader, tests, benchmarks): the decoder as an
// object that frees itself, failures in words, and the library's Shift-JIS conversions as strings.
#pragma once

#include <rimo/pi.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/sjis.h"

namespace rimo::pi {

// The comment room of a Pi file our programs write: the saver's, and the most the others keep.
constexpr std::size_t kCommentLimit = 80;

class Decoder {
 public:
  Decoder() : decoder_(rimo_pi_decoder_new()) {}

  // False when the decoder could not be made (no memory).
  explicit operator bool() const { return decoder_ != nullptr; }
  rimo_pi_decoder* get() const { return decoder_.get(); }

  // rimo_pi_read_header: `bytes` must stay valid for the decodes that follow.
  int ReadHeader(std::span<const std::uint8_t> bytes, unsigned flags = 0) {
    if (!decoder_) return RIMO_PI_ERROR_NO_MEMORY;
    return rimo_pi_read_header(decoder_.get(), bytes.data(), bytes.size(), flags);
  }
  // The header read last; nullptr before one was read.
  const rimo_pi_info* Info() const {
    return decoder_ ? rimo_pi_get_info(decoder_.get()) : nullptr;
  }
  // Why the last call failed, in the library's words.
  std::string Message() const {
    if (!decoder_) return rimo_pi_strerror(RIMO_PI_ERROR_NO_MEMORY);
    return rimo_pi_decoder_message(decoder_.get());
  }
  bool Truncated() const { return decoder_ && rimo_pi_truncated(decoder_.get()) != 0; }

 private:
  struct Free {
    void operator()(rimo_pi_decoder* decoder) const { rimo_pi_decoder_free(decoder); }
  };
  std::unique_ptr<rimo_pi_decoder, Free> decoder_;
};

namespace detail {
// One of the library's conversions, which answer as snprintf does, into a string.
template <std::size_t (*Convert)(const char*, std::size_t, char*, std::size_t)>
std::string Converted(std::string_view text, std::size_t guess) {
  std::string out(guess, '\0');
  std::size_t length = Convert(text.data(), text.size(), out.data(), out.size() + 1);
  if (length > out.size()) {
    out.assign(length, '\0');
    length = Convert(text.data(), text.size(), out.data(), out.size() + 1);
  }
  out.resize(length);
  return out;
}
}  // namespace detail

// Shift-JIS (CP932) to UTF-8 and back as the library converts comments: a character with no form
// in the target becomes "?".
inline std::string SjisToUtf8(std::string_view sjis) {
  return detail::Converted<rimo_pi_sjis_to_utf8>(sjis, sjis.size() * 3 / 2);
}
inline std::string Utf8ToSjis(std::string_view utf8) {
  return detail::Converted<rimo_pi_utf8_to_sjis>(utf8, utf8.size());
}

// A picture to encode: `width` x `height` pixels of one byte each, rows back to back, and its
// palette (48 bytes; nullptr: none is stored). Comment, position and the 200-line mark are then
// the caller's to set; left alone they are none, 0, 0 and off.
inline rimo_pi_image ImageOf(std::uint32_t width, std::uint32_t height,
                             const std::uint8_t* pixels, const std::uint8_t* palette) {
  rimo_pi_image image{};
  image.struct_size = sizeof image;
  image.width = width;
  image.height = height;
  image.pixels = pixels;
  image.stride = width;
  image.palette = palette;
  return image;
}

// The Pi file of `image` into `file`, in memory the library allocates as the file grows (most
// files are far below the bound); the library's code.
inline int EncodeInto(const rimo_pi_image& image, std::vector<std::uint8_t>& file) {
  std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
  const int status = rimo_pi_encode_alloc(&image, &bytes, &size);
  if (status == RIMO_PI_OK) file.assign(bytes, bytes + size);
  rimo_pi_free(bytes);
  return status;
}

// UTF-8 text as a Pi comment can hold it: in Shift-JIS, up to its first 0x00 (which ends what the
// viewer shows) or 0x1A (which ends the comment).
inline std::string CommentOf(std::string_view utf8) {
  std::string sjis = Utf8ToSjis(utf8);
  sjis.resize(std::min({sjis.size(), sjis.find('\0'), sjis.find('\x1a')}));
  return sjis;
}

// A comment's `sjis` bytes cut to at most `limit`, never inside a double-byte character.
inline std::string CutSjis(std::string_view sjis, std::size_t limit) {
  std::size_t end = 0;
  while (end < sjis.size()) {
    const bool pair = platform::IsSjisLead(static_cast<unsigned char>(sjis[end])) &&
                      end + 1 < sjis.size() &&
                      platform::IsSjisTrail(static_cast<unsigned char>(sjis[end + 1]));
    const std::size_t length = pair ? 2 : 1;
    if (end + length > limit) break;
    end += length;
  }
  return std::string(sjis.substr(0, end));
}

}  // namespace rimo::pi
