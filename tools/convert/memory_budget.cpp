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

std::uint32_t BigEndian32(std::span<const std::uint8_t> at) {
  return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 |
         at[3];
}

InputCost PiCost(std::span<const std::uint8_t> start, std::uint64_t size) {
  // Read as the viewer reads it: a file cut inside its header still promises its whole picture.
  const ViewerHeader viewer(start);
  if (!viewer.Ok()) return {size + kFixedCost, {}};
  const rimo_pi_info& header = viewer.Header();
  const std::uint64_t pixels = std::uint64_t{header.width} * header.height;
  // The header lies within the first fill, and the stream takes at most 13 bits a pair (two
  // colour codes of up to 6 bits and the run's bit), so a byte a pixel bounds every picture.
  const std::uint64_t largest = kCostProbeBytes + pixels + kPiSlack;
  if (size > largest) {
    return {0, "is larger than a Pi file of " + std::to_string(header.width) + " x " +
                   std::to_string(header.height) + " pixels can be (" + std::to_string(size) +
                   " bytes, at most " + std::to_string(largest) + ")"};
  }
  // The file, a probe copy of it, the decoded pixels, their PNG form and the PNG file.
  return {2 * size + 3 * pixels + kFixedCost, {}};
}

InputCost PngCost(std::span<const std::uint8_t> start, std::uint64_t size) {
  // The signature, then IHDR: length, "IHDR", width, height, bit depth, colour type,
  // compression, filter, interlace.
  if (start.size() < 29) return {size + kFixedCost, {}};
  const std::uint64_t width = BigEndian32(start.subspan(16));
  const std::uint64_t height = BigEndian32(start.subspan(20));
  // A size no Pi file can hold is refused by the conversion for what it is, and costs only its
  // file: the figures below would overstate it (or overflow) and refuse it for the budget.
  if (width < kMinPiWidth || width > kMaxPiWidth || height == 0 ||
      height > kMaxPiHeight) {
    return {size + kFixedCost, {}};
  }
  const std::uint64_t depth = std::min<std::uint8_t>(start[24], 16);
  const std::uint8_t colourType = start[25];
  const bool interlaced = start[28] != 0;
  const std::uint64_t channels =
      colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
  const std::uint64_t pixels = width * height;
  // The stored rows: a filter byte each (up to seven passes' worth when interlaced), and the
  // headers of stored deflate blocks.
  const std::uint64_t raw = height * (1 + (width * depth * channels + 7) / 8) +
                            (interlaced ? 6 * height : 0);
  const std::uint64_t largest = raw + raw / 1000 + kPngSlack;
  if (size > largest) {
    return {0, "is larger than a PNG file of " + std::to_string(width) + " x " +
                   std::to_string(height) + " pixels can be (" + std::to_string(size) +
                   " bytes, at most " + std::to_string(largest) + ")"};
  }
  // The file, a row as decoded (the whole picture when interlaced: its rows come in passes), the
  // colour indices and the Pi file.
  const std::uint64_t decoded = (interlaced ? height : 1) * width * 3;
  return {size + decoded + 2 * pixels + kFixedCost, {}};
}

}  // namespace

InputCost CostOf(FileKind kind, std::span<const std::uint8_t> start, std::uint64_t size) {
  switch (kind) {
    case FileKind::kPi: return PiCost(start, size);
    case FileKind::kPng: return PngCost(start, size);
    case FileKind::kOther: break;
  }
  return {size + kFixedCost, {}};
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
