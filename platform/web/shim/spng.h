/* The part of the PNG reader's interface that formats/png_io.cpp uses, for the web build, where
 * platform/web/png_shim.cpp implements it: chunks read here, the image data inflated by the
 * browser (DecompressionStream), the rows unfiltered and, for interlaced images, put in place
 * pass by pass. Same names and meanings, so the PNG reader compiles unchanged. */
#ifndef RIMO_WEB_SPNG_H
#define RIMO_WEB_SPNG_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum spng_errno {
  SPNG_OK = 0,
  SPNG_EOI = 75,     /* the last row was decoded */
  SPNG_EIO = 1,      /* the file ends early */
  SPNG_EFORMAT = 2,  /* the format is broken; spng_strerror says where */
  SPNG_ENOMEM = 3,
  SPNG_ECHUNK_CRC = 4,
  SPNG_EINFLATE = 5,
  SPNG_EFILTER = 6,
  SPNG_ECHUNK_UNKNOWN_CRITICAL = 7,
  SPNG_EIHDR = 8,
  SPNG_EPLTE = 9,
  SPNG_ENOIDAT = 10,
  SPNG_EBADSTATE = 11,
  SPNG_ECHUNKAVAIL = 12, /* the chunk is not in the file */
};

enum spng_text_type { SPNG_TEXT = 1, SPNG_ZTXT = 2, SPNG_ITXT = 3 };
enum spng_color_type {
  SPNG_COLOR_TYPE_GRAYSCALE = 0,
  SPNG_COLOR_TYPE_TRUECOLOR = 2,
  SPNG_COLOR_TYPE_INDEXED = 3,
  SPNG_COLOR_TYPE_GRAYSCALE_ALPHA = 4,
  SPNG_COLOR_TYPE_TRUECOLOR_ALPHA = 6
};
enum spng_interlace_method { SPNG_INTERLACE_NONE = 0, SPNG_INTERLACE_ADAM7 = 1 };
enum spng_format { SPNG_FMT_RGB8 = 4, SPNG_FMT_PNG = 256 };
enum spng_decode_flags { SPNG_DECODE_PROGRESSIVE = 256 };

struct spng_ihdr {
  uint32_t width;
  uint32_t height;
  uint8_t bit_depth;
  uint8_t color_type;
  uint8_t compression_method;
  uint8_t filter_method;
  uint8_t interlace_method;
};
struct spng_plte_entry {
  uint8_t red, green, blue, alpha;
};
struct spng_plte {
  uint32_t n_entries;
  struct spng_plte_entry entries[256];
};
struct spng_text {
  char keyword[80];
  int type;
  size_t length;
  char* text;
  uint8_t compression_flag;
  uint8_t compression_method;
  char* language_tag;
  char* translated_keyword;
};
struct spng_phys {
  uint32_t ppu_x, ppu_y;
  uint8_t unit_specifier;
};
struct spng_offs {
  int32_t x, y;
  uint8_t unit_specifier;
};
struct spng_row_info {
  uint32_t scanline_idx;
  uint32_t row_num;
  int pass;
  uint8_t filter;
};

typedef struct spng_ctx spng_ctx;

spng_ctx* spng_ctx_new(int flags);
void spng_ctx_free(spng_ctx* ctx);
int spng_set_png_buffer(spng_ctx* ctx, const void* buffer, size_t size);
int spng_set_chunk_limits(spng_ctx* ctx, size_t chunk_size, size_t cache_size);
int spng_get_ihdr(spng_ctx* ctx, struct spng_ihdr* ihdr);
int spng_get_plte(spng_ctx* ctx, struct spng_plte* plte);
int spng_get_text(spng_ctx* ctx, struct spng_text* text, uint32_t* n_text);
int spng_get_offs(spng_ctx* ctx, struct spng_offs* offs);
int spng_get_phys(spng_ctx* ctx, struct spng_phys* phys);
int spng_decoded_image_size(spng_ctx* ctx, int fmt, size_t* len);
int spng_decode_image(spng_ctx* ctx, void* out, size_t len, int fmt, int flags);
int spng_get_row_info(spng_ctx* ctx, struct spng_row_info* row_info);
int spng_decode_row(spng_ctx* ctx, void* out, size_t len);
int spng_decode_chunks(spng_ctx* ctx);
const char* spng_strerror(int err);

#ifdef __cplusplus
}
#endif

#endif
