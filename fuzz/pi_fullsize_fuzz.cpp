// Fuzzes the Pi decoder on mutants of whole pictures as large as the screen and larger (seeded
// with the samples: 640 x 400, 640 x 800, 1280 x 400), decoded whole into memory and onto the
// emulated machine with a full work area. Headers mutated to larger sizes decode their first rows.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "display/pi/pi_decoder.h"
#include "display/pi/picture_io.h"
#include "display/line_transfer.h"
#include "fuzz/decode_rig.h"
#include "platform/dos/dos.h"
#include "platform/machine/machine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static rimo::fuzz::DecodeRig rig;
  std::vector<std::uint8_t> padded(data, data + size);
  padded.resize(size + 64, 0);
  const int outputs = rimo::fuzz::OutputsToDecode(padded, 1280u * 800u);
  const std::span<const std::uint8_t> file(data, size);
  try {
    rimo::codec::DecodeContext context;
    rimo::codec::Picture picture;
    rimo::codec::PictureSink whole(picture);
    rimo::fuzz::BoundedSink toMemory(whole, outputs);
    rimo::codec::PiDecodeMemory(context, file, rig.large, {rig.large.Paragraphs(), -1, -1, 100, 0},
                                toMemory, rig.dos.get());
    rimo::display::ScreenSink screen(rig.machine);
    rimo::fuzz::BoundedSink toScreen(screen, outputs);
    rimo::codec::PiDecodeMemory(context, file, rig.large, {rig.large.Paragraphs(), 0, 0, 100, 0x0F},
                                toScreen, rig.dos.get());
  } catch (...) {
    __builtin_trap();  // nothing the decoder does may end the run
  }
  return 0;
}
