// The one interface through which the display layer reaches the machine: keyboard, graphics,
// machine information, the retrace and palette ports and the planar video memory. Every service is
// one virtual call, so tests can put a recording fake in the emulated machine's place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/firmware_requests.h"

namespace rimo::platform {

namespace port {
constexpr std::uint16_t kPaletteNumber = 0xFD90;  // write: entry to read back
constexpr std::uint16_t kPaletteBlue = 0xFD92;
constexpr std::uint16_t kPaletteRed = 0xFD94;
constexpr std::uint16_t kPaletteGreen = 0xFD96;
constexpr std::uint16_t kDisplayStatus = 0xFDA0;  // bit 0: vertical retrace
}  // namespace port

// Key codes: bit k mod 8 of byte k div 8 of the key matrix is set while key k is held. The
// program looks at Esc and the arrows; the hosts also put the digits 1 to 9 and 0 at 02h to 0Bh,
// Enter 0Eh, Backspace 0Fh and the letters A to Z at 20h to 39h in the matrix.
namespace key_code {
constexpr std::uint8_t kEsc = 0x01;
constexpr std::uint8_t kUp = 0x4D;
constexpr std::uint8_t kDown = 0x50;
constexpr std::uint8_t kLeft = 0x4F;
constexpr std::uint8_t kRight = 0x51;
constexpr std::uint8_t kDigitOne = 0x02;  // 1..9 follow, then 0 at 0Bh
constexpr std::uint8_t kEnter = 0x0E;
constexpr std::uint8_t kBackspace = 0x0F;
constexpr std::uint8_t kLetterA = 0x20;  // B at 21h, ..., Z at 39h
}  // namespace key_code

constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 400;
constexpr int kVramRowBytes = 80;
constexpr int kMachineInfoBytes = 41;

class Firmware {
 public:
  virtual ~Firmware() = default;

  // Keyboard. ReadKeyNoWait answers false when no character is waiting.
  virtual bool ReadKeyNoWait(std::uint8_t& character) = 0;
  virtual void ReadKeyMatrix(std::uint8_t matrix[16]) = 0;

  // Graphics.
  virtual void SetScreenSize(std::uint16_t width, std::uint16_t height) = 0;
  virtual void SetPaletteEntry(const PaletteRequest& request) = 0;
  virtual void ClearScreen() = 0;
  virtual std::uint16_t QueryTransferWord() = 0;
  // Rectangles of plane rows: all rows of plane 0, then planes 1, 2, 3; each row
  // ceil((x2 - x1 + 1) / 8) bytes. Clipped to the screen; columns outside it read as colour 0.
  virtual void GetBlock(const TransferRequest& request, std::uint8_t* buffer) = 0;
  virtual void PutBlock(const TransferRequest& request, const std::uint8_t* buffer) = 0;
  virtual std::uint8_t QueryDisplaySwitch() = 0;
  virtual void SetDisplaySwitch(std::uint8_t value) = 0;
  // rows > 0 moves the content up, pixels > 0 moves it left; the uncovered strip reads as 0.
  virtual void ScrollScreen(std::int16_t rows, std::int16_t pixels) = 0;
  virtual void ReadMachineInfo(std::uint8_t* buffer) = 0;  // at least kMachineInfoBytes

  // I/O ports (bytes).
  virtual std::uint8_t InPort(std::uint16_t port) = 0;
  virtual void OutPort(std::uint16_t port, std::uint8_t value) = 0;

  // Video memory: 80 bytes per row, 400 rows, one plane at a time through the plane-select
  // register (p x 40h + 2^p: reads return plane p, writes reach plane p).
  virtual void SelectPlane(std::uint8_t value) = 0;
  virtual void ReadVram(std::uint16_t offset, std::uint8_t* out, std::size_t count) = 0;
  virtual void WriteVram(std::uint16_t offset, const std::uint8_t* in, std::size_t count) = 0;
  // Moves count bytes inside the selected plane as a string move would, first byte first
  // (backward = false) or last byte first (backward = true).
  virtual void MoveVram(std::uint16_t to, std::uint16_t from, std::size_t count,
                        bool backward) = 0;
};

}  // namespace rimo::platform
