// The pixbuf loader's entry points called directly, as gdk-pixbuf calls them from the threads of
// the program it runs in: loads on many threads at once give what one load alone gives.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/run_program.h"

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

Loaded Load(const std::string& file, std::size_t piece) {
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
  // stop_load is the left operand, so it runs even after a failed load_increment. It then gets a
  // null error pointer, because a GError that is already set must not be set again.
  loaded.ok = module.stop_load(context, ok ? &error : nullptr) && ok;
  if (error != nullptr) g_error_free(error);
  return loaded;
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

}  // namespace
}  // namespace rimo::test
