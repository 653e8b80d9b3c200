// Fuzzes the PNG readers: the converter's whole-picture reader, with the limits the converter
// uses, and the screen file's loader.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "platform/machine/machine.h"
#include "platform/formats/png_io.h"
#include "platform/screen_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  rimo::platform::IndexedPicture picture;
  rimo::platform::PngLimits limits;
  limits.minWidth = 2;
  limits.maxWidth = 1280;
  limits.maxHeight = 65535;
  rimo::platform::ReadIndexedPng(std::span<const std::uint8_t>(data, size), limits, picture);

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
