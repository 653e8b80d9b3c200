// librimo-pi through its C interface (rimo/pi.h), linked as the shared library: refused files
// with their codes and messages, decodes equal to the codec's own, encodes equal to its encoder's
// bytes, the bound of an encode, truncation, headers read from a file's start, threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "codec/include/rimo/pi.h"
#include "display/pi/whole_picture.h"
#include "tests/codec_test_support.h"
#include "tests/support/memory_room.h"

namespace rimo::codec {
namespace {

using test::Bytes;
using test::HeaderFields;

// A decoder freed at the end of its scope.
struct Decoder {
  // The handle comes from rimo_pi_decoder_new and belongs to this object alone, so a test may
  // leave by a failed ASSERT at any point and the decoder is still freed.
  Decoder() : d(rimo_pi_decoder_new()) {}
  ~Decoder() { rimo_pi_decoder_free(d); }
  // Copies are deleted because two objects with the same handle would free it twice.
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  rimo_pi_decoder* d;
};

// Lists the .pi files of the samples folder, sorted because a directory iterator gives them in no
// fixed order. With an empty folder the loops over samples would run no checks, but
// DecodedSamplesEncodeToTheirBytes still asks for at least one file that comes back byte for byte.
std::vector<std::string> Samples() {
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::directory_iterator(RIMO_SOURCE_DIR "/samples"))
    if (entry.path().extension() == ".pi") paths.push_back(entry.path().string());
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Today's decode of a whole file, as the converter makes it.
struct Reference {
  // The result code of the whole decode, 0 for success. The callers that need a good decode check
  // it themselves, as DecodeAsToday asserts nothing.
  WholeDecode decode;
  Picture picture;
  // Because header.comment points into this buffer, a copied Reference would have a comment that
  // still points into the fill of the one it was copied from. Keep the Reference alive as long as
  // its header is used.
  Bytes fill;  // header.comment points into it
  PiHeader header;
};
// Decodes the picture first, then reads the header a second time from a fill of its own, so that
// the tests can compare palette and comment as well as pixels.
Reference DecodeAsToday(const Bytes& file) {
  WorkArea area(kStoreParagraph);
  DecodeContext context;
  Reference r;
  r.decode = DecodeWholePicture(context, area, kStoreParagraph, file, r.picture);
  // The fill is the first RIMO_PI_HEADER_ROOM bytes of the file; the min keeps the copy within a
  // shorter file.
  r.fill.assign(file.begin(),
                file.begin() + std::min<std::size_t>(file.size(), RIMO_PI_HEADER_ROOM));
  // A file shorter than the fill is completed with zero bytes, so a header that was cut short
  // still reads as if zeros followed it.
  r.fill.resize(RIMO_PI_HEADER_ROOM, 0);
  ReadHeader(r.fill, r.header, CommentScan::kToCommentEnd);
  return r;
}

// Encodes with the codec's own encoder from a picture and a header, to give the bytes that the
// library's encoder must match. The EXPECT does not stop the helper, so after a failed encode the
// caller still gets whatever the file holds.
Bytes EncodeAsToday(const Picture& picture, const PiHeader& header) {
  WorkArea area(kStoreParagraph);
  PictureSource source(picture);
  EncodeRequest request;
  request.memoryParagraphs = kStoreParagraph;
  // The header keeps positions as unsigned 16-bit values, and the cast brings the sign back:
  // 0xFFFD becomes -3.
  request.x1 = static_cast<std::int16_t>(header.positionX);
  request.y1 = static_cast<std::int16_t>(header.positionY);
  request.width = picture.width;
  request.height = picture.height;
  // Bit 0 says that no palette is written and bit 1 that the aspect is the line-doubling one. A
  // header without a palette and with that aspect gives 1 | 2 = 3; one with a palette and another
  // aspect gives 0.
  request.lineMode = static_cast<std::uint8_t>((header.HasPalette() ? 0 : 1) |
                                               (header.Aspect() == kLineDoublingAspect ? 2 : 0));
  request.palette = header.palette.data();
  request.comment = header.comment;
  Bytes file;
  EXPECT_EQ(PiEncodeMemory(area, request, source, file), 0);
  return file;
}

// Decodes to one byte a pixel with rows packed at the picture's width. A header must have been
// read before, since the info is used without a check for null. Without a result pointer a failed
// decode fails the test; with one, the caller judges the code.
Bytes Indexed(rimo_pi_decoder* d, unsigned flags = 0, int* result = nullptr) {
  const rimo_pi_info* info = rimo_pi_get_info(d);
  // 0xEE is no colour from 0 to 15, so a pixel the decode leaves unwritten shows up as a
  // difference.
  Bytes pixels(std::size_t{info->width} * info->height, 0xEE);
  const int r = rimo_pi_decode_indexed(d, pixels.data(), info->width, flags);
  if (result != nullptr) *result = r;
  else EXPECT_EQ(r, RIMO_PI_OK) << rimo_pi_decoder_message(d);
  return pixels;
}

// Describes a picture to the encoder. The image only borrows the pixels and the palette, so both
// must outlive it. All other fields start at zero: no comment, position 0,0 and no 200-line flag.
// A null palette asks for a file without one.
rimo_pi_image ImageOf(const Picture& picture, const std::uint8_t* palette = nullptr) {
  rimo_pi_image image{};
  // The encoder refuses an image whose struct_size does not fit, as RefusedPicturesGiveTheirCode
  // shows with a size of 8, so it has to be set before each encode.
  image.struct_size = sizeof image;
  image.width = picture.width;
  image.height = picture.height;
  image.pixels = picture.pixels.data();
  image.stride = picture.width;
  image.palette = palette;
  return image;
}

// Encodes into memory the library allocates, copies it into a Bytes and gives it back through
// rimo_pi_free, the library's own counterpart to that allocation.
Bytes EncodeAlloc(const rimo_pi_image& image) {
  std::uint8_t* out = nullptr;
  std::size_t size = 0;
  EXPECT_EQ(rimo_pi_encode_alloc(&image, &out, &size), RIMO_PI_OK);
  Bytes file(out, out + size);
  rimo_pi_free(out);
  return file;
}

// ---- Refused files and arguments -------------------------------------------------------------

Bytes Filled(std::size_t size, std::uint8_t value, std::string_view start) {
  // Makes size bytes of one value and writes start over the first of them. The copy checks no
  // length, so start may not be longer than size.
  Bytes bytes(size, value);
  std::copy(start.begin(), start.end(), bytes.begin());
  return bytes;
}

// Each case is a file with one fault, and must give its own code and message, leave no info behind
// and make a following decode fail for want of a header. All cases use one decoder, so each
// refusal also has to replace the message of the one before.
TEST(LibraryHeader, RefusedFilesGiveTheirCodeAndMessage) {
  HeaderFields eight;
  eight.planes = 8;
  HeaderFields narrow;
  narrow.width = 1;
  narrow.height = 10;
  HeaderFields wide;
  wide.width = 1281;
  HeaderFields flat;
  flat.height = 0;
  // The 0x1A ends the comment within the fill, but no 0x00 follows it there.
  Bytes noDummyEnd = Filled(RIMO_PI_HEADER_ROOM + 10, 'x', "Pi");
  // The byte 'x' is neither 0x1A nor 0x00, so this is the only end mark in the file. The file is
  // also ten bytes longer than the fill, which leaves no zero padding that could pass for the
  // missing 0x00.
  noDummyEnd[100] = 0x1A;
  // The 0x00 is the fill's last byte: the fields after it lie past the fill.
  Bytes fieldsPast = Filled(RIMO_PI_HEADER_ROOM + 100, 'x', "Pi");
  fieldsPast[RIMO_PI_HEADER_ROOM - 2] = 0x1A;
  fieldsPast[RIMO_PI_HEADER_ROOM - 1] = 0x00;
  // A shorter file whose header, made whole by the zeros after it, runs past the fill: its
  // plane count is its last byte, the machine code and the extension's length lie past the fill.
  Bytes shortButLong = Filled(RIMO_PI_HEADER_ROOM - 5, 'x', "Pi");
  // These six bytes end the comment and go as far as a plane count of 4. A header without an
  // extension has 66 bytes besides its comment, so after "Pi" and these six it needs 58 more,
  // while the fill has only five left.
  const std::uint8_t end[] = {0x1A, 0x00, 0x00, 0x00, 0x00, 0x04};
  std::copy(std::begin(end), std::end(end), shortButLong.end() - 6);
  const std::string tooLong =
      "damaged Pi file: its header is longer than the 57168 bytes of the read buffer";
  const struct {
    const char* name;
    Bytes file;
    int error;
    std::string message;
  } cases[] = {
      {"empty", {}, RIMO_PI_ERROR_NOT_PI, "not a Pi file"},
      {"one byte", {'P'}, RIMO_PI_ERROR_NOT_PI, "not a Pi file"},
      {"another format", {'G', 'I', 'F', '8', '9', 'a'}, RIMO_PI_ERROR_NOT_PI, "not a Pi file"},
      {"no 0x1A, short", {'P', 'i', 'a', 'b', 'c'}, RIMO_PI_ERROR_NO_COMMENT_END,
       "damaged Pi file: its comment has no end"},
      {"no 0x1A in a file of the fill's size", Filled(RIMO_PI_HEADER_ROOM, 'x', "Pi"),
       RIMO_PI_ERROR_HEADER_TOO_LONG, tooLong},
      {"no 0x1A in a longer file", Filled(RIMO_PI_HEADER_ROOM + 1000, 'x', "Pi"),
       RIMO_PI_ERROR_HEADER_TOO_LONG, tooLong},
      {"no 0x00 within the fill", noDummyEnd, RIMO_PI_ERROR_HEADER_TOO_LONG, tooLong},
      {"fields past the fill", fieldsPast, RIMO_PI_ERROR_HEADER_TOO_LONG, tooLong},
      {"a short file's fields past the fill", shortButLong, RIMO_PI_ERROR_HEADER_TOO_LONG,
       tooLong},
      {"8 planes", eight.Build(), RIMO_PI_ERROR_NOT_16_COLOURS,
       "not a 16-colour Pi file (plane count 8)"},
      {"width 1", narrow.Build(), RIMO_PI_ERROR_BAD_SIZE,
       "damaged Pi file: no picture can be 1 x 10 pixels"},
      {"width 1281", wide.Build(), RIMO_PI_ERROR_BAD_SIZE,
       "damaged Pi file: no picture can be 1281 x 4 pixels"},
      {"height 0", flat.Build(), RIMO_PI_ERROR_BAD_SIZE,
       "damaged Pi file: no picture can be 4 x 0 pixels"},
  };
  Decoder decoder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The empty case passes a size of 0 and maybe a null pointer, and still counts as a file that
    // is not Pi. A null pointer with a size above 0 is an argument error instead, as
    // NullPointersStridesAndFlagsAreRefused checks.
    EXPECT_EQ(rimo_pi_read_header(decoder.d, c.file.data(), c.file.size(), 0), c.error);
    EXPECT_EQ(std::string(rimo_pi_decoder_message(decoder.d)), c.message);
    EXPECT_EQ(rimo_pi_get_info(decoder.d), nullptr);
    int result = 0;
    std::uint8_t pixel[4];
    // Four bytes are enough here, because the decode has to be refused before it writes any pixel.
    result = rimo_pi_decode_indexed(decoder.d, pixel, 4, 0);
    EXPECT_EQ(result, RIMO_PI_ERROR_ARGUMENT);
    EXPECT_EQ(std::string(rimo_pi_decoder_message(decoder.d)), "no header has been read");
  }
}

TEST(LibraryHeader, AHeaderEndingAtTheFillsEndIsRead) {
  // The comment as long as a header can hold it: the palette's last byte is the fill's last.
  HeaderFields fields;
  // Without an extension the rest of the header takes 66 bytes, the palette's 48 among them, so
  // this comment makes the header exactly RIMO_PI_HEADER_ROOM bytes long.
  fields.comment.assign(RIMO_PI_HEADER_ROOM - 66, 'c');
  Bytes file = fields.Build();
  ASSERT_EQ(file.size(), RIMO_PI_HEADER_ROOM);
  // The sixteen zero bytes stand for the start of the picture data. They lie past the header and
  // may not count in header_size.
  file.resize(file.size() + 16, 0);
  Decoder decoder;
  ASSERT_EQ(rimo_pi_read_header(decoder.d, file.data(), file.size(), 0), RIMO_PI_OK);
  EXPECT_EQ(rimo_pi_get_info(decoder.d)->header_size, RIMO_PI_HEADER_ROOM);
  EXPECT_EQ(rimo_pi_get_info(decoder.d)->comment_size, fields.comment.size());
  // One byte more, and the palette's last byte lies past the fill.
  fields.comment += 'c';
  file = fields.Build();
  file.resize(file.size() + 16, 0);
  EXPECT_EQ(rimo_pi_read_header(decoder.d, file.data(), file.size(), 0),
            RIMO_PI_ERROR_HEADER_TOO_LONG);
}

// A limit of 0 means no limit, and a limit equal to the picture's value still lets it through: 640
// x 400 is 256000 pixels, which passes at 256000 and is refused at 255999.
TEST(LibraryHeader, LimitsRefuseLargerPicturesWithTheirNumbers) {
  HeaderFields fields;
  fields.width = 640;
  fields.height = 400;
  const Bytes file = fields.Build();
  const struct {
    std::uint32_t width, height;
    std::uint64_t pixels;
    int error;
    const char* message;
  } cases[] = {
      {0, 0, 0, RIMO_PI_OK, ""},
      {640, 400, 256000, RIMO_PI_OK, ""},
      {639, 0, 0, RIMO_PI_ERROR_TOO_LARGE,
       "the picture is 640 pixels wide, more than the limit of 639"},
      {0, 399, 0, RIMO_PI_ERROR_TOO_LARGE,
       "the picture is 400 lines high, more than the limit of 399"},
      {0, 0, 255999, RIMO_PI_ERROR_TOO_LARGE,
       "the picture's 640 x 400 pixels are more than the limit of 255999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // A new decoder for each case keeps the limits of one from reaching the next.
    Decoder decoder;
    rimo_pi_decoder_set_limits(decoder.d, c.width, c.height, c.pixels);
    EXPECT_EQ(rimo_pi_read_header(decoder.d, file.data(), file.size(), 0), c.error);
    EXPECT_EQ(std::string(rimo_pi_decoder_message(decoder.d)), c.message);
  }
}

// Checks that bad arguments give RIMO_PI_ERROR_ARGUMENT, that a refused decode does not lose the
// header already read, and that the calls without a result code accept a null decoder.
TEST(LibraryArguments, NullPointersStridesAndFlagsAreRefused) {
  const Bytes file = test::ReadFile(RIMO_SOURCE_DIR "/samples/testcard.pi");
  Decoder decoder;
  EXPECT_EQ(rimo_pi_read_header(nullptr, file.data(), file.size(), 0), RIMO_PI_ERROR_ARGUMENT);
  EXPECT_EQ(rimo_pi_read_header(decoder.d, nullptr, 10, 0), RIMO_PI_ERROR_ARGUMENT);
  EXPECT_EQ(rimo_pi_read_header(decoder.d, file.data(), file.size(), 0x2), RIMO_PI_ERROR_ARGUMENT);
  EXPECT_EQ(std::string(rimo_pi_decoder_message(decoder.d)), "unknown header flags 0x2");
  ASSERT_EQ(rimo_pi_read_header(decoder.d, file.data(), file.size(), 0), RIMO_PI_OK);
  const std::uint32_t width = rimo_pi_get_info(decoder.d)->width;
  // Sized for the RGBA decode at four bytes a pixel, so the same buffer is more than large enough
  // for the indexed one.
  Bytes pixels(4 * std::size_t{width} * rimo_pi_get_info(decoder.d)->height);
  EXPECT_EQ(rimo_pi_decode_indexed(decoder.d, nullptr, width, 0), RIMO_PI_ERROR_ARGUMENT);
  EXPECT_EQ(rimo_pi_decode_indexed(decoder.d, pixels.data(), width - 1, 0), RIMO_PI_ERROR_ARGUMENT);
  EXPECT_EQ(std::string(rimo_pi_decoder_message(decoder.d)),
            "a stride of 639 bytes is less than the width 640");
  // The stride is counted in bytes, so an RGBA row of 640 pixels needs 2560 of them, and 2559 is
  // one too few.
  EXPECT_EQ(rimo_pi_decode_rgba(decoder.d, pixels.data(), 4 * width - 1, 0),
            RIMO_PI_ERROR_ARGUMENT);
  EXPECT_EQ(rimo_pi_decode_rows(decoder.d, nullptr, nullptr, 0), RIMO_PI_ERROR_ARGUMENT);
  EXPECT_EQ(rimo_pi_decode_indexed(decoder.d, pixels.data(), width, 0x10), RIMO_PI_ERROR_ARGUMENT);
  EXPECT_EQ(std::string(rimo_pi_decoder_message(decoder.d)), "unknown decode flags 0x10");
  // The header stays read after a refused decode.
  EXPECT_EQ(rimo_pi_decode_indexed(decoder.d, pixels.data(), width, 0), RIMO_PI_OK);
  // A successful call clears the message that the refused one left.
  EXPECT_EQ(std::string(rimo_pi_decoder_message(decoder.d)), "");

  EXPECT_EQ(rimo_pi_decode_indexed(nullptr, pixels.data(), width, 0), RIMO_PI_ERROR_ARGUMENT);
  EXPECT_EQ(rimo_pi_get_info(nullptr), nullptr);
  EXPECT_EQ(rimo_pi_truncated(nullptr), 0);
  rimo_pi_decoder_set_limits(nullptr, 1, 1, 1);
  rimo_pi_decoder_free(nullptr);
  rimo_pi_free(nullptr);
}

TEST(LibraryErrors, EveryCodeHasItsOwnWords) {
  std::vector<std::string> seen;
  // The loop counts on the codes following each other without gaps, with RIMO_PI_ERROR_BAD_COMMENT
  // as the last. A code added after that one needs a new end here, or its words go unchecked.
  for (int code = RIMO_PI_OK; code <= RIMO_PI_ERROR_BAD_COMMENT; ++code) {
    const std::string text = rimo_pi_strerror(code);
    EXPECT_FALSE(text.empty()) << code;
    // The text is looked up before it is added to the list, so it is compared only with the words
    // of earlier codes and never with itself.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), text), 0) << text;
    seen.push_back(text);
  }
  // The words without numbers: those of the decoder's messages where they have none.
  const struct {
    int code;
    const char* words;
  } words[] = {
      {RIMO_PI_ERROR_NO_MEMORY, "out of memory"},
      {RIMO_PI_ERROR_NOT_PI, "not a Pi file"},
      {RIMO_PI_ERROR_NO_COMMENT_END, "damaged Pi file: its comment has no end"},
      {RIMO_PI_ERROR_HEADER_TOO_LONG,
       "damaged Pi file: its header is longer than the 57168 bytes of the read buffer"},
      {RIMO_PI_ERROR_NOT_16_COLOURS, "not a 16-colour Pi file"},
      {RIMO_PI_ERROR_BAD_SIZE, "no Pi picture can be of that size"},
      {RIMO_PI_ERROR_TRUNCATED, "damaged Pi file: it breaks off before the end of its picture"},
      {RIMO_PI_ERROR_BUFFER_TOO_SMALL, "the output buffer is too small"},
      {RIMO_PI_ERROR_BAD_PIXEL, "a pixel above colour 15"},
      {RIMO_PI_ERROR_BAD_COMMENT, "a comment that holds a 0x1A or is too long for a Pi header"},
  };
  for (const auto& w : words) EXPECT_EQ(std::string(rimo_pi_strerror(w.code)), w.words);
  EXPECT_EQ(std::string(rimo_pi_strerror(-1)), "unknown rimo_pi error code");
  EXPECT_EQ(std::string(rimo_pi_strerror(15)), "unknown rimo_pi error code");
  EXPECT_EQ(rimo_pi_version(), unsigned{RIMO_PI_VERSION});
}

// ---- Decoding --------------------------------------------------------------------------------

TEST(LibraryDecode, EverySampleDecodesAsTodaysDecoder) {
  // For every sample the indexed, RGBA and row decodes of one decoder must agree with the
  // reference pixel for pixel, after a single reading of the header.
  for (const std::string& path : Samples()) {
    SCOPED_TRACE(path);
    const Bytes file = test::ReadFile(path);
    const Reference today = DecodeAsToday(file);
    ASSERT_EQ(today.decode.result, 0);
    Decoder decoder;
    ASSERT_EQ(rimo_pi_read_header(decoder.d, file.data(), file.size(), 0), RIMO_PI_OK);
    const rimo_pi_info* info = rimo_pi_get_info(decoder.d);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->struct_size, sizeof(rimo_pi_info));
    EXPECT_EQ(info->width, today.picture.width);
    EXPECT_EQ(info->height, today.picture.height);
    // The palette is 16 colours of three bytes each, 48 in all.
    EXPECT_EQ(std::memcmp(info->palette, today.header.palette.data(), 48), 0);
    EXPECT_EQ(std::string(info->comment, info->comment_size), today.header.comment);
    // The comment is followed by a zero byte that comment_size does not count, so it can be read
    // both with its length and as a C string.
    EXPECT_EQ(info->comment[info->comment_size], '\0');
    EXPECT_EQ(std::string(info->comment_utf8), platform::SjisToUtf8(today.header.comment));
    // The machine code is read as four characters with an explicit length, without counting on a
    // zero byte after them.
    EXPECT_EQ(std::string(info->machine, 4), "PC98");

    EXPECT_EQ(Indexed(decoder.d), today.picture.pixels);
    EXPECT_EQ(rimo_pi_truncated(decoder.d), 0);

    // With rows farther apart: the bytes between them stay as they were.
    const std::size_t stride = info->width + 7;
    Bytes spaced(stride * info->height, 0xEE);
    ASSERT_EQ(rimo_pi_decode_indexed(decoder.d, spaced.data(), stride, 0), RIMO_PI_OK);
    // Four bytes more than the picture needs, so that the check of the last byte after the decode
    // can tell whether it wrote that far past its end.
    Bytes rgba(4 * std::size_t{info->width} * info->height + 4, 0xEE);
    ASSERT_EQ(rimo_pi_decode_rgba(decoder.d, rgba.data(), 4 * info->width, 0), RIMO_PI_OK);
    struct Rows {
      const Picture* picture;
      std::uint32_t next = 0;
      bool equal = true;
    } rows{&today.picture};
    const auto collect = [](void* user, std::uint32_t row, const std::uint8_t* pixels) {
      auto* r = static_cast<Rows*>(user);
      // next goes up with each call, whether or not the row matches, so at the end it is the
      // number of calls. The pixels are compared only when the row number is the expected one.
      // Rows must therefore come in order from 0, each once, and one mismatch keeps equal false
      // for good.
      r->equal &= row == r->next++ &&
                  std::memcmp(pixels, r->picture->pixels.data() + row * r->picture->width,
                              r->picture->width) == 0;
      return 0;
    };
    ASSERT_EQ(rimo_pi_decode_rows(decoder.d, collect, &rows, 0), RIMO_PI_OK);
    EXPECT_TRUE(rows.equal);
    EXPECT_EQ(rows.next, info->height);
    bool same = true;
    for (std::size_t y = 0; y < info->height; ++y) {
      for (std::size_t x = 0; x < info->width; ++x) {
        const std::uint8_t colour = today.picture.pixels[y * info->width + x];
        same &= spaced[y * stride + x] == colour;
        // The same pixel in the packed RGBA buffer, four bytes each. Colour 5, for example, must
        // show the palette's bytes 15 to 17, followed by an alpha of 255.
        const std::uint8_t* px = &rgba[4 * (y * info->width + x)];
        same &= std::memcmp(px, info->palette + 3 * colour, 3) == 0 && px[3] == 255;
      }
      // With a width of 640 the stride is 647, and columns 640 to 646 of each row must still hold
      // the 0xEE they were filled with.
      for (std::size_t x = info->width; x < stride; ++x) same &= spaced[y * stride + x] == 0xEE;
    }
    EXPECT_TRUE(same);
    EXPECT_EQ(rgba.back(), 0xEE);
  }
}

TEST(LibraryDecode, HeaderFieldsComeAsStored) {
  HeaderFields fields;
  // The literal is split after \x80 because a hex escape takes every hex digit that follows, and
  // the letter e would become part of it.
  fields.comment = "Gr\x80" "e\x82\xa0";  // a byte with no character, then a kana character
  // The length of 6 is given because the text starts with a zero byte, at which a plain C string
  // would end. The raw comment must keep these bytes, while comment_utf8 stops in front of them.
  fields.comment += std::string("\0after", 6);
  // This mode marks a file without a palette, so has_palette must be 0 and the info must offer the
  // default palette instead.
  fields.mode = 0x80;
  fields.aspect[0] = 2;
  fields.aspect[1] = 1;
  // A position record is a 1 and then x and y, high byte first: 0xFFF6 is 65526, or -10 as a
  // signed 16-bit number, and 0x0020 is 32.
  fields.extension = {1, 0xFF, 0xF6, 0x00, 0x20};  // x -10, y 32
  fields.width = 8;
  fields.height = 2;
  Bytes file = fields.Build();
  // Taken before the picture bytes are added, since header_size must count the header alone.
  const std::size_t headerSize = file.size();
  file.insert(file.end(), 16, 0);
  Decoder decoder;
  ASSERT_EQ(rimo_pi_read_header(decoder.d, file.data(), file.size(), 0), RIMO_PI_OK);
  const rimo_pi_info* info = rimo_pi_get_info(decoder.d);
  EXPECT_EQ(info->has_palette, 0);
  EXPECT_EQ(std::memcmp(info->palette, kDefaultPalette.data(), 48), 0);
  EXPECT_EQ(info->x, -10);
  EXPECT_EQ(info->y, 32);
  EXPECT_EQ(info->has_position, 1);
  EXPECT_EQ(info->is_200_line, 1);
  EXPECT_EQ(info->mode, 0x80);
  EXPECT_EQ(info->header_size, headerSize);
  EXPECT_EQ(std::string(info->comment, info->comment_size), fields.comment);
  // The byte without a character becomes a question mark and the kana its three UTF-8 bytes.
  EXPECT_EQ(std::string(info->comment_utf8), "Gr?e\xe3\x81\x82");
}

TEST(LibraryDecode, ACallbackStopsTheDecode) {
  const Bytes file = test::ReadFile(RIMO_SOURCE_DIR "/samples/tall.pi");
  Decoder decoder;
  ASSERT_EQ(rimo_pi_read_header(decoder.d, file.data(), file.size(), 0), RIMO_PI_OK);
  std::uint32_t calls = 0;
  // Any call that returns something other than 0 ends the decode. Rows count from 0, so stopping
  // at row 5 makes six calls.
  const auto stopAt5 = [](void* user, std::uint32_t row, const std::uint8_t*) {
    ++*static_cast<std::uint32_t*>(user);
    return row == 5 ? 1 : 0;
  };
  EXPECT_EQ(rimo_pi_decode_rows(decoder.d, stopAt5, &calls, 0), RIMO_PI_ERROR_ABORTED);
  EXPECT_EQ(calls, 6u);
  EXPECT_EQ(std::string(rimo_pi_decoder_message(decoder.d)), "the row callback stopped the decode");
  // The decoder decodes whole again afterwards.
  EXPECT_EQ(Indexed(decoder.d), DecodeAsToday(file).picture.pixels);
}

TEST(LibraryDecode, AFileThatBreaksOffIsTruncated) {
  const Bytes whole = test::ReadFile(RIMO_SOURCE_DIR "/samples/scene.pi");
  Decoder decoder;
  ASSERT_EQ(rimo_pi_read_header(decoder.d, whole.data(), whole.size(), 0), RIMO_PI_OK);
  // Copied out of the info now, because the loop reads other headers into the same decoder.
  const std::size_t header = rimo_pi_get_info(decoder.d)->header_size;
  // Cut in the stream, and cut in the header (the zero bytes of the fill complete it).
  for (const std::size_t size : {whole.size() / 2, header + 1, header - 5}) {
    SCOPED_TRACE(size);
    // The decode calls take no file, and the library reads it in place, so cut has to live until
    // the last decode of this round. The next round reads a new header before it decodes anything.
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
    ASSERT_EQ(rimo_pi_read_header(decoder.d, cut.data(), cut.size(), 0), RIMO_PI_OK);
    int result = 0;
    // The result pointer keeps Indexed from failing the test, since an error is what this decode
    // should give.
    Indexed(decoder.d, 0, &result);
    EXPECT_EQ(result, RIMO_PI_ERROR_TRUNCATED);
    EXPECT_EQ(std::string(rimo_pi_decoder_message(decoder.d)),
              "damaged Pi file: it breaks off before the end of its picture");
    EXPECT_EQ(rimo_pi_truncated(decoder.d), 1);
    // Allowed: the picture as if zero bytes followed, as today's decode gives it.
    const Bytes pixels = Indexed(decoder.d, RIMO_PI_ALLOW_TRUNCATED);
    EXPECT_EQ(rimo_pi_truncated(decoder.d), 1);
    if (size >= header) {
      EXPECT_EQ(pixels, DecodeAsToday(cut).picture.pixels);
    }
    std::uint32_t rows = 0;
    const auto count = [](void* user, std::uint32_t, const std::uint8_t*) {
      ++*static_cast<std::uint32_t*>(user);
      return 0;
    };
    EXPECT_EQ(rimo_pi_decode_rows(decoder.d, count, &rows, 0), RIMO_PI_ERROR_TRUNCATED);
    // Even when the decode ends with RIMO_PI_ERROR_TRUNCATED, the callback has been given every
    // row of the picture. A caller learns of the break only from the result, after the last row.
    EXPECT_EQ(rows, rimo_pi_get_info(decoder.d)->height);
  }
  // The whole file is read again to show that the truncated mark belongs to the last decode and
  // does not stick to the decoder, even with truncation allowed.
  ASSERT_EQ(rimo_pi_read_header(decoder.d, whole.data(), whole.size(), 0), RIMO_PI_OK);
  Indexed(decoder.d, RIMO_PI_ALLOW_TRUNCATED);
  EXPECT_EQ(rimo_pi_truncated(decoder.d), 0);
}

TEST(LibraryDecode, OnlyTheWritersPaddingMayBeMissing) {
  // The writer follows the last code with 32 zero bits. A file without the bytes that hold only
  // them still holds its whole picture; a byte less, and it broke off.
  for (const std::string& path : Samples()) {
    SCOPED_TRACE(path);
    const Bytes whole = test::ReadFile(path);
    const Bytes picture = DecodeAsToday(whole).picture.pixels;
    Decoder decoder;
    // One more than the full size, so that the first round, with nothing cut off, passes the check
    // for size + 1.
    std::size_t shortestWhole = whole.size() + 1;
    for (std::size_t cut = 0; cut <= 8; ++cut) {
      const std::size_t size = whole.size() - cut;
      ASSERT_EQ(rimo_pi_read_header(decoder.d, whole.data(), size, 0), RIMO_PI_OK);
      int result = 0;
      const Bytes pixels = Indexed(decoder.d, RIMO_PI_ALLOW_TRUNCATED, &result);
      ASSERT_EQ(result, RIMO_PI_OK);
      if (rimo_pi_truncated(decoder.d) == 0) {
        // Whole files must form one unbroken run from the full size down. If a cut of four bytes
        // counted as truncated and one of five did not, shortestWhole would still be the size
        // after three cuts, and this check would fail.
        EXPECT_EQ(shortestWhole, size + 1) << "whole again after a cut";
        shortestWhole = size;
        EXPECT_EQ(pixels, picture);
      }
    }
    // The zero bits fill the last code's byte and three or four bytes more.
    EXPECT_LE(shortestWhole, whole.size() - 3);
    // For a file of 1000 bytes the shortest whole one must have 996 or 997. The loop goes on to
    // 992, so it also sees cuts that must count as truncated.
    EXPECT_GE(shortestWhole, whole.size() - 4);
  }
}

TEST(LibraryHeader, AFilesStartNeedsMoreUntilTheHeaderIsWhole) {
  const Bytes file = test::ReadFile(RIMO_SOURCE_DIR "/samples/testcard.pi");
  Decoder whole;
  ASSERT_EQ(rimo_pi_read_header(whole.d, file.data(), file.size(), 0), RIMO_PI_OK);
  const std::size_t header = rimo_pi_get_info(whole.d)->header_size;
  Decoder decoder;
  // Tries every length from nothing to the full header, so success has to come exactly at
  // header_size and not a byte earlier.
  for (std::size_t size = 0; size <= header; ++size) {
    SCOPED_TRACE(size);
    const int result = rimo_pi_read_header(decoder.d, file.data(), size, RIMO_PI_PREFIX);
    if (size < header) {
      EXPECT_EQ(result, RIMO_PI_ERROR_NEED_MORE);
      EXPECT_EQ(std::string(rimo_pi_decoder_message(decoder.d)),
                "the header needs more than the " + std::to_string(size) +
                    " bytes of the file given so far");
    } else {
      ASSERT_EQ(result, RIMO_PI_OK);
      const rimo_pi_info* a = rimo_pi_get_info(decoder.d);
      const rimo_pi_info* b = rimo_pi_get_info(whole.d);
      EXPECT_EQ(a->width, b->width);
      EXPECT_EQ(a->height, b->height);
      EXPECT_EQ(std::memcmp(a->palette, b->palette, 48), 0);
      EXPECT_EQ(std::string(a->comment_utf8), b->comment_utf8);
    }
  }
  // What more bytes cannot mend is refused at once.
  const Bytes gif = {'G', 'I'};
  // Only the G is given. One byte that cannot begin a Pi file is enough for a refusal, where a P
  // alone would ask for more.
  EXPECT_EQ(rimo_pi_read_header(decoder.d, gif.data(), 1, RIMO_PI_PREFIX), RIMO_PI_ERROR_NOT_PI);
  HeaderFields eight;
  eight.planes = 8;
  const Bytes planes = eight.Build();
  // The ten bytes left off belong to the palette at the header's end. The plane count is already
  // there, so it is refused before the header is whole.
  EXPECT_EQ(rimo_pi_read_header(decoder.d, planes.data(), planes.size() - 10, RIMO_PI_PREFIX),
            RIMO_PI_ERROR_NOT_16_COLOURS);
  // A comment with no end in the whole fill cannot be mended either.
  const Bytes endless = Filled(RIMO_PI_HEADER_ROOM, 'x', "Pi");
  // The prefix fills the whole header room and holds no 0x1A, so an end mark in later bytes would
  // come too late.
  EXPECT_EQ(rimo_pi_read_header(decoder.d, endless.data(), endless.size(), RIMO_PI_PREFIX),
            RIMO_PI_ERROR_HEADER_TOO_LONG);
}

// ---- Encoding --------------------------------------------------------------------------------

TEST(LibraryEncode, DecodedSamplesEncodeToTheirBytes) {
  // Takes each sample through decode and encode, and compares the result with what the codec's own
  // encoder makes of the same picture. The two must match even where that encoder does not
  // reproduce the sample file itself.
  for (const std::string& path : Samples()) {
    SCOPED_TRACE(path);
    const Bytes file = test::ReadFile(path);
    const Reference today = DecodeAsToday(file);
    Decoder decoder;
    ASSERT_EQ(rimo_pi_read_header(decoder.d, file.data(), file.size(), 0), RIMO_PI_OK);
    const rimo_pi_info* info = rimo_pi_get_info(decoder.d);
    const Bytes pixels = Indexed(decoder.d);
    rimo_pi_image image{};
    image.struct_size = sizeof image;
    image.width = info->width;
    image.height = info->height;
    image.pixels = pixels.data();
    image.stride = info->width;
    // The info has a palette even when the file stores none, so has_palette must decide. Passing
    // the default palette on would write one into the new file.
    image.palette = info->has_palette ? info->palette : nullptr;
    // The comment, like the palette, stays in the decoder's memory, so the decoder must not be
    // freed or given another header before the encodes below are done.
    image.comment = info->comment;
    image.comment_size = info->comment_size;
    image.x = info->x;
    image.y = info->y;
    image.is_200_line = info->is_200_line;
    const Bytes ours = EncodeAlloc(image);
    const Bytes todays = EncodeAsToday(today.picture, today.header);
    EXPECT_EQ(ours, todays);
    if (todays == file) {
      EXPECT_EQ(ours, file);
    }
    // Into a buffer of exactly its size, and of one byte less.
    Bytes out(ours.size());
    std::size_t written = 0;
    // A buffer of exactly the file's size must be enough, so the encoder may not ask for any spare
    // room.
    EXPECT_EQ(rimo_pi_encode(&image, out.data(), out.size(), &written), RIMO_PI_OK);
    EXPECT_EQ(written, ours.size());
    EXPECT_EQ(out, ours);
    EXPECT_EQ(rimo_pi_encode(&image, out.data(), out.size() - 1, &written),
              RIMO_PI_ERROR_BUFFER_TOO_SMALL);
    // A failed encode reports 0 bytes written, not the size it would have needed.
    EXPECT_EQ(written, 0u);
  }
  // The samples are the encoder's own files: at least one comes back byte for byte.
  int same = 0;
  for (const std::string& path : Samples()) {
    const Bytes file = test::ReadFile(path);
    const Reference today = DecodeAsToday(file);
    same += EncodeAsToday(today.picture, today.header) == file;
  }
  EXPECT_GT(same, 0);
}

TEST(LibraryEncode, HeaderChoicesAreTodaysAndDecodeBack) {
  const Picture picture = test::Noise(37, 11, 5);
  Palette palette;
  // The steps of 5 give every palette byte a value of its own, and the largest, 47 * 5 = 235,
  // still fits in a byte. Two bytes in the wrong order would therefore show.
  for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<std::uint8_t>(i * 5);
  const struct {
    bool palette;
    std::int16_t x, y;
    bool tall;
    std::string comment;
  } cases[] = {
      {true, 0, 0, false, ""},
      {false, 0, 0, false, "no palette"},
      {true, -3, 700, true, "position and 200 lines"},
      {true, 0, 5, false, "\x88\xa4 Shift-JIS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    rimo_pi_image image = ImageOf(picture, c.palette ? palette.data() : nullptr);
    image.x = c.x;
    image.y = c.y;
    image.is_200_line = c.tall;
    image.comment = c.comment.data();
    image.comment_size = c.comment.size();
    const Bytes ours = EncodeAlloc(image);
    PiHeader header;
    header.mode = c.palette ? 0 : kModeNoPalette;
    header.palette = palette;
    // The header's fields are unsigned, so -3 is stored as 0xFFFD; EncodeAsToday turns it back.
    header.positionX = static_cast<std::uint16_t>(c.x);
    header.positionY = static_cast<std::uint16_t>(c.y);
    if (c.tall) header.aspect = {2, 1};
    header.comment = c.comment;
    EXPECT_EQ(ours, EncodeAsToday(picture, header));
    Decoder decoder;
    ASSERT_EQ(rimo_pi_read_header(decoder.d, ours.data(), ours.size(), 0), RIMO_PI_OK);
    const rimo_pi_info* info = rimo_pi_get_info(decoder.d);
    EXPECT_EQ(info->has_palette, c.palette ? 1 : 0);
    EXPECT_EQ(info->x, c.x);
    EXPECT_EQ(info->y, c.y);
    // A position of 0,0 is not written as a record, so it reads back as no position. One
    // coordinate other than 0 is enough, as the case with x 0 and y 5 shows.
    EXPECT_EQ(info->has_position, c.x != 0 || c.y != 0);
    EXPECT_EQ(info->is_200_line, c.tall ? 1 : 0);
    EXPECT_EQ(std::string(info->comment, info->comment_size), c.comment);
    EXPECT_EQ(Indexed(decoder.d), picture.pixels);
  }
}

TEST(LibraryEncode, RefusedPicturesGiveTheirCode) {
  const Picture picture = test::Noise(16, 4, 1);
  Picture bad = picture;
  // Pixel 37 of a picture 16 wide is row 2, column 5, so the fault is not in the first row. 16 is
  // the first value that is no colour.
  bad.pixels[37] = 16;
  // Split in two so that the b is not read as a third hex digit of the escape.
  const std::string withEnd = "a\x1A" "b";
  // The 66 bytes of a header with a palette and the five of a position record leave this much of
  // the header room for the comment.
  const std::string longest(RIMO_PI_HEADER_ROOM - 71, 'c');  // with a position record
  const std::string tooLong = longest + 'c';
  std::uint8_t out[4096];
  const auto encode = [&](rimo_pi_image image) {
    // Starts at 1 so that a refused encode has to set it to 0 itself for the check below to pass.
    std::size_t written = 1;
    const int result = rimo_pi_encode(&image, out, sizeof out, &written);
    if (result != RIMO_PI_OK) {
      EXPECT_EQ(written, 0u);
    }
    return result;
  };
  // Builds a good image and lets the given function change one thing in it, so each refusal has
  // one cause. The unchanged image is tried first and must be accepted.
  const auto with = [&](auto change) {
    rimo_pi_image image = ImageOf(picture);
    change(image);
    return image;
  };
  EXPECT_EQ(encode(with([](rimo_pi_image&) {})), RIMO_PI_OK);
  EXPECT_EQ(rimo_pi_encode(nullptr, out, sizeof out, nullptr), RIMO_PI_ERROR_ARGUMENT);
  EXPECT_EQ(encode(with([](rimo_pi_image& i) { i.struct_size = 8; })), RIMO_PI_ERROR_ARGUMENT);
  EXPECT_EQ(encode(with([](rimo_pi_image& i) { i.pixels = nullptr; })), RIMO_PI_ERROR_ARGUMENT);
  EXPECT_EQ(encode(with([](rimo_pi_image& i) { i.stride = 15; })), RIMO_PI_ERROR_ARGUMENT);
  // The comment pointer is still null here, so a length of 3 describes text that is not there.
  EXPECT_EQ(encode(with([](rimo_pi_image& i) { i.comment_size = 3; })), RIMO_PI_ERROR_ARGUMENT);
  EXPECT_EQ(encode(with([](rimo_pi_image& i) { i.width = 1; })), RIMO_PI_ERROR_BAD_SIZE);
  EXPECT_EQ(encode(with([](rimo_pi_image& i) { i.width = 1281; })), RIMO_PI_ERROR_BAD_SIZE);
  EXPECT_EQ(encode(with([](rimo_pi_image& i) { i.height = 0; })), RIMO_PI_ERROR_BAD_SIZE);
  // One more than a 16-bit height can hold; 65535 is the largest.
  EXPECT_EQ(encode(with([](rimo_pi_image& i) { i.height = 65536; })), RIMO_PI_ERROR_BAD_SIZE);
  EXPECT_EQ(encode(with([&](rimo_pi_image& i) { i.pixels = bad.pixels.data(); })),
            RIMO_PI_ERROR_BAD_PIXEL);
  EXPECT_EQ(encode(with([&](rimo_pi_image& i) {
              i.comment = withEnd.data();
              i.comment_size = withEnd.size();
            })),
            RIMO_PI_ERROR_BAD_COMMENT);
  {
    rimo_pi_image image = ImageOf(picture);
    EXPECT_EQ(rimo_pi_encode(&image, nullptr, 100, nullptr), RIMO_PI_ERROR_ARGUMENT);
    EXPECT_EQ(rimo_pi_encode(&image, out, 20, nullptr), RIMO_PI_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(rimo_pi_encode_alloc(&image, nullptr, nullptr), RIMO_PI_ERROR_ARGUMENT);
  }
  // The longest comment whose header ends within the fill, and one byte more.
  Bytes big(rimo_pi_encode_bound(16, 4, tooLong.size()));
  std::uint8_t palette[48] = {};
  for (const auto* comment : {&longest, &tooLong}) {
    rimo_pi_image image = ImageOf(picture, palette);
    image.comment = comment->data();
    image.comment_size = comment->size();
    // Any position other than 0,0 adds the five-byte record that the comment lengths count on.
    image.x = 1;
    std::size_t written = 0;
    const int result = rimo_pi_encode(&image, big.data(), big.size(), &written);
    if (comment == &longest) {
      ASSERT_EQ(result, RIMO_PI_OK);
      Decoder decoder;
      ASSERT_EQ(rimo_pi_read_header(decoder.d, big.data(), written, 0), RIMO_PI_OK);
      EXPECT_EQ(rimo_pi_get_info(decoder.d)->header_size, RIMO_PI_HEADER_ROOM);
      EXPECT_EQ(Indexed(decoder.d), picture.pixels);
    } else {
      EXPECT_EQ(result, RIMO_PI_ERROR_BAD_COMMENT);
    }
  }
  // A comment is written up to its first 0x00, as today's encoder writes it.
  const std::string withZero("ab\0cd", 5);
  rimo_pi_image image = ImageOf(picture);
  image.comment = withZero.data();
  image.comment_size = withZero.size();
  const Bytes file = EncodeAlloc(image);
  Decoder decoder;
  ASSERT_EQ(rimo_pi_read_header(decoder.d, file.data(), file.size(), 0), RIMO_PI_OK);
  EXPECT_EQ(std::string(rimo_pi_get_info(decoder.d)->comment), "ab");
}

// Encodes noise into a buffer of exactly the promised size, so a bound that is too small shows as
// a failed encode. Palette, comment and position are all set, to make the header as long as it
// gets for this comment, and the sizes include the smallest width and odd ones.
TEST(LibraryEncode, TheBoundHoldsForNoise) {
  // Random colours leave the encoder next to nothing to copy: its longest files.
  double tightest = 0;
  for (const auto& [width, height] : std::vector<std::pair<int, int>>{
           {2, 1}, {3, 1}, {2, 2}, {5, 3}, {17, 9}, {640, 400}, {1280, 7}, {1279, 33}}) {
    for (std::uint32_t seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
      const Picture picture =
          test::Noise(static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), seed);
      std::uint8_t palette[48] = {};
      rimo_pi_image image = ImageOf(picture, palette);
      const std::string comment = "a comment";
      image.comment = comment.data();
      image.comment_size = comment.size();
      image.x = 10;
      const std::size_t bound = rimo_pi_encode_bound(picture.width, picture.height, comment.size());
      Bytes out(bound);
      std::size_t written = 0;
      ASSERT_EQ(rimo_pi_encode(&image, out.data(), out.size(), &written), RIMO_PI_OK);
      EXPECT_LE(written, bound);
      // Keeps the largest share of the bound that any file used. It is only printed and decides
      // nothing.
      tightest = std::max(tightest, double(written) / double(bound));
    }
  }
  std::printf("noise: the longest file is %.3f of the bound\n", tightest);
  // Sizes that no Pi picture can have give 0 instead of a bound: widths of 1 and 1281, heights of
  // 0 and 65536.
  EXPECT_EQ(rimo_pi_encode_bound(1, 5, 0), 0u);
  EXPECT_EQ(rimo_pi_encode_bound(1281, 5, 0), 0u);
  EXPECT_EQ(rimo_pi_encode_bound(5, 0, 0), 0u);
  EXPECT_EQ(rimo_pi_encode_bound(5, 65536, 0), 0u);
  // Sixteen colours take four bits a pixel when nothing can be copied, which is 41942400 bytes for
  // the largest picture. The bound has to be above that.
  EXPECT_GT(rimo_pi_encode_bound(1280, 65535, 0), std::size_t{1280} * 65535 / 2);
}

TEST(LibraryEncode, OutOfMemoryIsACode) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory leaves no room for an address space limit";
#else
  // A child with an address space limit a little above its use: the encode of a large picture
  // cannot get the memory for its file.
  const Picture picture = test::Noise(1280, 8000, 9);
  const std::optional<int> status = rimo::test::InChildWithMemoryRoom(2 << 20, [&] {
    const rimo_pi_image image = ImageOf(picture);
    std::uint8_t* out = nullptr;
    std::size_t size = 0;
    return rimo_pi_encode_alloc(&image, &out, &size);
  });
  // An empty status means the child did not come to an end by itself, so there is no code to
  // compare.
  ASSERT_TRUE(status) << "the encode did not end by itself";
  EXPECT_EQ(*status, RIMO_PI_ERROR_NO_MEMORY);
#endif
}

// ---- Text ------------------------------------------------------------------------------------

TEST(LibraryText, ConversionsCutAsSnprintf) {
  const std::string sjis = "A\x82\xa0\x83";  // A, a kana character, a lone lead byte
  char out[16];
  // The result is the length of the full conversion without the closing zero: one byte for A,
  // three for the kana and one for the question mark that replaces the lone lead byte.
  EXPECT_EQ(rimo_pi_sjis_to_utf8(sjis.data(), sjis.size(), out, sizeof out), 5u);
  EXPECT_EQ(std::string(out), "A\xe3\x81\x82?");
  // Room for three bytes holds two and the closing zero, so the kana is cut after its first byte.
  // The result is still the full 5, which tells the caller that text was lost.
  EXPECT_EQ(rimo_pi_sjis_to_utf8(sjis.data(), sjis.size(), out, 3), 5u);
  EXPECT_EQ(std::string(out), "A\xe3");
  // With no buffer at all the call only measures, so a caller can ask for the length first and
  // then allocate one byte more.
  EXPECT_EQ(rimo_pi_sjis_to_utf8(sjis.data(), sjis.size(), nullptr, 0), 5u);
  const std::string utf8 = "A\xe3\x81\x82\xe2\x82\xac";  // A, the kana, the euro sign
  // A is one byte and the kana two; the euro sign has no place in Shift-JIS and becomes a question
  // mark, which makes four.
  EXPECT_EQ(rimo_pi_utf8_to_sjis(utf8.data(), utf8.size(), out, sizeof out), 4u);
  EXPECT_EQ(std::string(out), "A\x82\xa0?");
  EXPECT_EQ(rimo_pi_utf8_to_sjis(utf8.data(), 0, out, sizeof out), 0u);
  // The buffer still holds the text of the call before, so an empty string here shows that the
  // closing zero is written even for empty input.
  EXPECT_EQ(std::string(out), "");
}

// ---- Threads ---------------------------------------------------------------------------------

TEST(LibraryThreads, EightThreadsDecodeAndEncodeAsOne) {
  // Different pictures on each thread: the samples and pictures of noise and a scene.
  std::vector<Bytes> files;
  for (const std::string& path : Samples()) files.push_back(test::ReadFile(path));
  // Fills the list up to at least eight files, turning between scenes and noise: i = 0 gives a
  // scene 320 wide, i = 1 noise 231 wide. More samples than eight simply mean more threads.
  for (std::uint32_t i = 0; files.size() < 8; ++i) {
    const Picture picture = i % 2 ? test::Noise(static_cast<std::uint16_t>(200 + 31 * i), 90, i)
                                  : pictures::DitheredScene(320 + 2 * i, 200).picture;
    files.push_back(EncodeAlloc(ImageOf(picture)));
  }
  struct Result {
    Bytes pixels;
    Bytes rgba;
    Bytes encoded;
  };
  // Decodes a file in two ways and encodes the pixels again, with a decoder of its own in each
  // call. It asserts nothing; a failed step returns early with encoded still empty, which the
  // check after the threads looks for.
  const auto work = [](const Bytes& file) {
    Result r;
    Decoder decoder;
    if (rimo_pi_read_header(decoder.d, file.data(), file.size(), 0) != RIMO_PI_OK) return r;
    const rimo_pi_info* info = rimo_pi_get_info(decoder.d);
    r.pixels.resize(std::size_t{info->width} * info->height);
    r.rgba.resize(4 * r.pixels.size());
    if (rimo_pi_decode_indexed(decoder.d, r.pixels.data(), info->width, 0) != RIMO_PI_OK ||
        rimo_pi_decode_rgba(decoder.d, r.rgba.data(), 4 * info->width, 0) != RIMO_PI_OK) {
      return r;
    }
    rimo_pi_image image{};
    image.struct_size = sizeof image;
    image.width = info->width;
    image.height = info->height;
    image.pixels = r.pixels.data();
    image.stride = info->width;
    // The palette is passed even if the file had none, so the encoded bytes may differ from the
    // file. They are compared only with those of the run on a single thread.
    image.palette = info->palette;
    image.comment = info->comment;
    image.comment_size = info->comment_size;
    std::uint8_t* out = nullptr;
    std::size_t size = 0;
    if (rimo_pi_encode_alloc(&image, &out, &size) == RIMO_PI_OK) r.encoded.assign(out, out + size);
    rimo_pi_free(out);
    return r;
  };
  // The results of one thread working alone come first, before any other thread starts, and serve
  // as the reference for all rounds.
  std::vector<Result> alone;
  for (const Bytes& file : files) alone.push_back(work(file));
  for (int round = 0; round < 3; ++round) {
    // Sized before the threads start and not resized while they run, so each thread writes to its
    // own element and needs no lock.
    std::vector<Result> together(files.size());
    std::vector<std::thread> threads;
    // Each round moves the files on by one: with eight files, thread 7 gets file 7, then 0, then
    // 1. The index i is captured by value because it changes while the threads run; round can be a
    // reference because all threads are joined before it changes.
    for (std::size_t i = 0; i < files.size(); ++i)
      threads.emplace_back([&, i] { together[i] = work(files[(i + round) % files.size()]); });
    // Every thread must have ended before the results are read and before together goes out of
    // scope.
    for (std::thread& t : threads) t.join();
    for (std::size_t i = 0; i < files.size(); ++i) {
      // Uses the same shift as the threads did, so each result is compared with that of its own
      // file.
      const Result& expected = alone[(i + round) % files.size()];
      ASSERT_FALSE(expected.encoded.empty());
      EXPECT_EQ(together[i].pixels, expected.pixels);
      EXPECT_EQ(together[i].rgba, expected.rgba);
      EXPECT_EQ(together[i].encoded, expected.encoded);
    }
  }
}

}  // namespace
}  // namespace rimo::codec
