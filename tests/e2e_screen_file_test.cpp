// The screen file's readers in the running program: a screen file as the program writes it is
// read without loading libspng (nor zlib); one only the full reader takes, and a damaged one,
// open it when they are read, and are loaded, or refused with the full reader's reason.
#include <gtest/gtest.h>
#include <spng.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/spng_encode.h"

namespace rimo::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A 640 x 400 4-bit palette PNG made by libspng, interlaced or with a text chunk: both fine
// screen files that only the full reader reads.
Bytes LibspngScreen(bool interlaced, bool text) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{
      640,
      400,
      4,
      SPNG_COLOR_TYPE_INDEXED,
      0,
      0,
      static_cast<std::uint8_t>(interlaced ? SPNG_INTERLACE_ADAM7 : SPNG_INTERLACE_NONE)};
  spng_set_ihdr(ctx, &ihdr);
  spng_plte plte{};
  plte.n_entries = 16;
  for (unsigned i = 0; i < 16; ++i)
    plte.entries[i] = {static_cast<std::uint8_t>(i * 16), 0, 0, 255};
  spng_set_plte(ctx, &plte);
  char words[] = "a screen";  // libspng keeps the pointer until the image is encoded
  if (text) {
    spng_text comment{};
    std::snprintf(comment.keyword, sizeof comment.keyword, "Comment");
    comment.type = SPNG_TEXT;
    comment.text = words;
    comment.length = sizeof words - 1;
    spng_set_text(ctx, &comment, 1);
  }
  Bytes rows(320 * 400);
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<std::uint8_t>(i * 37 / 320);
  return FinishSpngEncode(ctx, rows);
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

TEST(ScreenFileInTheProgram, OpensLibspngOnlyForFilesTheQuickReaderLeaves) {
  TempFolder folder;
  const std::string screen = folder / "screen.png";
  fs::copy_file(std::string(RIMO_SOURCE_DIR) + "/samples/testcard.pi", folder / "testcard.pi");
  // The program's own screen file, written by a run that shows the test card.
  const ProgramRun shown =
      RunProgram(RIMO_BINARY, {"testcard"}, TestEnvironment(screen), folder.Path().string());
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  std::ifstream written(screen, std::ios::binary);
  const Bytes own((std::istreambuf_iterator<char>(written)), {});
  ASSERT_FALSE(own.empty());

  struct Case {
    const char* name;
    Bytes file;  // empty: no screen file
    bool opensLibspng;
    std::string refusal;  // in the line on standard error; empty: loaded
  };
  const Case cases[] = {
      {"no screen file", {}, false, ""},
      {"the program's own", own, false, ""},
      {"interlaced", LibspngScreen(true, false), true, ""},
      {"with a text chunk", LibspngScreen(false, true), true, ""},
      {"cut short", Bytes(own.begin(), own.begin() + own.size() / 2), true, "damaged PNG ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(screen);
    if (!c.file.empty()) WriteBytes(screen, c.file);
    const ProgramRun run =
        RunProgram(RIMO_BINARY, {"/s", "out"}, TestEnvironment(screen, {"LD_DEBUG=files"}),
                   folder.Path().string());
    EXPECT_EQ(run.exitCode, 0);
    // The loader's report is there, so an absence below means something.
    ASSERT_NE(run.err.find("libc.so"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("libspng") != std::string::npos, c.opensLibspng) << run.err;
    if (!c.opensLibspng) {
      EXPECT_EQ(run.err.find("libz."), std::string::npos) << run.err;
    }
    if (c.refusal.empty()) {
      EXPECT_EQ(run.err.find("rimo: screen file"), std::string::npos) << run.err;
    } else {
      EXPECT_NE(run.err.find("rimo: screen file " + screen + ": " + c.refusal), std::string::npos)
          << run.err;
    }
  }
}

}  // namespace
}  // namespace rimo::test
