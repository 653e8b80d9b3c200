/* The part of the deflate library's interface that formats/png_writer.cpp uses, for the web
 * build, where platform/web/png_shim.cpp implements it with the browser's CompressionStream (its
 * own level: the stream is a valid zlib stream of the same rows, not the same bytes). */
#ifndef RIMO_WEB_LIBDEFLATE_H
#define RIMO_WEB_LIBDEFLATE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct libdeflate_compressor;
struct libdeflate_compressor* libdeflate_alloc_compressor(int compression_level);
void libdeflate_free_compressor(struct libdeflate_compressor* compressor);
size_t libdeflate_zlib_compress_bound(struct libdeflate_compressor* compressor, size_t in_nbytes);
/* The compressed size, or 0 when it does not fit in out_nbytes_avail. */
size_t libdeflate_zlib_compress(struct libdeflate_compressor* compressor, const void* in,
                                size_t in_nbytes, void* out, size_t out_nbytes_avail);
uint32_t libdeflate_crc32(uint32_t crc, const void* buffer, size_t len);

#ifdef __cplusplus
}
#endif

#endif
