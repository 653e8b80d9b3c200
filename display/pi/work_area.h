// The work area: the one block of memory taken at start and shared by the viewer's and saver's
// side of the codec (display/pi) and the display layer. The decoder and the encoder each lay out its first 64 KB in their own way; the decoder's
// off-screen store of a large picture follows at 64 KB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "codec/pi_format.h"
#include "platform/firmware_requests.h"

namespace rimo::codec {

constexpr std::size_t kParagraph = 16;
constexpr std::uint16_t kDefaultParagraphs = 0xFFFF;
constexpr std::size_t kLayoutBytes = 65536;     // what either layout uses at most
constexpr std::uint16_t kStoreParagraph = 4096;  // the store's start, in paragraphs
constexpr std::size_t kMaxWidth = kPiMaxWidth;
constexpr std::size_t kLineBufferBytes = 6 * kMaxWidth;  // two history lines and four new ones

// Decoder option bits (optionMask).
constexpr std::uint8_t optSetPalette = 0x01;
constexpr std::uint8_t optShowComment = 0x04;
constexpr std::uint8_t optScreenSetup = 0x08;

// Decoder state bits (stateFlags).
constexpr std::uint8_t flagWrapped = 0x01;
constexpr std::uint8_t flagStoreKept = 0x02;
constexpr std::uint8_t flagLineDoubling = 0x04;

// The decoder's layout of the first bytes of the work area, field by field.
struct DecoderLayout {
  // The 16 colour tables, table p at byte 8 x p as one 64-bit word of sixteen 4-bit colours
  // (pi_format.h); before the file is open, the file name.
  std::uint8_t colourTables[256];
  std::uint8_t palette[kPaletteBytes];  // red, green, blue per colour, as the file stores them
  std::int16_t imageX;
  std::int16_t imageY;
  std::uint16_t imageWidth;
  std::uint16_t imageHeight;
  std::uint8_t brightness;
  std::uint8_t optionMask;
  std::uint8_t stateFlags;
  std::uint8_t reserved0;
  std::uint16_t blockShift;     // 4 x w
  std::int16_t outputLine;      // screen row of the next line to output
  std::uint16_t fileHandle;
  std::uint16_t pictureStart;   // 2 x w, from the start of lineBuffer
  std::uint16_t lineBufferEnd;  // 6 x w, from the start of lineBuffer
  std::uint16_t readSize;
  std::uint16_t linesLeft;
  std::uint16_t storeWidth;     // (imageX mod 8) + w
  std::uint16_t storeSegment;   // paragraph (from the work area's start) of the next store block
  platform::PaletteRequest paletteRequest;
  platform::TransferRequest transferRequest;
  std::uint8_t planeBuffer[320];  // one line in planar form: four 80-byte plane rows
  std::uint8_t reserved1[12];
  std::uint8_t lineBuffer[kLineBufferBytes];  // pixels as colour x 16
};
static_assert(offsetof(DecoderLayout, palette) == 256);
static_assert(offsetof(DecoderLayout, lineBuffer) == 688);
constexpr std::size_t kReadBufferOffset = 8368;
static_assert(sizeof(DecoderLayout) == kReadBufferOffset);

// The memory test: the paragraphs of off-screen store that a picture of `height` lines takes when
// its rows span `storeWidth` pixels from a plane group's start; 0 when the screen shows it whole
// (rows of fewer than 640 pixels, at most 400 lines), which is then never stored.
constexpr std::uint32_t StoreParagraphsFor(std::uint32_t height, std::uint32_t storeWidth) {
  if (storeWidth < 640 && height <= 400) return 0;
  return ((height + 3) / 4) * ((storeWidth + 7) / 8);
}

// A decode's first fields, set before the file's header is read: the caller's place, brightness
// and options; no state flags; the store's first block.
void BeginDecode(DecoderLayout& layout, std::int16_t x, std::int16_t y, std::uint8_t brightness,
                 std::uint8_t optionMask);

// The picture's layout once its header is read: its place (x, y as finally decided) and size, the
// line buffer's marks, the lines left, the store's width, and the store flag when the memory test
// finds room for the picture among `storeRoom` paragraphs. Other state flags stay as they are.
void StartPicture(DecoderLayout& layout, std::int16_t x, std::int16_t y, std::uint16_t width,
                  std::uint16_t height, std::uint32_t storeRoom);

// The encoder's layout: tables, state with the capture's fields, the capture's plane buffer, the
// line buffer (colour 0..15 per byte); the write buffer follows up to the usable size.
struct EncoderLayout {
  std::uint8_t colourTables[256];  // as the decoder's: table p at byte 8 x p
  // Capture fields (CaptureLines works on these).
  std::int16_t x1;
  std::int16_t y1;
  std::uint16_t width;
  std::uint16_t height;
  std::int16_t nextRow;
  std::uint16_t rowsLeft;
  std::uint8_t endSeen;
  std::uint8_t lineMode;
  std::uint16_t fileHandle;
  platform::TransferRequest captureRequest;
  std::uint8_t reserved0[4];
  std::uint8_t planeBuffer[640];  // one row: four plane rows of ceil(width / 8) bytes
  std::uint8_t lineBuffer[kLineBufferBytes];
};
constexpr std::size_t kWriteBufferOffset = sizeof(EncoderLayout);

class WorkArea {
 public:
  // Takes the block once, zero-filled, paragraph-aligned.
  explicit WorkArea(std::uint16_t paragraphs = kDefaultParagraphs);

  std::uint16_t Paragraphs() const { return paragraphs_; }
  std::size_t Bytes() const { return std::size_t{paragraphs_} * kParagraph; }
  std::uint8_t* Data() { return data_; }
  const std::uint8_t* Data() const { return data_; }

  // The layouts need kReadBufferOffset (decoder) or kWriteBufferOffset (encoder) bytes; callers
  // check Bytes() before using them on a small block.
  DecoderLayout& Decoder() { return *reinterpret_cast<DecoderLayout*>(data_); }
  const DecoderLayout& Decoder() const { return *reinterpret_cast<const DecoderLayout*>(data_); }
  EncoderLayout& Encoder() { return *reinterpret_cast<EncoderLayout*>(data_); }

  // The off-screen store: from 64 KB to the end of the block (empty for small blocks).
  std::uint8_t* Store() { return Bytes() > kLayoutBytes ? data_ + kLayoutBytes : nullptr; }
  const std::uint8_t* Store() const {
    return Bytes() > kLayoutBytes ? data_ + kLayoutBytes : nullptr;
  }
  std::size_t StoreBytes() const { return Bytes() > kLayoutBytes ? Bytes() - kLayoutBytes : 0; }

 private:
  struct FreeBlock {
    void operator()(std::uint8_t* block) const;
  };
  std::unique_ptr<std::uint8_t[], FreeBlock> block_;
  std::uint8_t* data_ = nullptr;
  std::uint16_t paragraphs_ = 0;
};

// The paragraphs of off-screen store a decode may use: those from the store's start up to
// `memoryParagraphs`, never more than the block holds.
std::uint32_t StoreRoom(const WorkArea& area, std::uint16_t memoryParagraphs);

// The codec's memory between calls: the work area of the latest decode (from the start of that
// call on), whether a decode has read a palette into it, and the stream bits the latest decode
// that ended with result 0 took, from the file's start to the end of the picture's last code (0
// after any other result). A file broke off when those bits reach past its end: bitsTaken > 8 x
// its size.
struct DecodeContext {
  WorkArea* current = nullptr;
  bool paletteRead = false;
  std::uint64_t bitsTaken = 0;
};

}  // namespace rimo::codec
