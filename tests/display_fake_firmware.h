// A recording stand-in for the firmware: every call the display layer makes is kept for the test
// to look at, and a plain planar screen (four planes of 80 x 400 bytes, worked pixel by pixel)
// answers puts, gets, scrolls and video-memory moves, so that pictures can be checked too.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <vector>

#include "platform/firmware.h"

namespace rimo::test {

// Answers the firmware calls from a four-plane screen held in memory and logs calls for the test
// to inspect. Puts, gets, pixel access, scrolls and video-memory moves all work on the same
// planes, so what one path draws another can read back. Block transfers go pixel by pixel through
// Pixel and SetPixel, while video-memory calls go through Vram, which depends on the plane chosen
// by the last SelectPlane. Key and retrace answers come from queues that the test fills beforehand
// and each read consumes.
class FakeFirmware final : public platform::Firmware {
 public:
  static constexpr int kWidth = platform::kScreenWidth;
  static constexpr int kHeight = platform::kScreenHeight;
  static constexpr int kPlaneBytes = platform::kVramRowBytes * kHeight;

  struct Block {
    platform::TransferRequest request;
    std::vector<std::uint8_t> data;  // the plane rows the request names (copied for puts)
  };
  struct VramMove {
    std::uint8_t planeSelect;
    std::uint16_t to, from;
    std::size_t count;
    bool backward;
  };

  // Bytes of plane rows a request names: four planes of (rows) x ceil(columns / 8).
  static std::size_t BlockBytes(const platform::TransferRequest& r) {
    // Both corners are inclusive. Columns 3 to 11 are 9 columns, or 2 bytes a row, so 7 rows take
    // 4 * 7 * 2 = 56 bytes.
    const int columns = r.x2 - r.x1 + 1;
    const int rows = r.y2 - r.y1 + 1;
    // An empty or inverted rectangle has no bytes, so GetBlock and PutBlock leave buffer and
    // screen alone but still record the call.
    if (columns <= 0 || rows <= 0) return 0;
    return 4 * static_cast<std::size_t>(rows) * static_cast<std::size_t>((columns + 7) / 8);
  }

  // Colour of column c, row r (counted inside the rectangle) of a block's plane rows.
  static std::uint8_t BlockPixel(const Block& block, int c, int r) {
    const auto& q = block.request;
    const int rows = q.y2 - q.y1 + 1;
    const int rowBytes = (q.x2 - q.x1 + 1 + 7) / 8;
    std::uint8_t colour = 0;
    for (int p = 0; p < 4; ++p) {
      // Plane p follows p * rows whole rows of the planes before it. The caller keeps c and r
      // inside the rectangle, as nothing is checked here.
      const std::uint8_t byte = block.data[(p * rows + r) * rowBytes + c / 8];
      colour |= static_cast<std::uint8_t>(((byte >> (7 - c % 8)) & 1) << p);
    }
    return colour;
  }

  // The screen.
  std::uint8_t Pixel(int x, int y) const {
    // Outside the screen reads as colour 0, so a GetBlock rectangle that passes an edge gets zeros
    // there.
    if (x < 0 || x >= kWidth || y < 0 || y >= kHeight) return 0;
    std::uint8_t colour = 0;
    for (int p = 0; p < 4; ++p) {
      // The leftmost pixel of a byte is its top bit: x = 10 is bit 5 of byte 1. Plane p supplies
      // bit p of the colour.
      colour |= static_cast<std::uint8_t>(((planes[p][y * 80 + x / 8] >> (7 - x % 8)) & 1) << p);
    }
    return colour;
  }
  void SetPixel(int x, int y, std::uint8_t colour) {
    if (x < 0 || x >= kWidth || y < 0 || y >= kHeight) return;
    const auto bit = static_cast<std::uint8_t>(0x80 >> (x % 8));
    for (int p = 0; p < 4; ++p) {
      std::uint8_t& byte = planes[p][y * 80 + x / 8];
      // The bit is cleared as well as set, so the old colour is fully replaced; colour bits above
      // the fourth are ignored.
      byte = static_cast<std::uint8_t>((colour >> p) & 1 ? byte | bit : byte & ~bit);
    }
  }
  std::vector<std::uint8_t> Screen() const {
    std::vector<std::uint8_t> screen(kWidth * kHeight);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) screen[y * kWidth + x] = Pixel(x, y);
    }
    return screen;
  }

  // Keyboard.
  bool ReadKeyNoWait(std::uint8_t& character) override {
    // Counted whether or not a key is there. An empty optional in keyPolls uses up one poll
    // without a key, so {nullopt, 'a'} delivers 'a' on the second poll. Without a key, character
    // is left untouched.
    ++characterPolls;
    if (keyPolls.empty()) return false;
    const std::optional<std::uint8_t> next = keyPolls.front();
    keyPolls.pop_front();
    if (!next) return false;
    character = *next;
    return true;
  }
  void ReadKeyMatrix(std::uint8_t matrix[16]) override {
    ++matrixReads;
    if (!matrixScript.empty()) {
      // A scripted matrix replaces keyMatrix, so the last one stays in force when the script runs
      // out, and keys set by HoldKey are lost while entries remain.
      keyMatrix = matrixScript.front();
      matrixScript.pop_front();
    }
    std::memcpy(matrix, keyMatrix.data(), keyMatrix.size());
  }
  void HoldKey(std::uint8_t code, bool down) {
    // Eight keys share a byte: code 0x3A is bit 2 of byte 7. Codes must stay below 0x80 to fit the
    // 16 bytes.
    const auto bit = static_cast<std::uint8_t>(1u << (code % 8));
    keyMatrix[code / 8] = static_cast<std::uint8_t>(down ? keyMatrix[code / 8] | bit
                                                         : keyMatrix[code / 8] & ~bit);
  }

  // Graphics.
  void SetScreenSize(std::uint16_t width, std::uint16_t height) override {
    screenSizes.push_back({width, height});
  }
  void SetPaletteEntry(const platform::PaletteRequest& request) override {
    paletteRequests.push_back(request);
  }
  void ClearScreen() override {
    ++clears;
    for (auto& plane : planes) plane.fill(0);
  }
  std::uint16_t QueryTransferWord() override {
    // Each query gives the next value, 0x7100, 0x7101 and so on, so a test can tell which query a
    // request took its word from.
    return static_cast<std::uint16_t>(transferWord + transferQueries++);
  }
  void GetBlock(const platform::TransferRequest& request, std::uint8_t* buffer) override {
    const std::size_t bytes = BlockBytes(request);
    // The loop below only sets bits, so the buffer has to start at zero.
    std::memset(buffer, 0, bytes);
    const int rows = request.y2 - request.y1 + 1;
    const int rowBytes = (request.x2 - request.x1 + 1 + 7) / 8;
    for (int r = 0; bytes != 0 && r < rows; ++r) {
      for (int c = 0; c <= request.x2 - request.x1; ++c) {
        const std::uint8_t colour = Pixel(request.x1 + c, request.y1 + r);
        for (int p = 0; p < 4; ++p) {
          if ((colour >> p) & 1) buffer[(p * rows + r) * rowBytes + c / 8] |= 0x80 >> (c % 8);
        }
      }
    }
    gets.push_back({request, {buffer, buffer + bytes}});
  }
  void PutBlock(const platform::TransferRequest& request, const std::uint8_t* buffer) override {
    // The copy is taken before drawing, so the record stays valid when the caller reuses its
    // buffer.
    Block block{request, {buffer, buffer + BlockBytes(request)}};
    const int rows = request.y2 - request.y1 + 1;
    for (int r = 0; !block.data.empty() && r < rows; ++r) {
      for (int c = 0; c <= request.x2 - request.x1; ++c) {
        SetPixel(request.x1 + c, request.y1 + r, BlockPixel(block, c, r));
      }
    }
    ++putCount;
    // With recordPuts off the block is still drawn and counted, only its data is not kept.
    if (recordPuts) puts.push_back(std::move(block));
  }
  std::uint8_t QueryDisplaySwitch() override { return displaySwitch; }
  void SetDisplaySwitch(std::uint8_t value) override { displaySwitchSets.push_back(value); }
  void ScrollScreen(std::int16_t rows, std::int16_t pixels) override {
    scrolls.push_back({rows, pixels});
    // Whole-byte shifts need no pixel work. This holds for negative ones too: -16 gives -2 bytes.
    if (pixels % 8 == 0) {
      ScrollBytes(rows, pixels / 8);
      return;
    }
    // Pixels come from a copy, since scrolling in place would read some already overwritten.
    // Positive rows move the picture up, positive pixels move it left, and uncovered places become
    // 0.
    const std::vector<std::uint8_t> before = Screen();
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const int fromX = x + pixels, fromY = y + rows;
        const bool inside = fromX >= 0 && fromX < kWidth && fromY >= 0 && fromY < kHeight;
        SetPixel(x, y, inside ? before[fromY * kWidth + fromX] : 0);
      }
    }
  }
  void ReadMachineInfo(std::uint8_t* buffer) override {
    std::memcpy(buffer, machineInfo.data(), machineInfo.size());
  }

  // Ports: the retrace status follows `retraceScript`, then reads 0, 1, 0, 1, ...
  std::uint8_t InPort(std::uint16_t port) override {
    if (port != platform::port::kDisplayStatus) return 0;
    ++retraceReads;
    if (!retraceScript.empty()) {
      const std::uint8_t value = retraceScript.front();
      retraceScript.pop_front();
      return value;
    }
    // retraceLevel starts at 1, so the first unscripted read is 0 and the second 1; code waiting
    // for a low and then a high level therefore ends. Four such reads count two starts.
    retraceLevel ^= 1;
    if (retraceLevel) ++retraceStarts;
    return retraceLevel;
  }
  void OutPort(std::uint16_t, std::uint8_t) override {}

  // Video memory.
  void SelectPlane(std::uint8_t value) override { planeSelect = value; }
  void ReadVram(std::uint16_t offset, std::uint8_t* out, std::size_t count) override {
    // offset + i is computed as size_t and does not wrap at 65536; an index past the plane ends up
    // as a fault in Vram.
    for (std::size_t i = 0; i < count; ++i) out[i] = Vram(offset + i);
  }
  void WriteVram(std::uint16_t offset, const std::uint8_t* in, std::size_t count) override {
    for (std::size_t i = 0; i < count; ++i) Vram(offset + i) = in[i];
  }
  void MoveVram(std::uint16_t to, std::uint16_t from, std::size_t count, bool backward) override {
    vramMoves.push_back({planeSelect, to, from, count, backward});
    for (std::size_t k = 0; k < count; ++k) {
      // to and from are the lowest addresses in either direction, and backward only reverses the
      // order. Bytes move one at a time, so overlap matters: moving 160 bytes from 0 to 80 must go
      // backward, or the first 80 bytes would be repeated.
      const std::size_t i = backward ? count - 1 - k : k;
      Vram(to + i) = Vram(from + i);
    }
  }

  // Recorded calls and scripted answers.
  std::vector<Block> puts;
  bool recordPuts = true;
  int putCount = 0;
  std::vector<Block> gets;
  std::vector<platform::PaletteRequest> paletteRequests;
  std::vector<std::pair<std::int16_t, std::int16_t>> scrolls;
  std::vector<VramMove> vramMoves;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> screenSizes;
  std::vector<std::uint8_t> displaySwitchSets;
  int clears = 0;
  int characterPolls = 0;
  int matrixReads = 0;
  int retraceReads = 0;
  int retraceStarts = 0;  // reads that found a retrace begun, once the script is used up
                          // (one per WaitRetrace)
  int vramFaults = 0;     // video-memory offsets outside the plane
  int transferQueries = 0;

  std::deque<std::optional<std::uint8_t>> keyPolls;  // one answer per ReadKeyNoWait
  std::array<std::uint8_t, 16> keyMatrix{};
  std::deque<std::array<std::uint8_t, 16>> matrixScript;  // one matrix per read, then keyMatrix
  std::deque<std::uint8_t> retraceScript;
  std::uint8_t retraceLevel = 1;
  std::array<std::uint8_t, platform::kMachineInfoBytes> machineInfo{0x51, 0, 0, 1};
  std::uint8_t displaySwitch = 1;
  std::uint16_t transferWord = 0x7100;
  std::uint8_t planeSelect = 0x01;
  std::array<std::array<std::uint8_t, kPlaneBytes>, 4> planes{};

 private:
  // The scroll by whole bytes of the planes.
  void ScrollBytes(int rows, int bytes) {
    for (auto& plane : planes) {
      // Source bytes come from this copy because the plane is rewritten in place.
      const auto before = plane;
      for (int y = 0; y < kHeight; ++y) {
        for (int b = 0; b < 80; ++b) {
          const int fromY = y + rows, fromB = b + bytes;
          const bool inside = fromY >= 0 && fromY < kHeight && fromB >= 0 && fromB < 80;
          plane[y * 80 + b] = inside ? before[fromY * 80 + fromB] : 0;
        }
      }
    }
  }

  std::uint8_t& Vram(std::size_t offset) {
    int plane = -1;
    for (int p = 0; p < 4; ++p) {
      // The accepted values are 0x01, 0x42, 0x84 and 0xC8 for planes 0 to 3; with anything else
      // every access is a fault.
      if (planeSelect == p * 0x40 + (1 << p)) plane = p;
    }
    if (plane < 0 || offset >= static_cast<std::size_t>(kPlaneBytes)) {
      ++vramFaults;
      // A stray access lands in one spare byte and not in the planes, so the test goes on and can
      // check vramFaults. A stray read returns whatever the last stray write left there.
      return faultSink_;
    }
    return planes[plane][offset];
  }

  std::uint8_t faultSink_ = 0;
};

}  // namespace rimo::test
