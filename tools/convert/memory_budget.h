// Memory for the batch's workers: what one conversion can take at most, worked out from the
// input's size and header before the input is read, and one budget that all workers draw on, so
// that many large inputs at once wait for each other instead of taking more than the machine has.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "tools/convert/conversion.h"

namespace rimo::convert {

// Enough of a file's start for its header: a Pi header must lie within the decoder's first fill.
constexpr std::size_t kCostProbeBytes = 64 * 1024;
static_assert(kCostProbeBytes >= kHeaderFillBytes);

struct InputCost {
  std::uint64_t bytes = 0;  // the most the conversion can take, the input's own bytes included
  std::string problem;      // the input is refused by its size; empty when it is not
};

// The largest file a header allows: a Pi file's stream takes at most a byte a pixel, a PNG's
// stored rows at most their raw size and a little more.
struct InputBound {
  std::uint64_t largest = UINT64_MAX;  // no bound when the header cannot be read
  std::uint64_t pixels = 0;
  std::string what;  // "a PNG file of 1280 x 65535 pixels"; empty without a bound
};

// `start`: the file's first bytes (kCostProbeBytes or all of a shorter file).
InputBound BoundOf(FileKind kind, std::span<const std::uint8_t> start);

// `start`: the file's first bytes (kCostProbeBytes or all of a shorter file); `size`: its size.
// A file larger than a picture of its width and height can need is refused before it is read. A
// header that cannot be read gives a small cost: the conversion then refuses the file itself.
InputCost CostOf(FileKind kind, std::span<const std::uint8_t> start, std::uint64_t size);

// The largest size, from `start.size()` up to `limit` (at most the header's bound), at which an
// input of this start costs at most `budget`, in `size`; false when even `start.size()` does not.
bool LargestSizeWithin(FileKind kind, std::span<const std::uint8_t> start, std::uint64_t limit,
                       std::uint64_t budget, std::uint64_t& size);

// A quarter of the physical memory, at most 1 GiB (and at least 64 MiB): pictures of every usual
// size convert on every core at once, only the largest wait for each other.
std::uint64_t DefaultMemoryBudget();

// "1048576", "512K", "64M", "2G" (K, M and G are 1024-fold, either case); false for anything
// else, zero included.
bool ParseMemorySize(std::string_view text, std::uint64_t& bytes);

class MemoryBudget {
 public:
  explicit MemoryBudget(std::uint64_t bytes) : total_(bytes) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  std::uint64_t Total() const { return total_; }

  // Memory taken from the budget, given back when the lease ends.
  class Lease {
   public:
    Lease() = default;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { Release(); }
    void Release();

   private:
    friend class MemoryBudget;
    MemoryBudget* budget_ = nullptr;
    std::uint64_t bytes_ = 0;
  };

  // Waits until `bytes` fit beside what the other leases hold, then takes them. False at once when
  // they can never fit (more than the whole budget), or when `stop` is set while waiting.
  bool Acquire(std::uint64_t bytes, const std::atomic<bool>& stop, Lease& lease);

 private:
  void Give(std::uint64_t bytes);

  const std::uint64_t total_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::uint64_t used_ = 0;
};

}  // namespace rimo::convert
