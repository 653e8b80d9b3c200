// The pixbuf loader's entry points called directly, as gdk-pixbuf calls them from the threads of
// the program it runs in: loads on many threads at once give what one load alone gives, a file
// cut anywhere is refused, the bytes kept are bounded by the picture's largest file, and comments
// come as the library converts them.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/memory_room.h"
#include "tests/support/pi_library.h"
#include "tests/support/run_program.h"
#include "tools/pi_library.h"

// Loads sample Pi files through the module table that fill_vtable fills in, first one at a time
// and then on eight threads, and compares size, pixels and comment. Each load builds its own table
// and runs begin_load, load_increment and stop_load in that order, while OnPrepared copies the
// picture into the Loaded passed as user data. The lone loads are the reference, so they finish
// before the threads start.
extern "C" void fill_vtable(GdkPixbufModule* module);

namespace rimo::test {
namespace {

struct Loaded {
  bool ok = false;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // RGB rows without padding
  std::string comment;
  std::string error;  // the GError's message of a refused load
};

void OnPrepared(GdkPixbuf* pixbuf, GdkPixbufAnimation*, gpointer data) {
  auto* loaded = static_cast<Loaded*>(data);
  loaded->width = gdk_pixbuf_get_width(pixbuf);
  loaded->height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* rows = gdk_pixbuf_read_pixels(pixbuf);
  // A pixbuf row may be longer than 3 * width bytes, so rows are copied one by one and the padding
  // stays out of the comparison.
  for (int y = 0; y < loaded->height; ++y) {
    loaded->pixels.insert(loaded->pixels.end(), rows + y * stride,
                          rows + y * stride + 3 * loaded->width);
  }
  if (const gchar* comment = gdk_pixbuf_get_option(pixbuf, "comment")) loaded->comment = comment;
}

Loaded Load(std::span<const std::uint8_t> file, std::size_t piece) {
  GdkPixbufModule module{};
  fill_vtable(&module);
  Loaded loaded;
  GError* error = nullptr;
  gpointer context = module.begin_load(nullptr, OnPrepared, nullptr, &loaded, &error);
  bool ok = context != nullptr;
  for (std::size_t at = 0; ok && at < file.size(); at += piece) {
    const std::size_t count = std::min(piece, file.size() - at);
    ok = module.load_increment(context, reinterpret_cast<const guchar*>(file.data() + at),
                               static_cast<guint>(count), &error);
  }
  loaded.ok = module.stop_load(context, ok ? &error : nullptr) && ok;
  if (error != nullptr) {
    loaded.error = error->message;
    g_error_free(error);
  }
  return loaded;
}

Loaded Load(const std::string& file, std::size_t piece) {
  return Load(std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()), piece);
}

// The RGB rows the loader should give for a picture.
std::vector<std::uint8_t> Rgb(const PiPicture& picture, const rimo_pi_info& info) {
  std::vector<std::uint8_t> rgb;
  for (std::uint8_t index : picture.pixels) {
    rgb.insert(rgb.end(), info.palette + 3 * index, info.palette + 3 * index + 3);
  }
  return rgb;
}

// A small picture of each kind a header can describe.
struct Kind {
  const char* name;
  std::uint32_t width;
  std::uint32_t height;
  bool storesPalette;
  std::int16_t x;
  std::int16_t y;
  bool is200Line;
};
constexpr Kind kKinds[] = {
    {"palette", 16, 8, true, 0, 0, false},
    {"no palette", 16, 8, false, 0, 0, false},
    {"position", 16, 8, true, 24, -3, false},
    {"odd width", 15, 7, true, 0, 0, false},
    {"200-line", 16, 8, true, 0, 0, true},
};

PiPicture PictureOf(const Kind& kind, std::uint32_t seed) {
  PiPicture picture;
  picture.width = kind.width;
  picture.height = kind.height;
  picture.pixels = RunsOfColours(kind.width, kind.height, seed);
  for (std::size_t i = 0; i < 45; ++i) picture.palette[i] = static_cast<std::uint8_t>(17 * i + 5);
  // The last palette entry 0, 0, 0: a header that ends in three zero bytes, as a file's end does.
  picture.storesPalette = kind.storesPalette;
  picture.comment = "cut";
  picture.x = kind.x;
  picture.y = kind.y;
  picture.is200Line = kind.is200Line;
  return picture;
}

TEST(PixbufLoaderTest, LoadsOnManyThreadsAtOnceAreAsOneAlone) {
  const std::vector<std::string> names = {"testcard.pi", "scene.pi", "tall.pi", "wide.pi"};
  std::vector<std::string> files;
  std::vector<Loaded> alone;
  for (const std::string& name : names) {
    files.push_back(ReadWholeFile(std::string(RIMO_SOURCE_DIR) + "/samples/" + name));
    alone.push_back(Load(files.back(), files.back().size()));
    ASSERT_TRUE(alone.back().ok) << name;
    ASSERT_FALSE(alone.back().comment.empty()) << name;
  }
  constexpr int kThreads = 8;
  constexpr int kRounds = 3;
  // Sized before the threads start; each thread appends to its own element only, so no lock is
  // needed.
  std::vector<std::vector<Loaded>> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        const std::size_t i = static_cast<std::size_t>(t + round) % files.size();
        // Piece sizes run from 997 bytes on thread 0 to 1445 on thread 7, so the same file is cut
        // at different places on different threads.
        results[t].push_back(Load(files[i], 997 + 64 * static_cast<std::size_t>(t)));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int round = 0; round < kRounds; ++round) {
      const std::size_t i = static_cast<std::size_t>(t + round) % files.size();
      const Loaded& got = results[t][static_cast<std::size_t>(round)];
      SCOPED_TRACE(names[i] + " on thread " + std::to_string(t));
      EXPECT_TRUE(got.ok);
      EXPECT_EQ(got.width, alone[i].width);
      EXPECT_EQ(got.height, alone[i].height);
      EXPECT_EQ(got.comment, alone[i].comment);
      EXPECT_TRUE(got.pixels == alone[i].pixels);
    }
  }
}

// A file is whole when its stream ends within it: every shorter prefix, cut inside the header or
// anywhere in the stream, is refused with the reason, whether its bytes come at once or in
// pieces; every longer one loads the picture. Only the 32 zero bits after the last code may be
// missing.
TEST(PixbufLoaderTest, EveryCutIsRefusedAndOnlyTheStreamsEndMakesAFileWhole) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    const PiPicture picture = PictureOf(kind, 3);
    const std::vector<std::uint8_t> file = EncodePi(picture);
    const DecodedPi decoded = DecodePi(file);
    ASSERT_EQ(decoded.status, RIMO_PI_OK) << decoded.message;
    const std::size_t headerSize = decoded.info.header_size;
    const std::vector<std::uint8_t> rgb = Rgb(picture, decoded.info);
    std::size_t whole = file.size() + 1;  // the shortest prefix that loads
    for (std::size_t length = 0; length <= file.size(); ++length) {
      SCOPED_TRACE("the first " + std::to_string(length) + " of " +
                   std::to_string(file.size()) + " bytes");
      const std::span<const std::uint8_t> prefix(file.data(), length);
      const Loaded atOnce = Load(prefix, std::max<std::size_t>(length, 1));
      const Loaded inPieces = Load(prefix, 5);
      EXPECT_EQ(atOnce.ok, inPieces.ok);
      EXPECT_EQ(atOnce.error, inPieces.error);
      if (atOnce.ok && whole > file.size()) whole = length;
      if (length < whole) {
        EXPECT_FALSE(atOnce.ok);
        EXPECT_FALSE(atOnce.error.empty());
      } else {
        ASSERT_TRUE(atOnce.ok) << atOnce.error;
        EXPECT_EQ(atOnce.width, static_cast<int>(picture.width));
        EXPECT_EQ(atOnce.height, static_cast<int>(picture.height));
        EXPECT_TRUE(atOnce.pixels == rgb);
        EXPECT_TRUE(inPieces.pixels == rgb);
      }
    }
    EXPECT_GT(whole, headerSize);
    EXPECT_GE(whole, file.size() - 4);
    EXPECT_LE(whole, file.size());
  }
}

// Once the header is known, no more bytes are kept than a file of its picture can take (a byte a
// pixel, the header's room and 64 KiB after the picture): a small picture's header before much
// junk is refused at that bound, naming the size, while a file padded by up to 64 KiB loads.
TEST(PixbufLoaderTest, BytesPastThePicturesLargestFileAreRefused) {
  const PiPicture picture = PictureOf(kKinds[0], 5);
  std::vector<std::uint8_t> file = EncodePi(picture);
  const std::size_t largest = 64 * 1024 + picture.width * picture.height + 64 * 1024;

  std::vector<std::uint8_t> padded = file;
  padded.resize(largest, 0x55);
  EXPECT_TRUE(Load(padded, 4096).ok) << Load(padded, 4096).error;
  EXPECT_TRUE(Load(padded, padded.size()).ok);

  std::vector<std::uint8_t> junk = file;
  junk.resize(largest + 1, 0x55);
  for (std::size_t piece : {std::size_t{1} << 16, junk.size(), std::size_t{4093}}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    const Loaded loaded = Load(junk, piece);
    EXPECT_FALSE(loaded.ok);
    EXPECT_NE(loaded.error.find("larger than a Pi file of 16 x 8 pixels can be"),
              std::string::npos)
        << loaded.error;
  }
}

// Memory the loader cannot get ends the load with gdk-pixbuf's error for it, never with an
// exception through gdk-pixbuf's C code (which would end the program that loads the picture).
TEST(PixbufLoaderTest, MemoryThatCannotBeHadIsAnError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory leaves no room for an address space limit";
#else
  // A header that promises the largest picture: the loader makes room for its file at once.
  std::vector<std::uint8_t> file = EncodePi(PictureOf(kKinds[0], 3));
  rimo_pi_decoder* decoder = rimo_pi_decoder_new();
  ASSERT_EQ(rimo_pi_read_header(decoder, file.data(), file.size(), 0), RIMO_PI_OK);
  const std::size_t size = rimo_pi_get_info(decoder)->header_size - 48 - 4;
  rimo_pi_decoder_free(decoder);
  file[size] = 1280 >> 8;
  file[size + 1] = 1280 & 0xFF;
  file[size + 2] = 0xFF;
  file[size + 3] = 0xFF;

  const std::optional<int> status = InChildWithMemoryRoom(8 << 20, [&] {
    const Loaded loaded = Load(file, file.size());
    return !loaded.ok && loaded.error == "Not enough memory for the Pi picture" ? 0 : 1;
  });
  ASSERT_TRUE(status) << "the load did not end by itself";
  EXPECT_EQ(*status, 0);
#endif
}

// Comments come as UTF-8, converted as the library converts them: a byte with no character
// becomes "?" and the rest stays.
TEST(PixbufLoaderTest, CommentsAreConvertedAsTheLibraryConvertsThem) {
  struct Case {
    std::string sjis;
    std::string utf8;  // empty: as pi::SjisToUtf8 gives it
    bool marked;       // a byte has no character: "?" stands for it
  };
  for (const Case& c : {Case{"Hello\xffWorld", "Hello?World", true},
                        Case{"\x8a\x47\x85\x40" "abc", "", true},
                        Case{"\x93\x8c\x8b\x9e", "\xe6\x9d\xb1\xe4\xba\xac", false}}) {
    SCOPED_TRACE(c.sjis);
    PiPicture picture = PictureOf(kKinds[0], 1);
    picture.comment = c.sjis;
    const Loaded loaded = Load(EncodePi(picture), 64);
    ASSERT_TRUE(loaded.ok) << loaded.error;
    EXPECT_EQ(loaded.comment, c.utf8.empty() ? pi::SjisToUtf8(c.sjis) : c.utf8);
    EXPECT_EQ(loaded.comment.find('?') != std::string::npos, c.marked) << loaded.comment;
  }
}

}  // namespace
}  // namespace rimo::test
