#include "codec/work_area.h"

#include <algorithm>
#include <cstring>

namespace rimo::codec {

WorkArea::WorkArea(std::uint16_t paragraphs) : paragraphs_(paragraphs) {
  // Room for the layouts even when the block is small, so a layout reference never points past
  // the allocation; only Bytes() counts as the block.
  const std::size_t bytes = std::max(Bytes(), kLayoutBytes) + kParagraph;
  block_ = std::make_unique<std::uint8_t[]>(bytes);
  std::memset(block_.get(), 0, bytes);
  auto address = reinterpret_cast<std::uintptr_t>(block_.get());
  data_ = block_.get() + ((kParagraph - address % kParagraph) % kParagraph);
}

}  // namespace rimo::codec
