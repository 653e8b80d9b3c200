// The seams below the work area's entry points: where a decode's bytes come from and where an
// encode's bytes go. The in-memory entry points (pi_decoder.cpp, pi_encoder.cpp) and the ones on
// files through the dos layer (pi_files.cpp) both drive the same decode and encode through them,
// so the in-memory codec builds without the dos layer (the pixbuf loader links only that part).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "codec/bit_io.h"
#include "display/pi/line_io.h"
#include "display/pi/work_area.h"

namespace rimo::codec {
struct DecodeRequest;
struct EncodeRequest;
}  // namespace rimo::codec

namespace rimo::codec::detail {

class PiInput {
 public:
  virtual ~PiInput() = default;
  virtual std::uint16_t Open() = 0;
  virtual std::uint16_t Read(std::uint8_t* buffer, std::size_t count, std::size_t& got) = 0;
  virtual void Close() = 0;
  // The comment's bytes, when the decode was asked to show it and its end was found.
  virtual void ShowComment(std::string_view) {}
  // Whether a read can fail (a file can, bytes in memory cannot): only input that cannot fail
  // may be decoded straight into a sink's buffer for the whole picture.
  virtual bool CanFail() const { return true; }
};

class MemoryInput : public PiInput {
 public:
  explicit MemoryInput(std::span<const std::uint8_t> file) : file_(file) {}
  std::uint16_t Open() override { return 0; }
  std::uint16_t Read(std::uint8_t* buffer, std::size_t count, std::size_t& got) override {
    got = std::min(count, file_.size() - at_);
    if (got > 0) std::memcpy(buffer, file_.data() + at_, got);
    at_ += got;
    return 0;
  }
  void Close() override {}
  bool CanFail() const override { return false; }

 private:
  std::span<const std::uint8_t> file_;
  std::size_t at_ = 0;
};

// The decode behind PiDecode and PiDecodeMemory, with the same results.
std::int16_t Decode(DecodeContext& context, PiInput& input, WorkArea& area,
                    const DecodeRequest& request, DecodeSink& sink);

// The checks an encode makes before anything is written: 0, 13 or 8 as PiEncode returns them.
std::uint16_t CheckEncodeArguments(const WorkArea& area, const EncodeRequest& request);

// The encode behind PiEncode and PiEncodeMemory: the checks, then header and stream into
// `drain`. Returns 0 or the code of the failed check or the first failed write.
std::uint16_t EncodeTo(ByteDrain& drain, WorkArea& area, const EncodeRequest& request,
                       EncodeSource& source);

}  // namespace rimo::codec::detail
