// libspng opened when the program first needs it, not at start. The program links these in place
// of the library: a run that reads no PNG, or only screen files the quick reader takes
// (palette_png.h), never loads libspng and zlib. Each function opens the library once and
// forwards the call; when it cannot be opened, a new context is refused, as when out of memory.
#include <dlfcn.h>
#include <spng.h>

namespace {

struct Spng {
  bool ok = false;
  decltype(&spng_ctx_new) ctxNew = nullptr;
  decltype(&spng_ctx_free) ctxFree = nullptr;
  decltype(&spng_strerror) strError = nullptr;
  decltype(&spng_set_chunk_limits) setChunkLimits = nullptr;
  decltype(&spng_set_png_buffer) setPngBuffer = nullptr;
  decltype(&spng_get_ihdr) getIhdr = nullptr;
  decltype(&spng_get_plte) getPlte = nullptr;
  decltype(&spng_decoded_image_size) decodedImageSize = nullptr;
  decltype(&spng_decode_image) decodeImage = nullptr;
  decltype(&spng_get_row_info) getRowInfo = nullptr;
  decltype(&spng_decode_row) decodeRow = nullptr;
  decltype(&spng_decode_chunks) decodeChunks = nullptr;
  decltype(&spng_get_text) getText = nullptr;
  decltype(&spng_get_offs) getOffs = nullptr;
  decltype(&spng_get_phys) getPhys = nullptr;
};

template <typename Function>
bool Find(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

const Spng& Library() {
  static const Spng spng = [] {
    Spng s;
    void* library = dlopen(RIMO_SPNG_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return s;
    s.ok = Find(library, "spng_ctx_new", s.ctxNew) && Find(library, "spng_ctx_free", s.ctxFree) &&
           Find(library, "spng_strerror", s.strError) &&
           Find(library, "spng_set_chunk_limits", s.setChunkLimits) &&
           Find(library, "spng_set_png_buffer", s.setPngBuffer) &&
           Find(library, "spng_get_ihdr", s.getIhdr) && Find(library, "spng_get_plte", s.getPlte) &&
           Find(library, "spng_decoded_image_size", s.decodedImageSize) &&
           Find(library, "spng_decode_image", s.decodeImage) &&
           Find(library, "spng_get_row_info", s.getRowInfo) &&
           Find(library, "spng_decode_row", s.decodeRow) &&
           Find(library, "spng_decode_chunks", s.decodeChunks) &&
           Find(library, "spng_get_text", s.getText) && Find(library, "spng_get_offs", s.getOffs) &&
           Find(library, "spng_get_phys", s.getPhys);
    return s;
  }();
  return spng;
}

}  // namespace

// Every call but the first comes after a context was made, so the library is open by then.
extern "C" {

spng_ctx* spng_ctx_new(int flags) {
  const Spng& s = Library();
  return s.ok ? s.ctxNew(flags) : nullptr;
}
void spng_ctx_free(spng_ctx* ctx) {
  if (ctx != nullptr) Library().ctxFree(ctx);
}
const char* spng_strerror(int err) {
  const Spng& s = Library();
  return s.ok ? s.strError(err) : "libspng could not be opened";
}
int spng_set_chunk_limits(spng_ctx* ctx, size_t chunk_size, size_t cache_size) {
  return Library().setChunkLimits(ctx, chunk_size, cache_size);
}
int spng_set_png_buffer(spng_ctx* ctx, const void* buf, size_t size) {
  return Library().setPngBuffer(ctx, buf, size);
}
int spng_get_ihdr(spng_ctx* ctx, struct spng_ihdr* ihdr) { return Library().getIhdr(ctx, ihdr); }
int spng_get_plte(spng_ctx* ctx, struct spng_plte* plte) { return Library().getPlte(ctx, plte); }
int spng_decoded_image_size(spng_ctx* ctx, int fmt, size_t* len) {
  return Library().decodedImageSize(ctx, fmt, len);
}
int spng_decode_image(spng_ctx* ctx, void* out, size_t len, int fmt, int flags) {
  return Library().decodeImage(ctx, out, len, fmt, flags);
}
int spng_get_row_info(spng_ctx* ctx, struct spng_row_info* row_info) {
  return Library().getRowInfo(ctx, row_info);
}
int spng_decode_row(spng_ctx* ctx, void* out, size_t len) {
  return Library().decodeRow(ctx, out, len);
}
int spng_decode_chunks(spng_ctx* ctx) { return Library().decodeChunks(ctx); }
int spng_get_text(spng_ctx* ctx, struct spng_text* text, uint32_t* n_text) {
  return Library().getText(ctx, text, n_text);
}
int spng_get_offs(spng_ctx* ctx, struct spng_offs* offs) { return Library().getOffs(ctx, offs); }
int spng_get_phys(spng_ctx* ctx, struct spng_phys* phys) { return Library().getPhys(ctx, phys); }

}  // extern "C"
