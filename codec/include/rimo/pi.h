/* rimo/pi.h: reading and writing Pi pictures (16 colours, a palette, a comment, a position).
 *
 * One decoder object reads a file's header and decodes its picture from bytes in memory; the
 * encoder is two functions. Nothing here keeps global state: objects on different threads share
 * nothing, and the functions without an object may be called from any thread at any time.
 * The library never reads past the `size` it is given and never writes past a buffer's size as
 * the caller describes it. A failed allocation is RIMO_PI_ERROR_NO_MEMORY.
 *
 * Structs the library fills (rimo_pi_info) begin with their size and only ever grow at the end;
 * structs the caller fills (rimo_pi_image) begin with the size the caller's copy of this header
 * gives them, so an older program runs against a newer library.
 */
#ifndef RIMO_PI_H
#define RIMO_PI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RIMO_PI_VERSION_MAJOR 0
#define RIMO_PI_VERSION_MINOR 23
#define RIMO_PI_VERSION_PATCH 0
/* The version as one number: major x 65536 + minor x 256 + patch. */
#define RIMO_PI_VERSION \
  ((RIMO_PI_VERSION_MAJOR << 16) | (RIMO_PI_VERSION_MINOR << 8) | RIMO_PI_VERSION_PATCH)

/* RIMO_PI_VERSION of the library actually loaded. */
unsigned rimo_pi_version(void);

/* Every function that can fail returns one of these. */
typedef enum rimo_pi_error {
  RIMO_PI_OK = 0,
  RIMO_PI_ERROR_ARGUMENT = 1,         /* a null pointer, a bad size or stride, no header read */
  RIMO_PI_ERROR_NO_MEMORY = 2,        /* an allocation failed */
  RIMO_PI_ERROR_NEED_MORE = 3,        /* RIMO_PI_PREFIX: more bytes may still make the header whole */
  RIMO_PI_ERROR_NOT_PI = 4,           /* no "Pi" at the start */
  RIMO_PI_ERROR_NO_COMMENT_END = 5,   /* no 0x1A ends the comment */
  RIMO_PI_ERROR_HEADER_TOO_LONG = 6,  /* the header does not end within the first 57168 bytes */
  RIMO_PI_ERROR_NOT_16_COLOURS = 7,   /* a plane count other than 4 */
  RIMO_PI_ERROR_BAD_SIZE = 8,         /* width 0, 1 or above 1280, or height 0 */
  RIMO_PI_ERROR_TOO_LARGE = 9,        /* beyond the limits the caller set */
  RIMO_PI_ERROR_TRUNCATED = 10,       /* the picture needs bytes past the end of the file */
  RIMO_PI_ERROR_BUFFER_TOO_SMALL = 11, /* the output buffer cannot hold the result */
  RIMO_PI_ERROR_ABORTED = 12,         /* the row callback asked to stop */
  RIMO_PI_ERROR_BAD_PIXEL = 13,       /* encode: a pixel above colour 15 */
  RIMO_PI_ERROR_BAD_COMMENT = 14      /* encode: a comment holding 0x1A, or too long for a header */
} rimo_pi_error;

/* The reason in words (English, static, never NULL); for a code it does not know, a text that
 * says so. */
const char* rimo_pi_strerror(int error);

/* The most bytes of a file's start that its header may take: the header is read from these
 * alone (zero bytes standing past the end of a shorter file), as the viewer reads it. */
#define RIMO_PI_HEADER_ROOM 57168u

/* What a file's header holds. Filled by the library; valid until the next
 * rimo_pi_read_header on the same decoder, or until it is freed. */
typedef struct rimo_pi_info {
  size_t struct_size;        /* sizeof(rimo_pi_info) of the library loaded */
  uint32_t width;            /* pixels, 2..1280 */
  uint32_t height;           /* lines as stored, 1..65535 */
  uint8_t palette[48];       /* red, green, blue of colours 0..15, 8 bits each: the file's
                                own, or the format's default palette when it stores none */
  int has_palette;           /* 1: the file stores its palette; 0: the default applies */
  int16_t x, y;              /* the stored position (signed); 0, 0 without one */
  int has_position;          /* 1: the file stores a position other than 0, 0 */
  uint8_t aspect[2];         /* the two aspect bytes as stored */
  int is_200_line;           /* aspect 2, 1: each stored line stands for two screen lines */
  uint8_t mode;              /* the mode byte as stored (bit 7: no palette) */
  char machine[4];           /* the machine code as stored; not NUL-terminated */
  const char* comment;       /* the comment's bytes as stored (Shift-JIS) up to its 0x1A;
                                may hold 0x00 bytes; followed by a 0x00 of the library's */
  size_t comment_size;
  const char* comment_utf8;  /* the comment up to its first 0x00 as UTF-8, NUL-terminated; a
                                byte with no character in Shift-JIS (CP932) becomes "?" */
  size_t header_size;        /* the stream's offset in the file */
} rimo_pi_info;

typedef struct rimo_pi_decoder rimo_pi_decoder;

/* A decoder, or NULL when memory runs out. */
rimo_pi_decoder* rimo_pi_decoder_new(void);
void rimo_pi_decoder_free(rimo_pi_decoder* decoder); /* NULL is allowed */

/* Limits checked by rimo_pi_read_header before any allocation: a picture wider than max_width,
 * taller than max_height or of more than max_pixels pixels is RIMO_PI_ERROR_TOO_LARGE. 0: no
 * limit (the format's own limits always hold). */
void rimo_pi_decoder_set_limits(rimo_pi_decoder* decoder, uint32_t max_width,
                                uint32_t max_height, uint64_t max_pixels);

/* Flags of rimo_pi_read_header. */
#define RIMO_PI_PREFIX 0x1u /* `data` is only the file's start so far: a header that more bytes
                               could still complete is RIMO_PI_ERROR_NEED_MORE */

/* Reads the header of the file in data[0..size) and checks it against the limits. The decoder
 * keeps `data`: it must stay valid and unchanged for the decodes that follow, until the next
 * rimo_pi_read_header or rimo_pi_decoder_free. `data` may be NULL when `size` is 0; a flag not
 * defined here is RIMO_PI_ERROR_ARGUMENT. */
int rimo_pi_read_header(rimo_pi_decoder* decoder, const void* data, size_t size, unsigned flags);

/* The header read last; NULL before a header has been read successfully. */
const rimo_pi_info* rimo_pi_get_info(const rimo_pi_decoder* decoder);

/* The last failure of this decoder in words, with the numbers that explain it where the reason
 * has them (for example "not a 16-colour Pi file (plane count 8)"); "" after a success. Valid
 * until the decoder's next call. */
const char* rimo_pi_decoder_message(const rimo_pi_decoder* decoder);

/* Flags of the decode functions. */
#define RIMO_PI_ALLOW_TRUNCATED 0x1u /* a file that breaks off is decoded as if zero bytes
                                        followed it, and succeeds; see rimo_pi_truncated */
/* (A flag not defined here is RIMO_PI_ERROR_ARGUMENT.) */

/* The picture, one byte per pixel (0..15), `stride` bytes (at least the width) from one row's
 * start to the next: width x height stored lines. */
int rimo_pi_decode_indexed(rimo_pi_decoder* decoder, uint8_t* pixels, size_t stride,
                           unsigned flags);

/* The picture as RGBA, 4 bytes per pixel through the palette's stored 8-bit values, alpha 255;
 * `stride` at least 4 x width. */
int rimo_pi_decode_rgba(rimo_pi_decoder* decoder, uint8_t* rgba, size_t stride, unsigned flags);

/* Called once for each stored line, in order, with its pixels (width bytes, 0..15), which are
 * valid during the call only. Return 0 to go on, anything else to stop the decode
 * (RIMO_PI_ERROR_ABORTED). */
typedef int (*rimo_pi_row_callback)(void* user, uint32_t row, const uint8_t* pixels);

/* The picture row by row, in memory that does not grow with its height. A file that breaks off
 * is known only at the end: its rows up to there have been delivered by then. */
int rimo_pi_decode_rows(rimo_pi_decoder* decoder, rimo_pi_row_callback callback, void* user,
                        unsigned flags);

/* 1 when the last decode needed bytes past the end of the file (and, with
 * RIMO_PI_ALLOW_TRUNCATED, read zero bytes in their place), else 0. */
int rimo_pi_truncated(const rimo_pi_decoder* decoder);

/* A picture to encode. Filled by the caller, struct_size first. */
typedef struct rimo_pi_image {
  size_t struct_size;      /* sizeof(rimo_pi_image) */
  uint32_t width;          /* 2..1280 */
  uint32_t height;         /* 1..65535 */
  const uint8_t* pixels;   /* one byte per pixel, 0..15, rows `stride` bytes apart */
  size_t stride;           /* at least the width */
  const uint8_t* palette;  /* 48 bytes; NULL: none is stored (the default palette applies) */
  const char* comment;     /* Shift-JIS bytes up to comment_size; no 0x1A; NULL: none;
                              written up to its first 0x00 */
  size_t comment_size;
  int16_t x, y;            /* the position; stored when not 0, 0 */
  int is_200_line;         /* stores the aspect bytes 2, 1 */
} rimo_pi_image;

/* The most bytes the Pi file of any picture of this size and comment length can take; 0 when
 * no picture of this size can be encoded or the comment is longer than RIMO_PI_HEADER_ROOM. */
size_t rimo_pi_encode_bound(uint32_t width, uint32_t height, size_t comment_size);

/* Encodes `image` into out[0..out_size); *written (when not NULL) gets the file's length. */
int rimo_pi_encode(const rimo_pi_image* image, uint8_t* out, size_t out_size, size_t* written);

/* Encodes `image` into memory the library allocates; free *out with rimo_pi_free. */
int rimo_pi_encode_alloc(const rimo_pi_image* image, uint8_t** out, size_t* size);

/* Frees memory the library allocated; NULL is allowed. */
void rimo_pi_free(void* memory);

/* Shift-JIS (CP932) to UTF-8 and back, as the library converts comments: a character with no
 * form in the target becomes "?". Writes at most out_size bytes, the last of them a 0x00 (when
 * out_size > 0), and returns the length of the whole result without its 0x00, as snprintf
 * does: a result of out_size or more means it was cut. */
size_t rimo_pi_sjis_to_utf8(const char* sjis, size_t size, char* out, size_t out_size);
size_t rimo_pi_utf8_to_sjis(const char* utf8, size_t size, char* out, size_t out_size);

#ifdef __cplusplus
}
#endif

#endif /* RIMO_PI_H */
