#include "codec/decoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "codec/bit_io.h"
#include "codec/pi_format.h"
#include "codec/processor.h"

#ifdef RIMO_CODEC_X86
#include <tmmintrin.h>
#endif

namespace rimo::codec {

namespace {

// Any length beyond every picture's pairs: such a copy runs to the picture's end.
constexpr unsigned kLongestPrefix = 40;

#ifdef RIMO_CODEC_X86
// Byte k of shuffle i: the entry that comes to place k when entry i moves to the front.
constexpr std::array<std::array<std::uint8_t, 16>, 16> MakeShuffles() {
  std::array<std::array<std::uint8_t, 16>, 16> shuffles{};
  for (unsigned i = 0; i < 16; ++i) {
    for (unsigned k = 0; k < 16; ++k) {
      shuffles[i][k] = static_cast<std::uint8_t>(k == 0 ? i : k <= i ? k - 1 : k);
    }
  }
  return shuffles;
}
alignas(16) constexpr std::array<std::array<std::uint8_t, 16>, 16> kShuffles = MakeShuffles();
#endif

// The colour tables while the stream is decoded: table p as a row of 16 bytes, each entry a
// colour x 16, row p at byte 16 x p. A colour x 16 is thus the place of its own table, and the
// step from one colour to the next is one load. The state's copy in the stored form
// (pi_format.h) is written at the start and at the end.
class WorkingTables {
 public:
  explicit WorkingTables(std::uint8_t* home) : home_(home) {
    InitColourTables(home_);
    for (unsigned p = 0; p < 16; ++p) {
      const ColourTable table = LoadTable(home_ + 8 * p);
      for (unsigned j = 0; j < 16; ++j) {
        rows_[16 * p + j] = static_cast<std::uint8_t>(TableEntry(table, j) << 4);
      }
    }
  }
  void Save() const {
    for (unsigned p = 0; p < 16; ++p) {
      ColourTable table = 0;
      for (unsigned j = 0; j < 16; ++j) table |= ColourTable(rows_[16 * p + j] >> 4) << (4 * j);
      StoreTable(home_ + 8 * p, table);
    }
  }
  // The entry at `index` of the table of `previous` (both colour x 16), moved to the front: the
  // entries before it move one place back, in one byte shuffle where the processor has one.
  template <bool kShuffle>
  unsigned Take(unsigned previous, unsigned index) {
    std::uint8_t* const row = rows_ + previous;
    const unsigned colour = row[index];
    if constexpr (kShuffle) {
      ShuffleToFront(row, index);
    } else {
      std::memmove(row + 1, row, index);
      row[0] = static_cast<std::uint8_t>(colour);
    }
    return colour;
  }

 private:
#ifdef RIMO_CODEC_X86
  // Built for the same processor as the loop that calls it, so that the flattened loop takes it
  // in: a call per pixel would cost more than the shuffle saves.
  [[RIMO_CODEC_BMI2_TARGET]] static void ShuffleToFront(std::uint8_t* row, unsigned index) {
    const __m128i entries = _mm_load_si128(reinterpret_cast<const __m128i*>(row));
    const __m128i order = _mm_load_si128(reinterpret_cast<const __m128i*>(kShuffles[index].data()));
    _mm_store_si128(reinterpret_cast<__m128i*>(row), _mm_shuffle_epi8(entries, order));
  }
#else
  static void ShuffleToFront(std::uint8_t*, unsigned) {}  // never called: no shuffle here
#endif

  std::uint8_t* home_;
  alignas(16) std::uint8_t rows_[256];
};

// One colour (0..15) after `previous`, decoded by table from the next six bits; needs six bits.
inline unsigned DecodeColour(BitReader& reader, WorkingTables& tables, unsigned previous) {
  const ColourDecode code = kColourDecode[reader.Peek() >> 58];
  reader.Skip(code.count);
  return tables.Take<false>(previous << 4, code.index) >> 4;
}

// A pixel's byte: its colour x 16 in the line buffer (kShift 4), the colour itself in a whole
// picture's buffer (kShift 0).
template <int kShift>
inline std::uint8_t PixelByte(unsigned colour) {
  return static_cast<std::uint8_t>(colour << kShift);
}

// A length prefix of more ones than the window holds: counted bit by bit in 64 bits, then its
// value bits passed over. Lengths beyond any picture's size come back as 2^kLongestPrefix.
[[gnu::noinline]] std::uint64_t DecodeLongLength(BitReader& reader) {
  std::uint64_t ones = 0;
  for (;;) {
    reader.Refill();
    const unsigned run = static_cast<unsigned>(std::countl_one(reader.Peek()));
    if (run < reader.Count()) {
      ones += run;
      reader.Skip(run + 1);
      break;
    }
    ones += reader.Count();
    reader.Skip(reader.Count());
  }
  if (ones < kLongestPrefix) {
    const unsigned k = static_cast<unsigned>(ones);
    reader.Refill();
    return (std::uint64_t{1} << k) + reader.Take(k);
  }
  for (std::uint64_t left = ones; left > 0;) {
    reader.Refill();
    const unsigned step = static_cast<unsigned>(std::min<std::uint64_t>(left, 48));
    reader.Skip(step);
    left -= step;
  }
  return std::uint64_t{1} << kLongestPrefix;
}

// A copy length: k one-bits, a zero, k bits v; n = 2^k + v. Needs 53 bits in the window for
// the common lengths (k up to 26).
inline std::uint64_t DecodeLength(BitReader& reader) {
  const std::uint64_t window = reader.Peek();
  const unsigned k = static_cast<unsigned>(std::countl_one(window));
  if (k > 26) {
    // Through a copy, so that the reader itself stays in registers.
    BitReader slow = reader;
    const std::uint64_t pairs = DecodeLongLength(slow);
    reader = slow;
    return pairs;
  }
  const unsigned bits = 2 * k + 1;
  reader.Skip(bits);
  const std::uint64_t value = (window >> (64 - bits)) & ((std::uint64_t{1} << k) - 1);
  return (std::uint64_t{1} << k) + value;
}

inline std::uint64_t Repeat8(const std::uint8_t* pattern, std::size_t period) {
  std::uint8_t bytes[8];
  for (std::size_t i = 0; i < 8; ++i) bytes[i] = pattern[i % period];
  std::uint64_t word;
  std::memcpy(&word, bytes, 8);
  return word;
}

// Copies `bytes` bytes to `to` from `distance` bytes back, one after the other, so that a source
// overlapping the copy repeats it.
[[gnu::noinline]] void CopyBack(std::uint8_t* to, std::size_t distance, std::size_t bytes) {
  const std::uint8_t* from = to - distance;
  if (distance >= bytes) {
    std::memcpy(to, from, bytes);
    return;
  }
  if (distance == 2 || distance == 4) {
    // A short pattern repeated: eight bytes at a time, then the rest one by one.
    const std::uint64_t word = Repeat8(from, distance);
    std::size_t i = 0;
    for (; i + 8 <= bytes; i += 8) std::memcpy(to + i, &word, 8);
    for (; i < bytes; ++i) to[i] = from[i];
    return;
  }
  // Every chunk copies what lies between the source and the write position, which doubles.
  while (bytes > 0) {
    const std::size_t chunk = std::min(bytes, static_cast<std::size_t>(to - from));
    std::memcpy(to, from, chunk);
    to += chunk;
    bytes -= chunk;
  }
}

inline std::uint64_t Load64(const std::uint8_t* at) {
  std::uint64_t word;
  std::memcpy(&word, at, 8);
  return word;
}
inline void Store64(std::uint8_t* at, std::uint64_t word) { std::memcpy(at, &word, 8); }

// All ones when `condition` holds, else zero: for choosing between two words without a branch.
inline std::uint64_t MaskIf(bool condition) { return std::uint64_t{0} - condition; }

inline std::uint32_t Load32(const std::uint8_t* at) {
  std::uint32_t word;
  std::memcpy(&word, at, 4);
  return word;
}

// The last four pixel bytes before the write position, the one just before it in bits 24 to 31
// (the bytes as a little-endian load gives them). Kept in a register, so that no step reads back
// pixels just written, which would have to wait for the stores.
inline std::uint32_t TailBefore(const std::uint8_t* to) {
  std::uint32_t tail = Load32(to - 4);
  if constexpr (std::endian::native == std::endian::big) tail = __builtin_bswap32(tail);
  return tail;
}
// Stores two pixel bytes, the first from the low byte, in one move.
inline void StorePair(std::uint8_t* at, std::uint32_t pixels) {
  auto pair = static_cast<std::uint16_t>(pixels);
  if constexpr (std::endian::native == std::endian::big) pair = __builtin_bswap16(pair);
  std::memcpy(at, &pair, 2);
}
inline unsigned LastPixel(std::uint32_t tail) { return tail >> 24; }
inline bool LastTwoEqual(std::uint32_t tail) { return ((tail ^ (tail >> 8)) & 0xFF0000u) == 0; }

// The tail after `bytes` (even) more bytes of candidate 0's pattern (period 2 or 4): as the
// pattern repeats the tail, this holds for 2 bytes too.
inline std::uint32_t TailAfterPattern(std::uint32_t pattern, std::size_t bytes) {
  return std::rotr(pattern, static_cast<int>(8 * (bytes % 4)));
}

// Four bytes of the pattern that candidate 0 repeats from the write position on, in the tail's
// order: the two pixels before it when they are equal (2 back), else the four (4 back).
inline std::uint32_t LeftPattern(std::uint32_t tail) {
  const std::uint32_t twice = (tail >> 16) * 0x00010001u;  // the last two pixels, twice
  return LastTwoEqual(tail) ? twice : tail;
}

// Four bytes in the tail's order as they are stored from the write position on.
inline std::uint32_t StoredOrder(std::uint32_t pattern) {
  return std::endian::native == std::endian::big ? __builtin_bswap32(pattern) : pattern;
}
// Eight bytes of that pattern as they are stored from the write position on.
inline std::uint64_t PatternBytes8(std::uint32_t pattern) {
  return std::uint64_t{StoredOrder(pattern)} * 0x0000000100000001ull;
}

// Sixteen bytes as four lanes of 32 bits, for moves and masks in vector registers where the
// processor has them (the compiler's own vectors, so the code stays portable).
using Lanes = std::uint32_t __attribute__((vector_size(16)));
inline Lanes LoadLanes(const std::uint8_t* at) {
  Lanes lanes;
  std::memcpy(&lanes, at, sizeof lanes);
  return lanes;
}
inline void StoreLanes(std::uint8_t* at, Lanes lanes) { std::memcpy(at, &lanes, sizeof lanes); }

// The step table with what a short copy derives from its length made beforehand: the bytes, the
// turn of candidate 0's pattern after them, and the mask of the tail's bytes that a copy of one
// pair keeps.
struct ShortStep {
  StepDecode step;
  std::uint8_t bytes;     // 2 x pairs
  std::uint8_t turn;      // 8 x (bytes mod 4): the pattern's rotation after the copy
  std::uint16_t keptLow;  // 0xFFFF for a copy of one pair, else 0
};
constexpr std::array<ShortStep, 1u << kStepPeekBits> MakeShortSteps() {
  std::array<ShortStep, 1u << kStepPeekBits> table{};
  for (unsigned bits = 0; bits < table.size(); ++bits) {
    const StepDecode step = kStepDecode[bits];
    const unsigned bytes = 2u * step.pairs;
    table[bits] = {step, static_cast<std::uint8_t>(bytes),
                   static_cast<std::uint8_t>(8 * (bytes % 4)),
                   static_cast<std::uint16_t>(step.pairs == 1 ? 0xFFFF : 0)};
  }
  return table;
}
alignas(64) constexpr std::array<ShortStep, 1u << kStepPeekBits> kShortSteps = MakeShortSteps();

// Copies up to this many pairs inside the block are made by the loop itself, in moves of 32
// bytes; longer ones by CopyBack.
constexpr std::uint64_t kInlineCopyPairs = 256;

// Short copies made on one top-up of the window: the window then holds at least 56 bits, and
// each takes at most kStepPeekBits.
constexpr unsigned kShortStepsPerRefill = 4;
static_assert(kShortStepsPerRefill * kStepPeekBits <= 56);

// The compressed stream, from its first bit to the picture's end.
class StreamDecoder {
 public:
  // `picture`: the sink's buffer for the whole picture, or nullptr for the line buffer's four
  // lines at a time.
  StreamDecoder(const DecodeState& state, StreamInput& input, LineSink& sink,
                std::uint8_t* picture)
      : state_(state), input_(input), sink_(sink), tables_(state.colourTables), picture_(picture) {}

  // Returns 0, or the code of a failed read.
  std::uint16_t Run(ByteRun start) {
#ifdef RIMO_CODEC_X86
    // The loop is all shifts by amounts known only at run time, and counts of leading ones:
    // with BMI2 and LZCNT each is a single simple instruction.
    if (HasBmi2AndLzcnt()) return picture_ ? RunBmi2<0>(start) : RunBmi2<4>(start);
#endif
    return picture_ ? RunBaseline<0>(start) : RunBaseline<4>(start);
  }

 private:
#ifdef RIMO_CODEC_X86
  // Flattened: every helper, the colour tables' shuffle too, is built into the loop itself.
  template <int kShift>
  [[gnu::noinline, gnu::flatten, RIMO_CODEC_BMI2_TARGET]] std::uint16_t RunBmi2(ByteRun start) {
    return RunLoop<kShift, true>(start);
  }
#endif
  template <int kShift>
  [[gnu::noinline]] std::uint16_t RunBaseline(ByteRun start) {
    return RunLoop<kShift, false>(start);
  }
  // kShuffle: the colour tables' move to front as one byte shuffle.
  template <int kShift, bool kShuffle>
  [[gnu::always_inline]] inline std::uint16_t RunLoop(ByteRun start);

  // Four new lines are complete: a failed read reached by now ends the decode, else the sink
  // takes them. The reader stands at `position` with `count` bits; `ahead` of the bits taken
  // were taken before their time. True when the decode ends, with result_ set; else the decoding
  // goes on at resume_ up to resumeEnd_, after the same pixels as before.
  //
  // With a whole picture's buffer the first four lines are decoded in the line buffer, behind its
  // history lines, and handed over into the picture's buffer; the rest goes straight there, so
  // that a copy reaching back finds the pixels of the lines before it. The next hand-over is at
  // the picture's end.
  //
  // In the line buffer the picture's last block of four lines goes on past the picture's last
  // pixel when its height is no multiple of four: there the decoding stops once on its way, at
  // the picture's end, only to count the bits taken by then, and goes on to the block's end.
  [[gnu::noinline]] bool HandOver(const std::uint8_t* position, unsigned count, unsigned ahead) {
    if (pictureEnd_ != nullptr) {
      bitsTaken_ = input_.BitsTaken(position, count, ahead);
      bitsCounted_ = true;
      resume_ = pictureEnd_;
      resumeEnd_ = blockEnd_;
      pictureEnd_ = nullptr;
      return false;
    }
    result_ = input_.ReachedFailure(position, count, ahead);
    const std::size_t width = state_.width;
    std::uint8_t* const lines = state_.lineBuffer + 2 * width;
    if (result_ == 0 && picture_ != nullptr) {
      const std::size_t pixels = width * state_.height;
      const std::size_t firstLines = 4 * width;
      if (!inPicture_ && pixels > firstLines) {
        std::memcpy(picture_, lines, firstLines);
        inPicture_ = true;
        resume_ = picture_ + firstLines;
        resumeEnd_ = picture_ + PictureBufferBytes(width, state_.height);
        return false;
      }
      if (!inPicture_) std::memcpy(picture_, lines, pixels);
      sink_.PictureDone();
    } else if (result_ == 0 && !sink_.Lines()) {
      resume_ = lines;
      resumeEnd_ = lines + 4 * width;
      if (--blocksLeft_ == 1) resumeEnd_ = LastBlockStop(resume_, resumeEnd_);
      return false;
    }
    if (result_ == 0 && !bitsCounted_) bitsTaken_ = input_.BitsTaken(position, count, ahead);
    tables_.Save();
    return true;
  }

 public:
  // After a decode that ended with result 0: the stream bits it took, up to the end of the
  // picture's last code.
  std::uint64_t BitsTaken() const { return bitsTaken_; }

 private:

  // Where the decoding of the picture's last block of four lines, [begin, end) in the line
  // buffer, stops first: at the picture's end when it falls inside the block, else at the
  // block's end.
  std::uint8_t* LastBlockStop(std::uint8_t* begin, std::uint8_t* end) {
    const std::size_t lines = (state_.height - 1u) % 4 + 1;
    const std::size_t pixels = lines * state_.width;
    if (begin + pixels + pixels % 2 == end) return end;
    blockEnd_ = end;
    pictureEnd_ = begin + pixels + pixels % 2;
    return pictureEnd_;
  }

  // Short copies are one move of 32 bytes, copies of moderate length moves of 32 bytes: a copy
  // made so must end by the end this gives for the block [begin, end), and its last move may
  // write up to 31 bytes past it. The line buffer has room for those after its lines but for the
  // widest pictures, so there copies go up to the pair before the lines' end (the copy that
  // reaches the end hands over); a whole picture's buffer has none, so there they end 32 bytes
  // before it. Sources, but for candidate 0, must lie at least 32 bytes back: too narrow a
  // picture has no such copies. Worked out at each hand-over, so that the loop keeps no
  // register for it.
  std::uint8_t* ShortEndOf(std::uint8_t* begin, std::uint8_t* end) const {
    if (state_.width < 33) return begin;
    const bool roomAfterLines = 6 * std::size_t{state_.width} + 32 <= state_.lineBufferBytes;
    return roomAfterLines && !inPicture_ ? end - 2 : end - 32;
  }

  const DecodeState state_;
  StreamInput& input_;
  LineSink& sink_;
  WorkingTables tables_;
  std::uint8_t* picture_;
  bool inPicture_ = false;  // past the first four lines of a whole picture
  std::uint8_t* resume_ = nullptr;
  std::uint8_t* resumeEnd_ = nullptr;
  std::uint16_t result_ = 0;
  // The blocks of four lines left to decode in the line buffer, this one too (counting on below 0
  // when a sink goes on past the picture's end).
  std::size_t blocksLeft_ = (std::size_t{state_.height} + 3) / 4;
  std::uint8_t* pictureEnd_ = nullptr;  // the stop at the picture's end, while it is ahead
  std::uint8_t* blockEnd_ = nullptr;    // the end of the block being decoded in the line buffer
  bool bitsCounted_ = false;            // bitsTaken_ counted at that stop
  std::uint64_t bitsTaken_ = 0;
};

template <int kShift, bool kShuffle>
std::uint16_t StreamDecoder::RunLoop(ByteRun start) {
  // The six lines of the line buffer, two history lines and four new ones (for a whole picture,
  // its first four lines).
  const std::size_t width = state_.width;
  std::uint8_t* const lines = state_.lineBuffer;
  std::uint8_t* const pictureStart = lines + 2 * width;
  std::uint8_t* bufferEnd = pictureStart + 4 * width;
  if (blocksLeft_ == 1) bufferEnd = LastBlockStop(pictureStart, bufferEnd);
  const std::size_t distances[kCandidates] = {0, width, 2 * width, width - 1, width + 1};
  // Short copies and those of moderate length are made in moves of 32 bytes up to shortEnd
  // (ShortEndOf). For candidate 0 the move's loads go unused, from 64 bytes back.
  std::uint8_t* shortEnd = ShortEndOf(pictureStart, bufferEnd);
  const std::size_t shortDistances[kCandidates] = {64, width, 2 * width, width - 1, width + 1};
  WorkingTables& tables = tables_;

  BitReader reader(input_, start);
  reader.Refill();
  const unsigned first = DecodeColour(reader, tables, 0);
  const unsigned second = DecodeColour(reader, tables, first);
  FillHistoryLines(lines, width, PixelByte<kShift>(first), PixelByte<kShift>(second));

  std::uint8_t* to = pictureStart;
  std::uint32_t tail = TailBefore(to);
  int previous = -1;  // the previous position code; none at the start and after a colour run
  for (;;) {
    // The window is topped up once for a few short copies, each of which takes at most
    // kStepPeekBits: no step tests the bit count, a test too random to guess, and no step waits
    // for a load of stream bytes.
    reader.Refill();
    StepDecode step;
    bool shortSteps = true;
#pragma GCC unroll 4
    for (unsigned k = 0; k < kShortStepsPerRefill; ++k) {
      const ShortStep& entry = kShortSteps[reader.Peek() >> (64 - kStepPeekBits)];
      step = entry.step;
      if (step.candidate == previous || step.pairs == 0 || to + entry.bytes > shortEnd) {
        shortSteps = false;
        break;
      }
      // A short copy (up to 15 pairs) inside the block: one move of 32 bytes, of which the bytes
      // past the copy are written again before anything reads them. Either candidate 0's pattern
      // or the bytes at the distance, chosen without a branch.
      const int candidate = step.candidate;
      previous = candidate;
      reader.Skip(step.count);
      const std::uint8_t* from = to - shortDistances[candidate];
      const std::uint32_t pattern = LeftPattern(tail);
      const bool left = candidate == 0;
      const std::uint64_t leftMask = MaskIf(left);
      const Lanes patternLanes = Lanes{} + StoredOrder(pattern);
      const Lanes leftLanes = Lanes{} + static_cast<std::uint32_t>(leftMask);
      Lanes words[2];
      for (int i = 0; i < 2; ++i) words[i] = LoadLanes(from + 16 * i);
      for (int i = 0; i < 2; ++i) {
        StoreLanes(to + 16 * i, words[i] ^ ((words[i] ^ patternLanes) & leftLanes));
      }
      const std::size_t bytes = entry.bytes;
      // The source's last four bytes, written long ago; a copy of one pair keeps the two bytes of
      // the tail before it instead of the two before its source. All chosen by masks: which way
      // a short copy goes is too random to guess.
      const std::uint32_t sourceTail = TailBefore(from + bytes);
      const std::uint32_t keptLow = entry.keptLow;
      const std::uint32_t copiedTail = sourceTail ^ ((sourceTail ^ (tail >> 16)) & keptLow);
      const std::uint32_t leftTail = std::rotr(pattern, entry.turn);
      tail = copiedTail ^ ((copiedTail ^ leftTail) & static_cast<std::uint32_t>(leftMask));
      to += bytes;
    }
    if (shortSteps) continue;
    const int candidate = step.candidate;
    if (candidate == previous) {
      // A colour run: pairs, each followed by a bit saying whether another follows. The bit is
      // taken with its pair; a hand-over between them counts it as not yet taken.
      reader.Skip(step.positionCount);
      previous = -1;
      unsigned colour = LastPixel(tail) << (4 - kShift);  // colour x 16, the place of its table
      bool more;
      do {
        if (reader.Count() < kPairPeekBits + 1) reader.Refill();
        const std::uint64_t window = reader.Peek();
        const PairDecode pair = kPairDecode[window >> (64 - kPairPeekBits)];
        const unsigned a = tables.Take<kShuffle>(colour, pair.indexes >> 4);
        colour = tables.Take<kShuffle>(a, pair.indexes & 15);
        more = ((window << pair.count) >> 63) != 0;
        reader.Skip(pair.count + 1u);
        const std::uint32_t pixels = (a >> (4 - kShift)) | (colour >> (4 - kShift)) << 8;
        StorePair(to, pixels);
        tail = (tail >> 16) | pixels << 16;
        to += 2;
        if (to == bufferEnd) {
          if (HandOver(reader.Position(), reader.Count(), 1)) return result_;
          to = resume_;  // after the same four bytes
          bufferEnd = resumeEnd_;
          shortEnd = ShortEndOf(to, bufferEnd);
        }
      } while (more);
      continue;
    }
    previous = candidate;
    std::uint64_t pairs = step.pairs;
    if (pairs != 0) {
      reader.Skip(step.count);
    } else {
      reader.Skip(step.positionCount);
      reader.Refill();
      pairs = DecodeLength(reader);
    }
    if (pairs <= kInlineCopyPairs && to + 2 * pairs <= shortEnd) {
      // A copy of moderate length inside the block: moves of 32 bytes, the last of which writes
      // past the copy bytes that are written again before anything reads them. Candidate 0
      // repeats its pattern; the other sources lie at least 32 bytes back, so that each move
      // reads only bytes already in place.
      const std::size_t bytes = 2 * pairs;
      if (candidate == 0) {
        const std::uint32_t pattern = LeftPattern(tail);
        const std::uint64_t pattern8 = PatternBytes8(pattern);
        for (std::size_t i = 0; i < bytes; i += 32) {
          for (int k = 0; k < 4; ++k) Store64(to + i + 8 * k, pattern8);
        }
        tail = TailAfterPattern(pattern, bytes);
      } else {
        const std::uint8_t* from = to - distances[candidate];
        for (std::size_t i = 0; i < bytes; i += 32) {
          std::uint64_t words[4];
          for (int k = 0; k < 4; ++k) words[k] = Load64(from + i + 8 * k);
          for (int k = 0; k < 4; ++k) Store64(to + i + 8 * k, words[k]);
        }
        tail = TailBefore(from + bytes);
      }
      to += bytes;
      continue;
    }
    const std::size_t distance =
        candidate == 0 ? (LastTwoEqual(tail) ? 2 : 4) : distances[candidate];
    // The copy, in parts that end at the buffer's end; after each hand-over the source stands at
    // the same pixels.
    for (;;) {
      const std::size_t space = static_cast<std::size_t>(bufferEnd - to) / 2;
      if (pairs < space) {
        CopyBack(to, distance, 2 * pairs);
        to += 2 * pairs;
        break;
      }
      CopyBack(to, distance, 2 * space);
      if (HandOver(reader.Position(), reader.Count(), 0)) return result_;
      to = resume_;
      bufferEnd = resumeEnd_;
      shortEnd = ShortEndOf(to, bufferEnd);
      pairs -= space;
      if (pairs == 0) break;
    }
    tail = TailBefore(to);
  }
}

}  // namespace

void MoveHistoryLines(const DecodeState& state) {
  const std::size_t historyBytes = 2 * std::size_t{state.width};
  std::memmove(state.lineBuffer, state.lineBuffer + 4 * std::size_t{state.width}, historyBytes);
}

namespace {
// Zero bytes, for the stream past the end of a file in memory.
alignas(64) constexpr std::uint8_t kZeros[4096] = {};
}  // namespace

SpanInput::SpanInput(std::span<const std::uint8_t> file, std::size_t streamOffset) {
  if (streamOffset < file.size()) {
    first_ = {file.data() + streamOffset, file.data() + file.size()};
    runBase_ = file.data();
    runStart_ = 0;
  } else {
    first_ = {kZeros, kZeros + sizeof kZeros};
    runBase_ = kZeros;
    runStart_ = streamOffset;
  }
}

ByteRun SpanInput::Next() {
  // The run just used up ended at the file's end or at the end of the zeros.
  runStart_ += static_cast<std::uint64_t>(
      (runBase_ == kZeros ? kZeros + sizeof kZeros : first_.end) - runBase_);
  runBase_ = kZeros;
  return {kZeros, kZeros + sizeof kZeros};
}

StreamOutcome DecodeStream(const DecodeState& state, StreamInput& input, ByteRun start,
                           LineSink& sink, std::uint8_t* picture) {
  StreamDecoder decoder(state, input, sink, picture);
  StreamOutcome outcome;
  outcome.failure = decoder.Run(start);
  if (outcome.failure == 0) outcome.bitsTaken = decoder.BitsTaken();
  return outcome;
}

HeaderRead ReadHeaderAsViewer(std::span<const std::uint8_t> file, PiHeader& header,
                              CommentScan scan, std::vector<std::uint8_t>& padded,
                              std::size_t room) {
  const std::span<const std::uint8_t> first = file.first(std::min(file.size(), room));
  const HeaderRead read = ReadHeader(first, header, scan);
  const bool pastTheEnd = read.status == HeaderStatus::kNoCommentEnd ||
                          read.status == HeaderStatus::kNoDummyEnd ||
                          read.status == HeaderStatus::kTruncated;
  if (!pastTheEnd || first.size() == room) return read;
  // Only the header of a file shorter than the room runs past its end: read again with the zero
  // bytes after it in place.
  padded.assign(room, 0);
  std::copy(first.begin(), first.end(), padded.begin());
  return ReadHeader(padded, header, scan);
}

}  // namespace rimo::codec
