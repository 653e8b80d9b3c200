// Fuzzes the PNG readers: the converter's whole-picture reader, with the limits the converter
// uses, the quick palette reader (whatever it takes, the full reader reads the same way) and the
// screen file's loader.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "platform/machine/machine.h"
#include "formats/palette_png.h"
#include "formats/png_io.h"
#include "platform/screen_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  rimo::platform::IndexedPicture picture;
  rimo::platform::PngLimits limits;
  limits.minWidth = 2;
  limits.maxWidth = 1280;
  limits.maxHeight = 65535;
  const std::span<const std::uint8_t> bytes(data, size);
  rimo::platform::ReadIndexedPng(bytes, limits, picture);

  // Any size the header names, so that small inputs reach the rows.
  if (size >= 24) {
    const auto big32 = [&](std::size_t at) {
      return std::uint32_t{data[at]} << 24 | std::uint32_t{data[at + 1]} << 16 |
             std::uint32_t{data[at + 2]} << 8 | data[at + 3];
    };
    const std::uint32_t width = big32(16);
    const std::uint32_t height = big32(20);
    rimo::platform::IndexedPicture quick;
    if (width <= 4096 && height <= 4096 &&
        rimo::platform::ReadPlainPalettePng(bytes, width, height, quick)) {
      rimo::platform::IndexedPicture full;
      const rimo::platform::PngRead read =
          rimo::platform::ReadIndexedPng(bytes, {width, width, height}, full);
      if (read.status != rimo::platform::PngStatus::kOk || !read.indicesKept ||
          quick.pixels != full.pixels || quick.palette != full.palette ||
          quick.paletteEntries != full.paletteEntries) {
        std::abort();
      }
    }
  }

  static const std::string path = "/tmp/rimo-png-fuzz-" + std::to_string(::getpid()) + ".png";
  if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    rimo::platform::Machine machine;
    std::string error;
    rimo::platform::LoadScreen(path, machine, error);
    std::remove(path.c_str());
  }
  return 0;
}
