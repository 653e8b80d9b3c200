// Draws Rimo's icon at a given size and writes it as a PNG: an old monitor in 16 colours, its
// screen showing a dithered evening sky over hills with the sun going down. The drawing is in
// units of the icon's size, so every size shows the same picture.
//   rimo-make-icon SIZE OUT.png
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "formats/png_io.h"

namespace {

// Each value is the index of its colour in kPalette, so the two lists must keep the same order.
// kClear must stay 0, because the transparency chunk added to the PNG covers entry 0 alone.
enum Colour : std::uint8_t {
  kClear, kCase, kCaseDark, kScreenEdge, kSkyHigh, kSkyMid, kSkyLow, kSun,
  kHillFar, kHillNear, kLight, kStand, kShadow, kSunEdge, kGlass, kKey,
};

constexpr std::uint8_t kPalette[48] = {
    0x00, 0x00, 0x00,  0xc8, 0xc0, 0xa8,  0x88, 0x80, 0x70,  0x20, 0x20, 0x28,
    0x20, 0x30, 0x90,  0x70, 0x40, 0xa0,  0xe0, 0x70, 0x50,  0xff, 0xe0, 0x40,
    0x30, 0x70, 0x50,  0x10, 0x48, 0x28,  0xf0, 0xf0, 0xe8,  0x60, 0x58, 0x50,
    0x40, 0x38, 0x30,  0xff, 0xa0, 0x30,  0x10, 0x10, 0x18,  0x30, 0xd0, 0x60,
};

// An ordered 4 x 4 dither threshold, 0..15.
constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// Clamps the point to the box shrunk by `radius` on every side and accepts it within `radius` of
// the clamped point. Along the straight edges one difference is 0, so only the corners are
// rounded. The box must be at least 2 x radius wide and high.
bool InRoundedBox(double x, double y, double left, double top, double right, double bottom,
                  double radius) {
  if (x < left || x > right || y < top || y > bottom) return false;
  const double cx = std::min(std::max(x, left + radius), right - radius);
  const double cy = std::min(std::max(y, top + radius), bottom - radius);
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
}

// Tests run front to back: near hill, far hill, sun, sky. The sun's disc would reach down to v =
// 0.66, but at its centre column the far hill starts near 0.58 and hides the rest.
std::uint8_t ScreenColour(double u, double v, int px, int py) {
  // u, v: 0..1 across the screen.
  const double farHill = 0.62 + 0.06 * std::sin(u * 5.0 + 0.6);
  const double nearHill = 0.78 + 0.07 * std::sin(u * 3.3 + 2.2);
  if (v > nearHill) return kHillNear;
  if (v > farHill) return kHillFar;
  const double du = u - 0.64;
  const double dv = v - 0.52;
  const double sun = std::sqrt(du * du + dv * dv);
  if (sun < 0.14) return kSun;
  if (sun < 0.17) return kSunEdge;
  // The sky: three bands blended by dithering.
  const double level = v / farHill * 2.0;  // 0..2
  // The whole part picks a band and the fraction is the share of pixels taking the next one: level
  // 1.25 gives 4.0, which exceeds thresholds 0 to 3, so 4 of every 16 pixels are kSkyLow and the
  // others kSkyMid.
  const int band = static_cast<int>(level);
  const double mix = level - band;
  const bool next = mix * 16.0 > kBayer[py & 3][px & 3];
  static constexpr std::uint8_t kBands[] = {kSkyHigh, kSkyMid, kSkyLow, kSkyLow};
  return kBands[band + (next ? 1 : 0)];
}

// The first shape that holds the pixel's centre wins, so shapes are tested from the front
// backwards; the screen must come before its edge, and the edge before the case, since each lies
// inside the next.
std::uint8_t IconColour(int px, int py, int size) {
  const double s = size;
  const double x = (px + 0.5) / s;
  const double y = (py + 0.5) / s;
  // The screen inside the case.
  const double sl = 0.16, st = 0.14, sr = 0.84, sb = 0.64;
  if (InRoundedBox(x, y, sl, st, sr, sb, 0.03)) {
    return ScreenColour((x - sl) / (sr - sl), (y - st) / (sb - st), px, py);
  }
  if (InRoundedBox(x, y, sl - 0.025, st - 0.025, sr + 0.025, sb + 0.025, 0.045)) return kScreenEdge;
  // The case, lit from the top left.
  if (InRoundedBox(x, y, 0.06, 0.05, 0.94, 0.80, 0.07)) {
    if (y > 0.70 && x > 0.70 && x < 0.86 && y < 0.75) return kKey;
    return x + y < 0.30 ? kLight : (y > 0.74 ? kCaseDark : kCase);
  }
  // The stand and its foot.
  if (x > 0.40 && x < 0.60 && y >= 0.80 && y < 0.88) return kStand;
  if (InRoundedBox(x, y, 0.24, 0.87, 0.76, 0.95, 0.03)) return y > 0.92 ? kShadow : kCaseDark;
  return kClear;
}

// The CRC-32 that PNG chunks carry, taken bit by bit, low bit first. The inner mask is all ones
// when the low bit is set and 0 otherwise, which saves a branch.
std::uint32_t Crc32(const std::uint8_t* bytes, std::size_t count) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < count; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Colour 0 made transparent: a tRNS chunk of one entry, put before the first IDAT chunk.
bool AddTransparency(std::vector<std::uint8_t>& png) {
  constexpr std::uint8_t kIdat[] = {'I', 'D', 'A', 'T'};
  // Starts past the 8-byte signature and goes on only while a length and type can be read.
  for (std::size_t at = 8; at + 8 <= png.size();) {
    const std::uint32_t length = std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 |
                                 std::uint32_t{png[at + 2]} << 8 | png[at + 3];
    if (std::equal(kIdat, kIdat + 4, png.begin() + static_cast<std::ptrdiff_t>(at + 4))) {
      // Length 1, the type, then alpha 0 for entry 0; palette entries without an alpha value stay
      // opaque.
      std::vector<std::uint8_t> chunk = {0, 0, 0, 1, 't', 'R', 'N', 'S', 0};
      // The CRC covers the type and the data byte but not the length.
      const std::uint32_t crc = Crc32(chunk.data() + 4, 5);
      for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<std::uint8_t>(crc >> shift));
      png.insert(png.begin() + static_cast<std::ptrdiff_t>(at), chunk.begin(), chunk.end());
      return true;
    }
    // The stored length counts data only; length, type and CRC add 12. A 13-byte IHDR at 8 leads
    // to 33.
    at += 12 + std::size_t{length};
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: rimo-make-icon SIZE OUT.png\n");
    return 2;
  }
  // Text that is not a number gives 0, which the range check turns away.
  const int size = std::atoi(argv[1]);
  if (size < 16 || size > 1024) {
    std::fprintf(stderr, "rimo-make-icon: size 16 to 1024\n");
    return 2;
  }
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size) * size);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) pixels[static_cast<std::size_t>(y) * size + x] = IconColour(x, y, size);
  }
  rimo::platform::IndexedPicture picture = rimo::platform::SixteenColourPicture(
      static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(size), std::move(pixels),
      std::span<const std::uint8_t, 48>(kPalette));
  std::vector<std::uint8_t> png;
  std::string reason;
  if (!rimo::platform::WriteIndexedPng(picture, png, reason) || !AddTransparency(png)) {
    std::fprintf(stderr, "rimo-make-icon: %s\n", reason.c_str());
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary);
  out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  // Closing flushes the buffered bytes, so the check after it also catches a late write failure,
  // as well as a failed open.
  out.close();
  if (!out) {
    std::fprintf(stderr, "rimo-make-icon: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
