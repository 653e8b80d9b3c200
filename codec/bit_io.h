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

  // Makes Count() at least 56 (it stays below 64). The buffer end is checked once per byte, or once
  // per eight bytes where at least eight remain.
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
    // Near the run's end, through a copy, so that a loop holding the reader keeps it in
    // registers.
    BitReader near = *this;
    near.RefillByBytes();
    *this = near;
  }

 private:
  [[gnu::noinline]] void RefillByBytes() {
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

// The write buffer [begin, end), handed to the drain whenever it is full. After a failed write
// nothing more is handed on.
class WriteBuffer {
 public:
  // The buffer must hold at least eight bytes: the writer stores eight at a time.
  WriteBuffer(std::uint8_t* begin, std::uint8_t* end, ByteDrain& drain)
      : drain_(drain), begin_(begin), end_(end) {}

  std::uint8_t* Begin() const { return begin_; }
  std::uint8_t* End() const { return end_; }
  // The code of the first failed write, 0 while none has failed.
  std::uint16_t Error() const { return error_; }

  // Hands on the bytes from the buffer's start up to `pos`; returns the buffer's start.
  [[gnu::noinline]] std::uint8_t* Flush(std::uint8_t* pos) {
    if (error_ == 0 && pos != begin_) {
      error_ = drain_.Write(begin_, static_cast<std::size_t>(pos - begin_));
    }
    return begin_;
  }

 private:
  ByteDrain& drain_;
  std::uint8_t* begin_;
  std::uint8_t* end_;
  std::uint16_t error_ = 0;
};

// The bits being written, kept by value so that a coding loop holds them in registers. The
// bits wait left-aligned in a 64-bit word; after each piece the whole bytes among them are
// stored, eight bytes at a time where the buffer has room for that.
class BitWriter {
 public:
  explicit BitWriter(WriteBuffer& buffer)
      : buffer_(&buffer),
        pos_(buffer.Begin()),
        end_(buffer.End()),
        wordStoreLimit_(buffer.End() - 8) {}

  // Appends the low `count` bits of `bits` (1 <= count <= 32; the bits above them are 0), most
  // significant first.
  void Put(std::uint64_t bits, unsigned count) {
    pending_ |= bits << (64 - pendingCount_ - count);
    pendingCount_ += count;
    StorePending();
  }
  // As Put, with the `count` bits left-aligned in `bits` (the bits below them 0; count <= 56).
  void PutLeft(std::uint64_t bits, unsigned count) {
    pending_ |= bits >> pendingCount_;
    pendingCount_ += count;
    StorePending();
  }
  // Whole bytes; only while the bits written so far end on a byte boundary (the header).
  void PutBytes(const std::uint8_t* data, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) Put(data[i], 8);
  }
  // Writes the completed bytes; the bits of an incomplete last byte are dropped. Returns 0 or the
  // code of the first failed write.
  std::uint16_t Finish() {
    PutWholeBytes();
    pending_ = 0;
    pendingCount_ = 0;
    pos_ = buffer_->Flush(pos_);
    return buffer_->Error();
  }

 private:
  // The whole bytes among the pending bits go out.
  void StorePending() {
    if (pos_ <= wordStoreLimit_) {
      // Eight bytes go out; the bytes past the whole ones are stored again with the next piece.
      std::uint64_t word = pending_;
      if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
      std::memcpy(pos_, &word, 8);
      const unsigned whole = pendingCount_ >> 3;
      pos_ += whole;
      pending_ <<= 8 * whole;
      pendingCount_ &= 7;
      if (pos_ == end_) pos_ = buffer_->Flush(pos_);
      return;
    }
    PutWholeBytes();
  }

  // Near the buffer's end: byte by byte, handing the buffer on the moment it is full.
  void PutWholeBytes() {
    while (pendingCount_ >= 8) {
      *pos_++ = static_cast<std::uint8_t>(pending_ >> 56);
      pending_ <<= 8;
      pendingCount_ -= 8;
      if (pos_ == end_) pos_ = buffer_->Flush(pos_);
    }
  }

  WriteBuffer* buffer_;
  std::uint8_t* pos_;
  std::uint8_t* end_;
  std::uint8_t* wordStoreLimit_;  // up to here eight bytes can be stored at once
  std::uint64_t pending_ = 0;
  unsigned pendingCount_ = 0;  // below 8 between pieces
};

}  // namespace rimo::codec
