#include "display/pi/work_area.h"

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

void BeginDecode(DecoderLayout& layout, std::int16_t x, std::int16_t y, std::uint8_t brightness,
                 std::uint8_t optionMask) {
  layout.imageX = x;
  layout.imageY = y;
  layout.outputLine = y;
  layout.brightness = brightness;
  layout.optionMask = optionMask;
  layout.stateFlags = 0;
  layout.storeSegment = kStoreParagraph;
}

void StartPicture(DecoderLayout& layout, std::int16_t x, std::int16_t y, std::uint16_t width,
                  std::uint16_t height, std::uint32_t storeRoom) {
  layout.imageX = x;
  layout.imageY = y;
  layout.outputLine = y;
  layout.imageWidth = width;
  layout.imageHeight = height;
  layout.blockShift = static_cast<std::uint16_t>(4 * width);
  layout.pictureStart = static_cast<std::uint16_t>(2 * width);
  layout.lineBufferEnd = static_cast<std::uint16_t>(6 * width);
  layout.linesLeft = height;
  layout.storeWidth = static_cast<std::uint16_t>((x & 7) + width);
  const std::uint32_t need = StoreParagraphsFor(height, layout.storeWidth);
  if (need != 0 && need <= storeRoom) layout.stateFlags |= flagStoreKept;
}

std::uint32_t StoreRoom(const WorkArea& area, std::uint16_t memoryParagraphs) {
  const std::uint32_t paragraphs = std::min(memoryParagraphs, area.Paragraphs());
  return paragraphs > kStoreParagraph ? paragraphs - kStoreParagraph : 0;
}

}  // namespace rimo::codec
