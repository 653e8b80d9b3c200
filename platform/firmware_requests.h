// The request blocks of the firmware's block-transfer and palette services, as the program keeps
// them in its work area. Apart from firmware.h so that the work area's layout needs no more than
// these.
#pragma once

#include <cstdint>

namespace rimo::platform {

// The block-transfer request: seven words. The buffer words locate the plane data for the
// program's bookkeeping; the data itself is passed beside the request.
struct TransferRequest {
  std::uint16_t bufferOffset = 0;
  std::uint16_t bufferSegment = 0;
  std::uint16_t transferWord = 0;  // 0 for a get, QueryTransferWord's answer for a put
  std::int16_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // inclusive corners
};
static_assert(sizeof(TransferRequest) == 14);

// The palette service's block: the word 6 naming it, the entry number as a word, one byte the
// program never sets, then red, green, blue.
struct PaletteRequest {
  std::uint16_t kind = 6;
  std::uint16_t entry = 0;
  std::uint8_t reserved = 0;  // left as it was
  std::uint8_t red = 0, green = 0, blue = 0;
};
static_assert(sizeof(PaletteRequest) == 8);

}  // namespace rimo::platform
