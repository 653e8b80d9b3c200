// The emulated machine: planar video memory behind the plane-select register, block transfers
// and scrolling of the graphics screen, palette registers and ports, the retrace status port,
// the key matrix and character queue, and the machine-information block.
#include "platform/machine/machine.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/plane_bits.h"

namespace rimo::platform {

namespace {

// Eight pixels of a packed plane row of `bytes` bytes, the first of them at pixel `pixel`
// (in bit 7). Pixels outside the row read as 0.
std::uint8_t FetchBits(const std::uint8_t* row, int bytes, int pixel) {
  const int q = pixel >> 3;  // floor division, also for negative pixels
  const int r = pixel & 7;
  auto at = [&](int i) -> unsigned { return (i >= 0 && i < bytes) ? row[i] : 0u; };
  if (r == 0) return static_cast<std::uint8_t>(at(q));
  return static_cast<std::uint8_t>((at(q) << r) | (at(q + 1) >> (8 - r)));
}

// Row moves are at most 80 bytes: done in sixteen-byte steps (eight-byte ones without SSE2, and
// for rows shorter than a step), the last one overlapping the step before it, so that no library
// call or string instruction pays its start-up cost on them.
std::uint64_t LoadWord(const std::uint8_t* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

#if defined(__SSE2__)
// A whole row of a plane, the most common move by far, in five registers.
struct WholeRow {
  __m128i part0, part1, part2, part3, part4;
};
static_assert(kVramRowBytes == 5 * 16);

__m128i Load16(const std::uint8_t* bytes) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

WholeRow LoadWholeRow(const std::uint8_t* bytes) {
  return {Load16(bytes), Load16(bytes + 16), Load16(bytes + 32), Load16(bytes + 48),
          Load16(bytes + 64)};
}

void StoreWholeRow(std::uint8_t* bytes, const WholeRow& row) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), row.part0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 16), row.part1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 32), row.part2);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 48), row.part3);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 64), row.part4);
}

bool WholeRowDiffers(const WholeRow& row, const std::uint8_t* bytes) {
  const WholeRow other = LoadWholeRow(bytes);
  const __m128i front =
      _mm_or_si128(_mm_xor_si128(row.part0, other.part0), _mm_xor_si128(row.part1, other.part1));
  const __m128i back =
      _mm_or_si128(_mm_xor_si128(row.part2, other.part2), _mm_xor_si128(row.part3, other.part3));
  const __m128i diff =
      _mm_or_si128(_mm_or_si128(front, back), _mm_xor_si128(row.part4, other.part4));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(diff, _mm_setzero_si128())) != 0xFFFF;
}
#endif

void CopyRowBytes(std::uint8_t* dst, const std::uint8_t* src, int count) {
#if defined(__SSE2__)
  if (count == kVramRowBytes) return StoreWholeRow(dst, LoadWholeRow(src));
  if (count >= 16) {
    auto step = [&](int at) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + at), Load16(src + at));
    };
    int i = 0;
    for (; i + 16 <= count; i += 16) step(i);
    if (i < count) step(count - 16);
    return;
  }
#endif
  if (count < 8) {
    for (int i = 0; i < count; ++i) dst[i] = src[i];
    return;
  }
  int i = 0;
  for (; i + 8 <= count; i += 8) std::memcpy(dst + i, src + i, 8);
  if (i < count) std::memcpy(dst + count - 8, src + count - 8, 8);
}

// Whether any of `count` bytes of a and b differ.
bool RowBytesDiffer(const std::uint8_t* a, const std::uint8_t* b, int count) {
#if defined(__SSE2__)
  if (count >= 16) {
    __m128i diff = _mm_setzero_si128();
    int i = 0;
    for (; i + 16 <= count; i += 16) {
      diff = _mm_or_si128(diff, _mm_xor_si128(Load16(a + i), Load16(b + i)));
    }
    if (i < count) {
      diff = _mm_or_si128(diff, _mm_xor_si128(Load16(a + count - 16), Load16(b + count - 16)));
    }
    return _mm_movemask_epi8(_mm_cmpeq_epi8(diff, _mm_setzero_si128())) != 0xFFFF;
  }
#endif
  if (count < 8) {
    unsigned diff = 0;
    for (int i = 0; i < count; ++i) diff |= unsigned{a[i]} ^ b[i];
    return diff != 0;
  }
  std::uint64_t diff = 0;
  int i = 0;
  for (; i + 8 <= count; i += 8) diff |= LoadWord(a + i) ^ LoadWord(b + i);
  if (i < count) diff |= LoadWord(a + count - 8) ^ LoadWord(b + count - 8);
  return diff != 0;
}

// The same move, answering whether any byte of dst differed from src (the two never overlap). A
// row that already holds the bytes is not written, so its cache lines stay clean.
[[gnu::always_inline]] inline bool CopyRowBytesChanged(std::uint8_t* dst, const std::uint8_t* src,
                                                       int count) {
#if defined(__SSE2__)
  if (count == kVramRowBytes) {
    const WholeRow row = LoadWholeRow(src);
    if (!WholeRowDiffers(row, dst)) return false;
    StoreWholeRow(dst, row);
    return true;
  }
#endif
  if (!RowBytesDiffer(dst, src, count)) return false;
  CopyRowBytes(dst, src, count);
  return true;
}

// Draws `width` pixels (1..640) of one plane row from the start of a buffer row at a screen byte
// `dst`: whole bytes straight, the last byte blended where the row ends inside it. Answers whether
// any byte changed.
bool PutAlignedRow(std::uint8_t* dst, const std::uint8_t* src, int width) {
  const int whole = width >> 3;
  bool changed = whole > 0 && CopyRowBytesChanged(dst, src, whole);
  if ((width & 7) != 0) {
    const auto mask = static_cast<std::uint8_t>(0xFF00u >> (width & 7));
    const auto next = static_cast<std::uint8_t>((dst[whole] & ~mask) | (src[whole] & mask));
    changed |= next != dst[whole];
    dst[whole] = next;
  }
  return changed;
}

// Draws screen columns left..right (inside the screen, left <= right) of one plane row from a
// buffer row of `srcBytes` bytes whose first pixel belongs at screen column x1. Answers whether
// any byte of the screen row changed.
// Kept out of line: its set-up would otherwise burden every aligned put.
[[gnu::noinline]] bool PutRow(std::uint8_t* dst, const std::uint8_t* src, int srcBytes, int x1,
                              int left, int right) {
  unsigned diff = 0;
  auto blend = [&](int d, unsigned mask) {
    const unsigned v = FetchBits(src, srcBytes, d * 8 - x1);
    const unsigned n = (dst[d] & ~mask) | (v & mask);
    diff |= n ^ dst[d];
    dst[d] = static_cast<std::uint8_t>(n);
  };
  const int lo = left >> 3;
  const int hi = right >> 3;
  if (lo == hi) {
    blend(lo, (0xFFu >> (left & 7)) & (0xFFu << (7 - (right & 7))));
    return (diff & 0xFF) != 0;
  }
  int fullLo = lo;
  int fullHi = hi;
  if ((left & 7) != 0) {
    blend(lo, 0xFFu >> (left & 7));
    fullLo = lo + 1;
  }
  if ((right & 7) != 7) {
    blend(hi, 0xFFu << (7 - (right & 7)));
    fullHi = hi - 1;
  }
  // Whole bytes: every pixel they take lies inside the buffer row, so no checks are needed.
  if (fullLo <= fullHi) {
    const int count = fullHi - fullLo + 1;
    const int shift = (-x1) & 7;
    const int q0 = (fullLo * 8 - x1) >> 3;  // buffer byte holding the first whole byte's start
    if (shift == 0) {
      if (CopyRowBytesChanged(dst + fullLo, src + q0, count)) diff |= 1;
    } else {
      for (int i = 0; i < count; ++i) {
        const unsigned v = ((unsigned{src[q0 + i]} << shift) | (src[q0 + i + 1] >> (8 - shift))) & 0xFF;
        diff |= v ^ dst[fullLo + i];
        dst[fullLo + i] = static_cast<std::uint8_t>(v);
      }
    }
  }
  return (diff & 0xFF) != 0;
}

// One plane row of a get: `width` pixels from screen column x1 into `rowBytes` bytes; columns
// outside the screen and the unused low bits of the last byte read as 0.
void GetRow(const std::uint8_t* row, int x1, int width, std::uint8_t* out, int rowBytes) {
  if ((x1 & 7) == 0 && x1 >= 0 && x1 + rowBytes * 8 <= kScreenWidth) {
    CopyRowBytes(out, row + (x1 >> 3), rowBytes);
  } else {
    std::memset(out, 0, rowBytes);
    const int kLo = x1 >= 0 ? 0 : (-x1) / 8;
    const int kHi = std::min(rowBytes - 1, x1 <= kScreenWidth - 1 ? (kScreenWidth - 1 - x1) / 8 : -1);
    for (int k = kLo; k <= kHi; ++k) out[k] = FetchBits(row, kVramRowBytes, x1 + 8 * k);
  }
  if ((width & 7) != 0) out[rowBytes - 1] &= static_cast<std::uint8_t>(0xFFu << (8 - (width & 7)));
}

// Clips a video-memory access to the plane: the number of bytes at `offset` that lie inside it.
std::size_t InsidePlane(std::size_t offset, std::size_t count) {
  if (offset >= static_cast<std::size_t>(Machine::kPlaneBytes)) return 0;
  return std::min(count, Machine::kPlaneBytes - offset);
}

}  // namespace

Machine::Machine() = default;

// Keyboard.

bool Machine::ReadKeyNoWait(std::uint8_t& character) {
  if (host_ != nullptr) host_->OnCharacterPoll(*this, CharacterWaiting());
  if (characters_.empty()) return false;
  character = characters_.front();
  characters_.pop_front();
  return true;
}

void Machine::ReadKeyMatrix(std::uint8_t matrix[16]) {
  if (host_ != nullptr) host_->OnMatrixPoll(*this);
  std::memcpy(matrix, keyMatrix_.data(), keyMatrix_.size());
}

void Machine::SetKeyDown(std::uint8_t keyCode, bool down) {
  const auto bit = static_cast<std::uint8_t>(1u << (keyCode % 8));
  std::uint8_t& byte = keyMatrix_[keyCode / 8];
  byte = down ? static_cast<std::uint8_t>(byte | bit) : static_cast<std::uint8_t>(byte & ~bit);
}

bool Machine::KeyDown(std::uint8_t keyCode) const {
  return (keyMatrix_[keyCode / 8] >> (keyCode % 8)) & 1;
}

void Machine::QueueCharacter(std::uint8_t character) { characters_.push_back(character); }

// Graphics services.

void Machine::SetScreenSize(std::uint16_t, std::uint16_t) {
  // The mode is always 640 x 400; setting it keeps what the screen shows.
}

void Machine::SetPaletteEntry(const PaletteRequest& request) {
  std::uint8_t* entry = palette_.data() + 3 * (request.entry & 15);
  const std::uint8_t colour[3] = {request.red, request.green, request.blue};
  if (std::equal(colour, colour + 3, entry)) return;
  std::copy(colour, colour + 3, entry);
  Touch();
}

void Machine::SetPaletteRegisters(const Palette& palette) {
  if (palette_ == palette) return;
  palette_ = palette;
  Touch();
}

void Machine::ClearScreen() {
  bool changed = false;
  for (PlaneArray& plane : planes_) {
    changed = changed || std::any_of(plane.begin(), plane.end(), [](std::uint8_t b) { return b != 0; });
    plane.fill(0);
  }
  if (changed) Touch();
}

std::uint16_t Machine::QueryTransferWord() { return kTransferWord; }

void Machine::GetBlock(const TransferRequest& request, std::uint8_t* buffer) {
  if (request.x2 < request.x1 || request.y2 < request.y1) return;
  const int width = request.x2 - request.x1 + 1;
  const int height = request.y2 - request.y1 + 1;
  const int rowBytes = (width + 7) / 8;
#if defined(__SSE2__)
  if (request.x1 == 0 && width == kScreenWidth && request.y1 >= 0 && request.y2 < kScreenHeight) {
    // Whole rows inside the screen, the capture's get: straight copies in registers.
    for (int p = 0; p < 4; ++p) {
      for (int i = 0; i < height; ++i) {
        StoreWholeRow(buffer + (static_cast<std::size_t>(p) * height + i) * kVramRowBytes,
                      LoadWholeRow(planes_[p].data() + (request.y1 + i) * kVramRowBytes));
      }
    }
    return;
  }
#endif
  for (int p = 0; p < 4; ++p) {
    for (int i = 0; i < height; ++i) {
      std::uint8_t* out = buffer + (static_cast<std::size_t>(p) * height + i) * rowBytes;
      const int y = request.y1 + i;
      if (y < 0 || y >= kScreenHeight) {
        std::memset(out, 0, rowBytes);
        continue;
      }
      GetRow(planes_[p].data() + y * kVramRowBytes, request.x1, width, out, rowBytes);
    }
  }
}

void Machine::PutBlock(const TransferRequest& request, const std::uint8_t* buffer) {
  ++blockPuts_;
  const int x1 = request.x1, y1 = request.y1;
  if (request.x2 < x1 || request.y2 < y1) return;
  const int rowBytes = (request.x2 - x1 + 1 + 7) / 8;
  const int height = request.y2 - y1 + 1;
  const int left = std::max(x1, 0);
  const int right = std::min<int>(request.x2, kScreenWidth - 1);
  const int top = std::max(y1, 0);
  const int bottom = std::min<int>(request.y2, kScreenHeight - 1);
  if (left > right || top > bottom) return;
#if defined(__SSE2__)
  if (x1 == 0 && request.x2 == kScreenWidth - 1) {
    // Whole rows of the screen, the line output's put: row for row, plane for plane, a straight
    // compare and copy in registers.
    bool changed = false;
    for (int y = top; y <= bottom; ++y) {
      for (int p = 0; p < 4; ++p) {
        const std::size_t at = (static_cast<std::size_t>(p) * height + (y - y1)) * kVramRowBytes;
        changed |=
            CopyRowBytesChanged(planes_[p].data() + y * kVramRowBytes, buffer + at, kVramRowBytes);
      }
    }
    if (changed) Touch();
    return;
  }
#endif
  const bool aligned = x1 >= 0 && (x1 & 7) == 0;
  bool changed = false;
  for (int p = 0; p < 4; ++p) {
    for (int y = top; y <= bottom; ++y) {
      const std::uint8_t* src =
          buffer + (static_cast<std::size_t>(p) * height + (y - y1)) * rowBytes;
      std::uint8_t* dst = planes_[p].data() + y * kVramRowBytes;
      if (aligned) {
        changed |= PutAlignedRow(dst + (x1 >> 3), src, right + 1 - x1);
      } else {
        changed |= PutRow(dst, src, rowBytes, x1, left, right);
      }
    }
  }
  if (changed) Touch();
}

std::uint8_t Machine::QueryDisplaySwitch() { return displaySwitch_; }

void Machine::SetDisplaySwitch(std::uint8_t value) { displaySwitch_ = value; }

void Machine::ScrollScreen(std::int16_t rows, std::int16_t pixels) {
  if (rows == 0 && pixels == 0) return;
  bool changed = false;
  PlaneArray moved;
  for (PlaneArray& plane : planes_) {
    for (int y = 0; y < kScreenHeight; ++y) {
      std::uint8_t* dst = moved.data() + y * kVramRowBytes;
      const int from = y + rows;
      if (from < 0 || from >= kScreenHeight) {
        std::memset(dst, 0, kVramRowBytes);
        continue;
      }
      const std::uint8_t* src = plane.data() + from * kVramRowBytes;
      if (pixels == 0) {
        std::memcpy(dst, src, kVramRowBytes);
      } else {
        for (int d = 0; d < kVramRowBytes; ++d) {
          dst[d] = FetchBits(src, kVramRowBytes, d * 8 + pixels);
        }
      }
    }
    if (moved != plane) {
      plane = moved;
      changed = true;
    }
  }
  if (changed) Touch();
}

void Machine::ReadMachineInfo(std::uint8_t* buffer) {
  std::memset(buffer, 0, kMachineInfoBytes);
  buffer[0] = infoByte0_;
  buffer[3] = 1;  // 640 x 400
}

// Ports.

std::uint64_t Machine::RetraceClock() {
  if (host_ != nullptr) {
    host_->OnRetracePoll(*this);
    return host_->NowTicks();
  }
  // Without a host every read lets a little time pass, so a wait for the retrace always ends.
  const std::uint64_t now = ownTicks_;
  ownTicks_ += 10;
  return now;
}

std::uint8_t Machine::InPort(std::uint16_t port) {
  const Rgb entry = PaletteEntry(paletteNumber_ & 15);
  switch (port) {
    case port::kDisplayStatus:
      return (RetraceClock() % kTicksPerFrame) < kRetraceTicks ? 1 : 0;
    case port::kPaletteBlue:
      return entry.blue;
    case port::kPaletteRed:
      return entry.red;
    case port::kPaletteGreen:
      return entry.green;
    default:
      return 0;
  }
}

void Machine::OutPort(std::uint16_t port, std::uint8_t value) {
  if (port == port::kPaletteNumber) paletteNumber_ = value;
}

// Video memory.

void Machine::SelectPlane(std::uint8_t value) { planeSelect_ = value; }

void Machine::ReadVram(std::uint16_t offset, std::uint8_t* out, std::size_t count) {
  const std::size_t inside = InsidePlane(offset, count);
  if (inside > 0) std::memcpy(out, planes_[ReadPlane()].data() + offset, inside);
  if (inside < count) std::memset(out + inside, 0, count - inside);
}

void Machine::WriteVram(std::uint16_t offset, const std::uint8_t* in, std::size_t count) {
  const std::size_t inside = InsidePlane(offset, count);
  if (inside == 0) return;
  bool changed = false;
  for (int p = 0; p < 4; ++p) {
    if ((WriteMask() & (1 << p)) == 0) continue;
    std::uint8_t* dst = planes_[p].data() + offset;
    if (std::memcmp(dst, in, inside) != 0) {
      std::memcpy(dst, in, inside);
      changed = true;
    }
  }
  if (changed) Touch();
}

void Machine::MoveVram(std::uint16_t to, std::uint16_t from, std::size_t count, bool backward) {
  count = std::min(InsidePlane(to, count), InsidePlane(from, count));
  const std::uint8_t mask = WriteMask();
  if (count == 0 || mask == 0) return;
  const int readPlane = ReadPlane();
  std::uint8_t* source = planes_[readPlane].data();
  bool changed = false;
  // The bytes a string move writes: when the read plane is also written, it is the plane's own
  // move, byte by byte; every other written plane gets the same bytes.
  const std::uint8_t* written = source + from;
  if ((mask & (1 << readPlane)) != 0) {
    // A move toward the end that overlaps its source repeats bytes, and so does a backward move
    // toward the start; in every other case the source is read before it is overwritten.
    const bool repeats = backward ? (to < from && from < to + count) : (from < to && to < from + count);
    if (repeats) {
      unsigned diff = 0;
      auto step = [&](std::size_t i) {
        const std::uint8_t v = source[from + i];
        diff |= v ^ source[to + i];
        source[to + i] = v;
      };
      if (backward) {
        for (std::size_t i = count; i-- > 0;) step(i);
      } else {
        for (std::size_t i = 0; i < count; ++i) step(i);
      }
      changed = diff != 0;
    } else if (std::memcmp(source + to, source + from, count) != 0) {
      std::memmove(source + to, source + from, count);
      changed = true;
    }
    written = source + to;
  }
  for (int p = 0; p < 4; ++p) {
    if (p == readPlane || (mask & (1 << p)) == 0) continue;
    std::uint8_t* dst = planes_[p].data() + to;
    if (std::memcmp(dst, written, count) != 0) {
      std::memcpy(dst, written, count);
      changed = true;
    }
  }
  if (changed) Touch();
}

// The screen as hosts and the screen file see it.

std::uint8_t Machine::Pixel(int x, int y) const {
  if (x < 0 || x >= kScreenWidth || y < 0 || y >= kScreenHeight) return 0;
  const int at = y * kVramRowBytes + x / 8;
  const int bit = 7 - x % 8;
  std::uint8_t colour = 0;
  for (int p = 0; p < 4; ++p) colour |= static_cast<std::uint8_t>(((planes_[p][at] >> bit) & 1) << p);
  return colour;
}

void Machine::SetPixel(int x, int y, std::uint8_t colour) {
  if (x < 0 || x >= kScreenWidth || y < 0 || y >= kScreenHeight) return;
  const int at = y * kVramRowBytes + x / 8;
  const auto bit = static_cast<std::uint8_t>(0x80u >> (x % 8));
  bool changed = false;
  for (int p = 0; p < 4; ++p) {
    std::uint8_t& byte = planes_[p][at];
    const std::uint8_t next = ((colour >> p) & 1) ? (byte | bit) : (byte & ~bit);
    changed |= next != byte;
    byte = next;
  }
  if (changed) Touch();
}

void Machine::ExpandIndexedRow(int y, std::uint8_t* out) const {
  if (y < 0 || y >= kScreenHeight) return;
  const int row = y * kVramRowBytes;
  for (int b = 0; b < kVramRowBytes; ++b) {
    UnpackPlaneBytes(planes_[0][row + b], planes_[1][row + b], planes_[2][row + b],
                     planes_[3][row + b], out + b * 8);
  }
}

void Machine::ExpandIndexed(std::uint8_t* out) const {
  for (int y = 0; y < kScreenHeight; ++y) ExpandIndexedRow(y, out + y * kScreenWidth);
}

void Machine::SetIndexed(const std::uint8_t* indices) {
  // Eight pixels at a time (as ExpandIndexedRow, on a little-endian machine): bit p of each of the
  // eight bytes, gathered by one multiplication into the top byte, the leftmost pixel (the lowest
  // address) in bit 7.
  constexpr std::uint64_t kLowBits = 0x0101010101010101ull;
  constexpr std::uint64_t kGather = 0x8040201008040201ull;
  bool changed = false;
  for (int at = 0; at < kPlaneBytes; ++at) {
    std::uint64_t eight = 0;
    std::memcpy(&eight, indices + at * 8, 8);
    for (int p = 0; p < 4; ++p) {
      const auto byte = static_cast<std::uint8_t>((((eight >> p) & kLowBits) * kGather) >> 56);
      changed |= planes_[p][at] != byte;
      planes_[p][at] = byte;
    }
  }
  if (changed) Touch();
}

}  // namespace rimo::platform
