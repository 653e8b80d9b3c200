// Fonts in the .hex form: glyphs found by their code point in a mapped file.
#include "formats/hex_font.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace rimo::platform {
namespace {

// 32 hex digits: an 8 x 16 glyph whose rows all hold `row`; 64: 16 x 16.
std::string Bits(const char* row, int digitsPerRow) {
  std::string bits;
  // Takes the first digitsPerRow digits of `row` sixteen times over: 2 gives 32 digits, 4 gives
  // 64, and that length is what tells the two widths apart.
  for (int i = 0; i < 16; ++i) bits += std::string(row).substr(0, digitsPerRow);
  return bits;
}

// Each test writes its fonts to temporary files, which stay on disk until TearDown because a font
// may still be mapped or opened again within the test.
class HexFontTest : public testing::Test {
 protected:
  std::string Write(const std::string& text) {
    // mkstemp replaces the X's in place, so the name must be a writable array and not a pointer to
    // a literal.
    char name[] = "/tmp/rimo-font-XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    // Recorded here so that TearDown removes the file even when a later assertion ends the test
    // early.
    files_.push_back(name);
    return name;
  }
  void TearDown() override {
    for (const std::string& f : files_) std::remove(f.c_str());
  }
  std::vector<std::string> files_;
};

TEST_F(HexFontTest, FindsEveryGlyphByItsCodePointAndNothingElse) {
  // Lines of both widths, code points of four and five digits, a CR LF line, sorted.
  std::string text;
  const std::vector<std::pair<std::uint32_t, std::string>> lines = {
      {0x0020, Bits("00", 2)}, {0x0041, Bits("18", 2)},   {0x0042, Bits("7C", 2)},
      {0x3042, Bits("0180", 4)}, {0x65E5, Bits("FFFE", 4)}, {0x20000, Bits("8001", 4)}};
  for (const auto& [code, bits] : lines) {
    char key[16];
    // %04X sets a minimum width, not a maximum: 0x20 becomes "0020:" and 0x20000 becomes "20000:".
    // The lines therefore differ in length, and the search cannot count on a fixed stride.
    std::snprintf(key, sizeof key, "%04X:", code);
    text += key + bits + (code == 0x0042 ? "\r\n" : "\n");
  }
  HexFont font;
  std::string error;
  ASSERT_TRUE(font.Open(Write(text), error)) << error;
  struct Case {
    std::uint32_t code;
    int width;          // 0: not found
    // The leftmost pixel is the top bit at either width, so an 8-pixel row "18" is expected as
    // 0x1800, with the low byte zero.
    std::uint16_t row;  // every row of the glyph
  };
  // The misses cover both ends and the gaps: 0x0000 and 0x1F lie before the first line, 0x43 and
  // 0x3041 between lines, 0x30000 after the last.
  const Case cases[] = {
      {0x0020, 8, 0x0000},  {0x0041, 8, 0x1800},  {0x0042, 8, 0x7C00},  {0x3042, 16, 0x0180},
      {0x65E5, 16, 0xFFFE}, {0x20000, 16, 0x8001}, {0x0000, 0, 0},       {0x0043, 0, 0},
      {0x3041, 0, 0},       {0x30000, 0, 0},       {0x1F, 0, 0},
  };
  for (const Case& c : cases) {
    const std::optional<Glyph> glyph = font.Find(c.code);
    ASSERT_EQ(glyph.has_value(), c.width != 0) << std::hex << c.code;
    if (!glyph) continue;
    EXPECT_EQ(glyph->width, c.width) << std::hex << c.code;
    for (std::uint16_t row : glyph->rows) EXPECT_EQ(row, c.row) << std::hex << c.code;
  }
}

TEST_F(HexFontTest, DamagedFontsAreRefusedOrLoseOnlyWhatIsDamaged) {
  struct Case {
    const char* what;
    std::string text;
    bool opens;
  };
  const Case cases[] = {
      {"empty", "", false},
      {"not a font", "hello world\n", false},
      {"a short first glyph", "0041:1818\n", false},
      {"a bad digit", "0041:" + Bits("1G", 2) + "\n", false},
  };
  for (const Case& c : cases) {
    HexFont font;
    std::string error;
    EXPECT_EQ(font.Open(Write(c.text), error), c.opens) << c.what;
    // Holds for every row of the table because each one expects Open to fail; a case that opens
    // would need its own check.
    EXPECT_FALSE(error.empty()) << c.what;
  }
  HexFont font;
  std::string error;
  EXPECT_FALSE(font.Open("/nonexistent/font.hex", error));
  EXPECT_EQ(error, "/nonexistent/font.hex: No such file or directory");
  // After a failed Open the object can still be asked, and finds nothing.
  EXPECT_FALSE(font.Find(0x41));

  // A damaged line in the middle loses its own glyph only: its code still guides the search.
  const std::string text = "0041:" + Bits("18", 2) + "\n0042:zz\n0043:" + Bits("3C", 2) + "\n";
  // Reuses the object whose Open failed above, so a failure must not keep it from opening another
  // file.
  ASSERT_TRUE(font.Open(Write(text), error)) << error;
  EXPECT_TRUE(font.Find(0x41));
  EXPECT_FALSE(font.Find(0x42));
  const std::optional<Glyph> after = font.Find(0x43);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->rows[0], 0x3C00);
}

TEST(HexFont, TheSystemsUnifontHasTheScreensCharacters) {
  HexFont narrow, wide;
  std::string error;
  // The || stops at the first font that fails, so `error` tells about that one.
  if (!narrow.Open("/usr/share/unifont/unifont.hex", error) ||
      !wide.Open("/usr/share/unifont/unifont_jp.hex", error)) {
    // With CI set, missing fonts fail the test; elsewhere they only skip it.
    if (std::getenv("CI") != nullptr) FAIL() << error;
    GTEST_SKIP() << error;
  }
  for (std::uint32_t code : {0x21u, 0x7Eu, 0xFF61u, 0xFF9Fu}) {
    const std::optional<Glyph> glyph = narrow.Find(code);
    ASSERT_TRUE(glyph) << std::hex << code;
    EXPECT_EQ(glyph->width, 8) << std::hex << code;
  }
  for (std::uint32_t code : {0x3042u, 0x65E5u, 0x9ED2u, 0xFF5Eu}) {
    const std::optional<Glyph> glyph = wide.Find(code);
    ASSERT_TRUE(glyph) << std::hex << code;
    EXPECT_EQ(glyph->width, 16) << std::hex << code;
  }
}

}  // namespace
}  // namespace rimo::platform
