// The Pi stream coded and decoded the plain way, in the format's own words: a picture with its
// two history lines in front, one pixel at a time, colour tables as lists, bits one by one. The
// codec's fast loops are tested against these.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/pi_format.h"

namespace rimo::codec::reference {

// Table p lists the 16 colours, p, p - 1, ..., 0, 15, ..., p + 1 at first.
class ColourLists {
 public:
  ColourLists() {
    for (unsigned p = 0; p < 16; ++p)
      for (unsigned j = 0; j < 16; ++j) lists_[p][j] = static_cast<std::uint8_t>((p - j) & 15);
  }
  unsigned IndexOf(unsigned previous, unsigned colour) const {
    const auto& list = lists_[previous];
    return static_cast<unsigned>(std::find(list.begin(), list.end(), colour) - list.begin());
  }
  // The colour at `index` after `previous`, moved to the front of that list.
  unsigned Take(unsigned previous, unsigned index) {
    auto& list = lists_[previous];
    std::rotate(list.begin(), list.begin() + index, list.begin() + index + 1);
    return list[0];
  }

 private:
  std::array<std::array<std::uint8_t, 16>, 16> lists_;
};

class Bits {
 public:
  void Put(unsigned bit) {
    if (count_ % 8 == 0) bytes_.push_back(0);
    if (bit) bytes_.back() |= static_cast<std::uint8_t>(0x80 >> (count_ % 8));
    ++count_;
  }
  void Put(std::uint64_t value, unsigned count) {
    for (unsigned i = count; i-- > 0;) Put(static_cast<unsigned>(value >> i) & 1);
  }
  void Put(Code code) { Put(code.bits, code.count); }
  // The whole bytes written; the bits of an unfinished last byte are left out.
  std::vector<std::uint8_t> WholeBytes() const {
    return {bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(count_ / 8)};
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t count_ = 0;
};

class BitSource {
 public:
  BitSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  // Past the end, 0 bits.
  unsigned Get() {
    const std::size_t byte = at_ / 8;
    const unsigned bit = byte < size_ ? (data_[byte] >> (7 - at_ % 8)) & 1 : 0;
    ++at_;
    return bit;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// The pixels `candidate` copies from, counted back from the pixel at `at`.
inline std::size_t Distance(const std::vector<std::uint8_t>& pixels, std::size_t at,
                            std::size_t width, int candidate) {
  switch (candidate) {
    case 0:
      return pixels[at - 1] == pixels[at - 2] ? 2 : 4;
    case 1:
      return width;
    case 2:
      return 2 * width;
    case 3:
      return width - 1;
    default:
      return width + 1;
  }
}

// The stream of a picture (colours 0..15, width x height), ending in its 32 zero bits (the whole
// bytes of it).
inline std::vector<std::uint8_t> EncodeStream(const std::vector<std::uint8_t>& picture,
                                              std::size_t width, std::size_t height) {
  const std::size_t history = 2 * width;
  const std::size_t end = history + width * height;
  // Room for the pixel past an odd picture's end, colour 0.
  std::vector<std::uint8_t> pixels(end + 1, 0);
  std::copy(picture.begin(), picture.end(), pixels.begin() + static_cast<std::ptrdiff_t>(history));
  const std::uint8_t first = pixels[history];
  const std::uint8_t second = pixels[history + 1];
  for (std::size_t i = 0; i < history; i += 2) {
    pixels[i] = first;
    pixels[i + 1] = second;
  }

  ColourLists lists;
  Bits out;
  auto putColour = [&](unsigned colour, unsigned previous) {
    const unsigned index = lists.IndexOf(previous, colour);
    lists.Take(previous, index);
    out.Put(kColourCodes[index]);
  };
  putColour(first, 0);
  putColour(second, first);

  // A pair equals the pair `distance` back when both its pixels do.
  auto matchedPairs = [&](std::size_t at, std::size_t distance) {
    std::size_t pairs = 0;
    while (at + 2 * pairs < end && pixels[at + 2 * pairs] == pixels[at + 2 * pairs - distance] &&
           pixels[at + 2 * pairs + 1] == pixels[at + 2 * pairs + 1 - distance]) {
      ++pairs;
    }
    return pairs;
  };

  std::size_t at = history;
  int previous = -1;  // the position code before; none after a colour run
  bool inRun = false;
  while (at < end) {
    // The longest copy, the lowest candidate among equal lengths; candidate 0 never right after
    // a copy by candidate 0.
    std::size_t longest = 0;
    int best = -1;
    for (int c = 0; c < kCandidates; ++c) {
      if (c == 0 && previous == 0) continue;
      const std::size_t pairs = matchedPairs(at, Distance(pixels, at, width, c));
      if (pairs > longest) {
        longest = pairs;
        best = c;
      }
    }
    if (best >= 0) {
      if (inRun) out.Put(0);  // the run ends
      out.Put(kPositionCodes[static_cast<std::size_t>(best)]);
      const LengthCode length = MakeLengthCode(longest);
      out.Put(length.prefix, length.prefixBits + 1);
      out.Put(length.value, length.prefixBits);
      previous = best;
      inRun = false;
      at += 2 * longest;
      continue;
    }
    // A colour pair: the first of a run after the escape (the position code before repeated),
    // the others after a 1 bit.
    if (inRun) {
      out.Put(1);
    } else {
      out.Put(kPositionCodes[static_cast<std::size_t>(previous)]);
    }
    putColour(pixels[at], pixels[at - 1]);
    putColour(pixels[at + 1], pixels[at]);
    previous = -1;
    inRun = true;
    at += 2;
  }
  out.Put(0, 32);
  return out.WholeBytes();
}

// The picture (colours 0..15, width x height) that a stream describes.
inline std::vector<std::uint8_t> DecodeStream(const std::uint8_t* stream, std::size_t size,
                                              std::size_t width, std::size_t height) {
  BitSource in(stream, size);
  ColourLists lists;
  auto getColour = [&](unsigned previous) {
    // 1x -> 0..1, 00x -> 2..3, 010xx -> 4..7, 011xxx -> 8..15
    unsigned index;
    if (in.Get()) {
      index = in.Get();
    } else if (!in.Get()) {
      index = 2 + in.Get();
    } else if (!in.Get()) {
      index = 4 + 2 * in.Get();
      index += in.Get();
    } else {
      index = 8;
      for (int i = 2; i >= 0; --i) index += in.Get() << i;
    }
    return static_cast<std::uint8_t>(lists.Take(previous, index));
  };
  auto getCandidate = [&]() -> int {
    // 00 01 10 110 111
    const unsigned high = in.Get();
    const unsigned low = in.Get();
    if (!high || !low) return static_cast<int>(2 * high + low);
    return 3 + static_cast<int>(in.Get());
  };
  // k one-bits, a zero, k bits v: 2^k + v pairs. Beyond 2^40, more than any picture holds.
  auto getLength = [&]() -> std::uint64_t {
    unsigned k = 0;
    while (in.Get()) ++k;
    std::uint64_t value = 0;
    for (unsigned i = 0; i < k; ++i)
      value = (value << 1 | in.Get()) & ((std::uint64_t{1} << 41) - 1);
    return k >= 40 ? std::uint64_t{1} << 41 : (std::uint64_t{1} << k) + value;
  };

  const std::size_t history = 2 * width;
  const std::size_t end = history + width * height;
  std::vector<std::uint8_t> pixels(end + 1, 0);
  const std::uint8_t first = getColour(0);
  const std::uint8_t second = getColour(first);
  for (std::size_t i = 0; i < history; i += 2) {
    pixels[i] = first;
    pixels[i + 1] = second;
  }
  std::size_t at = history;
  int previous = -1;
  while (at < end) {
    const int candidate = getCandidate();
    if (candidate == previous) {  // a colour run
      previous = -1;
      do {
        pixels[at] = getColour(pixels[at - 1]);
        pixels[at + 1] = getColour(pixels[at]);
        at += 2;
      } while (at < end && in.Get());
      continue;
    }
    previous = candidate;
    const std::uint64_t pairs = getLength();
    const std::size_t distance = Distance(pixels, at, width, candidate);
    // One pixel after the other: a source overlapping the copy repeats it.
    for (std::uint64_t i = 0; i < 2 * pairs && at < end; ++i, ++at) {
      pixels[at] = pixels[at - distance];
    }
  }
  return {pixels.begin() + static_cast<std::ptrdiff_t>(history),
          pixels.begin() + static_cast<std::ptrdiff_t>(end)};
}

}  // namespace rimo::codec::reference
