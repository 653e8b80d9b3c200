// The screen file's cost, which every run of the viewer and the saver pays: loading it at the start
// and (when the run changed the screen) saving it at the end, for four kinds of screen. The load is
// checked to give back the screen that was saved before it is timed. The save includes its fsync
// calls, so its figure depends on the disk under the temporary folder.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/screen_file.h"

namespace {

using rimo::platform::Machine;

// 0 black, 1 large blocks, 2 a dithered ramp, 3 noise.
void Draw(int kind, Machine& machine) {
  std::vector<std::uint8_t> indices(Machine::kScreenPixels);
  std::mt19937 random(1);
  for (std::size_t i = 0; i < indices.size(); ++i) {
    const unsigned x = i % 640, y = i / 640;
    unsigned colour = 0;
    if (kind == 1) colour = (x / 37) ^ (y / 23);
    if (kind == 2) colour = (x * 3 + y * 5) / 7 + ((x ^ y) & 1);
    if (kind == 3) colour = random();
    indices[i] = static_cast<std::uint8_t>(colour & 15);
  }
  machine.SetIndexed(indices.data());
}

std::string ScratchPath() {
  std::string folder = (std::filesystem::temp_directory_path() / "rimo-screen-bench-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) return {};
  return folder + "/screen.png";
}

bool SameScreen(const Machine& a, const Machine& b) {
  for (int p = 0; p < 4; ++p) {
    if (a.Plane(p) != b.Plane(p)) return false;
  }
  return a.PaletteRegisters() == b.PaletteRegisters();
}

constexpr const char* kKinds[] = {"black", "blocks", "dithered", "noise"};

void SaveScreen(benchmark::State& state) {
  const std::string path = ScratchPath();
  Machine machine;
  Draw(static_cast<int>(state.range(0)), machine);
  std::string error;
  for (auto _ : state) {
    if (rimo::platform::SaveScreen(path, machine, error) != rimo::platform::ScreenSave::kSaved) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
  state.SetLabel(std::string(kKinds[state.range(0)]) + ", " +
                 std::to_string(std::filesystem::file_size(path)) + " bytes");
  std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}

void LoadScreen(benchmark::State& state) {
  const std::string path = ScratchPath();
  Machine saved;
  Draw(static_cast<int>(state.range(0)), saved);
  std::string error;
  Machine loaded;
  if (rimo::platform::SaveScreen(path, saved, error) != rimo::platform::ScreenSave::kSaved ||
      rimo::platform::LoadScreen(path, loaded, error) != rimo::platform::ScreenLoad::kLoaded ||
      !SameScreen(saved, loaded)) {
    state.SkipWithError(("the screen does not come back: " + error).c_str());
  }
  for (auto _ : state) {
    Machine machine;
    benchmark::DoNotOptimize(rimo::platform::LoadScreen(path, machine, error));
  }
  state.SetLabel(kKinds[state.range(0)]);
  std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}

BENCHMARK(SaveScreen)->Name("screen-file-save")->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(LoadScreen)->Name("screen-file-load")->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace
