// The screen file: the emulated screen kept between runs as a 640 x 400 palette PNG.
#include "platform/screen_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <spng.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace rimo::platform {

namespace {

// Our private ancillary chunk: lower-case first letter (ancillary), lower-case second (private),
// upper-case third (as the format requires), upper-case fourth (not safe to copy: an editor
// that changes the picture drops it).
constexpr std::uint8_t kMarkerType[4] = {'r', 'm', 'S', 'C'};
constexpr char kMarkerText[] = "Rimo screen 1";

// A screen file is about 260 KB at most when stored uncompressed; refuse anything far larger
// before reading it.
constexpr off_t kMaxFileBytes = off_t{64} << 20;
constexpr std::size_t kChunkLimit = std::size_t{16} << 20;
constexpr std::uint32_t kDimensionLimit = 1u << 14;

struct SpngFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using SpngContext = std::unique_ptr<spng_ctx, SpngFree>;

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

// What a failed libspng call says about the file.
std::string PngError(int err) {
  if (err == SPNG_IO_EOF) return "the file ends too soon";
  return std::string("damaged PNG (") + spng_strerror(err) + ")";
}

std::string SystemError(const std::string& what, int err) {
  return what + ": " + std::strerror(err);
}

enum class FileRead { kRead, kMissing, kFailed };

FileRead ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes,
                       std::string& reason) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return FileRead::kMissing;
    reason = std::strerror(errno);
    return FileRead::kFailed;
  }
  FileRead result = FileRead::kRead;
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    reason = std::strerror(errno);
    result = FileRead::kFailed;
  } else if (!S_ISREG(info.st_mode)) {
    reason = "not a regular file";
    result = FileRead::kFailed;
  } else if (info.st_size > kMaxFileBytes) {
    reason = "too large for a screen file";
    result = FileRead::kFailed;
  } else {
    bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t got = 0;
    while (result == FileRead::kRead && got < bytes.size()) {
      const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        reason = std::strerror(errno);
        result = FileRead::kFailed;
      } else if (n == 0) {
        bytes.resize(got);  // shrank while we read
        break;
      } else {
        got += static_cast<std::size_t>(n);
      }
    }
  }
  close(fd);
  return result;
}

// Decodes a 640 x 400 palette PNG into one colour index per pixel and its palette (the first
// 16 PLTE entries; entries it lacks stay black). Answers an empty string or the reason for
// refusing the file.
std::string DecodeScreenPng(const std::vector<std::uint8_t>& file, std::vector<std::uint8_t>& indices,
                            Palette16& palette) {
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (file.size() < sizeof kSignature || std::memcmp(file.data(), kSignature, sizeof kSignature) != 0)
    return "not a PNG file";

  SpngContext ctx(spng_ctx_new(0));
  if (!ctx) return "out of memory";
  int err = spng_set_image_limits(ctx.get(), kDimensionLimit, kDimensionLimit);
  if (err == 0) err = spng_set_chunk_limits(ctx.get(), kChunkLimit, kChunkLimit);
  if (err == 0) err = spng_set_png_buffer(ctx.get(), file.data(), file.size());
  if (err != 0) return PngError(err);

  spng_ihdr ihdr{};
  if ((err = spng_get_ihdr(ctx.get(), &ihdr)) != 0) return PngError(err);
  if (ihdr.width != kScreenWidth || ihdr.height != kScreenHeight) {
    return "the picture is " + std::to_string(ihdr.width) + " x " + std::to_string(ihdr.height) +
           ", not 640 x 400";
  }
  if (ihdr.color_type != SPNG_COLOR_TYPE_INDEXED) return "not a palette picture";

  spng_plte plte{};
  if ((err = spng_get_plte(ctx.get(), &plte)) != 0) return PngError(err);

  std::size_t size = 0;
  if ((err = spng_decoded_image_size(ctx.get(), SPNG_FMT_PNG, &size)) != 0) return PngError(err);
  const int depth = ihdr.bit_depth;
  const std::size_t stride = static_cast<std::size_t>(kScreenWidth) * depth / 8;
  if (depth < 1 || depth > 8 || size != stride * kScreenHeight) return "unexpected bit depth";
  std::vector<std::uint8_t> packed(size);
  if ((err = spng_decode_image(ctx.get(), packed.data(), packed.size(), SPNG_FMT_PNG, 0)) != 0)
    return PngError(err);
  // Read on to the end marker, so a file cut short after its picture is still refused.
  if ((err = spng_decode_chunks(ctx.get())) != 0) return PngError(err);

  indices.resize(Machine::kScreenPixels);
  const unsigned mask = (1u << depth) - 1;
  for (int y = 0; y < kScreenHeight; ++y) {
    const std::uint8_t* row = packed.data() + y * stride;
    std::uint8_t* out = indices.data() + y * kScreenWidth;
    for (int x = 0; x < kScreenWidth; ++x) {
      const int bit = x * depth;
      const unsigned index = (row[bit / 8] >> (8 - depth - bit % 8)) & mask;
      if (index >= 16) return "colour index " + std::to_string(index) + " beyond the 16 colours";
      out[x] = static_cast<std::uint8_t>(index);
    }
  }

  palette = Palette16{};
  for (std::uint32_t i = 0; i < plte.n_entries && i < 16; ++i)
    palette[i] = Rgb{plte.entries[i].red, plte.entries[i].green, plte.entries[i].blue};
  return {};
}

void ResetScreen(Machine& machine) {
  machine.ClearScreen();
  machine.SetPaletteRegisters(DefaultScreenPalette());
}

std::string EncodeScreenPng(const Machine& machine, std::vector<std::uint8_t>& png) {
  std::vector<std::uint8_t> indices(Machine::kScreenPixels);
  machine.ExpandIndexed(indices.data());

  SpngContext ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return "out of memory";
  spng_ihdr ihdr{};
  ihdr.width = kScreenWidth;
  ihdr.height = kScreenHeight;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_INDEXED;
  spng_plte plte{};
  plte.n_entries = 16;
  const Palette16& registers = machine.PaletteRegisters();
  for (int i = 0; i < 16; ++i) {
    plte.entries[i].red = registers[i].red;
    plte.entries[i].green = registers[i].green;
    plte.entries[i].blue = registers[i].blue;
  }
  std::vector<std::uint8_t> text(kMarkerText, kMarkerText + sizeof kMarkerText - 1);
  spng_unknown_chunk marker{};
  std::memcpy(marker.type, kMarkerType, 4);
  marker.length = text.size();
  marker.data = text.data();
  marker.location = SPNG_AFTER_PLTE;

  int err = spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  if (err == 0) err = spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING);
  if (err == 0) err = spng_set_ihdr(ctx.get(), &ihdr);
  if (err == 0) err = spng_set_plte(ctx.get(), &plte);
  if (err == 0) err = spng_set_unknown_chunks(ctx.get(), &marker, 1);
  if (err == 0)
    err = spng_encode_image(ctx.get(), indices.data(), indices.size(), SPNG_FMT_PNG,
                            SPNG_ENCODE_FINALIZE);
  if (err != 0) return spng_strerror(err);
  std::size_t length = 0;
  void* buffer = spng_get_png_buffer(ctx.get(), &length, &err);
  if (buffer == nullptr) return err != 0 ? spng_strerror(err) : "no PNG produced";
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  png.assign(bytes, bytes + length);
  std::free(buffer);
  return {};
}

// Creates the folder and any missing folders above it, private to the user.
std::string MakeFolders(const std::string& folder) {
  for (std::size_t at = 1; at <= folder.size(); ++at) {
    if (at < folder.size() && folder[at] != '/') continue;
    const std::string prefix = folder.substr(0, at);
    if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return SystemError(prefix, errno);
  }
  return {};
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Writes the file through a temporary one in the same folder, so that the old file stays whole
// until the new one is complete on disk.
std::string WriteAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty()) return path + ": not a file name";
  if (slash != std::string::npos) {
    std::string made = MakeFolders(folder);
    if (!made.empty()) return made;
  }
  std::string temp = JoinPath(folder, ("." + base + ".XXXXXX").c_str());
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return SystemError(temp, errno);
  std::string failure;
  if (!WriteAll(fd, bytes.data(), bytes.size()) || fsync(fd) != 0) failure = SystemError(temp, errno);
  if (close(fd) != 0 && failure.empty()) failure = SystemError(temp, errno);
  if (failure.empty() && rename(temp.c_str(), path.c_str()) != 0) failure = SystemError(path, errno);
  if (!failure.empty()) {
    unlink(temp.c_str());
    return failure;
  }
  // Make the rename itself durable; a folder that cannot be synced still holds the new file.
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return {};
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
  switch (ReadWholeFile(path, file, reason)) {
    case FileRead::kMissing:
      result = ScreenLoad::kMissing;
      break;
    case FileRead::kFailed:
      break;
    case FileRead::kRead: {
      std::vector<std::uint8_t> indices;
      Palette16 palette{};
      reason = DecodeScreenPng(file, indices, palette);
      if (reason.empty()) {
        machine.SetIndexed(indices.data());
        machine.SetPaletteRegisters(palette);
        result = ScreenLoad::kLoaded;
      }
      break;
    }
  }
  if (result != ScreenLoad::kLoaded) ResetScreen(machine);
  if (result == ScreenLoad::kDamaged) error = path + ": " + reason;
  machine.ClearChanged();
  return result;
}

bool SaveScreen(const std::string& path, const Machine& machine, std::string& error) {
  error.clear();
  if (path.empty()) {
    error = "no place for the screen file (HOME is not set)";
    return false;
  }
  std::vector<std::uint8_t> png;
  error = EncodeScreenPng(machine, png);
  if (error.empty()) error = WriteAtomically(path, png);
  return error.empty();
}

bool WriteFileAtomically(const std::string& path, std::string_view bytes, std::string& error) {
  error = WriteAtomically(path, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  return error.empty();
}

}  // namespace rimo::platform
