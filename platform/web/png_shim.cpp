// The PNG reader's and the deflate library's calls (shim/spng.h, shim/libdeflate.h) for the web
// build: our own chunk reader, unfiltering and Adam7 placement; the zlib streams inflated and
// deflated by the browser's DecompressionStream and CompressionStream, waited for through
// Asyncify. One context reads one file held in memory.
#include <emscripten.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/web/shim/libdeflate.h"
#include "platform/web/shim/spng.h"

// The zlib stream (or, with `raw`, the bare deflate stream) at data[0..size) inflated or
// deflated into memory the caller frees: 0, or 1 when the browser refused the stream.
EM_ASYNC_JS(int, rimo_js_zlib, (int deflate, const std::uint8_t* data, std::size_t size,
                                std::uint8_t** out, std::size_t* outSize), {
  try {
    // The slice copies the input off the program's heap, so the stream reads bytes of its own
    // while the wait lasts.
    const input = HEAPU8.slice(data, data + size);
    const stream = deflate ? new CompressionStream('deflate') : new DecompressionStream('deflate');
    const writer = stream.writable.getWriter();
    // Neither promise is awaited: with nothing yet reading the other side, the write could wait
    // for room that never comes. The empty catches keep a refusal from being reported twice; it
    // still arrives through reader.read() below.
    writer.write(input).catch(() => {});
    writer.close().catch(() => {});
    const reader = stream.readable.getReader();
    const chunks = [];
    let total = 0;
    for (;;) {
      const part = await reader.read();
      if (part.done) break;
      chunks.push(part.value);
      total += part.value.length;
    }
    const pointer = _malloc(Math.max(1, total));
    let at = pointer;
    for (const chunk of chunks) {
      // HEAPU8 is looked up after _malloc, since an allocation that grows the memory replaces the
      // view.
      HEAPU8.set(chunk, at);
      at += chunk.length;
    }
    // The shift turns a byte address into an index of 32-bit words.
    HEAPU32[out >> 2] = pointer;
    HEAPU32[outSize >> 2] = total;
    return 0;
  } catch (e) {
    return 1;
  }
});

namespace {

// Runs one whole stream through the browser and copies the result into `out`, releasing the buffer
// the script allocated. On failure `out` keeps what it had. The call suspends the program under
// Asyncify until the stream ends.
bool Zlib(bool deflate, const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out) {
  std::uint8_t* bytes = nullptr;
  std::size_t length = 0;
  if (rimo_js_zlib(deflate ? 1 : 0, data, size, &bytes, &length) != 0) return false;
  out.assign(bytes, bytes + length);
  std::free(bytes);
  return true;
}

std::uint32_t Big32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Built on the first call and shared by the chunk reader and libdeflate_crc32. Bits are taken
// lowest first: entry 128 is shifted seven times down to 1, and the eighth step makes it
// 0xEDB88320.
const std::array<std::uint32_t, 256>& CrcTable() {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  return table;
}

struct Text {
  std::string keyword, text;
  int type = SPNG_TEXT;
};

// The pixels one pass carries: the first at column x0, row y0, then each dx columns and dy rows
// on.
struct Pass {
  std::uint32_t x0, y0, dx, dy;
};
constexpr Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                            {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
// An image without interlacing is treated as a single pass over all pixels, so the row code needs
// no second path.
constexpr Pass kWhole = {0, 0, 1, 1};

// Samples per pixel. Greyscale and indexed both take the default, a palette index counting as one
// sample.
int Channels(std::uint8_t colourType) {
  switch (colourType) {
    case SPNG_COLOR_TYPE_TRUECOLOR: return 3;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: return 2;
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA: return 4;
    default: return 1;
  }
}

// The depths allowed for each colour type. Depths below 8 pass only for the one-sample types,
// which Place relies on when it packs bits: a pixel there is a single sample.
bool ValidDepth(std::uint8_t colourType, std::uint8_t depth) {
  switch (colourType) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case SPNG_COLOR_TYPE_INDEXED: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case SPNG_COLOR_TYPE_TRUECOLOR:
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA: return depth == 8 || depth == 16;
    default: return false;
  }
}

// The sample at index `i` of a packed row of `depth`-bit samples.
std::uint32_t Sample(const std::uint8_t* row, std::size_t i, int depth) {
  if (depth == 8) return row[i];
  if (depth == 16) return std::uint32_t{row[2 * i]} << 8 | row[2 * i + 1];
  // Samples are packed from the high bit down. For depth 2 and index 5, bit is 10, so the sample
  // is in byte 1 with a shift of 4.
  const std::size_t bit = i * depth;
  const int shift = 8 - depth - static_cast<int>(bit % 8);
  return (row[bit / 8] >> shift) & ((1u << depth) - 1);
}

}  // namespace

// The state of one reading. Header collects the chunks up to the end of the image data,
// spng_decode_image inflates that data, spng_decode_row then unfilters and places a scanline at a
// time, and spng_decode_chunks reads what follows the image. The file's bytes are not copied, so
// the caller's buffer must outlive the reading.
struct spng_ctx {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  // Reading starts behind the 8-byte signature.
  std::size_t at = 8;
  int error = 0;  // the first failure, returned from then on
  bool header = false, ended = false;
  spng_ihdr ihdr{};
  bool hasIhdr = false;
  spng_plte plte{};
  bool hasPlte = false;
  std::vector<Text> texts;
  std::vector<spng_text> textViews;
  spng_offs offs{};
  bool hasOffs = false;
  spng_phys phys{};
  bool hasPhys = false;
  // The bodies of the IDAT chunks joined: together they are one zlib stream, which may be cut
  // anywhere between chunks.
  std::vector<std::uint8_t> idat;
  // Decoding.
  int format = 0;
  std::vector<std::uint8_t> image;  // the inflated scanlines
  std::size_t imageAt = 0;
  int pass = 0;
  std::uint32_t passRow = 0;
  // The current scanline unfiltered, and the one above it in the same pass, which the filters
  // refer to.
  std::vector<std::uint8_t> line, previous;
  bool decoding = false, done = false;

  bool Interlaced() const { return ihdr.interlace_method == SPNG_INTERLACE_ADAM7; }
  Pass PassOf(int p) const { return Interlaced() ? kAdam7[p] : kWhole; }
  int Passes() const { return Interlaced() ? 7 : 1; }
  // Columns the pass has in this image, rounded up, or 0 when it starts beyond the right edge. At
  // width 5, pass 1 (x0 4, dx 8) has (5 - 4 + 7) / 8 = 1 column; at width 4 it has none.
  std::uint32_t PassWidth(int p) const {
    const Pass s = PassOf(p);
    return ihdr.width > s.x0 ? (ihdr.width - s.x0 + s.dx - 1) / s.dx : 0;
  }
  std::uint32_t PassHeight(int p) const {
    const Pass s = PassOf(p);
    return ihdr.height > s.y0 ? (ihdr.height - s.y0 + s.dy - 1) / s.dy : 0;
  }
  int BitsPerPixel() const { return ihdr.bit_depth * Channels(ihdr.color_type); }
  // Rounded up to whole bytes: 5 pixels of 4 bits are 20 bits, so 3 bytes.
  std::size_t LineBytes(std::uint32_t width) const {
    return (std::size_t{width} * BitsPerPixel() + 7) / 8;
  }

  // Keeps the first failure and returns that one, even when called later with another code.
  int Fail(int e) {
    if (error == 0) error = e;
    return error;
  }

  // Reads chunks: up to the first image data chunk and the run of them that follows (`head`), or
  // to the end chunk.
  int ReadChunks(bool head) {
    if (error != 0) return error;
    bool inIdat = false;
    while (!ended) {
      // Twelve bytes frame a chunk's body: length, type and CRC, four each. `at` never passes
      // `size`, so the subtraction cannot wrap.
      if (size - at < 12) return Fail(SPNG_EIO);
      const std::uint32_t length = Big32(data + at);
      if (length > 0x7FFFFFFFu) return Fail(SPNG_EFORMAT);
      if (size - at - 12 < length) return Fail(SPNG_EIO);
      const std::uint8_t* type = data + at + 4;
      const std::uint8_t* body = data + at + 8;
      // The CRC covers the type and the body but not the length, hence length + 4 bytes from
      // `type`.
      std::uint32_t crc = 0xFFFFFFFFu;
      for (std::size_t i = 0; i < length + 4; ++i)
        crc = CrcTable()[(crc ^ type[i]) & 0xFF] ^ (crc >> 8);
      if ((crc ^ 0xFFFFFFFFu) != Big32(body + length)) return Fail(SPNG_ECHUNK_CRC);
      const std::string name(reinterpret_cast<const char*>(type), 4);
      if (!hasIhdr && name != "IHDR") return Fail(SPNG_EIHDR);
      const bool idatChunk = name == "IDAT";
      if (head && inIdat && !idatChunk) return 0;  // `at` stays at this chunk
      // Moved on before the body is looked at, so a chunk that is passed over below needs no
      // further step.
      at += 12 + length;
      if (name == "IHDR") {
        if (hasIhdr || length != 13) return Fail(SPNG_EIHDR);
        ihdr = {Big32(body), Big32(body + 4), body[8], body[9], body[10], body[11], body[12]};
        if (ihdr.width == 0 || ihdr.height == 0 || ihdr.width > 0x7FFFFFFFu ||
            ihdr.height > 0x7FFFFFFFu || !ValidDepth(ihdr.color_type, ihdr.bit_depth) ||
            ihdr.compression_method != 0 || ihdr.filter_method != 0 || ihdr.interlace_method > 1)
          return Fail(SPNG_EIHDR);
        hasIhdr = true;
      } else if (name == "PLTE") {
        // A palette comes once, before the image data, with 1 to 256 entries of three bytes.
        if (hasPlte || length % 3 != 0 || length == 0 || length > 768 || !idat.empty())
          return Fail(SPNG_EPLTE);
        plte.n_entries = length / 3;
        for (std::uint32_t i = 0; i < plte.n_entries; ++i)
          plte.entries[i] = {body[3 * i], body[3 * i + 1], body[3 * i + 2], 255};
        hasPlte = true;
      } else if (idatChunk) {
        if (decoding || done) continue;  // image data after the image: not read again
        idat.insert(idat.end(), body, body + length);
        inIdat = true;
      } else if (name == "IEND") {
        ended = true;
      } else if (name == "tEXt" || name == "zTXt" || name == "iTXt") {
        ReadText(name, body, length);
      } else if (name == "oFFs" && length == 9) {
        offs = {static_cast<std::int32_t>(Big32(body)), static_cast<std::int32_t>(Big32(body + 4)),
                body[8]};
        hasOffs = true;
      } else if (name == "pHYs" && length == 9) {
        phys = {Big32(body), Big32(body + 4), body[8]};
        hasPhys = true;
      } else if (!(type[0] & 0x20)) {
        return Fail(SPNG_ECHUNK_UNKNOWN_CRITICAL);
      }
    }
    // With image data present the loop returns at the chunk after it, so arriving here means the
    // end chunk came first.
    if (head) return Fail(SPNG_ENOIDAT);
    return 0;
  }

  // A text chunk whose form is broken is passed over, as any broken ancillary chunk.
  void ReadText(const std::string& name, const std::uint8_t* body, std::uint32_t length) {
    const std::uint8_t* end = body + length;
    const std::uint8_t* nul = std::find(body, end, 0);
    // The keyword must be 1 to 79 bytes, so with its closing zero it takes at most 80 when
    // spng_get_text copies it.
    if (nul == end || nul == body || nul - body > 79) return;
    Text text;
    text.keyword.assign(body, nul);
    const std::uint8_t* rest = nul + 1;
    if (name == "tEXt") {
      text.type = SPNG_TEXT;
      text.text.assign(rest, end);
    } else if (name == "zTXt") {
      text.type = SPNG_ZTXT;
      std::vector<std::uint8_t> inflated;
      // The byte after the keyword is the compression method; 0, the zlib stream, is the one
      // accepted.
      if (end - rest < 1 || *rest != 0 || !Zlib(false, rest + 1, end - rest - 1, inflated)) return;
      text.text.assign(inflated.begin(), inflated.end());
    } else {
      text.type = SPNG_ITXT;
      if (end - rest < 2) return;
      const bool compressed = rest[0] != 0;
      // Steps over the compression flag and the method byte.
      rest += 2;
      for (int skip = 0; skip < 2; ++skip) {  // the language tag and the translated keyword
        rest = std::find(rest, end, 0);
        if (rest == end) return;
        ++rest;
      }
      if (compressed) {
        std::vector<std::uint8_t> inflated;
        if (!Zlib(false, rest, end - rest, inflated)) return;
        text.text.assign(inflated.begin(), inflated.end());
      } else {
        text.text.assign(rest, end);
      }
    }
    texts.push_back(std::move(text));
  }

  int Header() {
    if (!header) {
      // Set before reading, so the chunks are read once; later calls give the same result from
      // `error`.
      header = true;
      ReadChunks(true);
    }
    return error;
  }

  // Unfilters the next scanline of the pass into `line`.
  int NextLine() {
    const std::uint32_t width = PassWidth(pass);
    const std::size_t bytes = LineBytes(width);
    // A scanline is one filter byte and then its packed pixels.
    if (image.size() - imageAt < bytes + 1) return Fail(SPNG_EIO);
    const std::uint8_t filter = image[imageAt];
    const std::uint8_t* in = image.data() + imageAt + 1;
    imageAt += bytes + 1;
    // Each pass is filtered as an image of its own, with a row of zeros above its first; its width
    // may also differ from the last pass's.
    if (passRow == 0) previous.assign(bytes, 0);
    line.resize(bytes);
    // The left neighbour is the same byte of the pixel before: 6 back for 16-bit truecolour.
    // Pixels smaller than a byte use the byte before, hence the minimum of 1.
    const std::size_t bpp = std::max(1, BitsPerPixel() / 8);
    for (std::size_t i = 0; i < bytes; ++i) {
      // These neighbours are already unfiltered: a is left, b above, c above left. Outside the row
      // they count as 0.
      const int a = i >= bpp ? line[i - bpp] : 0;
      const int b = previous[i];
      const int c = i >= bpp ? previous[i - bpp] : 0;
      int value = in[i];
      switch (filter) {
        case 0: break;
        case 1: value += a; break;
        case 2: value += b; break;
        case 3: value += (a + b) / 2; break;
        case 4: {
          // The Paeth predictor picks the neighbour nearest to a + b - c, ties going to a, then b.
          // With a 10, b 20 and c 15, p is 15 and c is taken.
          const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          value += (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
          break;
        }
        default: return Fail(SPNG_EFILTER);
      }
      // The sum wraps at 256: 200 + 100 is stored as 44.
      line[i] = static_cast<std::uint8_t>(value);
    }
    previous = line;
    return 0;
  }

  // The pixels of `line` into their places in the image row `out`.
  void Place(std::uint8_t* out) {
    const Pass s = PassOf(pass);
    const std::uint32_t width = PassWidth(pass);
    const int depth = ihdr.bit_depth, channels = Channels(ihdr.color_type);
    for (std::uint32_t i = 0; i < width; ++i) {
      const std::size_t x = s.x0 + std::size_t{i} * s.dx;
      if (format == SPNG_FMT_PNG) {
        if (BitsPerPixel() >= 8) {
          const std::size_t pixel = BitsPerPixel() / 8;
          std::memcpy(out + x * pixel, line.data() + i * pixel, pixel);
        } else {
          const std::uint32_t v = Sample(line.data(), i, depth);
          const std::size_t bit = x * depth;
          const int shift = 8 - depth - static_cast<int>(bit % 8);
          std::uint8_t& byte = out[bit / 8];
          // Clears and sets this pixel's bits alone, since its byte may hold neighbours from
          // earlier passes. For depth 4 and x 3, bit is 12: the low half of byte 1.
          byte = static_cast<std::uint8_t>((byte & ~(((1u << depth) - 1) << shift)) | v << shift);
        }
        continue;
      }
      std::uint8_t rgb[3];
      // Brings a sample to 8 bits: 16-bit ones keep their high byte, smaller ones are stretched so
      // that the highest value becomes 255. At depth 4, 7 gives 7 * 255 / 15 = 119.
      auto level = [&](std::uint32_t v) -> std::uint8_t {
        if (depth == 16) return static_cast<std::uint8_t>(v >> 8);
        if (depth == 8) return static_cast<std::uint8_t>(v);
        return static_cast<std::uint8_t>(v * 255 / ((1u << depth) - 1));
      };
      if (ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) {
        const std::uint32_t v = Sample(line.data(), i, depth);
        // An index beyond the palette gives an empty entry, black, instead of reading past the
        // entries in use.
        const spng_plte_entry e = v < plte.n_entries ? plte.entries[v] : spng_plte_entry{};
        rgb[0] = e.red, rgb[1] = e.green, rgb[2] = e.blue;
      } else if (channels <= 2) {
        rgb[0] = rgb[1] = rgb[2] = level(Sample(line.data(), std::size_t{i} * channels, depth));
      } else {
        for (int k = 0; k < 3; ++k)
          rgb[k] = level(Sample(line.data(), std::size_t{i} * channels + k, depth));
      }
      std::memcpy(out + x * 3, rgb, 3);
    }
  }

  // A pass without pixels has no bytes in the stream, not even filter bytes, so it must never
  // reach NextLine. In a 1 by 1 image only pass 0 has a pixel; after it this runs on to 7, the
  // end.
  void SkipEmptyPasses() {
    while (pass < Passes() && (PassWidth(pass) == 0 || PassHeight(pass) == 0)) ++pass;
  }
};

extern "C" {

spng_ctx* spng_ctx_new(int) { return new (std::nothrow) spng_ctx; }
void spng_ctx_free(spng_ctx* ctx) { delete ctx; }

int spng_set_png_buffer(spng_ctx* ctx, const void* buffer, std::size_t size) {
  ctx->data = static_cast<const std::uint8_t*>(buffer);
  ctx->size = size;
  // ReadChunks subtracts `at`, which starts at 8, from the size; the failure kept here stops it
  // before a shorter file could make that wrap.
  if (size < 8) return ctx->Fail(SPNG_EIO);
  return 0;
}

int spng_set_chunk_limits(spng_ctx*, std::size_t, std::size_t) { return 0; }

int spng_get_ihdr(spng_ctx* ctx, spng_ihdr* ihdr) {
  if (int error = ctx->Header()) return error;
  *ihdr = ctx->ihdr;
  return 0;
}

int spng_get_plte(spng_ctx* ctx, spng_plte* plte) {
  if (int error = ctx->Header()) return error;
  // An indexed image cannot do without its palette, so there its absence is an error; for other
  // types it is merely a chunk that is not there.
  if (!ctx->hasPlte) return ctx->ihdr.color_type == SPNG_COLOR_TYPE_INDEXED ? SPNG_EPLTE
                                                                             : SPNG_ECHUNKAVAIL;
  *plte = ctx->plte;
  return 0;
}

// Called with a null `text` it gives the number of texts; called again with an array, it fills at
// most *count of them. It starts no reading itself, so it knows just the texts read so far.
int spng_get_text(spng_ctx* ctx, spng_text* text, std::uint32_t* count) {
  if (ctx->texts.empty()) return SPNG_ECHUNKAVAIL;
  if (text == nullptr) {
    *count = static_cast<std::uint32_t>(ctx->texts.size());
    return 0;
  }
  const std::size_t n = std::min<std::size_t>(*count, ctx->texts.size());
  for (std::size_t i = 0; i < n; ++i) {
    Text& t = ctx->texts[i];
    spng_text view{};
    std::memcpy(view.keyword, t.keyword.c_str(), t.keyword.size() + 1);
    view.type = t.type;
    view.length = t.text.size();
    // Points into the context's own string: the view ends with the context, and reading further
    // text chunks may move the strings.
    view.text = t.text.data();
    text[i] = view;
  }
  *count = static_cast<std::uint32_t>(n);
  return 0;
}

int spng_get_offs(spng_ctx* ctx, spng_offs* offs) {
  if (!ctx->hasOffs) return SPNG_ECHUNKAVAIL;
  *offs = ctx->offs;
  return 0;
}

int spng_get_phys(spng_ctx* ctx, spng_phys* phys) {
  if (!ctx->hasPhys) return SPNG_ECHUNKAVAIL;
  *phys = ctx->phys;
  return 0;
}

int spng_decoded_image_size(spng_ctx* ctx, int fmt, std::size_t* len) {
  if (int error = ctx->Header()) return error;
  // RGB8 takes three bytes a pixel; otherwise rows keep the file's own packing.
  const std::size_t row = fmt == SPNG_FMT_RGB8 ? std::size_t{ctx->ihdr.width} * 3
                                                : ctx->LineBytes(ctx->ihdr.width);
  *len = row * ctx->ihdr.height;
  return 0;
}

// Prepares decoding by rows and writes no pixels: the buffer and its length are ignored. The whole
// image is inflated here, so a broken stream fails now, while one that is too short fails at the
// row it lacks.
int spng_decode_image(spng_ctx* ctx, void*, std::size_t, int fmt, int) {
  if (int error = ctx->Header()) return error;
  if (ctx->ihdr.color_type == SPNG_COLOR_TYPE_INDEXED && !ctx->hasPlte) return ctx->Fail(SPNG_EPLTE);
  if (!Zlib(false, ctx->idat.data(), ctx->idat.size(), ctx->image)) return ctx->Fail(SPNG_EINFLATE);
  ctx->idat.clear();
  ctx->format = fmt;
  ctx->decoding = true;
  ctx->SkipEmptyPasses();
  return 0;
}

int spng_get_row_info(spng_ctx* ctx, spng_row_info* info) {
  if (ctx->error != 0) return ctx->error;
  if (!ctx->decoding || ctx->done) return SPNG_EBADSTATE;
  const Pass s = ctx->PassOf(ctx->pass);
  info->scanline_idx = ctx->passRow;
  // The row of the full image: the second row of pass 2 (y0 4, dy 8) is 4 + 1 * 8 = 12.
  info->row_num = s.y0 + ctx->passRow * s.dy;
  info->pass = ctx->pass;
  info->filter = 0;
  return 0;
}

// Decodes the row that spng_get_row_info describes, then moves on, so the caller must ask for the
// row's number first. The last row is written too and returns SPNG_EOI instead of 0.
int spng_decode_row(spng_ctx* ctx, void* out, std::size_t) {
  if (ctx->error != 0) return ctx->error;
  if (!ctx->decoding || ctx->done) return SPNG_EBADSTATE;
  if (int error = ctx->NextLine()) return error;
  ctx->Place(static_cast<std::uint8_t*>(out));
  if (++ctx->passRow == ctx->PassHeight(ctx->pass)) {
    ctx->passRow = 0;
    ++ctx->pass;
    ctx->SkipEmptyPasses();
    if (ctx->pass >= ctx->Passes()) {
      ctx->done = true;
      ctx->decoding = false;
      return SPNG_EOI;
    }
  }
  return 0;
}

// Goes on from where the header reading stopped, so text, offset and size chunks behind the image
// become available after this call.
int spng_decode_chunks(spng_ctx* ctx) { return ctx->ReadChunks(false); }

const char* spng_strerror(int error) {
  switch (error) {
    case SPNG_EIO: return "the file ends early";
    case SPNG_EFORMAT: return "a chunk of an impossible length";
    case SPNG_ENOMEM: return "out of memory";
    case SPNG_ECHUNK_CRC: return "a chunk's CRC does not match";
    case SPNG_EINFLATE: return "the image data does not inflate";
    case SPNG_EFILTER: return "a row's filter is unknown";
    case SPNG_ECHUNK_UNKNOWN_CRITICAL: return "an unknown critical chunk";
    case SPNG_EIHDR: return "a bad or missing image header";
    case SPNG_EPLTE: return "a bad or missing palette";
    case SPNG_ENOIDAT: return "no image data";
    case SPNG_EBADSTATE: return "read out of order";
    case SPNG_ECHUNKAVAIL: return "no such chunk";
    default: return "damaged PNG";
  }
}

// The deflate library's calls.
struct libdeflate_compressor {
  int unused = 0;
};
libdeflate_compressor* libdeflate_alloc_compressor(int) { return new libdeflate_compressor; }
void libdeflate_free_compressor(libdeflate_compressor* compressor) { delete compressor; }
std::size_t libdeflate_zlib_compress_bound(libdeflate_compressor*, std::size_t n) {
  // Stored blocks at worst: five bytes a 16 KiB block, the header and the check.
  return n + 5 * (n / 16383 + 1) + 6 + 64;
}
// Returns 0 both when the browser refuses the data and when the stream is larger than `avail`;
// nothing is written to `out` then.
std::size_t libdeflate_zlib_compress(libdeflate_compressor*, const void* in, std::size_t n,
                                     void* out, std::size_t avail) {
  std::vector<std::uint8_t> stream;
  if (!Zlib(true, static_cast<const std::uint8_t*>(in), n, stream) || stream.size() > avail)
    return 0;
  std::memcpy(out, stream.data(), stream.size());
  return stream.size();
}
std::uint32_t libdeflate_crc32(std::uint32_t crc, const void* buffer, std::size_t length) {
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  // Inverting on the way in and out lets calls be chained: start with 0 and pass each result on
  // with the next piece.
  crc = ~crc;
  for (std::size_t i = 0; i < length; ++i) crc = CrcTable()[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

}  // extern "C"
