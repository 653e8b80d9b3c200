/* librimo-pi from C, built against the installed header and pkg-config file (desktop_test.py):
 *   library_check version
 *   library_check FILE.pi OUT...
 * For each Pi file, decodes it the three ways and checks that they agree, encodes the picture
 * again with the header's fields and checks that the file comes back byte for byte, and writes
 * OUT: the 48 palette bytes, then the picture's pixels (one byte each). Exits 1 on the first
 * difference, with the reason on standard error. */
#include <rimo/pi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Puts one Pi file after another through librimo-pi and back. main takes the arguments in pairs
   and stops at the first pair that fails. In check the indexed decode is the reference: the RGBA
   and row decodes are held against it, the encoder gets it as input, and it is what OUT receives.
   Once check has its decoder, a failure prints its reason through fail and leaves by the one exit
   that frees everything. */
static int fail(const char* file, const char* what) {
  fprintf(stderr, "%s: %s\n", file, what);
  return 1;
}

/* The caller frees the returned buffer. NULL means the file did not open or memory ran out; an
   empty file gives a buffer and size 0. */
static unsigned char* read_all(const char* path, size_t* size) {
  FILE* in = fopen(path, "rb");
  size_t room = 4096, got;
  unsigned char* data = malloc(room);
  *size = 0;
  if (in == NULL || data == NULL) {
    if (in != NULL) fclose(in);
    free(data);
    return NULL;
  }
  /* A full buffer is doubled at once, so the room asked for is never 0, which would end the loop
     early: 4096 bytes read make the room 8192. */
  while ((got = fread(data + *size, 1, room - *size, in)) > 0) {
    *size += got;
    if (*size == room) {
      unsigned char* more = realloc(data, room *= 2);
      if (more == NULL) {
        free(data);
        fclose(in);
        return NULL;
      }
      data = more;
    }
  }
  fclose(in);
  return data;
}

struct rows {
  const unsigned char* pixels;
  uint32_t width;
  uint32_t next;
  int same;
};

static int check_row(void* user, uint32_t row, const uint8_t* pixels) {
  struct rows* r = user;
  /* The row number is compared first, so pixels are looked at only for the row expected next. next
     goes up on each call, match or not. */
  if (row != r->next++ || memcmp(pixels, r->pixels + (size_t)row * r->width, r->width) != 0)
    r->same = 0;
  return 0;
}

static int check(const char* path, const char* out_path) {
  size_t size = 0;
  unsigned char* data = read_all(path, &size);
  if (data == NULL) return fail(path, "cannot be read");
  rimo_pi_decoder* decoder = rimo_pi_decoder_new();
  if (decoder == NULL) return fail(path, "no decoder");
  /* Stays 1 until OUT is closed. The pointers start as NULL because an early goto done hands them
     to the frees before they are set. */
  int status = 1;
  unsigned char* pixels = NULL;
  unsigned char* rgba = NULL;
  uint8_t* encoded = NULL;
  if (rimo_pi_read_header(decoder, data, size, 0) != RIMO_PI_OK) {
    fail(path, rimo_pi_decoder_message(decoder));
    goto done;
  }
  const rimo_pi_info* info = rimo_pi_get_info(decoder);
  const size_t count = (size_t)info->width * info->height;
  pixels = malloc(count);
  rgba = malloc(4 * count);
  if (pixels == NULL || rgba == NULL) {
    fail(path, "out of memory");
    goto done;
  }
  if (rimo_pi_decode_indexed(decoder, pixels, info->width, 0) != RIMO_PI_OK ||
      rimo_pi_decode_rgba(decoder, rgba, 4 * (size_t)info->width, 0) != RIMO_PI_OK) {
    fail(path, rimo_pi_decoder_message(decoder));
    goto done;
  }
  for (size_t i = 0; i < count; ++i) {
    /* The range test comes first because the palette is 16 colours of 3 bytes: index 15 reads
       bytes 45 to 47, and 16 would read past them. */
    if (pixels[i] > 15 || memcmp(rgba + 4 * i, info->palette + 3 * pixels[i], 3) != 0 ||
        rgba[4 * i + 3] != 255) {
      fail(path, "the RGBA decode is not the indexed one through the palette");
      goto done;
    }
  }
  struct rows rows = {pixels, info->width, 0, 1};
  /* Rows missing at the end never reach check_row, so only the count in next shows them. */
  if (rimo_pi_decode_rows(decoder, check_row, &rows, 0) != RIMO_PI_OK || !rows.same ||
      rows.next != info->height) {
    fail(path, "the rows decoded one by one are not the indexed picture");
    goto done;
  }

  rimo_pi_image image;
  memset(&image, 0, sizeof image);
  image.struct_size = sizeof image;
  image.width = info->width;
  image.height = info->height;
  image.pixels = pixels;
  image.stride = info->width;
  /* NULL encodes a file without a palette of its own as such, although info->palette has colours
     for it too, which the RGBA check used. */
  image.palette = info->has_palette ? info->palette : NULL;
  image.comment = info->comment;
  image.comment_size = info->comment_size;
  image.x = info->x;
  image.y = info->y;
  image.is_200_line = info->is_200_line;
  size_t encoded_size = 0;
  if (rimo_pi_encode_alloc(&image, &encoded, &encoded_size) != RIMO_PI_OK) {
    fail(path, "cannot be encoded");
    goto done;
  }
  if (encoded_size != size || memcmp(encoded, data, size) != 0) {
    fail(path, "encoded again, it is not the same file");
    goto done;
  }
  if (encoded_size > rimo_pi_encode_bound(info->width, info->height, info->comment_size)) {
    fail(path, "longer than its bound");
    goto done;
  }

  FILE* out = fopen(out_path, "wb");
  if (out == NULL || fwrite(info->palette, 1, 48, out) != 48 ||
      fwrite(pixels, 1, count, out) != count) {
    if (out != NULL) fclose(out);
    fail(out_path, "cannot be written");
    goto done;
  }
  /* fclose writes out what is still buffered, so a full disk may show only here. */
  status = fclose(out) == 0 ? 0 : fail(out_path, "cannot be written");
done:
  rimo_pi_free(encoded);
  free(rgba);
  free(pixels);
  rimo_pi_decoder_free(decoder);
  free(data);
  return status;
}

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "version") == 0) {
    printf("%u %d.%d.%d\n", rimo_pi_version(), RIMO_PI_VERSION_MAJOR, RIMO_PI_VERSION_MINOR,
           RIMO_PI_VERSION_PATCH);
    /* The number comes from the library linked at run time, the macro from the header compiled in;
       they must agree. */
    return rimo_pi_version() == RIMO_PI_VERSION ? 0 : 1;
  }
  /* Whole pairs after the program name make argc odd: two files with their outputs give 5, while 4
     leaves a file without its OUT. */
  if (argc < 3 || argc % 2 == 0) {
    fprintf(stderr, "usage: %s version | FILE.pi OUT...\n", argv[0]);
    return 2;
  }
  for (int i = 1; i + 1 < argc; i += 2)
    if (check(argv[i], argv[i + 1]) != 0) return 1;
  return 0;
}
