// The emulated machine behind firmware.h: four planes of video memory with the plane-select
// register, the palette registers and their ports, the retrace status port, the key matrix and
// character queue, the machine-information block, and the text plane in front of the graphics.
// Pure code: time, keys and presentation come from a host through MachineHost.
#pragma once

#include <array>
#include <cstdint>
#include <deque>

#include "platform/firmware.h"
#include "platform/palette.h"
#include "platform/machine/text_plane.h"

namespace rimo::platform {

class Machine;

// Time is counted in ticks, kTicksPerFrame to a frame of 1/60 s; the vertical retrace is the
// first kRetraceTicks of every frame.
constexpr std::uint64_t kTicksPerFrame = 1000;
constexpr std::uint64_t kRetraceTicks = 80;

class MachineHost {
 public:
  virtual ~MachineHost() = default;
  virtual std::uint64_t NowTicks() = 0;
  // Called before the machine answers a poll, so the host can feed keys, present what changed,
  // pace the program and end the run (by throwing ExitRequest).
  virtual void OnCharacterPoll(Machine& machine, bool characterWaiting) = 0;
  virtual void OnMatrixPoll(Machine& machine) = 0;
  virtual void OnRetracePoll(Machine& machine) = 0;
};

// One palette entry.
struct Rgb {
  std::uint8_t red = 0, green = 0, blue = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

class Machine final : public Firmware {
 public:
  static constexpr int kPlaneBytes = kVramRowBytes * kScreenHeight;  // 32000
  static constexpr int kScreenPixels = kScreenWidth * kScreenHeight;  // 256000
  // What QueryTransferWord answers; the machine itself does not look at word 2.
  static constexpr std::uint16_t kTransferWord = 0x0003;

  Machine();

  void SetHost(MachineHost* host) { host_ = host; }

  // Firmware.
  bool ReadKeyNoWait(std::uint8_t& character) override;
  void ReadKeyMatrix(std::uint8_t matrix[16]) override;
  void SetScreenSize(std::uint16_t width, std::uint16_t height) override;
  void SetPaletteEntry(const PaletteRequest& request) override;
  void ClearScreen() override;
  std::uint16_t QueryTransferWord() override;
  void GetBlock(const TransferRequest& request, std::uint8_t* buffer) override;
  void PutBlock(const TransferRequest& request, const std::uint8_t* buffer) override;
  std::uint8_t QueryDisplaySwitch() override;
  void SetDisplaySwitch(std::uint8_t value) override;
  void ScrollScreen(std::int16_t rows, std::int16_t pixels) override;
  void ReadMachineInfo(std::uint8_t* buffer) override;
  std::uint8_t InPort(std::uint16_t port) override;
  void OutPort(std::uint16_t port, std::uint8_t value) override;
  void SelectPlane(std::uint8_t value) override;
  void ReadVram(std::uint16_t offset, std::uint8_t* out, std::size_t count) override;
  void WriteVram(std::uint16_t offset, const std::uint8_t* in, std::size_t count) override;
  void MoveVram(std::uint16_t to, std::uint16_t from, std::size_t count, bool backward) override;

  // The screen as hosts and the screen file see it.
  std::uint8_t Pixel(int x, int y) const;  // colour 0..15; 0 outside the screen
  void SetPixel(int x, int y, std::uint8_t colour);
  const std::array<std::uint8_t, kPlaneBytes>& Plane(int p) const { return planes_[p]; }
  const Palette& PaletteRegisters() const { return palette_; }
  Rgb PaletteEntry(std::size_t n) const {
    return {palette_[3 * n], palette_[3 * n + 1], palette_[3 * n + 2]};
  }
  void SetPaletteRegisters(const Palette& palette);
  // The whole screen as colour indices, one byte per pixel, row by row (kScreenPixels bytes).
  void ExpandIndexed(std::uint8_t* out) const;
  void ExpandIndexedRow(int y, std::uint8_t* out) const;  // 640 bytes; nothing for a bad y
  // The inverse: video memory from kScreenPixels colour indices (only the low four bits count).
  void SetIndexed(const std::uint8_t* indices);

  // Keys, fed by the host.
  void SetKeyDown(std::uint8_t keyCode, bool down);
  bool KeyDown(std::uint8_t keyCode) const;
  void QueueCharacter(std::uint8_t character);
  bool CharacterWaiting() const { return !characters_.empty(); }

  // The text screen in front of the graphics, fed with the console's bytes.
  TextPlane& Text() { return text_; }
  const TextPlane& Text() const { return text_; }

  // Machine-information byte 0 (51h: direct video-memory scrolling allowed).
  void SetMachineInfoByte0(std::uint8_t value) { infoByte0_ = value; }

  // Change tracking: `Generation` grows with every change of video memory or palette, for hosts
  // that present; `Changed` says whether anything changed since the last ClearChanged.
  std::uint64_t Generation() const { return generation_; }
  // Every block put counts here, whether or not it changed a pixel (a picture drawn again over
  // itself is still drawing, not waiting).
  std::uint64_t BlockPuts() const { return blockPuts_; }
  bool Changed() const { return changed_; }
  void ClearChanged() { changed_ = false; }

 private:
  void Touch() {
    ++generation_;
    changed_ = true;
  }

  using PlaneArray = std::array<std::uint8_t, kPlaneBytes>;
  std::uint8_t ReadPlane() const { return planeSelect_ >> 6; }
  std::uint8_t WriteMask() const { return planeSelect_ & 0x0F; }
  std::uint64_t RetraceClock();

  MachineHost* host_ = nullptr;
  std::array<std::array<std::uint8_t, kPlaneBytes>, 4> planes_{};
  Palette palette_{};
  std::uint8_t planeSelect_ = 0x01;
  std::uint8_t paletteNumber_ = 0;
  std::uint8_t displaySwitch_ = 0;
  std::uint8_t infoByte0_ = 0x51;
  std::array<std::uint8_t, 16> keyMatrix_{};
  std::deque<std::uint8_t> characters_;
  TextPlane text_;
  std::uint64_t ownTicks_ = 0;  // advanced by port reads when there is no host
  std::uint64_t generation_ = 0;
  std::uint64_t blockPuts_ = 0;
  bool changed_ = false;
};

}  // namespace rimo::platform
