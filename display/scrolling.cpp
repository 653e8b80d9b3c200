#include "display/scrolling.h"

#include <algorithm>
#include <cstring>

#include "display/keyboard.h"
#include "display/palette.h"
#include "display/planar.h"

namespace rimo::display {
namespace {

using platform::kScreenHeight;
using platform::kScreenWidth;
using platform::kVramRowBytes;
using planar::GroupsFor;
using planar::kPlanes;

constexpr int kStep = 16;                              // rows or pixels per step
constexpr int kRowStripRows = 16;
constexpr int kScreenColumns = kScreenWidth / kStep;   // 40
constexpr int kStripGroups = kScreenWidth / planar::kPixelsPerGroup;  // 80 groups in a row strip
constexpr int kColumnStripBytes = 2;                   // one 16-pixel column: two groups
constexpr int kColumnPlaneBytes = kScreenHeight * kColumnStripBytes;  // 800
constexpr int kBlockRows = 4;
// The scroll row stays below this so that every row a strip names fits in 16 bits.
constexpr int kLargestMaxRow = INT16_MAX - kScreenHeight - 2 * kStep + 1;

// The plane-select value that reaches plane p alone.
std::uint8_t PlaneSelect(int p) { return static_cast<std::uint8_t>(p * 0x40 + (1 << p)); }

std::uint16_t RowOffset(int row) { return static_cast<std::uint16_t>(row * kVramRowBytes); }

}  // namespace

void Scroller::ComputeScrollRange(ScrollView& view) const {
  const codec::DecoderLayout& layout = area_.Decoder();
  view.maxRow = 0;
  view.maxColumn = 0;
  if (!(layout.stateFlags & codec::flagStoreKept)) return;
  // A doubled picture stands twice its lines high on the screen.
  const int shownHeight =
      layout.stateFlags & codec::flagLineDoubling ? 2 * layout.imageHeight : layout.imageHeight;
  const int maxRow = shownHeight - kScreenHeight + layout.imageY;
  const int maxColumn = (layout.imageWidth - kScreenWidth + layout.imageX) / kStep;  // toward zero
  view.maxRow = static_cast<std::int16_t>(std::clamp(maxRow, 0, kLargestMaxRow));
  view.maxColumn = static_cast<std::int16_t>(std::max(maxColumn, 0));
}

void Scroller::InitialScroll(ScrollView& view) {
  view.row = 0;
  view.column = 0;
  while (view.row < view.maxRow) {
    ShiftContentUp();
    RedrawRowStrip(view.column, static_cast<std::int16_t>(view.row + kScreenHeight), 0,
                   kScreenHeight - kStep);
    view.row = static_cast<std::int16_t>(view.row + kStep);
    WaitRetrace(firmware_);
  }
  while (view.column < view.maxColumn) {
    ++view.column;
    ShiftContentLeft();
    RedrawColumnStrip(static_cast<std::int16_t>(view.column + kScreenColumns - 1), view.row,
                      kScreenWidth - kStep, 0);
    WaitRetrace(firmware_);
  }
}

void Scroller::ScrollPass(ScrollView& view) {
  if (view.maxRow > 0) {
    if (IsKeyDown(firmware_, platform::key_code::kUp) && view.row > 0) {
      view.row = static_cast<std::int16_t>(view.row - kStep);
      ShiftContentDown();
      RedrawRowStrip(view.column, view.row, 0, 0);
    } else if (IsKeyDown(firmware_, platform::key_code::kDown) && view.row < view.maxRow) {
      ShiftContentUp();
      RedrawRowStrip(view.column, static_cast<std::int16_t>(view.row + kScreenHeight), 0,
                     kScreenHeight - kStep);
      view.row = static_cast<std::int16_t>(view.row + kStep);
    }
  }
  if (view.maxColumn > 0) {
    if (IsKeyDown(firmware_, platform::key_code::kLeft) && view.column > 0) {
      --view.column;
      ShiftContentRight();
      RedrawColumnStrip(view.column, view.row, 0, 0);
    } else if (IsKeyDown(firmware_, platform::key_code::kRight) &&
               view.column < view.maxColumn) {
      ShiftContentLeft();
      RedrawColumnStrip(static_cast<std::int16_t>(view.column + kScreenColumns), view.row,
                        kScreenWidth - kStep, 0);
      ++view.column;
    }
  }
}

void Scroller::MoveRowPlanes(std::uint16_t to, std::uint16_t from, std::size_t count,
                             bool backward) {
  for (int p = 0; p < kPlanes; ++p) {
    firmware_.SelectPlane(PlaneSelect(p));
    firmware_.MoveVram(to, from, count, backward);
  }
}

void Scroller::ShiftContentUp() {
  if (!directVram_) {
    firmware_.ScrollScreen(kStep, 0);
    return;
  }
  for (int r = 0; r < kScreenHeight - kStep; ++r) {
    MoveRowPlanes(RowOffset(r), RowOffset(r + kStep), kVramRowBytes, false);
  }
}

void Scroller::ShiftContentDown() {
  if (!directVram_) {
    firmware_.ScrollScreen(-kStep, 0);
    return;
  }
  for (int r = kScreenHeight - 1; r >= kStep; --r) {
    MoveRowPlanes(RowOffset(r), RowOffset(r - kStep), kVramRowBytes, true);
  }
}

void Scroller::ShiftContentLeft() {
  if (!directVram_) {
    firmware_.ScrollScreen(0, kStep);
    return;
  }
  for (int r = 0; r < kScreenHeight; ++r) {
    MoveRowPlanes(RowOffset(r), RowOffset(r) + kColumnStripBytes,
                  kVramRowBytes - kColumnStripBytes, false);
  }
}

void Scroller::ShiftContentRight() {
  if (!directVram_) {
    firmware_.ScrollScreen(0, -kStep);
    return;
  }
  for (int r = kScreenHeight - 1; r >= 0; --r) {
    MoveRowPlanes(RowOffset(r) + kColumnStripBytes, RowOffset(r),
                  kVramRowBytes - kColumnStripBytes, true);
  }
}

// Image row r in the off-screen store: (r div 4) block steps of B paragraphs, then (r mod 4)
// rows of 4 x ceil(w / 8) bytes. Null for a row outside the image or the store.
const std::uint8_t* Scroller::StoredRow(int row) const {
  const codec::DecoderLayout& layout = area_.Decoder();
  if (!(layout.stateFlags & codec::flagStoreKept) || row < 0 || row >= layout.imageHeight)
    return nullptr;
  const std::size_t rowBytes = static_cast<std::size_t>(kPlanes) * GroupsFor(layout.imageWidth);
  const std::size_t blockBytes =
      static_cast<std::size_t>(GroupsFor(layout.storeWidth)) * codec::kParagraph;
  const std::size_t offset = static_cast<std::size_t>(row / kBlockRows) * blockBytes +
                             static_cast<std::size_t>(row % kBlockRows) * rowBytes;
  if (area_.Store() == nullptr || offset + rowBytes > area_.StoreBytes()) return nullptr;
  return area_.Store() + offset;
}

// The stored row that view row `viewRow` shows. The view counts rows as the line output placed
// the picture, from the screen's top with the picture's first line at imageY, each stored line on
// two rows when lines are doubled. Null for a row outside the picture.
const std::uint8_t* Scroller::ShownRow(int viewRow) const {
  const codec::DecoderLayout& layout = area_.Decoder();
  const int shown = viewRow - layout.imageY;
  if (shown < 0) return nullptr;
  return StoredRow(layout.stateFlags & codec::flagLineDoubling ? shown / 2 : shown);
}

// `count` bytes of each plane of a stored row, for the pixels from `firstPixel` on (an image
// column, which may lie left of the image or be no multiple of 8), each plane's bytes
// `planeStride` apart in `out`; pixels outside the image's row are colour 0.
void Scroller::GatherPixels(const std::uint8_t* row, int firstPixel, int count,
                            std::uint8_t* out, std::size_t planeStride) const {
  if (row == nullptr) {
    for (int p = 0; p < kPlanes; ++p) std::fill_n(out + p * planeStride, count, std::uint8_t{0});
    return;
  }
  const int groups = GroupsFor(area_.Decoder().imageWidth);
  const int firstGroup = firstPixel >> 3;  // rounded down, also left of the image
  const int shift = firstPixel & 7;
  // Only groups inside the row are ever addressed; the low bits of a partial last group are 0.
  if (shift == 0) {
    const int begin = std::clamp(-firstGroup, 0, count);
    const int end = std::clamp(groups - firstGroup, begin, count);
    for (int p = 0; p < kPlanes; ++p) {
      std::uint8_t* plane = out + p * planeStride;
      std::fill(plane, plane + begin, std::uint8_t{0});
      for (int k = begin; k < end; ++k) plane[k] = row[(firstGroup + k) * kPlanes + p];
      std::fill(plane + end, plane + count, std::uint8_t{0});
    }
    return;
  }
  auto group = [&](int g, int p) -> unsigned {
    return g >= 0 && g < groups ? row[g * kPlanes + p] : 0u;
  };
  for (int p = 0; p < kPlanes; ++p) {
    std::uint8_t* plane = out + p * planeStride;
    unsigned high = group(firstGroup, p);
    for (int k = 0; k < count; ++k) {
      const unsigned low = group(firstGroup + k + 1, p);
      plane[k] = static_cast<std::uint8_t>((high << shift) | (low >> (8 - shift)));
      high = low;
    }
  }
}

void Scroller::RedrawRowStrip(std::int16_t column, std::int16_t row, std::int16_t x,
                              std::int16_t y) {
  codec::DecoderLayout& layout = area_.Decoder();
  platform::TransferRequest& request = layout.transferRequest;
  request.x1 = x;
  request.x2 = static_cast<std::int16_t>(x + kScreenWidth - 1);
  for (int i = 0; i < kRowStripRows; ++i) {
    GatherPixels(ShownRow(row + i), kStep * column - layout.imageX, kStripGroups,
                 layout.planeBuffer, kStripGroups);
    request.y1 = static_cast<std::int16_t>(y + i);
    request.y2 = request.y1;
    firmware_.PutBlock(request, layout.planeBuffer);
  }
}

void Scroller::RedrawColumnStrip(std::int16_t column, std::int16_t row, std::int16_t x,
                                 std::int16_t y) {
  codec::DecoderLayout& layout = area_.Decoder();
  platform::TransferRequest& request = layout.transferRequest;
  request.x1 = x;
  request.x2 = static_cast<std::int16_t>(x + kStep - 1);
  request.y1 = y;
  request.y2 = static_cast<std::int16_t>(y + kScreenHeight - 1);
  // The decode has ended, so its line buffer holds the strip: plane 0's 400 two-byte rows,
  // then planes 1, 2 and 3.
  static_assert(kPlanes * kColumnPlaneBytes <= codec::kLineBufferBytes);
  std::uint8_t* strip = layout.lineBuffer;
  for (int i = 0; i < kScreenHeight; ++i) {
    GatherPixels(ShownRow(row + i), kStep * column - layout.imageX, kColumnStripBytes,
                 strip + i * kColumnStripBytes, kColumnPlaneBytes);
  }
  firmware_.PutBlock(request, strip);
}

}  // namespace rimo::display
