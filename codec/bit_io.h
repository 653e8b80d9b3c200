// The stream's bits, most significant first: a reader that looks ahead through a 64-bit window
// and a writer that collects bits into a buffer it hands on whenever it is full.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace rimo::codec {

// A run of bytes for the reader.
struct ByteRun {
  const std::uint8_t* pos = nullptr;
  const std::uint8_t* end = nullptr;
};

// Where the reader's bytes come from once a run is used up. Next always gives at least one byte:
// past the end of the data, zero bytes.
class ByteFeed {
 public:
  virtual ~ByteFeed() = default;
  virtual ByteRun Next() = 0;
};

class BitReader {
 public:
  BitReader(ByteFeed& feed, ByteRun run) : feed_(&feed), pos_(run.pos), end_(run.end) {}

  // The next bits, left-aligned. Only the first Count() of them are sure; the rest are the bits
  // that follow or zero.
  std::uint64_t Peek() const { return window_; }
  unsigned Count() const { return count_; }
  const std::uint8_t* Position() const { return pos_; }

  // Drops n <= Count() bits (n < 64).
  void Skip(unsigned n) {
    window_ <<= n;
    count_ -= n;
  }
  // Takes 1 <= n <= Count() bits (n < 64) as a number.
  std::uint64_t Take(unsigned n) {
    const std::uint64_t value = window_ >> (64 - n);
    Skip(n);
    return value;
  }
  bool TakeBit() { return Take(1) != 0; }

  // Makes Count() at least 56 (it stays below 64). The buffer end is checked once per byte, or once per eight bytes
  // where at least eight remain.
  void Refill() {
    if (end_ - pos_ >= 8) {
      std::uint64_t word;
      std::memcpy(&word, pos_, 8);
      if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
      // Bits beyond the whole bytes taken are the next byte's own, loaded again later in place.
      window_ |= word >> count_;
      pos_ += (63 - count_) >> 3;
      count_ |= 56;
      return;
    }
    while (count_ < 56) {
      if (pos_ == end_) {
        const ByteRun run = feed_->Next();
        pos_ = run.pos;
        end_ = run.end;
      }
      window_ |= std::uint64_t{*pos_++} << (56 - count_);
      count_ += 8;
    }
  }

 private:
  ByteFeed* feed_;
  const std::uint8_t* pos_;
  const std::uint8_t* end_;
  std::uint64_t window_ = 0;
  unsigned count_ = 0;
};

// Where the writer's full buffers go. Returns 0 or the error code of the failed write.
class ByteDrain {
 public:
  virtual ~ByteDrain() = default;
  virtual std::uint16_t Write(const std::uint8_t* data, std::size_t count) = 0;
};

class BitWriter {
 public:
  // The buffer [begin, end) must hold at least one byte.
  BitWriter(std::uint8_t* begin, std::uint8_t* end, ByteDrain& drain)
      : drain_(drain), begin_(begin), end_(end), pos_(begin) {}

  // Appends the low `count` bits of `bits` (count <= 32), most significant first.
  void Put(std::uint64_t bits, unsigned count) {
    pending_ = (pending_ << count) | (bits & ((std::uint64_t{1} << count) - 1));
    pendingCount_ += count;
    if (pendingCount_ >= 32) {
      pendingCount_ -= 32;
      PutWord(static_cast<std::uint32_t>(pending_ >> pendingCount_));
    }
  }
  // Whole bytes; only while the bits written so far end on a byte boundary (the header).
  void PutBytes(const std::uint8_t* data, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) PutByte(data[i]);
  }
  // Writes the completed bytes; the bits of an incomplete last byte are dropped. Returns 0 or the
  // code of the first failed write.
  std::uint16_t Finish() {
    while (pendingCount_ >= 8) {
      pendingCount_ -= 8;
      PutByte(static_cast<std::uint8_t>(pending_ >> pendingCount_));
    }
    pendingCount_ = 0;
    if (pos_ != begin_) Flush();
    return error_;
  }
  // The code of the first failed write, 0 while none has failed. After a failure nothing more is
  // written.
  std::uint16_t Error() const { return error_; }

 private:
  void PutByte(std::uint8_t byte) {
    *pos_++ = byte;
    if (pos_ == end_) Flush();
  }
  void PutWord(std::uint32_t word) {
    if (end_ - pos_ >= 4) {
      const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(word >> 24),
                                     static_cast<std::uint8_t>(word >> 16),
                                     static_cast<std::uint8_t>(word >> 8),
                                     static_cast<std::uint8_t>(word)};
      std::memcpy(pos_, bytes, 4);
      pos_ += 4;
      if (pos_ == end_) Flush();
      return;
    }
    for (int shift = 24; shift >= 0; shift -= 8) PutByte(static_cast<std::uint8_t>(word >> shift));
  }
  void Flush() {
    if (error_ == 0) error_ = drain_.Write(begin_, static_cast<std::size_t>(pos_ - begin_));
    pos_ = begin_;
  }

  ByteDrain& drain_;
  std::uint8_t* begin_;
  std::uint8_t* end_;
  std::uint8_t* pos_;
  std::uint64_t pending_ = 0;
  unsigned pendingCount_ = 0;
  std::uint16_t error_ = 0;
};

}  // namespace rimo::codec
