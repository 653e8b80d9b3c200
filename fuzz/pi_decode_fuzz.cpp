// Fuzzes the Pi decoder on the emulated machine, and the whole-picture path beside it, for headers
// of every size the format allows. The last four bytes of an input choose the call: x, y, the work
// area's size, and the option mask with the sink; the rest is the Pi file.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <memory>
#include <string>
#include <vector>

#include "display/pi/pi_decoder.h"
#include "codec/pi_format.h"
#include "display/pi/picture_io.h"
#include "display/line_transfer.h"
#include "fuzz/decode_rig.h"
#include "platform/dos/dos.h"
#include "platform/machine/machine.h"

namespace {

rimo::fuzz::DecodeRig& TheRig() {
  static rimo::fuzz::DecodeRig rig;
  return rig;
}

constexpr std::int16_t kPositions[8] = {-1, 0, 3, 7, 8, 320, 399, 639};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint8_t choice[4] = {0, 0, 0, 0x0F};
  if (size >= 4) {
    std::copy(data + size - 4, data + size, choice);
    size -= 4;
  }
  // A damaged header may promise 1280 x 65535 pixels, which then decode from zero bytes for a
  // long while: pictures of every size are decoded, but those above 16384 pixels only for their
  // first rows (640 x 25 still reaches the off-screen store, 40 x 409 the wrap). The decoder
  // reads zero bytes past the end of the file, so the header is read that way too.
  std::vector<std::uint8_t> padded(data, data + size);
  padded.resize(size + 64, 0);
  const int outputs = rimo::fuzz::OutputsToDecode(padded, 1u << 14);
  rimo::fuzz::DecodeRig& rig = TheRig();
  const std::span<const std::uint8_t> file(data, size);

  const std::int16_t x = kPositions[choice[0] & 7];
  const std::int16_t y = kPositions[choice[1] & 7];
  rimo::codec::WorkArea& area = (choice[2] & 1) ? rig.small : rig.large;
  const std::uint16_t paragraphs =
      (choice[2] & 2) ? static_cast<std::uint16_t>(area.Paragraphs() / 2) : area.Paragraphs();
  const std::uint8_t options = choice[3] & 0x0F;
  rimo::codec::DecodeContext context;
  try {
    if (choice[3] & 0x80) {
      // The whole-picture path (at most 1280 x 65535 bytes of pixels).
      rimo::codec::Picture picture;
      rimo::codec::PictureSink whole(picture);
      rimo::fuzz::BoundedSink sink(whole, outputs);
      rimo::codec::PiDecodeMemory(context, file, area, {paragraphs, x, y, 100, options}, sink,
                                  rig.dos.get());
    } else {
      rimo::display::ScreenSink screen(rig.machine);
      rimo::fuzz::BoundedSink sink(screen, outputs);
      rimo::codec::PiDecodeMemory(
          context, file, area,
          {paragraphs, x, y, static_cast<std::uint8_t>(choice[2] & 0xF0), options}, sink,
          rig.dos.get());
    }
  } catch (...) {
    // Nothing the decoder does may end the run; let the fuzzer see it.
    __builtin_trap();
  }
  return 0;
}
