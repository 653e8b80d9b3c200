#include "tools/convert/memory_budget.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>


namespace rimo::convert {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
// The converter's own work area, tables and libraries' state, beside the pictures.
constexpr std::uint64_t kFixedCost = 256 * 1024;
// Room for bytes after a picture's end (old transfers padded files to whole blocks) and for a
// PNG's text and colour-profile chunks.
constexpr std::uint64_t kPiSlack = 64 * 1024;
constexpr std::uint64_t kPngSlack = 16 * kMiB;
constexpr std::uint64_t kMinPiWidth = 2;
constexpr std::uint64_t kMaxPiWidth = 1280;
constexpr std::uint64_t kMaxPiHeight = 65535;

std::string TooLargeProblem(const InputBound& bound, std::uint64_t size) {
  return "is larger than " + bound.what + " can be (" + std::to_string(size) + " bytes, at most " +
         std::to_string(bound.largest) + ")";
}

std::uint32_t BigEndian32(std::span<const std::uint8_t> at) {
  return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 |
         at[3];
}

// The largest file of the picture a Pi header names; none when the header cannot be read.
InputBound PiBound(std::span<const std::uint8_t> start) {
  // Read as the viewer reads it: a file cut inside its header still promises its whole picture.
  const ViewerHeader viewer(start);
  if (!viewer.Ok()) return {};
  const rimo_pi_info& header = viewer.Header();
  const std::uint64_t pixels = std::uint64_t{header.width} * header.height;
  // The header lies within the first fill, and the stream takes at most 13 bits a pair (two
  // colour codes of up to 6 bits and the run's bit), so a byte a pixel bounds every picture.
  return {kCostProbeBytes + pixels + kPiSlack, pixels,
          "a Pi file of " + std::to_string(header.width) + " x " +
              std::to_string(header.height) + " pixels"};
}

InputCost PiCost(std::span<const std::uint8_t> start, std::uint64_t size) {
  const InputBound bound = PiBound(start);
  if (bound.what.empty()) return {size + kFixedCost, {}};
  if (size > bound.largest) return {0, TooLargeProblem(bound, size)};
  // The file (twice: a margin for the reads' own buffers), the decoded pixels, their PNG form and
  // the PNG file.
  return {2 * size + 3 * bound.pixels + kFixedCost, {}};
}

struct PngHeader {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  bool interlaced = false;
  std::uint64_t raw = 0;  // the stored rows' bytes
};

// False for a header that cannot be read, and for a size no Pi file can hold: the conversion
// refuses those for what they are, and the figures would overstate them (or overflow).
bool ReadPngHeader(std::span<const std::uint8_t> start, PngHeader& png) {
  // The signature, then IHDR: length, "IHDR", width, height, bit depth, colour type,
  // compression, filter, interlace.
  if (start.size() < 29) return false;
  png.width = BigEndian32(start.subspan(16));
  png.height = BigEndian32(start.subspan(20));
  if (png.width < kMinPiWidth || png.width > kMaxPiWidth || png.height == 0 ||
      png.height > kMaxPiHeight) {
    return false;
  }
  const std::uint64_t depth = std::min<std::uint8_t>(start[24], 16);
  const std::uint8_t colourType = start[25];
  png.interlaced = start[28] != 0;
  const std::uint64_t channels =
      colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
  // A filter byte a row (up to seven passes' worth when interlaced).
  png.raw = png.height * (1 + (png.width * depth * channels + 7) / 8) +
            (png.interlaced ? 6 * png.height : 0);
  return true;
}

InputBound PngBound(const PngHeader& png) {
  // The stored rows and the headers of stored deflate blocks.
  return {png.raw + png.raw / 1000 + kPngSlack, png.width * png.height,
          "a PNG file of " + std::to_string(png.width) + " x " + std::to_string(png.height) +
              " pixels"};
}

InputCost PngCost(std::span<const std::uint8_t> start, std::uint64_t size) {
  PngHeader png;
  if (!ReadPngHeader(start, png)) return {size + kFixedCost, {}};
  const InputBound bound = PngBound(png);
  if (size > bound.largest) return {0, TooLargeProblem(bound, size)};
  // The file, a row as decoded (the whole picture when interlaced: its rows come in passes), the
  // colour indices and the Pi file.
  const std::uint64_t decoded = (png.interlaced ? png.height : 1) * png.width * 3;
  return {size + decoded + 2 * bound.pixels + kFixedCost, {}};
}

}  // namespace

InputBound BoundOf(FileKind kind, std::span<const std::uint8_t> start) {
  switch (kind) {
    case FileKind::kPi: return PiBound(start);
    case FileKind::kPng: {
      PngHeader png;
      if (ReadPngHeader(start, png)) return PngBound(png);
      break;
    }
    case FileKind::kOther: break;
  }
  return {};
}

InputCost CostOf(FileKind kind, std::span<const std::uint8_t> start, std::uint64_t size) {
  switch (kind) {
    case FileKind::kPi: return PiCost(start, size);
    case FileKind::kPng: return PngCost(start, size);
    case FileKind::kOther: break;
  }
  return {size + kFixedCost, {}};
}

bool LargestSizeWithin(FileKind kind, std::span<const std::uint8_t> start, std::uint64_t limit,
                       std::uint64_t budget, std::uint64_t& size) {
  const auto fits = [&](std::uint64_t bytes) {
    const InputCost cost = CostOf(kind, start, bytes);
    return cost.problem.empty() && cost.bytes <= budget;
  };
  std::uint64_t low = start.size();
  if (low > limit || !fits(low)) return false;
  // The cost grows with the size: the largest size that fits, between low and limit.
  std::uint64_t high = limit;
  while (low < high) {
    const std::uint64_t middle = low + (high - low + 1) / 2;
    if (fits(middle)) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  size = low;
  return true;
}

std::uint64_t DefaultMemoryBudget() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  const std::uint64_t physical =
      pages > 0 && pageSize > 0 ? std::uint64_t(pages) * std::uint64_t(pageSize) : 0;
  return std::clamp<std::uint64_t>(physical / 4, 64 * kMiB, 1024 * kMiB);
}

bool ParseMemorySize(std::string_view text, std::uint64_t& bytes) {
  std::uint64_t scale = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 'k': case 'K': scale = 1024; break;
      case 'm': case 'M': scale = kMiB; break;
      case 'g': case 'G': scale = 1024 * kMiB; break;
      default: break;
    }
    if (scale != 1) text.remove_suffix(1);
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value == 0 ||
      value > UINT64_MAX / scale) {
    return false;
  }
  bytes = value * scale;
  return true;
}

bool MemoryBudget::Acquire(std::uint64_t bytes, const std::atomic<bool>& stop, Lease& lease) {
  lease.Release();
  if (bytes > total_) return false;
  std::unique_lock lock(mutex_);
  // The stop flag is set from a signal handler, which cannot notify: look at it now and then.
  while (used_ + bytes > total_) {
    if (stop) return false;
    freed_.wait_for(lock, std::chrono::milliseconds(50));
  }
  used_ += bytes;
  lease.budget_ = this;
  lease.bytes_ = bytes;
  return true;
}

void MemoryBudget::Give(std::uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    used_ -= bytes;
  }
  freed_.notify_all();
}

void MemoryBudget::Lease::Release() {
  if (budget_ != nullptr) budget_->Give(bytes_);
  budget_ = nullptr;
  bytes_ = 0;
}

}  // namespace rimo::convert
