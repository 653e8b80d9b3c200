// The screen file of the web build: the emulated screen kept in the page's file system, which the
// page saves in the browser's storage after every run and puts back when it loads. No PNG: the
// file is the marker line, the 16 palette entries (red, green, blue) and the pixels, two to a
// byte with the left one in the high half. The same calls as the native screen file.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform/posix/files.h"
#include "platform/screen_file.h"

namespace rimo::platform {

namespace {

constexpr char kMarker[] = "Rimo screen 1\n";
constexpr std::size_t kMarkerBytes = sizeof kMarker - 1;
constexpr std::size_t kStoredPaletteBytes = 48;
constexpr std::size_t kFileBytes = kMarkerBytes + kStoredPaletteBytes + Machine::kScreenPixels / 2;
constexpr const char* kDefaultPath = "/state/screen.rimo";

bool MakeFolders(const std::string& path, std::string& error) {
  for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    const std::string folder = path.substr(0, at);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      error = folder + ": " + posix::SystemErrorText(errno);
      return false;
    }
  }
  return true;
}

}  // namespace

std::string ScreenFilePath(const Dos& dos) {
  std::string path = dos.GetEnv("RIMO_SCREEN");
  return path.empty() ? kDefaultPath : path;
}

ScreenLoad LoadScreen(const std::string& path, Machine& machine, std::string& error) {
  error.clear();
  std::vector<std::uint8_t> file;
  const posix::FileError read = posix::ReadWholeFile(path, kFileBytes + 1, file);
  ScreenLoad result = ScreenLoad::kDamaged;
  if (read.fault == posix::FileFault::kMissing) {
    result = ScreenLoad::kMissing;
  } else if (!read.Ok() && read.fault != posix::FileFault::kTooLarge) {
    error = path + ": " + read.reason;
  } else if (file.size() != kFileBytes || std::memcmp(file.data(), kMarker, kMarkerBytes) != 0) {
    error = path + ": not a screen file of this page";
  } else {
    Palette palette{};
    std::copy_n(file.begin() + kMarkerBytes, kStoredPaletteBytes, palette.begin());
    std::vector<std::uint8_t> indices(Machine::kScreenPixels);
    const std::uint8_t* packed = file.data() + kMarkerBytes + kStoredPaletteBytes;
    for (std::size_t i = 0; i < indices.size(); i += 2) {
      indices[i] = packed[i / 2] >> 4;
      indices[i + 1] = packed[i / 2] & 0x0F;
    }
    machine.SetIndexed(indices.data());
    machine.SetPaletteRegisters(palette);
    result = ScreenLoad::kLoaded;
  }
  if (result != ScreenLoad::kLoaded) {
    machine.ClearScreen();
    machine.SetPaletteRegisters(kDefaultPalette);
  }
  machine.ClearChanged();
  return result;
}

ScreenSave SaveScreen(const std::string& path, const Machine& machine, std::string& error) {
  error.clear();
  std::vector<std::uint8_t> file(kMarker, kMarker + kMarkerBytes);
  const Palette& palette = machine.PaletteRegisters();
  file.insert(file.end(), palette.begin(), palette.begin() + kStoredPaletteBytes);
  std::vector<std::uint8_t> indices(Machine::kScreenPixels);
  machine.ExpandIndexed(indices.data());
  for (std::size_t i = 0; i < indices.size(); i += 2)
    file.push_back(static_cast<std::uint8_t>((indices[i] & 0x0F) << 4 | (indices[i + 1] & 0x0F)));
  return WriteStateFile(path, std::string_view(reinterpret_cast<const char*>(file.data()),
                                               file.size()),
                        error)
             ? ScreenSave::kSaved
             : ScreenSave::kFailed;
}

bool WriteStateFile(const std::string& path, std::string_view bytes, std::string& error) {
  if (!MakeFolders(path, error)) return false;
  const posix::FileError written = posix::WriteFileAtomically(
      path, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (written.Ok()) return true;
  error = path + ": " + written.reason;
  return false;
}

}  // namespace rimo::platform
