#include "codec/pi_encoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "codec/bit_io.h"
#include "codec/pi_format.h"

namespace rimo::codec {
namespace {

using platform::dos_error::kInsufficientMemory;
using platform::dos_error::kInvalidData;
using platform::dos_error::kWriteFault;

// The smallest write buffer we work with; a smaller work area is refused.
constexpr std::size_t kMinWriteBuffer = 512;

class DosDrain final : public ByteDrain {
 public:
  DosDrain(platform::Dos& dos, platform::FileHandle handle) : dos_(dos), handle_(handle) {}
  // A write that stores fewer bytes than asked has failed.
  std::uint16_t Write(const std::uint8_t* data, std::size_t count) override {
    std::size_t written = 0;
    const std::uint16_t code = dos_.Write(handle_, data, count, written);
    if (code != 0) return code;
    return written < count ? kWriteFault : 0;
  }

 private:
  platform::Dos& dos_;
  platform::FileHandle handle_;
};

class MemoryDrain final : public ByteDrain {
 public:
  explicit MemoryDrain(std::vector<std::uint8_t>& file) : file_(file) {}
  std::uint16_t Write(const std::uint8_t* data, std::size_t count) override {
    file_.insert(file_.end(), data, data + count);
    return 0;
  }

 private:
  std::vector<std::uint8_t>& file_;
};

// Drops the file being written unless it was completed.
class PendingFile {
 public:
  PendingFile(platform::Dos& dos, platform::FileHandle handle) : dos_(dos), handle_(handle) {}
  ~PendingFile() {
    if (!done_) dos_.Discard(handle_);
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  std::uint16_t Close() {
    done_ = true;
    return dos_.Close(handle_);
  }

 private:
  platform::Dos& dos_;
  platform::FileHandle handle_;
  bool done_ = false;
};

struct Copy {
  std::uint32_t pairs = 0;  // 0: no copy
  int candidate = 0;
};

constexpr int kNone = -1;

inline std::uint64_t LoadLittle64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// The number of pairs from `at` on, at most `pairs`, equal in both pixels to the pairs
// `distance` bytes back. The buffer is compared as it stands, eight bytes at a time.
inline std::uint32_t MatchPairs(const std::uint8_t* at, std::size_t distance,
                                std::uint32_t pairs) {
  const std::uint8_t* from = at - distance;
  const std::size_t bytes = 2 * std::size_t{pairs};
  std::size_t i = 0;
  for (; i + 8 <= bytes; i += 8) {
    const std::uint64_t diff = LoadLittle64(at + i) ^ LoadLittle64(from + i);
    if (diff != 0) {
      return static_cast<std::uint32_t>((i + std::countr_zero(diff) / 8) / 2);
    }
  }
  while (i < bytes && at[i] == from[i]) ++i;
  return static_cast<std::uint32_t>(i / 2);
}

// The pixel stream, from the first batch to the last pair.
class StreamEncoder {
 public:
  StreamEncoder(WorkArea& area, EncodeSource& source, BitWriter& out)
      : area_(area),
        layout_(area.Encoder()),
        source_(source),
        out_(out),
        lines_(layout_.lineBuffer),
        width_(layout_.width),
        oddPicture_((std::uint32_t{layout_.width} * layout_.height) % 2 != 0) {}

  void Run() {
    if (!NextBatch()) return;
    const std::uint8_t first = Pixel(cursor_);
    const std::uint8_t second = Pixel(cursor_ + 1);
    PutColour(first, 0);
    PutColour(second, first);
    FillHistoryLines(lines_, width_, first, second);
    previous_ = kNone;
    // The picture is coded from its first pair on; that pair always has a copy.
    while (pairsLeft_ > 0 && out_.Error() == 0) {
      const Copy copy = FindCopy();
      if (copy.pairs > 0) {
        PutCopy(copy);
      } else if (!ColourRun()) {
        return;
      }
    }
  }

 private:
  std::uint8_t Pixel(std::size_t at) const { return lines_[at] & 15; }

  // The next batch of rows; false when it holds no pairs.
  bool NextBatch() {
    const EncodeSource::Batch batch = source_.CaptureLines(area_);
    cursor_ = 2 * width_;  // the first new line
    pairsLeft_ = std::min<std::uint32_t>(batch.pairs, static_cast<std::uint32_t>(2 * width_));
    if (pairsLeft_ == 0) {
      layout_.endSeen = 1;
      return false;
    }
    // The pixel past an odd picture's end is colour 0, whatever the source left there.
    if (layout_.endSeen && oddPicture_) lines_[cursor_ + 2 * pairsLeft_ - 1] = 0;
    return true;
  }

  // The escape, then colour pairs until a pair that a candidate reproduces, or the picture's
  // end. False when the stream is complete.
  bool ColourRun() {
    PutPosition(previous_);
    previous_ = kNone;
    for (;;) {
      PutColour(Pixel(cursor_), Pixel(cursor_ - 1));
      PutColour(Pixel(cursor_ + 1), Pixel(cursor_));
      cursor_ += 2;
      --pairsLeft_;
      if (pairsLeft_ == 0) {
        if (layout_.endSeen || !NextBatch()) return false;  // no bit after the last pair
      }
      const Copy copy = FindCopy();
      if (copy.pairs == 0) {
        out_.Put(1, 1);
        continue;
      }
      out_.Put(0, 1);
      PutCopy(copy);
      return true;
    }
  }

  // The longest run of pairs from the cursor that one candidate reproduces, extended across
  // batches while it reaches a batch's end. Moves the cursor past it.
  Copy FindCopy() {
    std::uint32_t pairs = pairsLeft_;
    const std::size_t distances[kCandidates] = {
        Pixel(cursor_ - 1) == Pixel(cursor_ - 2) ? 2u : 4u, width_, 2 * width_, width_ - 1,
        width_ + 1};
    // Right after a candidate-0 copy, candidate 0 (whose distance may differ) is left out.
    const int first = previous_ == 0 ? 1 : 0;
    std::uint32_t matched[kCandidates] = {};
    int best = first;
    std::uint32_t longest = 0;
    for (int c = first; c < kCandidates; ++c) {
      matched[c] = MatchPairs(lines_ + cursor_, distances[c], pairs);
      if (matched[c] > longest) {
        longest = matched[c];
        best = c;
      }
    }
    if (longest < pairs || layout_.endSeen) {
      cursor_ += 2 * std::size_t{longest};
      pairsLeft_ = pairs - longest;
      return {longest, best};
    }

    // The race: the candidates that matched the whole batch go on into the next.
    bool inRace[kCandidates] = {};
    for (int c = first; c < kCandidates; ++c) inRace[c] = matched[c] == pairs;
    std::uint32_t run = pairs;
    std::uint32_t gained = 0;
    for (;;) {
      if (!NextBatch()) {
        gained = 0;
        pairs = 0;
        break;
      }
      pairs = pairsLeft_;
      int leader = kNone;
      gained = 0;
      for (int c = 0; c < kCandidates; ++c) {
        if (!inRace[c]) continue;
        matched[c] = MatchPairs(lines_ + cursor_, distances[c], pairs);
        if (leader == kNone || matched[c] > gained) {
          gained = matched[c];
          leader = c;
        }
      }
      best = leader;
      for (int c = 0; c < kCandidates; ++c) inRace[c] = inRace[c] && matched[c] == pairs;
      if (gained == 0) break;  // the copy ended exactly at the batch boundary
      run += gained;
      cursor_ += 2 * std::size_t{gained};
      if (gained < pairs || layout_.endSeen) break;
    }
    pairsLeft_ = pairs - gained;
    return {run, best};
  }

  void PutCopy(const Copy& copy) {
    PutPosition(copy.candidate);
    PutLength(copy.pairs);
    previous_ = copy.candidate;
  }

  void PutPosition(int candidate) {
    const Code code = kPositionCodes[static_cast<std::size_t>(candidate)];
    out_.Put(code.bits, code.count);
  }

  // b one-bits, a zero, the b low bits of n, where 2^b <= n < 2^(b+1).
  void PutLength(std::uint32_t pairs) {
    const LengthCode code = MakeLengthCode(pairs);
    if (code.prefixBits <= 15) {
      out_.Put((code.prefix << code.prefixBits) | code.value, 2 * code.prefixBits + 1);
      return;
    }
    out_.Put(code.prefix, code.prefixBits + 1);
    out_.Put(code.value, code.prefixBits);
  }

  void PutColour(std::uint8_t colour, std::uint8_t previous) {
    std::uint8_t* const at = layout_.colourTables + 8 * previous;
    ColourTable table = LoadTable(at);
    const unsigned index = FindInTable(table, colour);
    MoveToFront(table, index);
    StoreTable(at, table);
    const Code code = kColourCodes[index];
    out_.Put(code.bits, code.count);
  }

  WorkArea& area_;
  EncoderLayout& layout_;
  EncodeSource& source_;
  BitWriter& out_;
  std::uint8_t* const lines_;
  const std::size_t width_;
  const bool oddPicture_;
  std::size_t cursor_ = 0;
  std::uint32_t pairsLeft_ = 0;
  int previous_ = kNone;
};

struct Rectangle {
  std::int16_t x1, y1;
  std::uint16_t width, height;
};

// The usable part of the work area: the first 64 KB at most, never more than the block holds.
std::size_t UsableBytes(const WorkArea& area, std::uint16_t memoryParagraphs) {
  return std::min({std::size_t{memoryParagraphs} * kParagraph, kLayoutBytes, area.Bytes()});
}

// Header and stream into `drain`. Returns 0 or the code of the first failed write.
std::uint16_t Encode(WorkArea& area, std::size_t usable, const Rectangle& rectangle,
                     std::uint8_t lineMode, const std::uint8_t* palette,
                     std::string_view comment, EncodeSource& source, ByteDrain& drain) {
  EncoderLayout& layout = area.Encoder();
  layout.x1 = rectangle.x1;
  layout.y1 = rectangle.y1;
  layout.width = rectangle.width;
  layout.height = rectangle.height;
  layout.nextRow = rectangle.y1;
  layout.rowsLeft = rectangle.height;
  layout.endSeen = 0;
  layout.lineMode = lineMode;
  InitColourTables(layout.colourTables);

  PiHeader header;
  header.comment = comment.substr(0, comment.find('\0'));
  header.mode = (lineMode & 1) ? kModeNoPalette : 0;
  if (lineMode & 2) header.aspect = {2, 1};
  header.positionX = static_cast<std::uint16_t>(rectangle.x1);
  header.positionY = static_cast<std::uint16_t>(rectangle.y1);
  header.width = rectangle.width;
  header.height = rectangle.height;
  if (palette != nullptr) std::memcpy(header.palette.data(), palette, kPaletteBytes);

  BitWriter out(area.Data() + kWriteBufferOffset, area.Data() + usable, drain);
  WriteHeader(header, [&](const std::uint8_t* bytes, std::size_t count) {
    out.PutBytes(bytes, count);
  });
  StreamEncoder(area, source, out).Run();
  out.Put(0, 16);
  out.Put(0, 16);
  return out.Finish();
}

// The checks made before anything is created.
std::uint16_t CheckArguments(const WorkArea& area, std::uint16_t memoryParagraphs,
                             std::uint16_t width, std::uint16_t height) {
  if (!SizeCodable(width, height)) return kInvalidData;
  if (UsableBytes(area, memoryParagraphs) < kWriteBufferOffset + kMinWriteBuffer) {
    return kInsufficientMemory;
  }
  return 0;
}

}  // namespace

std::uint16_t PiEncode(platform::Dos& dos, std::string_view fileName, WorkArea& area,
                       std::uint16_t memoryParagraphs, std::int16_t x1, std::int16_t y1,
                       std::uint16_t width, std::uint16_t height, std::uint8_t lineMode,
                       const std::uint8_t* palette, std::string_view comment,
                       EncodeSource& source) {
  if (const std::uint16_t code = CheckArguments(area, memoryParagraphs, width, height)) {
    return code;
  }
  platform::FileHandle handle = 0;
  if (const std::uint16_t code = dos.CreateAtomic(fileName.substr(0, fileName.find('\0')), handle);
      code != 0) {
    dos.ConsoleWriteChar('a');
    return code;
  }
  area.Encoder().fileHandle = handle;
  PendingFile file(dos, handle);
  DosDrain drain(dos, handle);
  const std::uint16_t code = Encode(area, UsableBytes(area, memoryParagraphs),
                                    {x1, y1, width, height}, lineMode, palette, comment, source,
                                    drain);
  if (code != 0) return code;  // the file is dropped; an old file of that name stays
  return file.Close();
}

std::uint16_t PiEncodeMemory(WorkArea& area, std::uint16_t memoryParagraphs, std::int16_t x1,
                             std::int16_t y1, std::uint16_t width, std::uint16_t height,
                             std::uint8_t lineMode, const std::uint8_t* palette,
                             std::string_view comment, EncodeSource& source,
                             std::vector<std::uint8_t>& file) {
  file.clear();
  if (const std::uint16_t code = CheckArguments(area, memoryParagraphs, width, height)) {
    return code;
  }
  MemoryDrain drain(file);
  return Encode(area, UsableBytes(area, memoryParagraphs), {x1, y1, width, height}, lineMode,
                palette, comment, source, drain);
}

}  // namespace rimo::codec
