// Fuzzes the Pi decoder on mutants of whole pictures as large as the screen and larger (seeded
// with the samples: 640 x 400, 640 x 800, 1280 x 400): decoded whole into memory through the
// library's interface, every way it offers, and onto the emulated machine through the viewer's
// adapter with a full work area. Headers mutated to larger sizes decode their first rows.
//
// The library's ways must agree: indices, RGBA through the header's palette and rows give the same
// picture, and a file is cut short (RIMO_PI_ERROR_TRUNCATED without RIMO_PI_ALLOW_TRUNCATED)
// exactly when the decode that reads zero bytes in its place says so.
#include <rimo/pi.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "display/pi/pi_decoder.h"
#include "display/line_transfer.h"
#include "fuzz/decode_rig.h"
#include "platform/dos/dos.h"
#include "platform/machine/machine.h"

namespace {

constexpr std::uint64_t kWholePixels = 1280u * 800u;
constexpr std::uint32_t kFirstRows = 32;

struct Rows {
  std::uint32_t width = 0;
  std::uint32_t next = 0;
  const std::vector<std::uint8_t>* whole = nullptr;  // the indexed decode to compare with
};

int OnRow(void* user, std::uint32_t row, const std::uint8_t* pixels) {
  auto* rows = static_cast<Rows*>(user);
  if (row != rows->next++) std::abort();  // rows come once each, in order
  if (rows->whole != nullptr &&
      std::memcmp(pixels, rows->whole->data() + std::size_t{row} * rows->width, rows->width) != 0) {
    std::abort();
  }
  return rows->whole == nullptr && rows->next == kFirstRows;
}

void DecodeThroughTheLibrary(std::span<const std::uint8_t> file) {
  rimo_pi_decoder* decoder = rimo_pi_decoder_new();
  if (decoder == nullptr) std::abort();
  if (rimo_pi_read_header(decoder, file.data(), file.size(), 0) == RIMO_PI_OK) {
    const rimo_pi_info& info = *rimo_pi_get_info(decoder);
    const std::uint64_t pixels = std::uint64_t{info.width} * info.height;
    Rows rows{info.width, 0, nullptr};
    if (pixels > kWholePixels) {
      const int status = rimo_pi_decode_rows(decoder, OnRow, &rows, RIMO_PI_ALLOW_TRUNCATED);
      if (status != RIMO_PI_ERROR_ABORTED && status != RIMO_PI_OK) std::abort();
    } else {
      std::vector<std::uint8_t> indexed(pixels);
      if (rimo_pi_decode_indexed(decoder, indexed.data(), info.width, RIMO_PI_ALLOW_TRUNCATED) !=
          RIMO_PI_OK) {
        std::abort();
      }
      const bool truncated = rimo_pi_truncated(decoder) != 0;
      std::vector<std::uint8_t> rgba(4 * pixels);
      const int strict = rimo_pi_decode_rgba(decoder, rgba.data(), 4 * std::size_t{info.width}, 0);
      if (strict != (truncated ? RIMO_PI_ERROR_TRUNCATED : RIMO_PI_OK)) std::abort();
      if (!truncated) {
        for (std::size_t i = 0; i < pixels; ++i) {
          const std::uint8_t* rgb = info.palette + 3 * indexed[i];
          if (indexed[i] > 15 || std::memcmp(&rgba[4 * i], rgb, 3) != 0 || rgba[4 * i + 3] != 255)
            std::abort();
        }
      }
      rows.whole = &indexed;
      if (rimo_pi_decode_rows(decoder, OnRow, &rows, RIMO_PI_ALLOW_TRUNCATED) != RIMO_PI_OK ||
          rows.next != info.height) {
        std::abort();
      }
    }
  }
  rimo_pi_decoder_free(decoder);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static rimo::fuzz::DecodeRig rig;
  const std::span<const std::uint8_t> file(data, size);
  DecodeThroughTheLibrary(file);
  std::vector<std::uint8_t> padded(data, data + size);
  padded.resize(size + 64, 0);
  const int outputs = rimo::fuzz::OutputsToDecode(padded, kWholePixels);
  try {
    rimo::codec::DecodeContext context;
    rimo::display::ScreenSink screen(rig.machine);
    rimo::fuzz::BoundedSink toScreen(screen, outputs);
    rimo::codec::PiDecodeMemory(context, file, rig.large, {rig.large.Paragraphs(), 0, 0, 100, 0x0F},
                                toScreen, rig.dos.get());
  } catch (...) {
    __builtin_trap();  // nothing the decoder does may end the run
  }
  return 0;
}
