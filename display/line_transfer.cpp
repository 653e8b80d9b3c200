#include "display/line_transfer.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "codec/pi_format.h"
#include "display/palette.h"
#include "display/planar.h"

namespace rimo::display {
namespace {

using codec::DecoderLayout;
using codec::EncoderLayout;
using platform::kScreenHeight;
using platform::kScreenWidth;
using planar::GroupsFor;
using planar::kPixelsPerGroup;
using planar::kPlanes;

constexpr int kBatchLines = 4;
constexpr int kPutGroups = platform::kVramRowBytes;  // the plane buffer holds 80 groups
constexpr int kLargeScreenWidth = 1120;
constexpr int kLargeScreenHeight = 750;

// Where the request's buffer lies inside the work area (bookkeeping only).
constexpr auto kDecoderPlaneBuffer = static_cast<std::uint16_t>(offsetof(DecoderLayout, planeBuffer));
constexpr auto kEncoderPlaneBuffer = static_cast<std::uint16_t>(offsetof(EncoderLayout, planeBuffer));

// Image columns [first, first + count) of a line; count 0 when none is put.
struct Span {
  int first = 0;
  int count = 0;
};

bool FallsOnScreen(int imageX, int width) { return imageX < kScreenWidth && imageX + width > 0; }

// What the screen path puts of a line `width` pixels wide at imageX: the whole line when it fits
// the plane buffer (the screen clips the rest), else only the columns that fall on the screen.
Span ScreenPathSpan(int imageX, int width) {
  if (!FallsOnScreen(imageX, width)) return {};
  if (width <= kScreenWidth) return {0, width};
  const int first = std::max(0, -imageX);
  const int last = std::min(width, kScreenWidth - imageX);
  return {first, last - first};
}

// Four plane rows `rowBytes` apart, written a group or four groups at a time.
class PlaneRows {
 public:
  PlaneRows(std::uint8_t* planes, int rowBytes)
      : rows_{planes, planes + rowBytes, planes + 2 * rowBytes, planes + 3 * rowBytes} {}
  void Put(int g, const planar::Group& group) const {
    for (int p = 0; p < kPlanes; ++p) rows_[p][g] = group.plane[p];
  }
  void Put(int g, const planar::GroupQuad& quad) const {
    for (int p = 0; p < kPlanes; ++p) planar::StorePlaneOfQuad(quad, p, rows_[p] + g);
  }

 private:
  std::uint8_t* rows_[kPlanes];
};

// `count` pixels (colour x 16) into four plane rows `stride` bytes apart (plane p's row p x
// stride bytes on).
template <class PackQuad>
[[gnu::always_inline]] inline void ConvertToPlaneRowsWith(PackQuad pack, const std::uint8_t* pixels,
                                                          int count, std::uint8_t* planes,
                                                          int stride) {
  const PlaneRows rows(planes, stride);
  planar::PackLineWith(
      pack, pixels, count, [&](int g, const planar::GroupQuad& quad) { rows.Put(g, quad); },
      [&](int g, const planar::Group& group) { rows.Put(g, group); });
}

#if defined(RIMO_PLANAR_AVX2)
// The same with AVX2 into rows of ceil(count / 8) bytes, sixteen groups a step held in registers
// up to the stores of whole plane rows, so that a later read of the plane bytes never waits on
// narrower stores still on their way; each(g, planes) is given every such step's planes. The
// groups after the last step four or one at a time. Returns the groups made by steps.
template <class EachSixteen>
[[gnu::target("avx2"), gnu::always_inline]] inline int ConvertToPlaneRowsAvx2With(
    const std::uint8_t* pixels, int count, std::uint8_t* planes, EachSixteen each) {
  const int stride = GroupsFor(count);
  const int full = count / kPixelsPerGroup;
  int g = 0;
  for (; g + 16 <= full; g += 16) {
    const planar::PlanesOfSixteen sixteen =
        planar::PackHighColoursSixteenAvx2(pixels + g * kPixelsPerGroup);
    for (int p = 0; p < kPlanes; ++p) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(planes + p * stride + g), sixteen.plane[p]);
    }
    each(g, sixteen);
  }
  if (g < stride) {
    ConvertToPlaneRowsWith(planar::PackQuadAvx2{}, pixels + g * kPixelsPerGroup,
                           count - g * kPixelsPerGroup, planes + g, stride);
  }
  return g;
}

[[gnu::target("avx2")]] void ConvertToPlaneRowsAvx2(const std::uint8_t* pixels, int count,
                                                    std::uint8_t* planes) {
  ConvertToPlaneRowsAvx2With(pixels, count, planes, [](int, const planar::PlanesOfSixteen&) {});
}

// With the stored groups too: each step's planes zipped straight from its registers.
[[gnu::target("avx2")]] void ConvertToPlaneRowsAndGroupsAvx2(const std::uint8_t* pixels, int count,
                                                             std::uint8_t* planes,
                                                             std::uint8_t* row) {
  const int g = ConvertToPlaneRowsAvx2With(
      pixels, count, planes, [row](int first, const planar::PlanesOfSixteen& sixteen) {
        planar::ZipSixteenGroups(sixteen.plane[0], sixteen.plane[1], sixteen.plane[2],
                                 sixteen.plane[3], row + kPlanes * first);
      });
  const int stride = GroupsFor(count);
  if (g < stride) planar::InterleavePlaneRows(planes + g, stride, stride - g, row + kPlanes * g);
}
#endif

// `count` pixels (colour x 16) into four plane rows, plane p's row p x ceil(count / 8) bytes on.
void ConvertToPlaneRows(const std::uint8_t* pixels, int count, std::uint8_t* planes) {
#if defined(RIMO_PLANAR_AVX2)
  if (planar::HasAvx2()) return ConvertToPlaneRowsAvx2(pixels, count, planes);
#endif
  ConvertToPlaneRowsWith(planar::PackQuadBaseline{}, pixels, count, planes, GroupsFor(count));
}

// The same, and the pixels' stored groups at `row`.
void ConvertToPlaneRowsAndGroups(const std::uint8_t* pixels, int count, std::uint8_t* planes,
                                 std::uint8_t* row) {
#if defined(RIMO_PLANAR_AVX2)
  if (planar::HasAvx2()) return ConvertToPlaneRowsAndGroupsAvx2(pixels, count, planes, row);
#endif
  ConvertToPlaneRows(pixels, count, planes);
  const int groups = GroupsFor(count);
  planar::InterleavePlaneRows(planes, groups, groups, row);
}

// A whole line (colour x 16) into its stored row of plane groups. The first `putGroups` groups
// are packed into `planes` as four plane rows of putGroups bytes, as the screen put wants them,
// and stored from there; the groups after them (a line wider than the screen, or all of a line
// that is not put) through plane rows of their own. One pack per pixel: the stored row is the
// plane rows zipped.
void ConvertToStoredRow(const std::uint8_t* pixels, int width, std::uint8_t* row,
                        std::uint8_t* planes, int putGroups) {
  if (putGroups > 0) {
    ConvertToPlaneRowsAndGroups(pixels, std::min(width, putGroups * kPixelsPerGroup), planes, row);
  }
  const int rest = width - putGroups * kPixelsPerGroup;
  if (rest > 0) {
    std::uint8_t restPlanes[kPlanes * codec::kMaxWidth / kPixelsPerGroup];
    ConvertToPlaneRowsAndGroups(pixels + putGroups * kPixelsPerGroup, rest, restPlanes,
                                row + kPlanes * putGroups);
  }
}

// Four plane rows of ceil(width / 8) bytes into `width` pixel bytes holding colours 0..15; with
// AVX2, eight groups at a time first.
template <bool kAvx2>
[[gnu::always_inline]] inline void ConvertFromPlaneRowsWith(const std::uint8_t* planes, int width,
                                                            std::uint8_t* pixels) {
  const int rowBytes = GroupsFor(width);
  const std::uint8_t* const plane1 = planes + rowBytes;
  const std::uint8_t* const plane2 = plane1 + rowBytes;
  const std::uint8_t* const plane3 = plane2 + rowBytes;
  const int full = width / kPixelsPerGroup;
  int g = 0;
#if defined(RIMO_PLANAR_AVX2)
  if constexpr (kAvx2) {
    for (; g + 8 <= full; g += 8) {
      const std::uint8_t* const octet[kPlanes] = {planes + g, plane1 + g, plane2 + g, plane3 + g};
      planar::UnpackLowColoursOctetAvx2(octet, pixels + g * kPixelsPerGroup);
    }
  }
#endif
  for (; g + 4 <= full; g += 4) {
    const std::uint8_t* const quad[kPlanes] = {planes + g, plane1 + g, plane2 + g, plane3 + g};
    planar::UnpackLowColoursQuad(quad, pixels + g * kPixelsPerGroup);
  }
  for (; g < full; ++g) {
    planar::UnpackLowColours({{planes[g], plane1[g], plane2[g], plane3[g]}},
                             pixels + g * kPixelsPerGroup);
  }
  if (const int rest = width % kPixelsPerGroup; rest != 0) {
    planar::UnpackLowColoursPartial({{planes[full], plane1[full], plane2[full], plane3[full]}},
                                    pixels + full * kPixelsPerGroup, rest);
  }
}

#if defined(RIMO_PLANAR_AVX2)
[[gnu::target("avx2")]] void ConvertFromPlaneRowsAvx2(const std::uint8_t* planes, int width,
                                                      std::uint8_t* pixels) {
  ConvertFromPlaneRowsWith<true>(planes, width, pixels);
}
#endif

void ConvertFromPlaneRows(const std::uint8_t* planes, int width, std::uint8_t* pixels) {
#if defined(RIMO_PLANAR_AVX2)
  if (planar::HasAvx2()) return ConvertFromPlaneRowsAvx2(planes, width, pixels);
#endif
  ConvertFromPlaneRowsWith<false>(planes, width, pixels);
}

void SetRow(platform::TransferRequest& request, int y) {
  request.y1 = static_cast<std::int16_t>(y);
  request.y2 = static_cast<std::int16_t>(y);
}

void SetColumns(platform::TransferRequest& request, int x, int count) {
  request.x1 = static_cast<std::int16_t>(x);
  request.x2 = static_cast<std::int16_t>(x + count - 1);
}

// The batch's block of the off-screen store, four rows of `groups` plane groups; advances
// storeSegment by the block step. Null when the block would not lie inside the store.
std::uint8_t* TakeStoreBlock(codec::WorkArea& area, int groups) {
  DecoderLayout& layout = area.Decoder();
  const long long offset =
      (static_cast<long long>(layout.storeSegment) - codec::kStoreParagraph) * codec::kParagraph;
  const long long blockRows = static_cast<long long>(kBatchLines) * kPlanes * groups;
  if (area.Store() == nullptr || offset < 0 ||
      offset + blockRows > static_cast<long long>(area.StoreBytes())) {
    return nullptr;
  }
  layout.storeSegment =
      static_cast<std::uint16_t>(layout.storeSegment + GroupsFor(layout.storeWidth));
  return area.Store() + offset;
}

}  // namespace

void ScreenSink::SetUpScreen(codec::WorkArea& area, std::uint16_t aspect) {
  DecoderLayout& layout = area.Decoder();
  if (aspect == codec::kLineDoublingAspect) layout.stateFlags |= codec::flagLineDoubling;
  firmware_.ReadMachineInfo(layout.planeBuffer);
  if (layout.planeBuffer[3] == 1) {
    firmware_.SetScreenSize(kScreenWidth, kScreenHeight);
  } else {
    firmware_.SetScreenSize(kLargeScreenWidth, kLargeScreenHeight);
  }
  if (firmware_.QueryDisplaySwitch() == 0) firmware_.SetDisplaySwitch(1);
}

void ScreenSink::ProgramPalette(codec::WorkArea& area) { display::ProgramPalette(firmware_, area); }

// One line by the screen path: converted into the plane buffer and put at outputLine, and once
// more on the next row when lines are doubled.
void ScreenSink::PutScreenLine(DecoderLayout& layout, const std::uint8_t* line, int width) {
  platform::TransferRequest& request = layout.transferRequest;
  const Span span = ScreenPathSpan(layout.imageX, width);
  if (span.count > 0) {
    ConvertToPlaneRows(line + span.first, span.count, layout.planeBuffer);
    SetColumns(request, layout.imageX + span.first, span.count);
    SetRow(request, layout.outputLine);
    firmware_.PutBlock(request, layout.planeBuffer);
  }
  if (layout.stateFlags & codec::flagLineDoubling) {
    ++layout.outputLine;
    if (span.count > 0) {
      SetRow(request, layout.outputLine);
      firmware_.PutBlock(request, layout.planeBuffer);
    }
  }
}

// One line by the store path: converted into its row of the store and, until the output has
// wrapped, put on the screen from the row's first (at most 80) plane groups, and once more on the
// next row when lines are doubled. The store keeps each line once; scrolling doubles its rows.
void ScreenSink::PutStoredLine(DecoderLayout& layout, const std::uint8_t* line, int width,
                               std::uint8_t* row) {
  platform::TransferRequest& request = layout.transferRequest;
  const bool onScreen =
      !(layout.stateFlags & codec::flagWrapped) && FallsOnScreen(layout.imageX, width);
  // Left of the screen the stored groups do not start at its edge; such a line is put as the
  // screen path puts it.
  const bool gather = onScreen && layout.imageX >= 0;
  const int putGroups = gather ? std::min(GroupsFor(width), kPutGroups) : 0;
  ConvertToStoredRow(line, width, row, layout.planeBuffer, putGroups);
  if (gather) {
    SetColumns(request, layout.imageX, std::min(width, putGroups * kPixelsPerGroup));
  } else if (onScreen) {
    const Span span = ScreenPathSpan(layout.imageX, width);
    ConvertToPlaneRows(line + span.first, span.count, layout.planeBuffer);
    SetColumns(request, layout.imageX + span.first, span.count);
  }
  if (onScreen) {
    SetRow(request, layout.outputLine);
    firmware_.PutBlock(request, layout.planeBuffer);
  }
  if (layout.stateFlags & codec::flagLineDoubling) {
    ++layout.outputLine;
    if (onScreen) {
      SetRow(request, layout.outputLine);
      firmware_.PutBlock(request, layout.planeBuffer);
    }
  }
}

bool ScreenSink::OutputLines(codec::WorkArea& area) {
  DecoderLayout& layout = area.Decoder();
  if (layout.outputLine >= kScreenHeight) {
    layout.outputLine = static_cast<std::int16_t>(layout.outputLine - kScreenHeight);
    layout.stateFlags |= codec::flagWrapped;
  }
  const int width = layout.imageWidth;
  platform::TransferRequest& request = layout.transferRequest;
  request.bufferOffset = kDecoderPlaneBuffer;
  request.bufferSegment = 0;
  request.transferWord = firmware_.QueryTransferWord();
  SetColumns(request, layout.imageX, width);
  codec::MoveHistoryLines(layout);
  if (layout.linesLeft == 0) return true;

  const bool drawable = width >= 1 && static_cast<std::size_t>(width) <= codec::kMaxWidth;
  const int groups = GroupsFor(width);
  std::uint8_t* block = nullptr;
  if (drawable && (layout.stateFlags & codec::flagStoreKept)) {
    block = TakeStoreBlock(area, groups);
    // A store that cannot hold the block is no store: the picture goes to the screen only.
    if (block == nullptr) layout.stateFlags &= static_cast<std::uint8_t>(~codec::flagStoreKept);
  }
  const std::uint8_t* line = layout.lineBuffer + 2 * static_cast<std::size_t>(width);
  for (int i = 0; i < kBatchLines; ++i, line += width) {
    if (block != nullptr) {
      PutStoredLine(layout, line, width, block + i * kPlanes * groups);
    } else if (drawable) {
      PutScreenLine(layout, line, width);
    }
    ++layout.outputLine;
    if (--layout.linesLeft == 0) return true;
  }
  return false;
}

codec::EncodeSource::Batch ScreenSource::CaptureLines(codec::WorkArea& area) {
  EncoderLayout& layout = area.Encoder();
  const int width = layout.width;
  const std::size_t first = 2 * static_cast<std::size_t>(width);
  if (width < 1 || static_cast<std::size_t>(width) > codec::kMaxWidth) {
    layout.endSeen = 1;
    return {first, 0};
  }
  codec::MoveEncoderHistoryLines(layout);

  platform::TransferRequest& request = layout.captureRequest;
  request.bufferOffset = kEncoderPlaneBuffer;
  request.bufferSegment = 0;
  request.transferWord = 0;
  // An area so far right that its corner would not fit the request lies off the screen, where
  // every column reads as colour 0.
  const bool offScreen = layout.x1 + width - 1 > INT16_MAX;
  SetColumns(request, layout.x1, width);
  const std::size_t planeBytes = static_cast<std::size_t>(kPlanes) * GroupsFor(width);

  int rows = 0;
  while (rows < kBatchLines && layout.rowsLeft > 0) {
    if (layout.nextRow >= kScreenHeight)
      layout.nextRow = static_cast<std::int16_t>(layout.nextRow - kScreenHeight);
    if (offScreen) {
      std::memset(layout.planeBuffer, 0, planeBytes);
    } else {
      SetRow(request, layout.nextRow);
      firmware_.GetBlock(request, layout.planeBuffer);
    }
    ConvertFromPlaneRows(layout.planeBuffer, width, layout.lineBuffer + first + rows * width);
    ++layout.nextRow;
    --layout.rowsLeft;
    ++rows;
  }
  if (layout.rowsLeft == 0) layout.endSeen = 1;
  // The pixel past an odd picture's last pair is colour 0.
  if (rows < kBatchLines) layout.lineBuffer[first + rows * width] = 0;
  return codec::CapturedBatch(layout, static_cast<std::uint32_t>(rows));
}

}  // namespace rimo::display
