#include "codec/pi_encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec/processor.h"

#ifdef RIMO_CODEC_BMI2_LOOPS
#include <tmmintrin.h>
#endif

#include "codec/bit_io.h"
#include "codec/pi_format.h"
#include "codec/pi_streams.h"

namespace rimo::codec {
namespace {

using platform::dos_error::kInsufficientMemory;
using platform::dos_error::kInvalidData;

// The smallest write buffer we work with; a smaller work area is refused.
constexpr std::size_t kMinWriteBuffer = 512;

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
// `distance` bytes back. The buffer is compared as it stands, eight bytes at a time: for a copy
// that goes on from an earlier batch, so that a batch it covers needs no masks.
inline std::uint32_t MatchPairs(const std::uint8_t* at, std::size_t distance, std::uint32_t pairs) {
  const std::uint8_t* from = at - distance;
  const std::size_t bytes = 2 * std::size_t{pairs};
  std::size_t i = 0;
  // Sixteen bytes a turn while they last, then eight, then one by one.
  for (; i + 16 <= bytes; i += 16) {
    const std::uint64_t low = LoadLittle64(at + i) ^ LoadLittle64(from + i);
    const std::uint64_t high = LoadLittle64(at + i + 8) ^ LoadLittle64(from + i + 8);
    if ((low | high) != 0) {
      const std::size_t same =
          low != 0 ? std::countr_zero(low) / 8 : 8 + std::countr_zero(high) / 8;
      return static_cast<std::uint32_t>((i + same) / 2);
    }
  }
  for (; i + 8 <= bytes; i += 8) {
    const std::uint64_t diff = LoadLittle64(at + i) ^ LoadLittle64(from + i);
    if (diff != 0) {
      return static_cast<std::uint32_t>((i + std::countr_zero(diff) / 8) / 2);
    }
  }
  while (i < bytes && at[i] == from[i]) ++i;
  return static_cast<std::uint32_t>(i / 2);
}

// ---- Equality masks --------------------------------------------------------------------------
//
// For each batch that a step starts in, one bit per pair for each copy distance: bit k of word j
// stands for pair 64 j + k of the batch. A candidate's match length is then the run of ones from
// the cursor, a colour run the run of zeros in the union of the candidates.

#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__) && !defined(RIMO_PLAIN_LOOPS)
#define RIMO_ENCODER_SSE2 1
#endif

// Bit k, k < 16: the pair at bytes 2k, 2k + 1 from `at` equals the pair `distance` bytes before.
inline std::uint32_t EqualPairs16(const std::uint8_t* at, std::size_t distance) {
#ifdef RIMO_ENCODER_SSE2
  auto load = [](const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  };
  const __m128i low = _mm_cmpeq_epi16(load(at), load(at - distance));
  const __m128i high = _mm_cmpeq_epi16(load(at + 16), load(at + 16 - distance));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(low, high)));
#else
  std::uint32_t bits = 0;
  for (unsigned k = 0; k < 16; ++k) {
    const std::uint8_t* pair = at + 2 * k;
    const std::uint8_t* from = pair - distance;
    if (pair[0] == from[0] && pair[1] == from[1]) bits |= 1u << k;
  }
  return bits;
#endif
}

// Bit k, k < 16: the two pixels before the pair at byte 2k from `at` have the same colour.
inline std::uint32_t EqualPixelsBefore16(const std::uint8_t* at) {
#ifdef RIMO_ENCODER_SSE2
  const __m128i colours = _mm_set1_epi8(15);
  auto sameInLane = [&](const std::uint8_t* p) {
    const __m128i x = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), colours);
    // Each 16-bit lane holds one pair: its low byte is zero after this when both bytes agree.
    const __m128i differ = _mm_slli_epi16(_mm_xor_si128(x, _mm_srli_epi16(x, 8)), 8);
    return _mm_cmpeq_epi16(differ, _mm_setzero_si128());
  };
  return static_cast<std::uint32_t>(
      _mm_movemask_epi8(_mm_packs_epi16(sameInLane(at - 2), sameInLane(at + 14))));
#else
  std::uint32_t bits = 0;
  for (unsigned k = 0; k < 16; ++k) {
    const std::uint8_t* pair = at + 2 * k;
    if (((pair[-1] ^ pair[-2]) & 15) == 0) bits |= 1u << k;
  }
  return bits;
#endif
}

// A batch has up to 2 x w pairs; one word more, so that eight bytes can be read from any pair's
// byte.
constexpr std::size_t kMaskWords = (2 * kMaxWidth + 63) / 64 + 1;
using PairMask = std::array<std::uint64_t, kMaskWords>;

// The mask's bits from bit `from` on, at least 57 of them (bits past the mask's end are 0).
inline std::uint64_t BitsFrom(const PairMask& mask, std::size_t from) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t bits;
    std::memcpy(&bits, reinterpret_cast<const std::uint8_t*>(mask.data()) + from / 8, 8);
    return bits >> (from % 8);
  } else {
    const std::size_t word = from / 64;
    const unsigned shift = static_cast<unsigned>(from % 64);
    const std::uint64_t next = word + 1 < kMaskWords ? mask[word + 1] : 0;
    return shift == 0 ? mask[word] : (mask[word] >> shift) | (next << (64 - shift));
  }
}

constexpr unsigned kSureBits = 57;  // bits that BitsFrom always gives

// The run of ones (`ones`) or zeros from bit `from`, at most `limit` long.
inline std::uint32_t RunFrom(const PairMask& mask, std::size_t from, std::uint32_t limit,
                             bool ones) {
  std::uint32_t run = 0;
  for (;;) {
    const std::uint64_t bits = BitsFrom(mask, from + run);
    const unsigned length = static_cast<unsigned>(ones ? std::countr_one(bits)
                                                       : std::countr_zero(bits));
    if (length < kSureBits) return std::min(run + length, limit);
    run += kSureBits;
    if (run >= limit) return limit;
  }
}

inline bool BitAt(const PairMask& mask, std::size_t at) { return (mask[at / 64] >> (at % 64)) & 1; }

// The masks of one batch.
struct BatchMasks {
  PairMask leftTwo;                  // the two pixels before the pair are equal
  PairMask leftEqual[2];             // the pair equals the one 2 back, 4 back (candidate 0)
  PairMask equal[kCandidates];       // candidates 1 to 4 at their distance (entry 0 unused)
  PairMask any;                      // some candidate reproduces the pair, candidate 0 as it stands

  // The batch's `pairs` pairs from `at`, in a picture `width` pixels wide, from word `first` on.
  void Compute(const std::uint8_t* at, std::size_t width, std::size_t first, std::uint32_t pairs) {
    const std::size_t distances[kCandidates] = {0, width, 2 * width, width - 1, width + 1};
    const std::size_t words = (pairs + 63) / 64;
    for (std::size_t j = first; j < words; ++j) {
      std::uint64_t left = 0, two = 0, four = 0, same[kCandidates] = {};
      for (unsigned part = 0; part < 4; ++part) {
        const std::uint8_t* group = at + 128 * j + 32 * part;
        const unsigned shift = 16 * part;
        left |= std::uint64_t{EqualPixelsBefore16(group)} << shift;
        two |= std::uint64_t{EqualPairs16(group, 2)} << shift;
        four |= std::uint64_t{EqualPairs16(group, 4)} << shift;
        for (int c = 1; c < kCandidates; ++c) {
          same[c] |= std::uint64_t{EqualPairs16(group, distances[c])} << shift;
        }
      }
      leftTwo[j] = left;
      leftEqual[0][j] = two;
      leftEqual[1][j] = four;
      std::uint64_t some = (two & left) | (four & ~left);
      for (int c = 1; c < kCandidates; ++c) {
        equal[c][j] = same[c];
        some |= same[c];
      }
      any[j] = some;
    }
  }
};

// The colour tables while the stream is coded, by rank: byte c of row p is the place of colour c
// in the table of p, row p at byte 16 x p. A colour's code is then one load, and its move to the
// front one pass over the row: the places before its own move one back, its own becomes 0. The
// work area's copy (pi_format.h) is read at the start and written at the end.
class RankTables {
 public:
  explicit RankTables(std::uint8_t* home) : home_(home) {
    for (unsigned p = 0; p < 16; ++p) {
      const ColourTable table = LoadTable(home_ + 8 * p);
      for (unsigned j = 0; j < 16; ++j) rows_[16 * p + TableEntry(table, j)] = static_cast<std::uint8_t>(j);
    }
  }
  void Save() const {
    for (unsigned p = 0; p < 16; ++p) {
      ColourTable table = 0;
      for (unsigned c = 0; c < 16; ++c) table |= ColourTable{c} << (4 * rows_[16 * p + c]);
      StoreTable(home_ + 8 * p, table);
    }
  }
  std::uint8_t* Rows() { return rows_; }

  // The place of `colour` in the table of `previous` (row `rows` + 16 x previous), where it then
  // moves to the front; kShuffle: the row in three vector steps.
  template <bool kShuffle>
  static unsigned Take(std::uint8_t* row, unsigned colour) {
    if constexpr (kShuffle) {
      return TakeByShuffle(row, colour);
    } else {
      const unsigned place = row[colour];
      for (unsigned c = 0; c < 16; ++c) row[c] = static_cast<std::uint8_t>(row[c] + (row[c] < place));
      row[colour] = 0;
      return place;
    }
  }

 private:
#ifdef RIMO_CODEC_BMI2_LOOPS
  // Built for the same processor as the loop that calls it, so that the flattened loop takes it in.
  [[RIMO_CODEC_BMI2_TARGET]] static unsigned TakeByShuffle(std::uint8_t* row, unsigned colour) {
    const __m128i places = _mm_load_si128(reinterpret_cast<const __m128i*>(row));
    // Every byte the colour's own place.
    const __m128i own = _mm_shuffle_epi8(places, _mm_set1_epi8(static_cast<char>(colour)));
    const __m128i before = _mm_cmpgt_epi8(own, places);  // -1 where the place is before it
    const __m128i same = _mm_cmpeq_epi8(own, places);    // the colour itself
    _mm_store_si128(reinterpret_cast<__m128i*>(row),
                    _mm_andnot_si128(same, _mm_sub_epi8(places, before)));
    return static_cast<unsigned>(_mm_cvtsi128_si32(own)) & 15;
  }
#else
  static unsigned TakeByShuffle(std::uint8_t*, unsigned) { return 0; }  // never called
#endif

  std::uint8_t* home_;
  alignas(16) std::uint8_t rows_[256];
};

// Where the coding stands: the current pair, the pairs left in the batch, the previous position
// code. Kept by value in the coding loop.
struct Place {
  std::size_t cursor = 0;
  std::uint32_t pairsLeft = 0;
  int previous = kNone;
};

// The pixel stream, from the first batch to the last pair.
class StreamEncoder {
 public:
  StreamEncoder(WorkArea& area, EncodeSource& source)
      : area_(area),
        layout_(area.Encoder()),
        source_(source),
        lines_(layout_.lineBuffer),
        tables_(layout_.colourTables),
        width_(layout_.width),
        oddPicture_((std::uint32_t{layout_.width} * layout_.height) % 2 != 0) {}

  void Run(BitWriter& writer, const WriteBuffer& buffer) {
#ifdef RIMO_CODEC_BMI2_LOOPS
    if (HasBmi2AndLzcnt()) {
      RunBmi2(writer, buffer);
    } else {
      RunBaseline(writer, buffer);
    }
#else
    RunBaseline(writer, buffer);
#endif
    tables_.Save();
  }

 private:
#ifdef RIMO_CODEC_BMI2_LOOPS
  // Flattened: the colour tables' byte shuffles are built into the loop itself.
  [[gnu::noinline, gnu::flatten, RIMO_CODEC_BMI2_TARGET]] void RunBmi2(BitWriter& writer,
                                                                        const WriteBuffer& buffer) {
    RunLoop<true>(writer, buffer);
  }
#endif
  [[gnu::noinline]] void RunBaseline(BitWriter& writer, const WriteBuffer& buffer) {
    RunLoop<false>(writer, buffer);
  }
  // kShuffle: the colour tables' move to front in byte shuffles.
  template <bool kShuffle>
  [[gnu::always_inline]] inline void RunLoop(BitWriter& writer, const WriteBuffer& buffer);

  std::uint8_t Pixel(std::size_t at) const { return lines_[at] & 15; }

  // The next batch of rows: the place of its first pair and its pairs (0 when it has none).
  [[gnu::noinline]] Place NextBatch(int previous) {
    const EncodeSource::Batch batch = source_.CaptureLines(area_);
    Place place{2 * width_, 0, previous};  // the first new line
    place.pairsLeft = std::min<std::uint32_t>(batch.pairs, static_cast<std::uint32_t>(2 * width_));
    if (place.pairsLeft == 0) {
      layout_.endSeen = 1;
      return place;
    }
    // The pixel past an odd picture's end is colour 0, whatever the source left there.
    if (layout_.endSeen && oddPicture_) lines_[place.cursor + 2 * place.pairsLeft - 1] = 0;
    batchPairs_ = place.pairsLeft;
    masksReady_ = false;  // worked out when the batch needs them (a copy may cover it all)
    return place;
  }

  // The longest run of pairs from the cursor that one candidate reproduces, extended across
  // batches while it reaches a batch's end. Moves the place past it.
  Copy FindCopy(Place& place) {
    const std::uint32_t pairs = place.pairsLeft;
    const std::size_t pair = PairInBatch(place);
    if (!masksReady_) PrepareMasks(pair);
    // Candidate 0: 2 back when the two pixels before are equal, else 4.
    const bool leftTwo = BitAt(masks_.leftTwo, pair);
    // Each candidate's mask from the cursor on: the run of ones is its match. A run of all the
    // sure bits goes on in the mask (rare, so the common case takes no branch).
    const CandidateMasks masks = MasksOf(leftTwo);
    std::uint32_t matched[kCandidates];
    bool longer = false;
    for (int c = 0; c < kCandidates; ++c) {
      matched[c] = static_cast<std::uint32_t>(std::countr_one(BitsFrom(*masks[c], pair)));
      longer |= matched[c] >= kSureBits;
    }
    if (longer) {
      for (int c = 0; c < kCandidates; ++c) {
        if (matched[c] >= kSureBits) matched[c] = RunFrom(*masks[c], pair, pairs, true);
      }
    }
    for (int c = 0; c < kCandidates; ++c) matched[c] = std::min(matched[c], pairs);
    // Right after a candidate-0 copy, candidate 0 (whose distance may differ) is left out.
    matched[0] &= 0u - static_cast<std::uint32_t>(place.previous != 0);
    // The longest; among equal lengths the lowest candidate (the larger 7 - c in the low bits).
    std::uint32_t key = 0;
    for (int c = 0; c < kCandidates; ++c) {
      key = std::max(key, matched[c] << 3 | static_cast<std::uint32_t>(7 - c));
    }
    const std::uint32_t longest = key >> 3;
    const int best = static_cast<int>(7 - (key & 7));
    if (longest < pairs || layout_.endSeen) {
      place.cursor += 2 * std::size_t{longest};
      place.pairsLeft = pairs - longest;
      return {longest, best};
    }
    return Race(place, leftTwo, matched);
  }

  // The pairs from the cursor that no candidate reproduces (candidate 0 taken as it stands at
  // each), within the batch.
  std::uint32_t UncopiedPairs(const Place& place) const {
    return RunFrom(masks_.any, PairInBatch(place), place.pairsLeft, false);
  }

  std::size_t PairInBatch(const Place& place) const { return (place.cursor - 2 * width_) / 2; }

  // The masks from the word of `pair` to the batch's end.
  [[gnu::noinline]] void PrepareMasks(std::size_t pair) {
    masks_.Compute(lines_ + 2 * width_, width_, pair / 64, batchPairs_);
    masksReady_ = true;
  }

  // Each candidate's mask; candidate 0's for 2 back when `leftTwo`, else 4.
  using CandidateMasks = std::array<const PairMask*, kCandidates>;
  CandidateMasks MasksOf(bool leftTwo) const {
    return {&masks_.leftEqual[leftTwo ? 0 : 1], &masks_.equal[1], &masks_.equal[2],
            &masks_.equal[3], &masks_.equal[4]};
  }

  // The candidates that matched the whole batch go on into the next batches; the copy is the
  // run of the best of the last pass.
  [[gnu::noinline]] Copy Race(Place& place, bool leftTwo,
                              const std::uint32_t (&firstMatched)[kCandidates]) {
    // Candidate 0 keeps the distance it had at the copy's start.
    const std::size_t distances[kCandidates] = {leftTwo ? 2u : 4u, width_, 2 * width_, width_ - 1,
                                                width_ + 1};
    bool inRace[kCandidates];
    for (int c = 0; c < kCandidates; ++c) inRace[c] = firstMatched[c] == place.pairsLeft;
    std::uint32_t run = place.pairsLeft;
    int best = kNone;
    for (;;) {
      place = NextBatch(place.previous);
      const std::uint32_t pairs = place.pairsLeft;
      if (pairs == 0) break;
      int leader = kNone;
      std::uint32_t gained = 0;
      std::uint32_t matched[kCandidates] = {};
      for (int c = 0; c < kCandidates; ++c) {
        if (!inRace[c]) continue;
        matched[c] = MatchPairs(lines_ + place.cursor, distances[c], pairs);
        if (leader == kNone || matched[c] > gained) {
          gained = matched[c];
          leader = c;
        }
      }
      best = leader;
      for (int c = 0; c < kCandidates; ++c) inRace[c] = inRace[c] && matched[c] == pairs;
      if (gained == 0) break;  // the copy ended exactly at the batch boundary
      run += gained;
      place.cursor += 2 * std::size_t{gained};
      place.pairsLeft = pairs - gained;
      if (place.pairsLeft > 0 || layout_.endSeen) break;
    }
    if (best == kNone) {  // no next batch: the lowest of the race
      for (int c = kCandidates - 1; c >= 0; --c) best = inRace[c] ? c : best;
    }
    return {run, best};
  }

  // The position code, then b one-bits, a zero and the b low bits of n, where
  // 2^b <= n < 2^(b+1); after `leadCount` 0 bits (the end of a colour run before it).
  static void PutCopy(BitWriter& out, const Copy& copy, unsigned leadCount) {
    const Code position = kPositionCodes[static_cast<std::size_t>(copy.candidate)];
    const LengthCode length = MakeLengthCode(copy.pairs);
    const unsigned lengthBits = 2 * length.prefixBits + 1;
    if (length.prefixBits <= 14) {
      out.Put((std::uint64_t{position.bits} << lengthBits) | (length.prefix << length.prefixBits) |
                  length.value,
              leadCount + position.count + lengthBits);
      return;
    }
    out.Put(position.bits, leadCount + position.count);
    out.Put(length.prefix, length.prefixBits + 1);
    out.Put(length.value, length.prefixBits);
  }

  // The colour code of `colour` after `previous`: its place in the table of `previous`, where it
  // then moves to the front.
  template <bool kShuffle>
  static Code ColourCode(std::uint8_t* rows, unsigned colour, unsigned previous) {
    return kColourCodes[RankTables::Take<kShuffle>(rows + 16 * previous, colour)];
  }

  // The pair at `at` in `lines` as two colour codes, after the code `lead` that goes before them.
  template <bool kShuffle>
  static void PutPair(BitWriter& out, const std::uint8_t* lines, std::uint8_t* rows,
                      std::size_t at, Code lead) {
    const unsigned first = lines[at] & 15u;
    const Code firstCode = ColourCode<kShuffle>(rows, first, lines[at - 1] & 15u);
    const Code secondCode = ColourCode<kShuffle>(rows, lines[at + 1] & 15u, first);
    out.Put((((std::uint64_t{lead.bits} << firstCode.count) | firstCode.bits) << secondCode.count) |
                secondCode.bits,
            lead.count + firstCode.count + secondCode.count);
  }

  WorkArea& area_;
  EncoderLayout& layout_;
  EncodeSource& source_;
  std::uint8_t* const lines_;
  RankTables tables_;
  const std::size_t width_;
  const bool oddPicture_;
  // Bits past a batch's pairs may be read (and never counted): all are set from the start.
  BatchMasks masks_{};
  bool masksReady_ = false;
  std::uint32_t batchPairs_ = 0;
};

template <bool kShuffle>
void StreamEncoder::RunLoop(BitWriter& writer, const WriteBuffer& buffer) {
  BitWriter out = writer;  // in registers while the loop runs
  // The line buffer and the tables as locals: the tables' stores then cannot move them.
  const std::uint8_t* const lines = lines_;
  std::uint8_t* const rows = tables_.Rows();
  Place place = NextBatch(kNone);
  if (place.pairsLeft == 0) {
    writer = out;
    return;
  }
  const unsigned first = Pixel(place.cursor);
  const unsigned second = Pixel(place.cursor + 1);
  const Code firstCode = ColourCode<kShuffle>(rows, first, 0);
  const Code secondCode = ColourCode<kShuffle>(rows, second, first);
  out.Put((std::uint64_t{firstCode.bits} << secondCode.count) | secondCode.bits,
          firstCode.count + secondCode.count);
  FillHistoryLines(lines_, width_, static_cast<std::uint8_t>(first),
                   static_cast<std::uint8_t>(second));

  // The picture is coded from its first pair on; that pair always has a copy. A colour run
  // begins with its escape and goes on while no candidate reproduces the next pair, each pair
  // after the first preceded by a 1 bit; a copy after a run is preceded by a 0 bit; a run that
  // reaches the picture's end has no bit after it.
  bool inRun = false;
  while (buffer.Error() == 0) {
    const Copy copy = FindCopy(place);
    if (copy.pairs > 0) {
      PutCopy(out, copy, inRun ? 1 : 0);
      inRun = false;
      place.previous = copy.candidate;
      if (place.pairsLeft == 0) break;  // the copy reached the picture's end
      continue;
    }
    // Within a run the pair follows a 1 bit; the first pair follows the escape, the position code
    // of the copy before. Then the pairs that no candidate reproduces follow in the same run.
    constexpr Code kAnotherPair = {1, 1};
    const Code escape = kPositionCodes[static_cast<std::size_t>(std::max(place.previous, 0))];
    PutPair<kShuffle>(out, lines, rows, place.cursor, inRun ? kAnotherPair : escape);
    place.previous = kNone;
    inRun = true;
    place.cursor += 2;
    --place.pairsLeft;
    for (std::uint32_t more = UncopiedPairs(place); more > 0; --more) {
      PutPair<kShuffle>(out, lines, rows, place.cursor, kAnotherPair);
      place.cursor += 2;
      --place.pairsLeft;
    }
    if (place.pairsLeft == 0) {
      if (layout_.endSeen) break;
      place = NextBatch(place.previous);
      if (place.pairsLeft == 0) break;
    }
  }
  writer = out;
}

// The usable part of the work area: the first 64 KB at most, never more than the block holds.
std::size_t UsableBytes(const WorkArea& area, std::uint16_t memoryParagraphs) {
  return std::min({std::size_t{memoryParagraphs} * kParagraph, kLayoutBytes, area.Bytes()});
}

// Header and stream into `drain`. Returns 0 or the code of the first failed write.
std::uint16_t Encode(WorkArea& area, const EncodeRequest& request, EncodeSource& source,
                     ByteDrain& drain) {
  EncoderLayout& layout = area.Encoder();
  layout.x1 = request.x1;
  layout.y1 = request.y1;
  layout.width = request.width;
  layout.height = request.height;
  layout.nextRow = request.y1;
  layout.rowsLeft = request.height;
  layout.endSeen = 0;
  layout.lineMode = request.lineMode;
  InitColourTables(layout.colourTables);

  PiHeader header;
  header.comment = request.comment.substr(0, request.comment.find('\0'));
  header.mode = (request.lineMode & 1) ? kModeNoPalette : 0;
  if (request.lineMode & 2) header.aspect = {2, 1};
  header.positionX = static_cast<std::uint16_t>(request.x1);
  header.positionY = static_cast<std::uint16_t>(request.y1);
  header.width = request.width;
  header.height = request.height;
  if (request.palette != nullptr) {
    std::memcpy(header.palette.data(), request.palette, kPaletteBytes);
  }

  const std::size_t usable = UsableBytes(area, request.memoryParagraphs);
  WriteBuffer buffer(area.Data() + kWriteBufferOffset, area.Data() + usable, drain);
  BitWriter out(buffer);
  WriteHeader(header,
              [&](const std::uint8_t* bytes, std::size_t count) { out.PutBytes(bytes, count); });
  StreamEncoder(area, source).Run(out, buffer);
  out.Put(0, 16);
  out.Put(0, 16);
  return out.Finish();
}

// The checks made before anything is created.
std::uint16_t CheckRequest(const WorkArea& area, const EncodeRequest& request) {
  if (!SizeCodable(request.width, request.height)) return kInvalidData;
  if (UsableBytes(area, request.memoryParagraphs) < kWriteBufferOffset + kMinWriteBuffer) {
    return kInsufficientMemory;
  }
  return 0;
}

}  // namespace

std::uint16_t detail::CheckEncodeArguments(const WorkArea& area, const EncodeRequest& request) {
  return CheckRequest(area, request);
}

std::uint16_t detail::EncodeTo(ByteDrain& drain, WorkArea& area, const EncodeRequest& request,
                               EncodeSource& source) {
  if (const std::uint16_t code = CheckRequest(area, request)) return code;
  return Encode(area, request, source, drain);
}

std::uint16_t PiEncodeMemory(WorkArea& area, const EncodeRequest& request, EncodeSource& source,
                             std::vector<std::uint8_t>& file) {
  file.clear();
  MemoryDrain drain(file);
  return detail::EncodeTo(drain, area, request, source);
}

}  // namespace rimo::codec
