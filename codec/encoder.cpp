#include "codec/encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "codec/processor.h"

#ifdef RIMO_CODEC_X86
#include <immintrin.h>
#endif

#include "codec/bit_io.h"
#include "codec/pi_format.h"

namespace rimo::codec {
namespace {

struct Copy {
  std::uint32_t pairs = 0;  // 0: no copy
  int candidate = 0;
};

constexpr int kNone = -1;

// The codes of a pair's two colour places i and j, at 16 i + j: both codes' bits, the first's
// before the second's.
struct PairCode {
  std::uint16_t bits;
  std::uint8_t count;
};
constexpr std::array<PairCode, 256> MakePairCodes() {
  std::array<PairCode, 256> codes{};
  for (unsigned i = 0; i < 16; ++i) {
    for (unsigned j = 0; j < 16; ++j) {
      const Code first = kColourCodes[i];
      const Code second = kColourCodes[j];
      codes[16 * i + j] = {static_cast<std::uint16_t>(first.bits << second.count | second.bits),
                           static_cast<std::uint8_t>(first.count + second.count)};
    }
  }
  return codes;
}
inline constexpr std::array<PairCode, 256> kPairCodes = MakePairCodes();

// Within a colour run a pair follows a 1 bit: that bit and the pair's codes, left-aligned, and
// their count.
struct RunPairCodes {
  std::array<std::uint64_t, 256> bits;
  std::array<std::uint8_t, 256> counts;
};
constexpr RunPairCodes MakeRunPairCodes() {
  RunPairCodes codes{};
  for (unsigned k = 0; k < 256; ++k) {
    const unsigned count = kPairCodes[k].count + 1u;
    codes.bits[k] = (std::uint64_t{1} << kPairCodes[k].count | kPairCodes[k].bits) << (64 - count);
    codes.counts[k] = static_cast<std::uint8_t>(count);
  }
  return codes;
}
inline constexpr RunPairCodes kRunPairCodes = MakeRunPairCodes();

// The codes of the copies shorter than kShortCopies pairs: candidate c's of n pairs at
// kShortCopies x c + n, the position code and the length code left-aligned, and their count.
constexpr std::uint32_t kShortCopies = 64;
struct ShortCopyCodes {
  std::array<std::uint64_t, kCandidates * kShortCopies> bits;
  std::array<std::uint8_t, kCandidates * kShortCopies> counts;
};
constexpr ShortCopyCodes MakeShortCopyCodes() {
  ShortCopyCodes codes{};
  for (std::size_t c = 0; c < kCandidates; ++c) {
    for (std::uint32_t n = 1; n < kShortCopies; ++n) {
      const Code position = kPositionCodes[c];
      const LengthCode length = MakeLengthCode(n);
      const unsigned lengthBits = 2 * length.prefixBits + 1;
      const unsigned count = position.count + lengthBits;
      const std::uint64_t bits = (std::uint64_t{position.bits} << lengthBits) |
                                 (length.prefix << length.prefixBits) | length.value;
      codes.bits[kShortCopies * c + n] = bits << (64 - count);
      codes.counts[kShortCopies * c + n] = static_cast<std::uint8_t>(count);
    }
  }
  return codes;
}
inline constexpr ShortCopyCodes kShortCopyCodes = MakeShortCopyCodes();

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

// Bit k, k < 16: the pair at bytes 2k, 2k + 1 from `at` equals the pair `distance` bytes before.
inline std::uint32_t EqualPairs16(const std::uint8_t* at, std::size_t distance) {
#ifdef RIMO_CODEC_X86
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
#ifdef RIMO_CODEC_X86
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

#ifdef RIMO_CODEC_AVX2_MASKS

[[RIMO_CODEC_AVX2_TARGET]] inline __m256i Load32(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Bit k, k < 32: the pair at bytes 2k, 2k + 1 from `at` equals the pair `distance` bytes before.
[[RIMO_CODEC_AVX2_TARGET]] inline std::uint32_t EqualPairs32(const std::uint8_t* at,
                                                               std::size_t distance) {
  const __m256i low = _mm256_cmpeq_epi16(Load32(at), Load32(at - distance));
  const __m256i high = _mm256_cmpeq_epi16(Load32(at + 32), Load32(at + 32 - distance));
  // The pack works within each 16-byte half: the quarters come back in order 0, 2, 1, 3.
  const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi16(low, high), 0xD8);
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(packed));
}

// Each 16-bit lane from `p` on holds one pair: all ones where its two colours agree.
[[RIMO_CODEC_AVX2_TARGET]] inline __m256i SameInLane32(const std::uint8_t* p) {
  const __m256i x = _mm256_and_si256(Load32(p), _mm256_set1_epi8(15));
  const __m256i differ = _mm256_slli_epi16(_mm256_xor_si256(x, _mm256_srli_epi16(x, 8)), 8);
  return _mm256_cmpeq_epi16(differ, _mm256_setzero_si256());
}

// Bit k, k < 32: the two pixels before the pair at byte 2k from `at` have the same colour.
[[RIMO_CODEC_AVX2_TARGET]] inline std::uint32_t EqualPixelsBefore32(const std::uint8_t* at) {
  const __m256i packed = _mm256_permute4x64_epi64(
      _mm256_packs_epi16(SameInLane32(at - 2), SameInLane32(at + 30)), 0xD8);
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(packed));
}
#endif

// A batch has up to 2 x w pairs; one word more, so that eight bytes can be read from any pair's
// byte.
constexpr std::size_t kMaskWords = (2 * kPiMaxWidth + 63) / 64 + 1;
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

// Candidates 1 to 4 side by side: word j of candidate c at 4 j + c - 1, so that one place's
// words of all four are two 16-byte loads, and the next word's two more.
constexpr int kFarCandidates = kCandidates - 1;
using FarMasks = std::array<std::uint64_t, kFarCandidates * kMaskWords>;

// The 64 bits of a far candidate's mask from bit `from` on (bits past the mask's end are 0).
inline std::uint64_t FarBitsFrom(const FarMasks& masks, int candidate, std::size_t from) {
  const std::size_t word = from / 64;
  const unsigned shift = static_cast<unsigned>(from % 64);
  const std::size_t at = kFarCandidates * word + static_cast<std::size_t>(candidate - 1);
  const std::uint64_t low = masks[at];
  const std::uint64_t high = word + 1 < kMaskWords ? masks[at + kFarCandidates] : 0;
  return shift == 0 ? low : (low >> shift) | (high << (64 - shift));
}

// The run of ones of a far candidate's mask from bit `from`, at most `limit` long.
inline std::uint32_t FarRunFrom(const FarMasks& masks, int candidate, std::size_t from,
                                std::uint32_t limit) {
  std::uint32_t run = 0;
  for (;;) {
    const unsigned length =
        static_cast<unsigned>(std::countr_one(FarBitsFrom(masks, candidate, from + run)));
    if (length < 64) return std::min(run + length, limit);
    run += 64;
    if (run >= limit) return limit;
  }
}

// The trailing ones of x, alone: x & ~(x + 1).
constexpr std::uint64_t TrailingOnes(std::uint64_t x) { return x & ~(x + 1); }

// The trailing ones of the four far candidates' masks from one place on, each alone, and their
// union: bit k of candidate c's is set when its match is longer than k pairs.
struct FarRuns {
#ifdef RIMO_CODEC_X86
  __m128i low;   // candidates 1 and 2
  __m128i high;  // candidates 3 and 4
#else
  std::uint64_t ones[kFarCandidates];
#endif
  std::uint64_t any;

  FarRuns(const FarMasks& masks, std::size_t from) {
#ifdef RIMO_CODEC_X86
    const std::size_t word = from / 64;
    const unsigned shift = static_cast<unsigned>(from % 64);
    const auto* words = reinterpret_cast<const __m128i*>(masks.data() + kFarCandidates * word);
    const __m128i right = _mm_cvtsi32_si128(static_cast<int>(shift));
    const __m128i left = _mm_cvtsi32_si128(static_cast<int>(64 - shift));  // 64: no bits
    const __m128i minusOne = _mm_set1_epi32(-1);
    auto ones = [&](const __m128i* first) {
      const __m128i bits = _mm_or_si128(_mm_srl_epi64(_mm_load_si128(first), right),
                                        _mm_sll_epi64(_mm_load_si128(first + 2), left));
      return _mm_andnot_si128(_mm_sub_epi64(bits, minusOne), bits);
    };
    low = ones(words);
    high = ones(words + 1);
    const __m128i both = _mm_or_si128(low, high);
    any = static_cast<std::uint64_t>(
        _mm_cvtsi128_si64(_mm_or_si128(both, _mm_unpackhi_epi64(both, both))));
#else
    any = 0;
    for (int c = 1; c < kCandidates; ++c) {
      ones[c - 1] = TrailingOnes(FarBitsFrom(masks, c, from));
      any |= ones[c - 1];
    }
#endif
  }

  // Bit c - 1: candidate c's match is at least `length` pairs long, 1 <= length <= 64.
  unsigned Reaching(unsigned length) const {
#ifdef RIMO_CODEC_X86
    // Bit length - 1 of each to the sign bit.
    const __m128i up = _mm_cvtsi32_si128(static_cast<int>(64 - length));
    return static_cast<unsigned>(_mm_movemask_pd(_mm_castsi128_pd(_mm_sll_epi64(low, up))) |
                                 _mm_movemask_pd(_mm_castsi128_pd(_mm_sll_epi64(high, up))) << 2);
#else
    unsigned bits = 0;
    for (int c = 0; c < kFarCandidates; ++c) {
      bits |= static_cast<unsigned>((ones[c] >> (length - 1)) & 1) << c;
    }
    return bits;
#endif
  }
};

// The masks of one batch.
struct BatchMasks {
  PairMask leftTwo;                  // the two pixels before the pair are equal
  PairMask leftEqual[2];             // the pair equals the one 2 back, 4 back (candidate 0)
  alignas(16) FarMasks far;          // candidates 1 to 4 at their distance
  PairMask any;                      // some candidate reproduces the pair, candidate 0 as it stands

  // The batch's `pairs` pairs from `at`, in a picture `width` pixels wide, from word `first` on.
  // kWide: 32 pairs at a time (AVX2), else 16.
  template <bool kWide>
  [[gnu::always_inline]] inline void Compute(const std::uint8_t* at, std::size_t width,
                                             std::size_t first, std::uint32_t pairs) {
    const std::size_t distances[kCandidates] = {0, width, 2 * width, width - 1, width + 1};
    const std::size_t words = (pairs + 63) / 64;
    constexpr unsigned kGroup = kWide ? 32 : 16;  // pairs
    for (std::size_t j = first; j < words; ++j) {
      std::uint64_t left = 0, two = 0, four = 0, same[kCandidates] = {};
      for (unsigned part = 0; part < 64 / kGroup; ++part) {
        const std::uint8_t* group = at + 128 * j + 2 * kGroup * part;
        const unsigned shift = kGroup * part;
#ifdef RIMO_CODEC_AVX2_MASKS
        if constexpr (kWide) {
          left |= std::uint64_t{EqualPixelsBefore32(group)} << shift;
          two |= std::uint64_t{EqualPairs32(group, 2)} << shift;
          four |= std::uint64_t{EqualPairs32(group, 4)} << shift;
          for (int c = 1; c < kCandidates; ++c) {
            same[c] |= std::uint64_t{EqualPairs32(group, distances[c])} << shift;
          }
          continue;
        }
#endif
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
        far[kFarCandidates * j + static_cast<std::size_t>(c - 1)] = same[c];
        some |= same[c];
      }
      any[j] = some;
    }
  }
};

#ifdef RIMO_CODEC_X86
// Row c: c in every byte.
constexpr std::array<std::array<std::uint8_t, 16>, 16> EveryByte() {
  std::array<std::array<std::uint8_t, 16>, 16> rows{};
  for (unsigned c = 0; c < 16; ++c) {
    for (auto& byte : rows[c]) byte = static_cast<std::uint8_t>(c);
  }
  return rows;
}
alignas(16) constexpr std::array<std::array<std::uint8_t, 16>, 16> kEveryByte = EveryByte();
#endif

// The colour tables while the stream is coded, by rank: byte c of row p is the place of colour c
// in the table of p, row p at byte 16 x p. A colour's code is then one load, and its move to the
// front one pass over the row: the places before its own move one back, its own becomes 0. The
// state's copy (pi_format.h) is read at the start and written at the end.
class RankTables {
 public:
  explicit RankTables(std::uint8_t* home) : home_(home) {
    for (unsigned p = 0; p < 16; ++p) {
      const ColourTable table = LoadTable(home_ + 8 * p);
      for (unsigned j = 0; j < 16; ++j) {
        rows_[16 * p + TableEntry(table, j)] = static_cast<std::uint8_t>(j);
      }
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

  // The place of `colour` in the table of `previous` (in `rows`), where it then moves to the
  // front.
  static unsigned Take(std::uint8_t* rows, unsigned previous, unsigned colour) {
    std::uint8_t* const row = rows + 16 * previous;
    const unsigned place = row[colour];
    for (unsigned c = 0; c < 16; ++c) row[c] = static_cast<std::uint8_t>(row[c] + (row[c] < place));
    row[colour] = 0;
    return place;
  }

  // A pair's two places, 16 x the first's + the second's: `first` after `previous`, then
  // `second` after `first`, each moved to the front of its table. kShuffle: each row in three
  // vector steps.
  template <bool kShuffle>
  static unsigned TakePair(std::uint8_t* rows, unsigned previous, unsigned first, unsigned second) {
    if constexpr (kShuffle) {
      return TakePairByShuffle(rows, previous, first, second);
    } else {
      const unsigned place = Take(rows, previous, first);
      return 16 * place + Take(rows, first, second);
    }
  }

 private:
#ifdef RIMO_CODEC_X86
  // Built for the same processor as the loop that calls them, so that the flattened loop takes
  // them in. Returns the colour's place in every byte.
  [[RIMO_CODEC_BMI2_TARGET]] static __m128i MoveByShuffle(std::uint8_t* rows, unsigned previous,
                                                          unsigned colour) {
    auto* const row = reinterpret_cast<__m128i*>(rows + 16 * previous);
    const __m128i places = _mm_load_si128(row);
    const __m128i own = _mm_shuffle_epi8(
        places, _mm_load_si128(reinterpret_cast<const __m128i*>(kEveryByte[colour].data())));
    const __m128i before = _mm_cmpgt_epi8(own, places);  // -1 where the place is before it
    const __m128i same = _mm_cmpeq_epi8(own, places);    // the colour itself
    _mm_store_si128(row, _mm_andnot_si128(same, _mm_sub_epi8(places, before)));
    return own;
  }
  [[RIMO_CODEC_BMI2_TARGET]] static unsigned TakePairByShuffle(std::uint8_t* rows,
                                                               unsigned previous, unsigned first,
                                                               unsigned second) {
    const __m128i firstPlace = MoveByShuffle(rows, previous, first);
    const __m128i secondPlace = MoveByShuffle(rows, first, second);
    // Each 16-bit lane: the first place x 16 in its low byte, with the second's over it.
    return static_cast<unsigned>(
               _mm_cvtsi128_si32(_mm_or_si128(_mm_slli_epi16(firstPlace, 4), secondPlace))) &
           255;
  }
#else
  static unsigned TakePairByShuffle(std::uint8_t*, unsigned, unsigned, unsigned) {
    return 0;  // never called
  }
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
  StreamEncoder(const EncodeState& state, LineSource& source)
      : source_(source),
        lines_(state.lineBuffer),
        tables_(state.colourTables),
        width_(state.width),
        oddPicture_((std::uint32_t{state.width} * state.height) % 2 != 0) {}

  void Run(BitWriter& writer, const WriteBuffer& buffer) {
#ifdef RIMO_CODEC_X86
    if (HasBmi2AndLzcnt()) {
      RunBmi2(writer, buffer);
      tables_.Save();
      return;
    }
#endif
    RunBaseline(writer, buffer);
    tables_.Save();
  }

 private:
#ifdef RIMO_CODEC_X86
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
    const LineSource::Batch batch = source_.NextLines();
    Place place{2 * width_, 0, previous};  // the first new line
    place.pairsLeft = std::min<std::uint32_t>(batch.pairs, static_cast<std::uint32_t>(2 * width_));
    endSeen_ = batch.last || place.pairsLeft == 0;
    if (place.pairsLeft == 0) return place;
    // The pixel past an odd picture's end is colour 0, whatever the source left there.
    if (endSeen_ && oddPicture_) lines_[place.cursor + 2 * place.pairsLeft - 1] = 0;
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
    // No candidate reproduces the pair (candidate 0 taken with the distance it has here).
    if (!BitAt(masks_.any, pair)) return {};
    // Candidate 0: 2 back when the two pixels before are equal, else 4. Right after a
    // candidate-0 copy it is left out (its distance may differ).
    const bool leftTwo = BitAt(masks_.leftTwo, pair);
    const std::uint64_t own =
        TrailingOnes(BitsFrom(masks_.leftEqual[leftTwo ? 0 : 1], pair) &
                     (std::uint64_t{0} - static_cast<std::uint64_t>(place.previous != 0)));
    // Each candidate's match is the run of ones of its mask from the cursor, the longest the run
    // of the union of those runs. One that goes on past the sure bits is found the long way.
    const FarRuns far(masks_.far, pair);
    std::uint32_t longest = static_cast<std::uint32_t>(std::countr_one(own | far.any));
    if (longest >= kSureBits) return Take(LongCopy(place, leftTwo), place);
    longest = std::min(longest, pairs);
    if (longest == 0) return {};
    // Among the longest the lowest candidate.
    const unsigned reaching =
        far.Reaching(longest) << 1 | static_cast<unsigned>((own >> (longest - 1)) & 1);
    const int best = std::countr_zero(reaching);
    if (longest < pairs || endSeen_) {
      place.cursor += 2 * std::size_t{longest};
      place.pairsLeft = pairs - longest;
      return {longest, best};
    }
    return Take(Race(place, leftTwo, reaching), place);
  }

  // A copy and the place after it. The place goes by value to the helpers that are not built
  // into the loop, so that it stays in registers there.
  struct Step {
    Copy copy;
    Place place;
  };
  static Copy Take(const Step& step, Place& place) {
    place = step.place;
    return step.copy;
  }

  // FindCopy where a match may be longer than the bits seen at once.
  [[gnu::noinline]] Step LongCopy(Place place, bool leftTwo) {
    const std::uint32_t pairs = place.pairsLeft;
    const std::size_t pair = PairInBatch(place);
    std::uint32_t matched[kCandidates];
    matched[0] =
        place.previous == 0 ? 0 : RunFrom(masks_.leftEqual[leftTwo ? 0 : 1], pair, pairs, true);
    for (int c = 1; c < kCandidates; ++c) matched[c] = FarRunFrom(masks_.far, c, pair, pairs);
    // The longest; among equal lengths the lowest candidate.
    std::uint32_t longest = 0;
    int best = 0;
    unsigned whole = 0;  // the candidates that match the whole batch
    for (int c = 0; c < kCandidates; ++c) {
      if (matched[c] > longest) {
        longest = matched[c];
        best = c;
      }
      whole |= static_cast<unsigned>(matched[c] == pairs) << c;
    }
    if (longest < pairs || endSeen_) {
      place.cursor += 2 * std::size_t{longest};
      place.pairsLeft = pairs - longest;
      return {{longest, best}, place};
    }
    return Race(place, leftTwo, whole);
  }

  // The pairs from the cursor that no candidate reproduces (candidate 0 taken as it stands at
  // each), within the batch.
  std::uint32_t UncopiedPairs(const Place& place) const {
    return RunFrom(masks_.any, PairInBatch(place), place.pairsLeft, false);
  }

  std::size_t PairInBatch(const Place& place) const { return (place.cursor - 2 * width_) / 2; }

  // The masks from the word of `pair` to the batch's end.
  [[gnu::noinline]] void PrepareMasks(std::size_t pair) {
#ifdef RIMO_CODEC_AVX2_MASKS
    if (HasAvx2()) {
      PrepareWideMasks(pair);
      masksReady_ = true;
      return;
    }
#endif
    masks_.Compute<false>(lines_ + 2 * width_, width_, pair / 64, batchPairs_);
    masksReady_ = true;
  }
#ifdef RIMO_CODEC_AVX2_MASKS
  [[gnu::noinline, gnu::flatten, RIMO_CODEC_AVX2_TARGET]] void PrepareWideMasks(
      std::size_t pair) {
    masks_.Compute<true>(lines_ + 2 * width_, width_, pair / 64, batchPairs_);
  }
#endif

  // The candidates that matched the whole batch (bit c of `whole`) go on into the next batches;
  // the copy is the run of the best of the last pass.
  [[gnu::noinline]] Step Race(Place place, bool leftTwo, unsigned whole) {
    // Candidate 0 keeps the distance it had at the copy's start.
    const std::size_t distances[kCandidates] = {leftTwo ? 2u : 4u, width_, 2 * width_, width_ - 1,
                                                width_ + 1};
    bool inRace[kCandidates];
    for (int c = 0; c < kCandidates; ++c) inRace[c] = (whole >> c) & 1;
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
      if (place.pairsLeft > 0 || endSeen_) break;
    }
    if (best == kNone) {  // no next batch: the lowest of the race
      for (int c = kCandidates - 1; c >= 0; --c) best = inRace[c] ? c : best;
    }
    return {{run, best}, place};
  }

  // The position code, then b one-bits, a zero and the b low bits of n, where
  // 2^b <= n < 2^(b+1); after `leadCount` 0 bits (the end of a colour run before it).
  static void PutCopy(BitWriter& out, const Copy& copy, unsigned leadCount) {
    if (copy.pairs < kShortCopies) {
      const std::size_t at = kShortCopies * static_cast<std::size_t>(copy.candidate) + copy.pairs;
      out.PutLeft(kShortCopyCodes.bits[at] >> leadCount, kShortCopyCodes.counts[at] + leadCount);
      return;
    }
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

  // The pair at `at` in `lines` as two colour places (16 x the first's + the second's).
  template <bool kShuffle>
  static unsigned PairPlaces(const std::uint8_t* lines, std::uint8_t* rows, std::size_t at) {
    return RankTables::TakePair<kShuffle>(rows, lines[at - 1] & 15u, lines[at] & 15u,
                                          lines[at + 1] & 15u);
  }
  // The pair at `at` within a colour run: the 1 bit before it, then its two colour codes.
  template <bool kShuffle>
  static void PutRunPair(BitWriter& out, const std::uint8_t* lines, std::uint8_t* rows,
                         std::size_t at) {
    const unsigned places = PairPlaces<kShuffle>(lines, rows, at);
    out.PutLeft(kRunPairCodes.bits[places], kRunPairCodes.counts[places]);
  }

  LineSource& source_;
  std::uint8_t* const lines_;
  RankTables tables_;
  const std::size_t width_;
  const bool oddPicture_;
  // Bits past a batch's pairs may be read (and never counted): all are set from the start.
  BatchMasks masks_{};
  bool masksReady_ = false;
  bool endSeen_ = false;  // the latest batch holds the picture's last rows, or none is left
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
  const PairCode firstPair = kPairCodes[RankTables::TakePair<kShuffle>(rows, 0, first, second)];
  out.Put(firstPair.bits, firstPair.count);
  FillHistoryLines(lines_, width_, static_cast<std::uint8_t>(first),
                   static_cast<std::uint8_t>(second));

  // The picture is coded from its first pair on; that pair always has a copy. A colour run
  // begins with its escape and goes on while no candidate reproduces the next pair, each pair
  // after the first preceded by a 1 bit; a copy after a run is preceded by a 0 bit; a run that
  // reaches the picture's end has no bit after it.
  bool inRun = false;
  for (;;) {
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
    if (inRun) {
      PutRunPair<kShuffle>(out, lines, rows, place.cursor);
    } else {
      const Code escape = kPositionCodes[static_cast<std::size_t>(std::max(place.previous, 0))];
      const PairCode code = kPairCodes[PairPlaces<kShuffle>(lines, rows, place.cursor)];
      out.Put(std::uint64_t{escape.bits} << code.count | code.bits, escape.count + code.count);
    }
    place.previous = kNone;
    inRun = true;
    place.cursor += 2;
    --place.pairsLeft;
    const std::uint32_t more = UncopiedPairs(place);
    const std::size_t stop = place.cursor + 2 * std::size_t{more};
    for (std::size_t at = place.cursor; at != stop; at += 2) {
      PutRunPair<kShuffle>(out, lines, rows, at);
    }
    place.cursor = stop;
    place.pairsLeft -= more;
    if (place.pairsLeft == 0) {
      // After a failed write nothing more goes out: the rest is not coded.
      if (endSeen_ || buffer.Error() != 0) break;
      place = NextBatch(place.previous);
      if (place.pairsLeft == 0) break;
    }
  }
  writer = out;
}

}  // namespace

void MoveEncoderHistoryLines(const EncodeState& state) {
  const std::size_t width = state.width;
  std::memmove(state.lineBuffer, state.lineBuffer + 4 * width, 2 * width);
}

LineSource::Batch BatchAfter(std::size_t width, std::uint32_t rows) {
  const std::uint32_t pixels = rows * static_cast<std::uint32_t>(width);
  return {2 * width, (pixels + 1) / 2, false};
}

std::uint16_t EncodePicture(const PiHeader& header, const EncodeState& state, LineSource& source,
                            WriteBuffer& buffer) {
  InitColourTables(state.colourTables);
  BitWriter out(buffer);
  WriteHeader(header,
              [&](const std::uint8_t* bytes, std::size_t count) { out.PutBytes(bytes, count); });
  StreamEncoder(state, source).Run(out, buffer);
  out.Put(0, 16);
  out.Put(0, 16);
  return out.Finish();
}

}  // namespace rimo::codec
