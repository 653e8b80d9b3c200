// The text screen's font: what opening it costs the window (two mapped .hex files, glyphs found
// when first shown) against parsing both files whole, and drawing a full plane of text over the
// screen, as every present with text does.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "formats/hex_font.h"
#include "platform/machine/text_plane.h"
#include "platform/sdl/text_pixels.h"

namespace {

constexpr const char* kFolder = "/usr/share/unifont";
// A screenful of the kind of text the viewer shows: ASCII, kana and kanji.
constexpr const char* kLine =
    "tall.pi\tA scene taller than the screen \x82\xa0\x82\xa2\x93\xfa\x96\x7b\x8c\xea\xb1\xb2";

// The screen's font from the folder, or the benchmark skipped with the reason.
bool OpenFont(benchmark::State& state, rimo::platform::ScreenFont& font) {
  std::string error;
  if (font.Open(kFolder, error)) return true;
  state.SkipWithError(error.c_str());
  return false;
}

// A plane full of lines like kLine.
rimo::platform::TextPlane FullPlane() {
  rimo::platform::TextPlane plane;
  for (int i = 0; i < 25; ++i) plane.Write(std::string(kLine) + std::string(35, 'x'));
  return plane;
}

// Opening alone: what the window pays before its first present.
void FontOpen(benchmark::State& state) {
  for (auto _ : state) {
    rimo::platform::ScreenFont font;
    if (!OpenFont(state, font)) return;
    benchmark::DoNotOptimize(font.IsOpen());
  }
}
BENCHMARK(FontOpen)->Unit(benchmark::kMicrosecond);

// Opening, then the first present of a full plane: every glyph looked up once.
void FontOpenIndexed(benchmark::State& state) {
  std::vector<std::uint32_t> screen(640 * 400);
  for (auto _ : state) {
    rimo::platform::ScreenFont font;
    if (!OpenFont(state, font)) return;
    const rimo::platform::TextPlane plane = FullPlane();
    rimo::platform::DrawTextPlane(plane, font, false, screen.data(), 640);
    benchmark::DoNotOptimize(screen.data());
  }
}
BENCHMARK(FontOpenIndexed)->Unit(benchmark::kMillisecond);

void FontParseWhole(benchmark::State& state) {
  for (auto _ : state) {
    std::map<std::uint32_t, rimo::platform::Glyph> glyphs;
    for (const char* name : {"/unifont.hex", "/unifont_jp.hex"}) {
      std::ifstream in(std::string(kFolder) + name);
      std::string line;
      while (std::getline(in, line)) {
        if (auto parsed = rimo::platform::ParseHexLine(line)) glyphs.emplace(*parsed);
      }
    }
    benchmark::DoNotOptimize(glyphs.size());
  }
}
BENCHMARK(FontParseWhole)->Unit(benchmark::kMillisecond);

void DrawFullPlane(benchmark::State& state) {
  rimo::platform::ScreenFont font;
  if (!OpenFont(state, font)) return;
  const rimo::platform::TextPlane plane = FullPlane();
  std::vector<std::uint32_t> screen(640 * 400);
  for (auto _ : state) {
    rimo::platform::DrawTextPlane(plane, font, true, screen.data(), 640);
    benchmark::DoNotOptimize(screen.data());
  }
}
BENCHMARK(DrawFullPlane)->Unit(benchmark::kMicrosecond);

}  // namespace
