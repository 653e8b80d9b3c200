// The screen file: exact round trips, the palette PNGs it accepts, the damaged files it refuses
// without touching them, atomic saves, and where the file lives.
#include "platform/screen_file.h"

#include <gtest/gtest.h>
#include <spng.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

namespace rimo::platform {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Each test gets a folder of its own, so the name screen.png can be used again in test after test
// without one seeing another's file.
class ScreenFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen letters over the six X's, so the template has to be a writable
    // array and not a pointer to a literal.
    char name[] = "/tmp/rimo-screen-test-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string PathIn(const std::string& name) const { return (dir_ / name).string(); }

  // Directory iteration has no fixed order, so the names are sorted before they are compared with
  // literal lists. Hidden names are listed too, which is how a temporary file left behind would
  // show up.
  std::vector<std::string> Entries(const fs::path& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

// A file that cannot be opened reads as empty.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A machine showing random colours through a random palette.
void Scribble(Machine& machine, unsigned seed) {
  // mt19937 yields the same sequence for a given seed with any standard library, so a failing
  // picture can be reproduced.
  std::mt19937 rng(seed);
  Bytes indices(Machine::kScreenPixels);
  // The mask keeps pixels within 0 to 15, one bit for each of the four planes. Palette components
  // below use the whole byte.
  for (auto& c : indices) c = static_cast<std::uint8_t>(rng() & 15);
  machine.SetIndexed(indices.data());
  Palette palette;
  for (auto& component : palette) component = static_cast<std::uint8_t>(rng());
  machine.SetPaletteRegisters(palette);
}

// One byte per pixel, the same layout Pattern produces, so the two can be compared directly.
Bytes Screen(const Machine& machine) {
  Bytes out(Machine::kScreenPixels);
  machine.ExpandIndexed(out.data());
  return out;
}

// A PNG made by the library itself; `image` in the PNG's own row layout.
Bytes MakePng(std::uint32_t width, std::uint32_t height, std::uint8_t colorType, std::uint8_t depth,
              const std::vector<Rgb>& plte, const Bytes& image, bool interlaced = false) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  // Has to be set before encoding, so that the library collects the PNG in memory and
  // spng_get_png_buffer has something to return.
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = width;
  ihdr.height = height;
  ihdr.bit_depth = depth;
  ihdr.color_type = colorType;
  ihdr.interlace_method = interlaced ? SPNG_INTERLACE_ADAM7 : SPNG_INTERLACE_NONE;
  // EXPECT rather than ASSERT throughout: ASSERT returns without a value, which a function
  // returning Bytes cannot do.
  EXPECT_EQ(spng_set_ihdr(ctx, &ihdr), 0);
  // The true colour and grey cases pass an empty palette and get no PLTE chunk.
  if (!plte.empty()) {
    spng_plte p{};
    p.n_entries = static_cast<std::uint32_t>(plte.size());
    for (std::size_t i = 0; i < plte.size(); ++i) {
      p.entries[i].red = plte[i].red;
      p.entries[i].green = plte[i].green;
      p.entries[i].blue = plte[i].blue;
    }
    EXPECT_EQ(spng_set_plte(ctx, &p), 0);
  }
  // SPNG_FMT_PNG means the input already has the depth and colour type of the header, so the image
  // size must match them exactly. Rows are passed in plain order even for Adam7; the library does
  // the interlacing.
  EXPECT_EQ(spng_encode_image(ctx, image.data(), image.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
  std::size_t length = 0;
  int err = 0;
  // The caller owns the returned buffer, hence the copy into `png` and the free() separate from
  // the context.
  auto* buffer = static_cast<std::uint8_t*>(spng_get_png_buffer(ctx, &length, &err));
  EXPECT_NE(buffer, nullptr) << spng_strerror(err);
  Bytes png(buffer, buffer + length);
  free(buffer);
  spng_ctx_free(ctx);
  return png;
}

// Colour indices packed at `depth` bits per pixel, rows of `width` pixels.
Bytes Pack(const Bytes& indices, int width, int depth) {
  // Rows start on a byte boundary, so the bit count is rounded up: 640 pixels take 80 bytes at
  // depth 1 and 320 at depth 4.
  const int stride = (width * depth + 7) / 8;
  const int height = static_cast<int>(indices.size()) / width;
  Bytes packed(static_cast<std::size_t>(stride) * height, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int bit = x * depth;
      // The leftmost pixel goes into the highest bits. At depth 2, pixel 3 has bit = 6, so it
      // lands in byte 0 with shift 8 - 2 - 6 = 0, while pixel 0 is shifted by 6. The OR relies on
      // the buffer starting out zeroed.
      packed[y * stride + bit / 8] |=
          static_cast<std::uint8_t>(indices[y * width + x] << (8 - depth - bit % 8));
    }
  return packed;
}

// The three components run differently, so swapped channels would be noticed. Entry 0 is (0, 255,
// 1), not black, which keeps it distinct from entries a short PLTE lacks. Entry 16, the highest
// used, is (240, 239, 113), still within a byte.
std::vector<Rgb> Ramp(int entries) {
  std::vector<Rgb> plte;
  for (int i = 0; i < entries; ++i)
    plte.push_back(Rgb{static_cast<std::uint8_t>(i * 15), static_cast<std::uint8_t>(255 - i),
                       static_cast<std::uint8_t>(i * 7 + 1)});
  return plte;
}

// The step of 7 shares no factor with 2, 4, 5 or 16, so every colour occurs. The i / 640 term
// shifts each row of a 640-wide picture by one: with 16 colours row 0 begins 0, 7, 14, 5 and row 1
// begins 1, 8, 15, 6. A row put in the wrong place therefore shows.
Bytes Pattern(int width, int height, int colours) {
  Bytes indices(static_cast<std::size_t>(width) * height);
  for (std::size_t i = 0; i < indices.size(); ++i)
    indices[i] = static_cast<std::uint8_t>((i * 7 + i / 640) % colours);
  return indices;
}

TEST_F(ScreenFileTest, SaveThenLoadIsExact) {
  Machine saved;
  Scribble(saved, 11);
  std::string error;
  const std::string path = PathIn("screen.png");
  ASSERT_EQ(SaveScreen(path, saved, error), ScreenSave::kSaved) << error;
  EXPECT_EQ(error, "");

  Machine loaded;
  EXPECT_EQ(LoadScreen(path, loaded, error), ScreenLoad::kLoaded) << error;
  // Planes and registers are compared directly, not just the expanded colours.
  for (int p = 0; p < 4; ++p) EXPECT_EQ(loaded.Plane(p), saved.Plane(p)) << "plane " << p;
  EXPECT_EQ(loaded.PaletteRegisters(), saved.PaletteRegisters());
  EXPECT_FALSE(loaded.Changed());
  EXPECT_GT(loaded.Generation(), 0u);  // hosts still see a new picture

  // A 4-bit palette PNG whose PLTE is the 16 registers, marked as our screen.
  const Bytes file = ReadFile(path);
  // The file is read with the library itself, because an error shared by SaveScreen and LoadScreen
  // would survive the round trip above. The context reads from `file` in place, so the bytes must
  // outlive it.
  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_png_buffer(ctx, file.data(), file.size());
  spng_ihdr ihdr{};
  ASSERT_EQ(spng_get_ihdr(ctx, &ihdr), 0);
  EXPECT_EQ(ihdr.width, 640u);
  EXPECT_EQ(ihdr.height, 400u);
  EXPECT_EQ(ihdr.bit_depth, 4);
  EXPECT_EQ(ihdr.color_type, SPNG_COLOR_TYPE_INDEXED);
  spng_plte plte{};
  ASSERT_EQ(spng_get_plte(ctx, &plte), 0);
  EXPECT_EQ(plte.n_entries, 16u);
  EXPECT_EQ(plte.entries[15].red, saved.PaletteEntry(15).red);
  spng_ctx_free(ctx);
  const std::string marker = "rmSC";
  EXPECT_NE(std::search(file.begin(), file.end(), marker.begin(), marker.end()), file.end());
}

TEST_F(ScreenFileTest, MissingFileIsABlackScreenWithTheDefaultPalette) {
  Machine machine;
  // Starting from a scribbled machine shows that loading resets the screen and palette, and the
  // stale text below that it clears the error.
  Scribble(machine, 12);
  std::string error = "stale";
  // The parent folder is absent as well, and that still counts as missing rather than damaged.
  EXPECT_EQ(LoadScreen(PathIn("none/screen.png"), machine, error), ScreenLoad::kMissing);
  EXPECT_EQ(error, "");
  EXPECT_EQ(Screen(machine), Bytes(Machine::kScreenPixels, 0));
  EXPECT_EQ(machine.PaletteRegisters(), kDefaultPalette);
  EXPECT_FALSE(machine.Changed());
  EXPECT_TRUE(fs::is_empty(dir_));  // loading creates nothing
}

TEST_F(ScreenFileTest, AcceptsAnySixteenColourPalettePng) {
  struct Case {
    const char* name;
    std::uint8_t depth;
    int plteEntries;
    int colours;
    bool interlaced;
  };
  // A PLTE longer than 16 is fine as long as no pixel uses the extra entries; the damaged cases
  // below hold the counterpart, where one pixel has index 16.
  const Case cases[] = {
      {"1-bit, 2 entries", 1, 2, 2, false},     {"2-bit, 4 entries", 2, 4, 4, false},
      {"4-bit, 16 entries", 4, 16, 16, false},  {"8-bit, 5 entries", 8, 5, 5, false},
      {"8-bit, 17 entries, indices below 16", 8, 17, 16, false},
      {"4-bit interlaced", 4, 16, 16, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes indices = Pattern(640, 400, c.colours);
    const std::vector<Rgb> plte = Ramp(c.plteEntries);
    const std::string path = PathIn("screen.png");
    WriteFile(path, MakePng(640, 400, SPNG_COLOR_TYPE_INDEXED, c.depth, plte, Pack(indices, 640, c.depth),
                            c.interlaced));
    Machine machine;
    std::string error;
    ASSERT_EQ(LoadScreen(path, machine, error), ScreenLoad::kLoaded) << error;
    EXPECT_EQ(Screen(machine), indices);
    Palette want{};  // the first 16 entries; those the PLTE lacks are black
    // With 5 entries this fills want[0] to want[14] and leaves the rest zero; with 17 the last
    // entry is dropped.
    for (int i = 0; i < std::min(16, c.plteEntries); ++i) {
      want[3 * i] = plte[i].red;
      want[3 * i + 1] = plte[i].green;
      want[3 * i + 2] = plte[i].blue;
    }
    EXPECT_EQ(machine.PaletteRegisters(), want);
  }
}

TEST_F(ScreenFileTest, DamagedFilesAreRefusedAndLeftAsTheyAre) {
  Machine good;
  Scribble(good, 13);
  std::string error;
  ASSERT_EQ(SaveScreen(PathIn("good.png"), good, error), ScreenSave::kSaved) << error;
  const Bytes valid = ReadFile(PathIn("good.png"));

  Bytes badCrc = valid;
  // The random 4-bit picture is 128000 bytes that hardly compress, so the middle of the file falls
  // well inside it. XOR with a nonzero value is certain to change the byte, and the chunk checksum
  // no longer fits.
  badCrc[valid.size() / 2] ^= 0x55;  // inside the picture data
  Bytes seventeen = Pattern(640, 400, 16);
  // A single offending pixel, in row 1 at column 594, has to be enough for refusal.
  seventeen[1234] = 16;

  struct Case {
    const char* name;
    Bytes file;
  };
  // The PNG signature is 8 bytes long. The end marker is a chunk without data, 12 bytes of length,
  // type and checksum, so cutting those leaves the whole picture in place and the file must still
  // be refused.
  const Case cases[] = {
      {"not a PNG", Bytes{'P', 'i', 0x1A, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"empty", Bytes{}},
      {"only the signature", Bytes(valid.begin(), valid.begin() + 8)},
      {"truncated in the picture", Bytes(valid.begin(), valid.begin() + valid.size() / 2)},
      {"truncated before the end marker", Bytes(valid.begin(), valid.end() - 12)},
      {"damaged picture data", badCrc},
      {"641 x 400", MakePng(641, 400, SPNG_COLOR_TYPE_INDEXED, 8, Ramp(16), Pattern(641, 400, 16))},
      {"640 x 401", MakePng(640, 401, SPNG_COLOR_TYPE_INDEXED, 8, Ramp(16), Pattern(640, 401, 16))},
      {"true colour", MakePng(640, 400, SPNG_COLOR_TYPE_TRUECOLOR, 8, {}, Bytes(640 * 400 * 3, 0x40))},
      {"grey", MakePng(640, 400, SPNG_COLOR_TYPE_GRAYSCALE, 8, {}, Pattern(640, 400, 16))},
      {"17 entries, index 16 used", MakePng(640, 400, SPNG_COLOR_TYPE_INDEXED, 8, Ramp(17), seventeen)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = PathIn("screen.png");
    WriteFile(path, c.file);
    Machine machine;
    Scribble(machine, 14);
    EXPECT_EQ(LoadScreen(path, machine, error), ScreenLoad::kDamaged);
    EXPECT_NE(error.find(path + ": "), std::string::npos) << error;
    // The message is the path, a colon and a space, then a reason that must not be empty.
    EXPECT_GT(error.size(), path.size() + 2);
    EXPECT_EQ(error.find('\n'), std::string::npos);
    EXPECT_EQ(Screen(machine), Bytes(Machine::kScreenPixels, 0));
    EXPECT_EQ(machine.PaletteRegisters(), kDefaultPalette);
    EXPECT_FALSE(machine.Changed());
    // The refused file keeps its exact bytes, so the user can still recover or inspect it.
    EXPECT_EQ(ReadFile(path), c.file);
  }
}

// Something does exist at the path, so this must not pass for a missing file.
TEST_F(ScreenFileTest, FolderInPlaceOfTheFileIsDamaged) {
  fs::create_directory(PathIn("screen.png"));
  Machine machine;
  std::string error;
  EXPECT_EQ(LoadScreen(PathIn("screen.png"), machine, error), ScreenLoad::kDamaged);
  EXPECT_NE(error, "");
}

TEST_F(ScreenFileTest, SaveReplacesAnOldFileAndLeavesNoTemporaryFile) {
  const std::string path = PathIn("screen.png");
  // The old content is not a PNG: saving does not depend on what it replaces.
  WriteFile(path, Bytes{'o', 'l', 'd'});
  Machine machine;
  Scribble(machine, 15);
  std::string error;
  ASSERT_EQ(SaveScreen(path, machine, error), ScreenSave::kSaved) << error;
  EXPECT_EQ(Entries(dir_), std::vector<std::string>{"screen.png"});
  Machine loaded;
  ASSERT_EQ(LoadScreen(path, loaded, error), ScreenLoad::kLoaded) << error;
  EXPECT_EQ(Screen(loaded), Screen(machine));

  Scribble(machine, 16);  // and once more over our own file
  ASSERT_EQ(SaveScreen(path, machine, error), ScreenSave::kSaved) << error;
  EXPECT_EQ(Entries(dir_), std::vector<std::string>{"screen.png"});
  // `loaded` still holds the previous picture, so this also shows that a load replaces earlier
  // state.
  ASSERT_EQ(LoadScreen(path, loaded, error), ScreenLoad::kLoaded) << error;
  EXPECT_EQ(loaded.PaletteRegisters(), machine.PaletteRegisters());
}

TEST_F(ScreenFileTest, SaveCreatesMissingFoldersPrivateToTheUser) {
  const std::string path = PathIn("state/rimo/screen.png");
  Machine machine;
  std::string error;
  ASSERT_EQ(SaveScreen(path, machine, error), ScreenSave::kSaved) << error;
  for (const char* folder : {"state", "state/rimo"}) {
    struct stat info {};
    ASSERT_EQ(stat(PathIn(folder).c_str(), &info), 0) << folder;
    // The mask takes in the setuid, setgid and sticky bits besides the permissions. Both levels
    // are checked, since an intermediate folder could be given a different mode from the last one.
    EXPECT_EQ(info.st_mode & 07777, 0700u) << folder;
  }
  EXPECT_EQ(Entries(PathIn("state/rimo")), std::vector<std::string>{"screen.png"});
}

TEST_F(ScreenFileTest, FailedSaveReportsAndCleansUp) {
  Machine machine;
  std::string error;
  // A file where a folder should be.
  WriteFile(PathIn("plain"), Bytes{'x'});
  EXPECT_EQ(SaveScreen(PathIn("plain/screen.png"), machine, error), ScreenSave::kFailed);
  EXPECT_NE(error, "");
  EXPECT_EQ(error.find('\n'), std::string::npos);
  // A folder that is not empty in place of the file: the rename fails and it stays as it was.
  fs::create_directories(PathIn("screen.png/inside"));
  // Cleared so that the message checked next can only come from the second failure.
  error.clear();
  EXPECT_EQ(SaveScreen(PathIn("screen.png"), machine, error), ScreenSave::kFailed);
  EXPECT_NE(error, "");
  // The listing would reveal a temporary file left beside the target after the failed rename.
  EXPECT_EQ(Entries(dir_), (std::vector<std::string>{"plain", "screen.png"}));
  EXPECT_EQ(Entries(PathIn("screen.png")), std::vector<std::string>{"inside"});
  EXPECT_EQ(ReadFile(PathIn("plain")), Bytes{'x'});
}

TEST(ScreenFilePath, ComesFromTheEnvironment) {
  struct Case {
    std::vector<std::string> environment;
    std::string want;
  };
  // RIMO_SCREEN wins and may be relative. XDG_STATE_HOME counts only when absolute, and its
  // trailing slash is not doubled. Empty variables are treated as unset.
  const Case cases[] = {
      {{"RIMO_SCREEN=/x/s.png", "XDG_STATE_HOME=/state", "HOME=/home/u"}, "/x/s.png"},
      {{"RIMO_SCREEN=rel.png", "HOME=/home/u"}, "rel.png"},
      {{"XDG_STATE_HOME=/state", "HOME=/home/u"}, "/state/rimo/screen.png"},
      {{"XDG_STATE_HOME=/state/", "HOME=/home/u"}, "/state/rimo/screen.png"},
      {{"XDG_STATE_HOME=relative", "HOME=/home/u"}, "/home/u/.local/state/rimo/screen.png"},
      {{"RIMO_SCREEN=", "XDG_STATE_HOME=", "HOME=/home/u"}, "/home/u/.local/state/rimo/screen.png"},
  };
  for (const Case& c : cases) {
    DosOptions options;
    // Keeps the variables of whoever runs the tests out of the result.
    options.useProcessEnvironment = false;
    options.environment = c.environment;
    Dos dos(options);
    EXPECT_EQ(ScreenFilePath(dos), c.want) << c.environment.front();
  }
  // Without HOME the user's home folder comes from the password file.
  DosOptions options;
  options.useProcessEnvironment = false;
  Dos dos(options);
  const std::string path = ScreenFilePath(dos);
  // The home folder depends on the account running the test, so only the two ends of the path can
  // be checked.
  EXPECT_TRUE(path.starts_with("/")) << path;
  EXPECT_TRUE(path.ends_with("/.local/state/rimo/screen.png")) << path;
}

}  // namespace
}  // namespace rimo::platform
