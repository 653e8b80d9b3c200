// The screen file: the emulated screen kept between runs as a 640 x 400 palette PNG.
#include "platform/screen_file.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "formats/palette_png.h"
#include "formats/png_io.h"
#include "platform/posix/files.h"

namespace rimo::platform {

namespace {

// Our private ancillary chunk: lower-case first letter (ancillary), lower-case second (private),
// upper-case third (as the format requires), upper-case fourth (not safe to copy: an editor
// that changes the picture drops it).
constexpr std::uint8_t kMarkerType[4] = {'r', 'm', 'S', 'C'};
constexpr char kMarkerText[] = "Rimo screen 1";

// A screen file is about 260 KB at most when stored uncompressed; refuse anything far larger
// before reading it.
constexpr std::uint64_t kMaxFileBytes = std::uint64_t{64} << 20;

std::string JoinPath(const std::string& folder, const char* rest) {
  if (!folder.empty() && folder.back() == '/') return folder + rest;
  return folder + "/" + rest;
}

std::string HomeFromPasswordFile() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr) {
    return {};
  }
  return found->pw_dir;
}

// Reads a 640 x 400 palette PNG whose pixels use only its first 16 entries; kDamaged with the
// reason for refusing anything else. A file as the saver writes it takes the quick reader; any
// other, and any damaged one, the full reader, which names what is wrong.
ScreenLoad DecodeScreenPng(const std::vector<std::uint8_t>& file, IndexedPicture& picture,
                           std::string& reason) {
  if (ReadPlainPalettePng(file, kScreenWidth, kScreenHeight, picture)) return ScreenLoad::kLoaded;
  const PngLimits limits{kScreenWidth, kScreenWidth, kScreenHeight};
  const PngRead read = ReadIndexedPng(file, limits, picture);
  switch (read.status) {
    case PngStatus::kNotPng:
      reason = "not a PNG file";
      return ScreenLoad::kDamaged;
    case PngStatus::kDamaged:
      reason = "damaged PNG (" + read.reason + ")";
      return ScreenLoad::kDamaged;
    case PngStatus::kTooManyColours:
      reason = "a picture of " + std::to_string(read.colours) + " colours, more than 16";
      return ScreenLoad::kDamaged;
    case PngStatus::kBadSize:
    case PngStatus::kOk:
      break;
  }
  if (read.status == PngStatus::kBadSize || picture.height != kScreenHeight) {
    reason = "the picture is " + std::to_string(picture.width) + " x " +
             std::to_string(picture.height) + ", not 640 x 400";
  } else if (!read.palette) {
    reason = "not a palette picture";
  } else if (!read.indicesKept) {
    reason = "a colour index beyond the 16 colours";
  } else {
    return ScreenLoad::kLoaded;
  }
  return ScreenLoad::kDamaged;
}

void ResetScreen(Machine& machine) {
  machine.ClearScreen();
  machine.SetPaletteRegisters(kDefaultPalette);
}

// A 4-bit palette PNG with our marker after the palette, at the fastest deflate level: measured
// on black, blocky, dithered and noise screens, it writes in a tenth of the time of zlib's default
// level at 8 bits per pixel and reads faster too, at a few kilobytes for a picture.
ScreenSave EncodeScreenPng(const Machine& machine, std::vector<std::uint8_t>& png,
                           std::string& reason) {
  std::vector<std::uint8_t> indices(Machine::kScreenPixels);
  machine.ExpandIndexed(indices.data());
  const IndexedPicture picture = SixteenColourPicture(kScreenWidth, kScreenHeight,
                                                      std::move(indices),
                                                      machine.PaletteRegisters());
  PngWriteOptions options;
  options.level = 1;
  PrivateChunk& marker = options.chunks.emplace_back();
  std::copy(std::begin(kMarkerType), std::end(kMarkerType), marker.type.begin());
  marker.data.assign(kMarkerText, kMarkerText + sizeof kMarkerText - 1);
  return WriteIndexedPng(picture, png, reason, options) ? ScreenSave::kSaved : ScreenSave::kFailed;
}

// Creates the folder and any missing folders above it, private to the user.
ScreenSave MakeFolders(const std::string& folder, std::string& reason) {
  for (std::size_t at = 1; at <= folder.size(); ++at) {
    if (at < folder.size() && folder[at] != '/') continue;
    const std::string prefix = folder.substr(0, at);
    if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      reason = prefix + ": " + posix::SystemErrorText(errno);
      return ScreenSave::kFailed;
    }
  }
  return ScreenSave::kSaved;
}

// Writes the file through a locked temporary in the same folder, so that the old file stays
// whole until the new one is complete on disk.
ScreenSave WriteAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes,
                           std::string& reason) {
  const std::size_t slash = path.rfind('/');
  if (slash == path.size() - 1) {
    reason = path + ": not a file name";
    return ScreenSave::kFailed;
  }
  if (slash != std::string::npos && slash != 0 &&
      MakeFolders(path.substr(0, slash), reason) != ScreenSave::kSaved) {
    return ScreenSave::kFailed;
  }
  const posix::FileError error = posix::WriteFileAtomically(path, bytes);
  if (error.Ok()) return ScreenSave::kSaved;
  reason = path + ": " + error.reason;
  return ScreenSave::kFailed;
}

}  // namespace

std::string ScreenFilePath(const Dos& dos) {
  std::string screen = dos.GetEnv("RIMO_SCREEN");
  if (!screen.empty()) return screen;
  // A relative state folder is not valid and is passed over, as for the other XDG folders.
  const std::string state = dos.GetEnv("XDG_STATE_HOME");
  if (!state.empty() && state.front() == '/') return JoinPath(state, "rimo/screen.png");
  std::string home = dos.GetEnv("HOME");
  if (home.empty()) home = HomeFromPasswordFile();
  if (home.empty()) return {};
  return JoinPath(home, ".local/state/rimo/screen.png");
}

ScreenLoad LoadScreen(const std::string& path, Machine& machine, std::string& error) {
  error.clear();
  std::vector<std::uint8_t> file;
  std::string reason;
  ScreenLoad result = ScreenLoad::kDamaged;
  const posix::FileError read = posix::ReadWholeFile(path, kMaxFileBytes, file);
  if (read.fault == posix::FileFault::kMissing) {
    result = ScreenLoad::kMissing;
  } else if (read.fault == posix::FileFault::kTooLarge) {
    reason = "too large for a screen file";
  } else if (!read.Ok()) {
    reason = read.reason;
  } else {
    IndexedPicture picture;
    if (DecodeScreenPng(file, picture, reason) == ScreenLoad::kLoaded) {
      Palette palette{};  // entries the PLTE lacks stay black
      std::copy_n(picture.palette.begin(), 3 * std::min<std::size_t>(picture.paletteEntries, 16),
                  palette.begin());
      machine.SetIndexed(picture.pixels.data());
      machine.SetPaletteRegisters(palette);
      result = ScreenLoad::kLoaded;
    }
  }
  if (result != ScreenLoad::kLoaded) ResetScreen(machine);
  if (result == ScreenLoad::kDamaged) error = path + ": " + reason;
  machine.ClearChanged();
  return result;
}

ScreenSave SaveScreen(const std::string& path, const Machine& machine, std::string& error) {
  error.clear();
  if (path.empty()) {
    error = "no place for the screen file (HOME is not set)";
    return ScreenSave::kNoPlace;
  }
  std::vector<std::uint8_t> png;
  ScreenSave result = EncodeScreenPng(machine, png, error);
  if (result == ScreenSave::kSaved) result = WriteAtomically(path, png, error);
  return result;
}

bool WriteStateFile(const std::string& path, std::string_view bytes, std::string& error) {
  return WriteAtomically(path, std::vector<std::uint8_t>(bytes.begin(), bytes.end()), error) ==
         ScreenSave::kSaved;
}

}  // namespace rimo::platform
