/*
 * Carries the line buffer's last two lines to its front as history.
 */
#include "codec/line_io.h"

#include <cstring>

namespace rimo::codec {

void MoveHistoryLines(DecoderLayout& layout) {
  const std::size_t historyBytes = layout.pictureStart;  // 2 x w
  // At w = 640, the 1280 bytes before lineBufferEnd move to offset 0.
  std::memmove(layout.lineBuffer, layout.lineBuffer + layout.lineBufferEnd - historyBytes,
               historyBytes);
}

}  // namespace rimo::codec
