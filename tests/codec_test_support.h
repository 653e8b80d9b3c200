// Small fixtures shared by the codec tests: pictures, hand-written bit strings, Pi files built
// field by field, a console that can be read back and a scratch folder.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "display/pi/line_io.h"
#include "display/pi/pi_decoder.h"
#include "display/pi/pi_encoder.h"
#include "codec/pi_format.h"
#include "display/pi/picture_io.h"
#include "display/pi/work_area.h"
#include "platform/dos/dos.h"
#include "tests/support/picture.h"
#include "tools/pictures/pictures.h"

namespace rimo::codec::test {

using Bytes = std::vector<std::uint8_t>;

using rimo::test::MakePicture;

inline Picture OneColour(std::uint16_t width, std::uint16_t height, std::uint8_t colour) {
  return MakePicture(width, height, [colour](int, int) { return colour; });
}

// Random colours, seeded: the pictures the benchmarks and samples draw.
inline Picture Noise(std::uint16_t width, std::uint16_t height, std::uint32_t seed) {
  return pictures::Noise(width, height, seed).picture;
}

// "1010 0011": the bits, most significant first; blanks are for the reader.
class BitString {
 public:
  BitString& Add(std::string_view bits) {
    for (char c : bits) {
      if (c == ' ') continue;
      if (byte_ == 8) {
        bytes_.push_back(0);
        byte_ = 0;
      }
      if (c == '1') bytes_.back() |= static_cast<std::uint8_t>(0x80 >> byte_);
      ++byte_;
    }
    return *this;
  }
  BitString& Ones(int count) { return Add(std::string(static_cast<std::size_t>(count), '1')); }
  BitString& Zeros(int count) { return Add(std::string(static_cast<std::size_t>(count), '0')); }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  int byte_ = 8;
};

// A Pi header, field by field, for files the tests put together.
struct HeaderFields {
  std::string comment;
  std::string dummy;  // bytes between the 0x1A and the 0x00
  std::uint8_t mode = 0;
  std::uint8_t aspect[2] = {0, 0};
  std::uint8_t planes = 4;
  Bytes extension;
  std::uint16_t width = 4;
  std::uint16_t height = 4;
  Palette palette = kDefaultPalette;

  Bytes Build() const {
    Bytes out;
    out.reserve(64 + comment.size() + dummy.size() + extension.size());
    out.push_back('P');
    out.push_back('i');
    out.insert(out.end(), comment.begin(), comment.end());
    out.push_back(0x1A);
    out.insert(out.end(), dummy.begin(), dummy.end());
    out.push_back(0x00);
    out.insert(out.end(), {mode, aspect[0], aspect[1], planes, 'P', 'C', '9', '8'});
    out.push_back(static_cast<std::uint8_t>(extension.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(extension.size()));
    out.insert(out.end(), extension.begin(), extension.end());
    out.insert(out.end(), {static_cast<std::uint8_t>(width >> 8), static_cast<std::uint8_t>(width),
                           static_cast<std::uint8_t>(height >> 8),
                           static_cast<std::uint8_t>(height)});
    if ((mode & 0x80) == 0) out.insert(out.end(), palette.begin(), palette.end());
    return out;
  }
};

inline Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The encoder's output for a picture, through the in-memory entry.
inline Bytes EncodeToBytes(WorkArea& area, const Picture& picture, std::int16_t x1 = 0,
                           std::int16_t y1 = 0, std::uint8_t lineMode = 0,
                           std::string_view comment = "",
                           const Palette& palette = kDefaultPalette) {
  PictureSource source(picture);
  Bytes file;
  const std::uint16_t status =
      PiEncodeMemory(area,
                     {area.Paragraphs(), x1, y1, picture.width, picture.height, lineMode,
                      palette.data(), comment},
                     source, file);
  EXPECT_EQ(status, 0);
  return file;
}

struct Decoded {
  std::int16_t result = 0;
  Picture picture;
};

inline Decoded DecodeBytes(WorkArea& area, const Bytes& file, std::uint8_t optionMask = 0,
                           std::int16_t x = 0, std::int16_t y = 0) {
  DecodeContext context;
  Decoded decoded;
  PictureSink sink(decoded.picture);
  decoded.result =
      PiDecodeMemory(context, file, area, {area.Paragraphs(), x, y, 100, optionMask}, sink);
  return decoded;
}

// The paragraphs that hold `bytes` bytes.
inline std::uint16_t ParagraphsFor(std::size_t bytes) {
  return static_cast<std::uint16_t>((bytes + kParagraph - 1) / kParagraph);
}

// `size` bytes that end where a page nobody may read or write begins, or (kAfterAGuard) begin
// `lead` bytes after the end of such a page: a step past their end, or before their start, is a
// fault.
class GuardedBytes {
 public:
  enum Guard { kAtTheEnd, kAfterAGuard };
  explicit GuardedBytes(std::size_t size, Guard guard = kAtTheEnd, std::size_t lead = 0) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t room = (lead + size + page - 1) / page * page;
    length_ = room + page;
    base_ = static_cast<std::uint8_t*>(
        ::mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    EXPECT_NE(base_, MAP_FAILED);
    if (guard == kAtTheEnd) {
      EXPECT_EQ(::mprotect(base_ + room, page, PROT_NONE), 0);
      data_ = base_ + room - size;
    } else {
      EXPECT_EQ(::mprotect(base_, page, PROT_NONE), 0);
      data_ = base_ + page + lead;
    }
    size_ = size;
  }
  GuardedBytes(const Bytes& bytes) : GuardedBytes(bytes.size()) {
    if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
  }
  ~GuardedBytes() { ::munmap(base_, length_); }
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;

  std::uint8_t* data() { return data_; }
  std::span<const std::uint8_t> span() const { return {data_, size_}; }

 private:
  std::uint8_t* base_ = nullptr;
  std::size_t length_ = 0;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// A scratch folder, removed with everything in it.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "rimo-codec-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~ScratchFolder() { std::filesystem::remove_all(path_); }
  std::string Path(std::string_view name) const { return (path_ / name).string(); }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
      names.push_back(entry.path().filename().string());
    return names;
  }

 private:
  std::filesystem::path path_;
};

inline void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A dos layer whose standard output goes to a file that the test reads back, raw.
class ConsoleDos {
 public:
  ConsoleDos() : path_(folder_.Path("console")) {
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    platform::DosOptions options;
    options.useProcessEnvironment = false;
    options.stdoutFd = fd_;
    options.rendering = platform::ConsoleRendering::kRaw;
    dos_ = std::make_unique<platform::Dos>(options);
  }
  ~ConsoleDos() {
    dos_.reset();
    ::close(fd_);
  }
  platform::Dos& dos() { return *dos_; }
  const ScratchFolder& folder() const { return folder_; }
  // What went to standard output since the last call.
  std::string Output() {
    dos_->ConsoleFlush();
    const Bytes bytes = ReadFile(path_);
    std::string text(bytes.begin() + static_cast<std::ptrdiff_t>(seen_), bytes.end());
    seen_ = bytes.size();
    return text;
  }

 private:
  ScratchFolder folder_;
  std::string path_;
  int fd_ = -1;
  std::size_t seen_ = 0;
  std::unique_ptr<platform::Dos> dos_;
};

}  // namespace rimo::codec::test
