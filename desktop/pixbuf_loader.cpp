// The gdk-pixbuf loader for Pi pictures (libpixbufloader-pi.so): every program that reads images
// through gdk-pixbuf (image viewers, file choosers, thumbnailers) reads Pi files through it, and
// gdk_pixbuf_save(..., "pi", ...) writes them.
//
// It runs inside other programs, on any of their threads: it works on the bytes it is handed, in
// memory, through the Pi library's interface only, and keeps everything in the load's own context
// (no global state, no files, no console). Bytes handed in pieces are collected; the header is
// read as soon as it is whole (so that a caller learns the size early), from then on no more bytes
// are kept than a Pi file of that picture can take, and the picture is decoded from the bytes as
// they were collected once all are there. A picture reaches the caller only when it decoded
// whole: a damaged, refused or cut-off file gives a GError with the library's reason and no
// pixbuf.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "tools/pi_library.h"

namespace {

using namespace rimo;

// A header lies within the file's first RIMO_PI_HEADER_ROOM bytes, and the stream takes at most a
// byte a pixel (two colour codes of up to 6 bits, the run's bit and an escape's 3 bits for a pair
// of pixels); behind it, room for bytes after the picture's end (old transfers padded files to
// whole blocks). The same bound as the converter's: a file one of them takes, the other takes.
constexpr std::size_t kHeaderBound = 64 * 1024;
constexpr std::size_t kTrailingRoom = 64 * 1024;

void SetError(GError** error, GdkPixbufError code, const std::string& text) {
  g_set_error_literal(error, GDK_PIXBUF_ERROR, code, text.c_str());
}

// Runs one of the module's entry points: a failed allocation ends it with gdk-pixbuf's error for
// that, since no exception may leave the module into gdk-pixbuf's C code.
template <typename Result, typename Body>
Result OrOutOfMemory(GError** error, Result failed, Body&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                        "Not enough memory for the Pi picture");
    return failed;
  }
}

std::string SizeText(std::uint32_t width, std::uint32_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

// The most bytes a Pi file of a width x height picture can take.
std::size_t LargestFile(const rimo_pi_info& info) {
  return kHeaderBound + std::size_t{info.width} * info.height + kTrailingRoom;
}

// One incremental load.
struct Load {
  GdkPixbufModuleSizeFunc sizeFunc = nullptr;
  GdkPixbufModulePreparedFunc preparedFunc = nullptr;
  GdkPixbufModuleUpdatedFunc updatedFunc = nullptr;
  gpointer userData = nullptr;
  std::vector<std::uint8_t> bytes;
  pi::Decoder decoder;
  bool headerRead = false;
  bool wanted = true;     // false when the caller asked for the size alone
  std::size_t limit = 0;  // once the header is read: the most bytes its file can take
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // The header is looked for again only when the bytes have doubled since the last look, so
  // that a file fed in small pieces is not read over and over.
  std::size_t nextLook = 0;
};

GdkPixbufError ErrorCode(int status) {
  switch (status) {
    case RIMO_PI_ERROR_NOT_PI: return GDK_PIXBUF_ERROR_UNKNOWN_TYPE;
    case RIMO_PI_ERROR_NO_MEMORY: return GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
    default: return GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
  }
}

// Reads the header once the bytes so far decide it, and tells the caller the size; the caller may
// ask for nothing more. False with `error` set when the file is refused.
bool ReportSize(Load& load, bool complete, GError** error) {
  if (load.headerRead) return true;
  const bool whole = complete || load.bytes.size() >= RIMO_PI_HEADER_ROOM;
  if (!whole && load.bytes.size() < load.nextLook) return true;
  load.nextLook = 2 * load.bytes.size();
  const int status = load.decoder.ReadHeader(load.bytes, whole ? 0 : RIMO_PI_PREFIX);
  if (status == RIMO_PI_ERROR_NEED_MORE) return true;
  if (status != RIMO_PI_OK) {
    SetError(error, ErrorCode(status), load.decoder.Message());
    return false;
  }
  const rimo_pi_info& info = *load.decoder.Info();
  load.headerRead = true;
  load.width = info.width;
  load.height = info.height;
  load.limit = LargestFile(info);
  gint width = static_cast<gint>(info.width);
  gint height = static_cast<gint>(info.height);
  if (load.sizeFunc != nullptr) load.sizeFunc(&width, &height, load.userData);
  load.wanted = width > 0 && height > 0;
  if (!load.wanted) {
    std::vector<std::uint8_t>().swap(load.bytes);  // nothing is decoded
  } else {
    // Room for the largest file at once (the header's bytes are fewer): the bytes are never moved
    // again, and pages that no byte reaches are never touched.
    load.bytes.reserve(load.limit);
  }
  return true;
}

// Keeps `size` more bytes of the file; false with `error` when they are more than its picture can
// need.
bool Keep(Load& load, const guchar* buffer, std::size_t size, GError** error) {
  if (load.headerRead && size > load.limit - load.bytes.size()) {
    SetError(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
             "damaged Pi file: it is larger than a Pi file of " +
                 SizeText(load.width, load.height) + " pixels can be (more than " +
                 std::to_string(load.limit) + " bytes)");
    return false;
  }
  load.bytes.insert(load.bytes.end(), buffer, buffer + size);
  return true;
}

// The pixbuf's pixels from the picture's colour indices, which the decoder put back to back at the
// very end of the pixbuf's bytes (`indices`, width x height of them, ending where the bytes end),
// spread out in place from the first row on. Row y's pixel x takes bytes y x stride + 3x to
// + 3x + 2 (the last pixel of a row three bytes, every other one four, the fourth overwritten by
// the next), while the indices not read yet all stand at indices + y x width + x + 1 and on:
// with a stride of at least 3 x width and the indices ending at the bytes' end, no index is
// overwritten before it is read.
void SpreadRows(guchar* rows, std::size_t stride, std::uint32_t width, std::uint32_t height,
                const guchar* indices, const std::uint8_t* palette) {
  std::uint8_t colours[16][4] = {};
  for (unsigned c = 0; c < 16; ++c) std::memcpy(colours[c], palette + 3 * c, 3);
  for (std::size_t y = 0; y < height; ++y) {
    guchar* row = rows + y * stride;
    const guchar* index = indices + y * width;
    const std::size_t last = width - 1;
    for (std::size_t x = 0; x < last; ++x) std::memcpy(row + 3 * x, colours[index[x] & 15], 4);
    std::memcpy(row + 3 * last, colours[index[last] & 15], 3);
  }
}

// The whole picture as an RGB pixbuf with its comment and position, or nullptr with `error`.
GdkPixbuf* DecodePicture(Load& load, GError** error) {
  pi::Decoder& decoder = load.decoder;
  // Read again over all the bytes: they may have moved since the header was first read.
  int status = decoder.ReadHeader(load.bytes);
  if (status != RIMO_PI_OK) {
    SetError(error, ErrorCode(status), decoder.Message());
    return nullptr;
  }
  const rimo_pi_info& info = *decoder.Info();
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, static_cast<int>(info.width),
                                     static_cast<int>(info.height));
  if (pixbuf == nullptr) {
    SetError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
             "Not enough memory for a Pi picture of " + SizeText(info.width, info.height) +
                 " pixels");
    return nullptr;
  }
  // The indices go to the end of the pixbuf's bytes, back to back (which the decoder writes
  // straight), and are spread out to RGB in place: the picture needs no memory beside the pixbuf.
  guchar* rows = gdk_pixbuf_get_pixels(pixbuf);
  const std::size_t stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
  guchar* indices =
      rows + gdk_pixbuf_get_byte_length(pixbuf) - std::size_t{info.width} * info.height;
  status = rimo_pi_decode_indexed(decoder.get(), indices, info.width, 0);
  if (status != RIMO_PI_OK) {
    SetError(error, ErrorCode(status), decoder.Message());
    g_object_unref(pixbuf);
    return nullptr;
  }
  SpreadRows(rows, stride, info.width, info.height, indices, info.palette);
  if (info.comment_utf8[0] != '\0') gdk_pixbuf_set_option(pixbuf, "comment", info.comment_utf8);
  if (info.has_position != 0) {
    // Signed, as the screen position the viewer uses and as PNG's oFFs.
    gdk_pixbuf_set_option(pixbuf, "x-offset", std::to_string(info.x).c_str());
    gdk_pixbuf_set_option(pixbuf, "y-offset", std::to_string(info.y).c_str());
  }
  return pixbuf;
}

gpointer BeginLoad(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
                   GdkPixbufModuleUpdatedFunc updatedFunc, gpointer userData, GError** error) {
  return OrOutOfMemory(error, gpointer{nullptr}, [&]() -> gpointer {
    auto load = std::make_unique<Load>();
    if (!load->decoder) {
      SetError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, load->decoder.Message());
      return nullptr;
    }
    load->sizeFunc = sizeFunc;
    load->preparedFunc = preparedFunc;
    load->updatedFunc = updatedFunc;
    load->userData = userData;
    return load.release();
  });
}

gboolean LoadIncrement(gpointer context, const guchar* buffer, guint size, GError** error) {
  return OrOutOfMemory(error, gboolean{FALSE}, [&]() -> gboolean {
    auto* load = static_cast<Load*>(context);
    std::size_t left = size;
    // The header's bytes first, so that the bound holds from the piece that completes it on.
    if (!load->headerRead && load->bytes.size() < RIMO_PI_HEADER_ROOM) {
      const std::size_t first = std::min(left, RIMO_PI_HEADER_ROOM - load->bytes.size());
      load->bytes.insert(load->bytes.end(), buffer, buffer + first);
      buffer += first;
      left -= first;
    }
    if (!ReportSize(*load, false, error)) return FALSE;
    if (left == 0 || !load->wanted) return TRUE;
    return Keep(*load, buffer, left, error);
  });
}

gboolean StopLoad(gpointer context, GError** error) {
  const std::unique_ptr<Load> load(static_cast<Load*>(context));
  return OrOutOfMemory(error, gboolean{FALSE}, [&]() -> gboolean {
    gboolean done = FALSE;
    if (ReportSize(*load, true, error)) {
      if (!load->wanted) {
        done = TRUE;
      } else if (GdkPixbuf* pixbuf = DecodePicture(*load, error)) {
        if (load->preparedFunc != nullptr) load->preparedFunc(pixbuf, nullptr, load->userData);
        if (load->updatedFunc != nullptr) {
          load->updatedFunc(pixbuf, 0, 0, gdk_pixbuf_get_width(pixbuf),
                            gdk_pixbuf_get_height(pixbuf), load->userData);
        }
        g_object_unref(pixbuf);
        done = TRUE;
      }
    }
    return done;
  });
}

// ---- Saving ----------------------------------------------------------------------------------

struct SaveOptions {
  std::string comment;  // UTF-8
  std::int16_t x = 0;
  std::int16_t y = 0;
};

bool ReadOffset(const char* key, const char* value, std::int16_t& offset, GError** error) {
  char* end = nullptr;
  errno = 0;
  const long number = std::strtol(value, &end, 10);
  if (errno != 0 || end == value || *end != '\0' ||
      number < std::numeric_limits<std::int16_t>::min() ||
      number > std::numeric_limits<std::int16_t>::max()) {
    SetError(error, GDK_PIXBUF_ERROR_BAD_OPTION,
             std::string("The Pi option ") + key +
                 " must be a number from -32768 to 32767, not '" + value + "'");
    return false;
  }
  offset = static_cast<std::int16_t>(number);
  return true;
}

bool ReadSaveOptions(gchar** keys, gchar** values, SaveOptions& options, GError** error) {
  for (std::size_t i = 0; keys != nullptr && keys[i] != nullptr; ++i) {
    const std::string_view key = keys[i];
    if (key == "comment") {
      options.comment = values[i];
    } else if (key == "x-offset") {
      if (!ReadOffset(keys[i], values[i], options.x, error)) return false;
    } else if (key == "y-offset") {
      if (!ReadOffset(keys[i], values[i], options.y, error)) return false;
    } else {
      SetError(error, GDK_PIXBUF_ERROR_BAD_OPTION,
               std::string("The Pi format has no option ") + keys[i]);
      return false;
    }
  }
  return true;
}


// A picture of one colour index a pixel, and its palette.
struct Indexed {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
  std::uint8_t palette[48] = {};
};

// The Shift-JIS comment, cut at a character boundary to what a Pi file holds.
std::string StoredComment(const std::string& utf8) {
  return pi::CutSjis(pi::CommentOf(utf8), pi::kCommentLimit);
}

// The pixbuf's colours as a palette and one index per pixel; false with `error` for more than 16
// colours (their count named) or a size no Pi file can hold.
bool IndexPixbuf(GdkPixbuf* pixbuf, Indexed& picture, GError** error) {
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
    SetError(error, GDK_PIXBUF_ERROR_UNSUPPORTED_OPERATION,
             "Only 8-bit RGB pictures can be saved as Pi");
    return false;
  }
  if (width < 2 || width > 1280 || height < 1 ||
      height > std::numeric_limits<std::uint16_t>::max()) {
    SetError(error, GDK_PIXBUF_ERROR_UNSUPPORTED_OPERATION,
             "A picture of " + SizeText(width, height) +
                 " pixels does not fit a Pi file (widths 2 to 1280, heights 1 to 65535)");
    return false;
  }
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const std::size_t stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
  const guchar* rows = gdk_pixbuf_read_pixels(pixbuf);
  picture.width = static_cast<std::uint32_t>(width);
  picture.height = static_cast<std::uint32_t>(height);
  picture.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  std::uint32_t colours[16] = {};  // 0xRRGGBB by index
  unsigned count = 0;
  unsigned last = 0;                // the index of the pixel before: pictures have runs
  std::vector<bool> more;           // colours past the 16th, by 0xRRGGBB
  std::size_t extra = 0;
  std::uint8_t* to = picture.pixels.data();
  for (int y = 0; y < height; ++y) {
    const guchar* from = rows + static_cast<std::size_t>(y) * stride;
    for (int x = 0; x < width; ++x, from += channels) {
      const std::uint32_t rgb = std::uint32_t{from[0]} << 16 | std::uint32_t{from[1]} << 8 | from[2];
      if (count == 0 || colours[last] != rgb) {
        last = 0;
        while (last < count && colours[last] != rgb) ++last;
        if (last == count) {
          if (count == 16) {
            if (more.empty()) more.resize(std::size_t{1} << 24);
            if (!more[rgb]) ++extra;
            more[rgb] = true;
            last = 0;
            continue;
          }
          colours[count++] = rgb;
        }
      }
      *to++ = static_cast<std::uint8_t>(last);
    }
  }
  if (extra > 0) {
    SetError(error, GDK_PIXBUF_ERROR_UNSUPPORTED_OPERATION,
             "The picture has " + std::to_string(16 + extra) +
                 " colours; a Pi file holds 16 at most");
    return false;
  }
  for (unsigned index = 0; index < count; ++index) {
    picture.palette[3 * index] = static_cast<std::uint8_t>(colours[index] >> 16);
    picture.palette[3 * index + 1] = static_cast<std::uint8_t>(colours[index] >> 8);
    picture.palette[3 * index + 2] = static_cast<std::uint8_t>(colours[index]);
  }
  return true;
}

// A Pi file in memory of the library's.
struct PiFile {
  struct Free {
    void operator()(std::uint8_t* bytes) const { rimo_pi_free(bytes); }
  };
  std::unique_ptr<std::uint8_t, Free> bytes;
  std::size_t size = 0;
};

bool EncodePixbuf(GdkPixbuf* pixbuf, gchar** keys, gchar** values, PiFile& file,
                  GError** error) {
  SaveOptions options;
  if (!ReadSaveOptions(keys, values, options, error)) return false;
  Indexed picture;
  if (!IndexPixbuf(pixbuf, picture, error)) return false;
  const std::string comment = StoredComment(options.comment);
  rimo_pi_image image =
      pi::ImageOf(picture.width, picture.height, picture.pixels.data(), picture.palette);
  image.comment = comment.data();
  image.comment_size = comment.size();
  image.x = options.x;
  image.y = options.y;
  std::uint8_t* bytes = nullptr;
  const int status = rimo_pi_encode_alloc(&image, &bytes, &file.size);
  if (status != RIMO_PI_OK) {
    SetError(error, GDK_PIXBUF_ERROR_FAILED,
             std::string("The picture cannot be written as Pi: ") + rimo_pi_strerror(status));
    return false;
  }
  file.bytes.reset(bytes);
  return true;
}

gboolean SaveToCallback(GdkPixbufSaveFunc saveFunc, gpointer userData, GdkPixbuf* pixbuf,
                        gchar** keys, gchar** values, GError** error) {
  PiFile file;
  if (!OrOutOfMemory(error, false, [&] { return EncodePixbuf(pixbuf, keys, values, file, error); })) {
    return FALSE;
  }
  return saveFunc(reinterpret_cast<const gchar*>(file.bytes.get()), file.size, error, userData);
}

gboolean Save(FILE* stream, GdkPixbuf* pixbuf, gchar** keys, gchar** values, GError** error) {
  PiFile file;
  if (!OrOutOfMemory(error, false, [&] { return EncodePixbuf(pixbuf, keys, values, file, error); })) {
    return FALSE;
  }
  if (std::fwrite(file.bytes.get(), 1, file.size, stream) != file.size) {
    SetError(error, GDK_PIXBUF_ERROR_FAILED, "The Pi file could not be written");
    return FALSE;
  }
  return TRUE;
}

gboolean IsSaveOptionSupported(const gchar* key) {
  const std::string_view name = key;
  return name == "comment" || name == "x-offset" || name == "y-offset";
}

}  // namespace

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module) {
  module->begin_load = BeginLoad;
  module->stop_load = StopLoad;
  module->load_increment = LoadIncrement;
  module->save = Save;
  module->save_to_callback = SaveToCallback;
  module->is_save_option_supported = IsSaveOptionSupported;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info) {
  static GdkPixbufModulePattern signature[] = {
      {const_cast<gchar*>("Pi"), nullptr, 80},
      {nullptr, nullptr, 0},
  };
  static const gchar* mimeTypes[] = {"image/x-pi", nullptr};
  static const gchar* extensions[] = {"pi", nullptr};
  info->name = const_cast<gchar*>("pi");
  info->signature = signature;
  info->description = const_cast<gchar*>("Pi picture");
  info->mime_types = const_cast<gchar**>(mimeTypes);
  info->extensions = const_cast<gchar**>(extensions);
  info->flags = GDK_PIXBUF_FORMAT_WRITABLE | GDK_PIXBUF_FORMAT_THREADSAFE;
  info->license = const_cast<gchar*>("Other");
}

}  // extern "C"
