// A firmware that passes every call on to another one. Tests that watch a few calls derive from
// it and override only those, passing them on through the base.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/firmware.h"

namespace rimo::test {

// Hands each call to the Firmware given at construction, with the arguments as they came, and
// returns its answer unchanged. The only state is the reference to that inner object. A derived
// override that does not call the base keeps the call from the inner firmware. Calls the inner
// object makes on itself do not come back through here, so a watching test does not see them.
class ForwardingFirmware : public platform::Firmware {
 public:
  // Keeps a reference and takes no ownership: the inner firmware must outlive this object.
  explicit ForwardingFirmware(platform::Firmware& inner) : inner_(inner) {}

  bool ReadKeyNoWait(std::uint8_t& c) override { return inner_.ReadKeyNoWait(c); }
  void ReadKeyMatrix(std::uint8_t matrix[16]) override { inner_.ReadKeyMatrix(matrix); }
  void SetScreenSize(std::uint16_t w, std::uint16_t h) override { inner_.SetScreenSize(w, h); }
  void SetPaletteEntry(const platform::PaletteRequest& r) override { inner_.SetPaletteEntry(r); }
  void ClearScreen() override { inner_.ClearScreen(); }
  std::uint16_t QueryTransferWord() override { return inner_.QueryTransferWord(); }
  // The buffer pointer goes on as it is, with no copy in between, so it must meet the inner
  // firmware's needs for this request.
  void GetBlock(const platform::TransferRequest& r, std::uint8_t* buffer) override {
    inner_.GetBlock(r, buffer);
  }
  void PutBlock(const platform::TransferRequest& r, const std::uint8_t* buffer) override {
    inner_.PutBlock(r, buffer);
  }
  std::uint8_t QueryDisplaySwitch() override { return inner_.QueryDisplaySwitch(); }
  void SetDisplaySwitch(std::uint8_t value) override { inner_.SetDisplaySwitch(value); }
  void ScrollScreen(std::int16_t rows, std::int16_t pixels) override {
    inner_.ScrollScreen(rows, pixels);
  }
  void ReadMachineInfo(std::uint8_t* buffer) override { inner_.ReadMachineInfo(buffer); }
  std::uint8_t InPort(std::uint16_t port) override { return inner_.InPort(port); }
  void OutPort(std::uint16_t port, std::uint8_t value) override { inner_.OutPort(port, value); }
  void SelectPlane(std::uint8_t value) override { inner_.SelectPlane(value); }
  void ReadVram(std::uint16_t offset, std::uint8_t* out, std::size_t count) override {
    inner_.ReadVram(offset, out, count);
  }
  void WriteVram(std::uint16_t offset, const std::uint8_t* in, std::size_t count) override {
    inner_.WriteVram(offset, in, count);
  }
  void MoveVram(std::uint16_t to, std::uint16_t from, std::size_t count, bool backward) override {
    inner_.MoveVram(to, from, count, backward);
  }

 private:
  platform::Firmware& inner_;
};

}  // namespace rimo::test
