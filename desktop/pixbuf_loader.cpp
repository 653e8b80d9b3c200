// The gdk-pixbuf loader for Pi pictures (libpixbufloader-pi.so): every program that reads images
// through gdk-pixbuf (image viewers, file choosers, thumbnailers) reads Pi files through it, and
// gdk_pixbuf_save(..., "pi", ...) writes them.
//
// It runs inside other programs, on any of their threads: it works on the bytes it is handed, in
// memory, through the codec's in-memory entry points only, and keeps everything in the load's own
// context (no global state, no files, no console). Bytes handed in pieces are collected; the
// header is read as soon as it is whole (so that a caller learns the size early) and the picture
// is decoded once all bytes are there. A picture reaches the caller only when it decoded whole:
// a damaged, refused or cut-off file gives a GError with the reason and no pixbuf.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "display/pi/pi_decoder.h"
#include "display/pi/pi_encoder.h"
#include "codec/pi_format.h"
#include "display/pi/picture_io.h"
#include "display/pi/whole_picture.h"
#include "display/pi/work_area.h"

namespace {

using namespace rimo;

// The 64 KB the decoder and the encoder lay out: a whole picture in memory needs no off-screen
// store.
constexpr std::uint16_t kParagraphs = codec::kStoreParagraph;
// The decoder reads the header from its first fill of the read buffer.
constexpr std::size_t kFirstFill = codec::kLayoutBytes - codec::kReadBufferOffset;
constexpr char kCodeSet[] = "CP932";

void SetError(GError** error, GdkPixbufError code, const std::string& text) {
  g_set_error_literal(error, GDK_PIXBUF_ERROR, code, text.c_str());
}

std::string SizeText(std::uint32_t width, std::uint32_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

// Shift-JIS text as UTF-8; a byte that has no character becomes "?".
std::string SjisToUtf8(std::string_view sjis) {
  gsize written = 0;
  gchar* utf8 = g_convert_with_fallback(sjis.data(), static_cast<gssize>(sjis.size()), "UTF-8",
                                        kCodeSet, "?", nullptr, &written, nullptr);
  if (utf8 == nullptr) return std::string(sjis.size(), '?');
  std::string text(utf8, written);
  g_free(utf8);
  return text;
}

std::string Utf8ToSjis(std::string_view utf8) {
  gsize written = 0;
  gchar* sjis = g_convert_with_fallback(utf8.data(), static_cast<gssize>(utf8.size()), kCodeSet,
                                        "UTF-8", "?", nullptr, &written, nullptr);
  if (sjis == nullptr) return std::string(utf8.size(), '?');
  std::string text(sjis, written);
  g_free(sjis);
  return text;
}

// One incremental load.
struct Load {
  GdkPixbufModuleSizeFunc sizeFunc = nullptr;
  GdkPixbufModulePreparedFunc preparedFunc = nullptr;
  GdkPixbufModuleUpdatedFunc updatedFunc = nullptr;
  gpointer userData = nullptr;
  std::vector<std::uint8_t> bytes;
  bool headerRead = false;
  bool wanted = true;  // false when the caller asked for the size alone
  // The header is looked for again only when the bytes have doubled since the last look, so
  // that a file fed in small pieces is not read over and over.
  std::size_t nextLook = 0;
};

// The header, once the bytes so far decide it (`decided`; false while more bytes may still make
// it whole): true when it was read and is good, false with `error` set when it is refused.
bool ReadHeader(const std::vector<std::uint8_t>& bytes, bool complete, codec::PiHeader& header,
                codec::HeaderRead& read, bool& decided, GError** error) {
  const std::span<const std::uint8_t> first(bytes.data(), std::min(bytes.size(), kFirstFill));
  read = codec::ReadHeader(first, header, codec::CommentScan::kToCommentEnd);
  using codec::HeaderStatus;
  const bool mayGrow = !complete && bytes.size() < kFirstFill &&
                       (read.status == HeaderStatus::kNoCommentEnd ||
                        read.status == HeaderStatus::kNoDummyEnd ||
                        read.status == HeaderStatus::kTruncated ||
                        (read.status == HeaderStatus::kNotPi && bytes.size() < 2));
  decided = !mayGrow;
  if (!decided) return false;
  if (read.status == HeaderStatus::kOk) return true;
  SetError(error, read.status == HeaderStatus::kNotPi ? GDK_PIXBUF_ERROR_UNKNOWN_TYPE
                                                      : GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
           codec::HeaderProblem(read.status, header));
  return false;
}

// Tells the caller the size once the header is whole; the caller may ask for nothing more.
bool ReportSize(Load& load, bool complete, GError** error) {
  if (load.headerRead) return true;
  if (!complete && load.bytes.size() < std::min(load.nextLook, kFirstFill)) return true;
  load.nextLook = 2 * load.bytes.size();
  codec::PiHeader header;
  codec::HeaderRead read;
  bool decided = false;
  const bool good = ReadHeader(load.bytes, complete, header, read, decided, error);
  if (!decided) return true;
  if (!good) return false;
  load.headerRead = true;
  gint width = header.width;
  gint height = header.height;
  if (load.sizeFunc != nullptr) load.sizeFunc(&width, &height, load.userData);
  load.wanted = width > 0 && height > 0;
  return true;
}

// The whole picture as an RGB pixbuf with its comment and position, or nullptr with `error`.
GdkPixbuf* DecodePicture(std::span<const std::uint8_t> file, GError** error) {
  codec::PiHeader header;
  const codec::HeaderRead read = codec::ReadHeader(file.first(std::min(file.size(), kFirstFill)),
                                                   header, codec::CommentScan::kToCommentEnd);
  if (read.status != codec::HeaderStatus::kOk) {
    SetError(error, read.status == codec::HeaderStatus::kNotPi ? GDK_PIXBUF_ERROR_UNKNOWN_TYPE
                                                               : GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
             codec::HeaderProblem(read.status, header));
    return nullptr;
  }

  codec::WorkArea area(kParagraphs);
  codec::DecodeContext context;
  codec::Picture picture;
  const codec::WholeDecode decode =
      codec::DecodeWholePicture(context, area, kParagraphs, file, picture);
  if (decode.result != 0 || decode.brokenOff) {
    SetError(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
             decode.result != 0
                 ? "damaged Pi file (error " + std::to_string(decode.result) + ")"
                 : "damaged Pi file: it breaks off before the end of its picture");
    return nullptr;
  }

  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, picture.width, picture.height);
  if (pixbuf == nullptr) {
    SetError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
             "Not enough memory for a Pi picture of " + SizeText(picture.width, picture.height) +
                 " pixels");
    return nullptr;
  }
  const std::uint8_t* palette = area.Decoder().palette;
  guchar* rows = gdk_pixbuf_get_pixels(pixbuf);
  const std::size_t stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
  const std::uint8_t* from = picture.pixels.data();
  for (std::size_t y = 0; y < picture.height; ++y) {
    guchar* to = rows + y * stride;
    for (std::size_t x = 0; x < picture.width; ++x, to += 3) {
      const std::uint8_t* rgb = palette + 3 * (*from++ & 15);
      to[0] = rgb[0];
      to[1] = rgb[1];
      to[2] = rgb[2];
    }
  }
  if (!header.comment.empty()) {
    gdk_pixbuf_set_option(pixbuf, "comment", SjisToUtf8(header.comment).c_str());
  }
  if (header.HasPosition()) {
    // Signed, as the screen position the viewer uses and as PNG's oFFs.
    const auto x = static_cast<std::int16_t>(header.positionX);
    const auto y = static_cast<std::int16_t>(header.positionY);
    gdk_pixbuf_set_option(pixbuf, "x-offset", std::to_string(x).c_str());
    gdk_pixbuf_set_option(pixbuf, "y-offset", std::to_string(y).c_str());
  }
  return pixbuf;
}

gpointer BeginLoad(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
                   GdkPixbufModuleUpdatedFunc updatedFunc, gpointer userData, GError**) {
  auto* load = new Load;
  load->sizeFunc = sizeFunc;
  load->preparedFunc = preparedFunc;
  load->updatedFunc = updatedFunc;
  load->userData = userData;
  return load;
}

gboolean LoadIncrement(gpointer context, const guchar* buffer, guint size, GError** error) {
  auto* load = static_cast<Load*>(context);
  load->bytes.insert(load->bytes.end(), buffer, buffer + size);
  return ReportSize(*load, false, error);
}

gboolean StopLoad(gpointer context, GError** error) {
  auto* load = static_cast<Load*>(context);
  gboolean done = FALSE;
  if (ReportSize(*load, true, error)) {
    if (!load->wanted) {
      done = TRUE;
    } else if (GdkPixbuf* pixbuf = DecodePicture(load->bytes, error)) {
      if (load->preparedFunc != nullptr) load->preparedFunc(pixbuf, nullptr, load->userData);
      if (load->updatedFunc != nullptr) {
        load->updatedFunc(pixbuf, 0, 0, gdk_pixbuf_get_width(pixbuf),
                          gdk_pixbuf_get_height(pixbuf), load->userData);
      }
      g_object_unref(pixbuf);
      done = TRUE;
    }
  }
  delete load;
  return done;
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

// The Shift-JIS comment, cut at a character boundary to what a Pi file holds.
std::string StoredComment(const std::string& utf8) {
  std::string sjis = Utf8ToSjis(utf8);
  sjis.resize(std::min({sjis.size(), sjis.find('\0'), sjis.find(char(codec::kCommentEnd))}));
  return codec::CutSjis(sjis, codec::kCommentLimit);
}

// The pixbuf's colours as a palette and one index per pixel; false with `error` for more than 16
// colours (their count named) or a size no Pi file can hold.
bool IndexPixbuf(GdkPixbuf* pixbuf, codec::Picture& picture, codec::Palette& palette,
                 GError** error) {
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
    SetError(error, GDK_PIXBUF_ERROR_UNSUPPORTED_OPERATION,
             "Only 8-bit RGB pictures can be saved as Pi");
    return false;
  }
  if (!codec::SizeCodable(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)) ||
      height > std::numeric_limits<std::uint16_t>::max()) {
    SetError(error, GDK_PIXBUF_ERROR_UNSUPPORTED_OPERATION,
             "A picture of " + SizeText(width, height) +
                 " pixels does not fit a Pi file (widths 2 to 1280, heights 1 to 65535)");
    return false;
  }
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const std::size_t stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
  const guchar* rows = gdk_pixbuf_read_pixels(pixbuf);
  picture.width = static_cast<std::uint16_t>(width);
  picture.height = static_cast<std::uint16_t>(height);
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
  palette.fill(0);
  for (unsigned index = 0; index < count; ++index) {
    palette[3 * index] = static_cast<std::uint8_t>(colours[index] >> 16);
    palette[3 * index + 1] = static_cast<std::uint8_t>(colours[index] >> 8);
    palette[3 * index + 2] = static_cast<std::uint8_t>(colours[index]);
  }
  return true;
}

bool EncodePixbuf(GdkPixbuf* pixbuf, gchar** keys, gchar** values,
                  std::vector<std::uint8_t>& file, GError** error) {
  SaveOptions options;
  if (!ReadSaveOptions(keys, values, options, error)) return false;
  codec::Picture picture;
  codec::Palette palette{};
  if (!IndexPixbuf(pixbuf, picture, palette, error)) return false;
  const std::string comment = StoredComment(options.comment);
  codec::WorkArea area(kParagraphs);
  codec::PictureSource source(picture);
  const std::uint16_t code =
      codec::PiEncodeMemory(area,
                            {kParagraphs, options.x, options.y, picture.width, picture.height, 0,
                             palette.data(), comment},
                            source, file);
  if (code != 0) {
    SetError(error, GDK_PIXBUF_ERROR_FAILED,
             "The picture cannot be written as Pi (error " + std::to_string(code) + ")");
    return false;
  }
  return true;
}

gboolean SaveToCallback(GdkPixbufSaveFunc saveFunc, gpointer userData, GdkPixbuf* pixbuf,
                        gchar** keys, gchar** values, GError** error) {
  std::vector<std::uint8_t> file;
  if (!EncodePixbuf(pixbuf, keys, values, file, error)) return FALSE;
  return saveFunc(reinterpret_cast<const gchar*>(file.data()), file.size(), error, userData);
}

gboolean Save(FILE* stream, GdkPixbuf* pixbuf, gchar** keys, gchar** values, GError** error) {
  std::vector<std::uint8_t> file;
  if (!EncodePixbuf(pixbuf, keys, values, file, error)) return FALSE;
  if (std::fwrite(file.data(), 1, file.size(), stream) != file.size()) {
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
