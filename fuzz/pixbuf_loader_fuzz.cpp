// Fuzzes the pixbuf loader's incremental entry points as gdk-pixbuf calls them: begin, the bytes in
// pieces, stop. The last byte of an input chooses the pieces' size (1 to 256 bytes, or all at
// once) and whether the caller asks for the size alone (it always does for large pictures); the
// rest is the file. A picture the loader
// hands over must be whole, of the header's size and the library's own decode of the file, and
// must save as Pi and load back the same.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <rimo/pi.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" void fill_vtable(GdkPixbufModule* module);

namespace {

struct Seen {
  int width = -1;
  int height = -1;
  bool sizeOnly = false;
  GdkPixbuf* prepared = nullptr;
  int updates = 0;
};

// Large pictures are the decoder harness's work: here the caller asks for their size alone, so
// that the fuzzer stays quick.
constexpr long kLargestPicture = 1L << 16;

void OnSize(gint* width, gint* height, gpointer data) {
  auto* seen = static_cast<Seen*>(data);
  seen->width = *width;
  seen->height = *height;
  if (static_cast<long>(*width) * *height > kLargestPicture) seen->sizeOnly = true;
  if (seen->sizeOnly) *width = *height = 0;
}

void OnPrepared(GdkPixbuf* pixbuf, GdkPixbufAnimation*, gpointer data) {
  auto* seen = static_cast<Seen*>(data);
  if (seen->prepared != nullptr) std::abort();  // one picture per load
  seen->prepared = static_cast<GdkPixbuf*>(g_object_ref(pixbuf));
}

void OnUpdated(GdkPixbuf*, int, int, int, int, gpointer data) { ++static_cast<Seen*>(data)->updates; }

// Feeds `file` in pieces; true when the load succeeded.
bool Load(const GdkPixbufModule& module, const std::uint8_t* file, std::size_t size,
          std::size_t piece, Seen& seen) {
  GError* error = nullptr;
  gpointer context = module.begin_load(OnSize, OnPrepared, OnUpdated, &seen, &error);
  if (context == nullptr) std::abort();
  bool ok = true;
  for (std::size_t at = 0; ok && at < size; at += piece) {
    ok = module.load_increment(context, file + at, static_cast<guint>(std::min(piece, size - at)),
                               &error);
  }
  // gdk-pixbuf stops a load after a failed increment too.
  const bool stopped = module.stop_load(context, ok ? &error : nullptr);
  ok = ok && stopped;
  if (!ok && error == nullptr) std::abort();  // a failure always says why
  if (ok && error != nullptr) std::abort();
  if (error != nullptr) g_error_free(error);
  return ok;
}

gboolean Collect(const gchar* bytes, gsize count, GError**, gpointer data) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(data);
  out->insert(out->end(), bytes, bytes + count);
  return TRUE;
}

bool SamePixels(GdkPixbuf* a, GdkPixbuf* b) {
  const int width = gdk_pixbuf_get_width(a);
  const int height = gdk_pixbuf_get_height(a);
  if (width != gdk_pixbuf_get_width(b) || height != gdk_pixbuf_get_height(b)) return false;
  for (int y = 0; y < height; ++y) {
    const guchar* rowA = gdk_pixbuf_read_pixels(a) + y * gdk_pixbuf_get_rowstride(a);
    const guchar* rowB = gdk_pixbuf_read_pixels(b) + y * gdk_pixbuf_get_rowstride(b);
    if (std::memcmp(rowA, rowB, static_cast<std::size_t>(width) * 3) != 0) return false;
  }
  return true;
}

// The library's RGBA of the whole file, which the pixbuf must show.
bool AsTheLibraryDecodes(GdkPixbuf* pixbuf, const std::uint8_t* file, std::size_t size) {
  rimo_pi_decoder* decoder = rimo_pi_decoder_new();
  bool same = false;
  if (decoder != nullptr && rimo_pi_read_header(decoder, file, size, 0) == RIMO_PI_OK) {
    const rimo_pi_info& info = *rimo_pi_get_info(decoder);
    std::vector<std::uint8_t> rgba(4 * std::size_t{info.width} * info.height);
    same = rimo_pi_decode_rgba(decoder, rgba.data(), 4 * std::size_t{info.width}, 0) == RIMO_PI_OK;
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* rows = gdk_pixbuf_read_pixels(pixbuf);
    for (std::size_t y = 0; same && y < info.height; ++y) {
      for (std::size_t x = 0; same && x < info.width; ++x) {
        same = std::memcmp(rows + y * stride + 3 * x, &rgba[4 * (y * info.width + x)], 3) == 0;
      }
    }
  }
  rimo_pi_decoder_free(decoder);
  return same;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static GdkPixbufModule module = [] {
    GdkPixbufModule m{};
    fill_vtable(&m);
    return m;
  }();
  const std::uint8_t choice = data[size - 1];
  const std::size_t fileSize = size - 1;
  const std::size_t piece = (choice & 0x80) ? std::max<std::size_t>(fileSize, 1) : (choice & 0x7F) * 2 + 1;

  Seen seen;
  seen.sizeOnly = (choice & 0x7F) == 0x7F;
  const bool ok = Load(module, data, fileSize, piece, seen);
  if (seen.prepared == nullptr) {
    if (ok && !seen.sizeOnly) std::abort();  // success without a picture
    return 0;
  }
  GdkPixbuf* pixbuf = seen.prepared;
  if (!ok || seen.sizeOnly || seen.updates != 1 || gdk_pixbuf_get_width(pixbuf) != seen.width ||
      gdk_pixbuf_get_height(pixbuf) != seen.height ||
      !AsTheLibraryDecodes(pixbuf, data, fileSize)) {
    std::abort();
  }
  // What was read saves as Pi and reads back the same.
  {
    std::vector<std::uint8_t> saved;
    GError* error = nullptr;
    if (!module.save_to_callback(Collect, &saved, pixbuf, nullptr, nullptr, &error)) std::abort();
    Seen again;
    if (!Load(module, saved.data(), saved.size(), saved.size(), again) || again.prepared == nullptr ||
        !SamePixels(pixbuf, again.prepared)) {
      std::abort();
    }
    g_object_unref(again.prepared);
  }
  g_object_unref(pixbuf);
  return 0;
}
