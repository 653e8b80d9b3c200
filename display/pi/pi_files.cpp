// The decoder and the encoder on files through the dos layer, and the in-memory decode that
// writes the comment on the console.
#include <algorithm>
#include <cstring>

#include "display/pi/pi_decoder.h"
#include "display/pi/pi_encoder.h"
#include "display/pi/pi_streams.h"

namespace rimo::codec {
namespace {

using platform::dos_error::kWriteFault;

// With its terminating zero, a name of this length fills the 256 bytes of colourTables exactly;
// one byte more would run into the palette behind them.
constexpr std::size_t kNameRoom = 255;

// Feeds the decode from a file. The handle is kept in the work area's layout and not in the
// object, so Read and Close act on whatever layout_.fileHandle holds: nothing may overwrite that
// field between Open and Close.
class DosInput final : public detail::PiInput {
 public:
  DosInput(platform::Dos& dos, std::string_view name, DecoderLayout& layout)
      : dos_(dos), name_(name.substr(0, name.find('\0'))), layout_(layout) {}

  // The name goes to the start of the work area, zero-terminated, as the file is opened.
  std::uint16_t Open() override {
    const std::size_t length = std::min(name_.size(), kNameRoom);
    // Only this copy is cut to 255 bytes; the open below gets the full name_.
    std::memcpy(layout_.colourTables, name_.data(), length);
    layout_.colourTables[length] = 0;
    platform::FileHandle handle = 0;
    const std::uint16_t code = dos_.Open(name_, handle);
    // A failed open leaves the field as it was, so Read and Close belong only after an Open that
    // returned 0.
    if (code == 0) layout_.fileHandle = handle;
    return code;
  }
  std::uint16_t Read(std::uint8_t* buffer, std::size_t count, std::size_t& got) override {
    return dos_.Read(layout_.fileHandle, buffer, count, got);
  }
  void Close() override { dos_.Close(layout_.fileHandle); }
  // The comment is the file's text: on a terminal and the text plane only its colours act.
  void ShowComment(std::string_view comment) override {
    dos_.ConsoleWrite(comment, platform::ConsoleOrigin::kFileText);
  }

 private:
  platform::Dos& dos_;
  std::string_view name_;
  DecoderLayout& layout_;
};

// Reads as MemoryInput does; a null console drops the comment silently. CanFail stays false, so
// the decode may still write straight into a sink's whole-picture buffer.
class ConsoleMemoryInput final : public detail::MemoryInput {
 public:
  ConsoleMemoryInput(std::span<const std::uint8_t> file, platform::Dos* console)
      : MemoryInput(file), console_(console) {}
  void ShowComment(std::string_view comment) override {
    if (console_ != nullptr) console_->ConsoleWrite(comment, platform::ConsoleOrigin::kFileText);
  }

 private:
  platform::Dos* console_;
};

class DosDrain final : public ByteDrain {
 public:
  DosDrain(platform::Dos& dos, platform::FileHandle handle) : dos_(dos), handle_(handle) {}
  // A write that stores fewer bytes than asked has failed.
  std::uint16_t Write(const std::uint8_t* data, std::size_t count) override {
    std::size_t written = 0;
    const std::uint16_t code = dos_.Write(handle_, data, count, written);
    if (code != 0) return code;
    // The count is checked even when the code is 0: 512 bytes asked and 300 stored gives
    // kWriteFault, so a gap in the file is never reported as success.
    return written < count ? kWriteFault : 0;
  }

 private:
  platform::Dos& dos_;
  platform::FileHandle handle_;
};

// Drops the file being written unless it was completed.
class PendingFile {
 public:
  PendingFile(platform::Dos& dos, platform::FileHandle handle) : dos_(dos), handle_(handle) {}
  // Runs on every return from PiEncode once the file exists, so an early return needs no clean-up
  // of its own.
  ~PendingFile() {
    if (!done_) dos_.Discard(handle_);
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  std::uint16_t Close() {
    // Set before the close and whatever its result, so the destructor never discards a handle that
    // has already been handed to Close.
    done_ = true;
    return dos_.Close(handle_);
  }

 private:
  platform::Dos& dos_;
  platform::FileHandle handle_;
  bool done_ = false;
};

}  // namespace

std::int16_t PiDecode(DecodeContext& context, platform::Dos& dos, std::string_view name,
                      WorkArea& area, const DecodeRequest& request, DecodeSink& sink) {
  DosInput input(dos, name, area.Decoder());
  return detail::Decode(context, input, area, request, sink);
}

std::int16_t PiDecode(DecodeContext& context, platform::Dos& dos, std::string_view name,
                      WorkArea& area, std::uint16_t memoryParagraphs, std::int16_t x,
                      std::int16_t y, std::uint8_t brightness, std::uint8_t optionMask,
                      DecodeSink& sink) {
  // The braces fill DecodeRequest by position, so this order must follow its members: x and y
  // share a type, and a swap would compile unnoticed.
  return PiDecode(context, dos, name, area, {memoryParagraphs, x, y, brightness, optionMask},
                  sink);
}

std::int16_t PiDecodeMemory(DecodeContext& context, std::span<const std::uint8_t> file,
                            WorkArea& area, const DecodeRequest& request, DecodeSink& sink,
                            platform::Dos* console) {
  ConsoleMemoryInput input(file, console);
  return detail::Decode(context, input, area, request, sink);
}

std::uint16_t PiEncode(platform::Dos& dos, std::string_view fileName, WorkArea& area,
                       const EncodeRequest& request, EncodeSource& source) {
  // Runs before the create, so a refused request leaves no file behind; EncodeTo repeats the check
  // for callers that come without it.
  if (const std::uint16_t code = detail::CheckEncodeArguments(area, request)) return code;
  platform::FileHandle handle = 0;
  if (const std::uint16_t code = dos.CreateAtomic(fileName.substr(0, fileName.find('\0')), handle);
      code != 0) {
    dos.ConsoleWriteChar('a');
    return code;
  }
  area.Encoder().fileHandle = handle;
  PendingFile file(dos, handle);
  DosDrain drain(dos, handle);
  if (const std::uint16_t code = detail::EncodeTo(drain, area, request, source); code != 0) {
    return code;  // the file is dropped; an old file of that name stays
  }
  // The close's code is the encode's result: a picture written in full still counts as failed when
  // its file cannot be closed.
  return file.Close();
}

std::uint16_t PiEncode(platform::Dos& dos, std::string_view fileName, WorkArea& area,
                       std::uint16_t memoryParagraphs, std::int16_t x1, std::int16_t y1,
                       std::uint16_t width, std::uint16_t height, std::uint8_t lineMode,
                       const std::uint8_t* palette, std::string_view comment,
                       EncodeSource& source) {
  return PiEncode(dos, fileName, area,
                  {memoryParagraphs, x1, y1, width, height, lineMode, palette, comment}, source);
}

}  // namespace rimo::codec
