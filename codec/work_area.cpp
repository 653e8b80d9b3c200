#include "codec/work_area.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace rimo::codec {

void WorkArea::FreeBlock::operator()(std::uint8_t* block) const { std::free(block); }

WorkArea::WorkArea(std::uint16_t paragraphs) : paragraphs_(paragraphs) {
  // Room for the layouts even when the block is small, so a layout reference never points past
  // the allocation; only Bytes() counts as the block.
  const std::size_t bytes = std::max(Bytes(), kLayoutBytes) + kParagraph;
  // Zeroed by calloc: a fresh block comes from the system already zero, and its pages are
  // touched only where a run uses them (a small picture never reaches the store).
  block_.reset(static_cast<std::uint8_t*>(std::calloc(bytes, 1)));
  if (!block_) throw std::bad_alloc();
  auto address = reinterpret_cast<std::uintptr_t>(block_.get());
  data_ = block_.get() + ((kParagraph - address % kParagraph) % kParagraph);
}

}  // namespace rimo::codec
