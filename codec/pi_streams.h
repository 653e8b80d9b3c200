// The codec's seams below its public entry points: where a decode's bytes come from and where an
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
#include "codec/line_io.h"
#include "codec/work_area.h"

namespace rimo::codec::detail {

class PiInput {
 public:
  virtual ~PiInput() = default;
  virtual std::uint16_t Open() = 0;
  virtual std::uint16_t Read(std::uint8_t* buffer, std::size_t count, std::size_t& got) = 0;
  virtual void Close() = 0;
  // The comment's bytes, when the decode was asked to show it and its end was found.
  virtual void ShowComment(std::string_view) {}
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

 private:
  std::span<const std::uint8_t> file_;
  std::size_t at_ = 0;
};

// The decode behind PiDecode and PiDecodeMemory, with the same results.
std::int16_t Decode(DecodeContext& context, PiInput& input, WorkArea& area,
                    std::uint16_t memoryParagraphs, std::int16_t x, std::int16_t y,
                    std::uint8_t brightness, std::uint8_t optionMask, DecodeSink& sink);

// The checks an encode makes before anything is written: 0, 13 or 8 as PiEncode returns them.
std::uint16_t CheckEncodeArguments(const WorkArea& area, std::uint16_t memoryParagraphs,
                                   std::uint16_t width, std::uint16_t height);

// The encode behind PiEncode and PiEncodeMemory: the checks, then header and stream into
// `drain`. Returns 0 or the code of the failed check or the first failed write.
std::uint16_t EncodeTo(ByteDrain& drain, WorkArea& area, std::uint16_t memoryParagraphs,
                       std::int16_t x1, std::int16_t y1, std::uint16_t width,
                       std::uint16_t height, std::uint8_t lineMode, const std::uint8_t* palette,
                       std::string_view comment, EncodeSource& source);

}  // namespace rimo::codec::detail
