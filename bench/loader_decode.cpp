// rimo-loader-bench LOADER.so [LOADER.so ...]: the pixbuf loader's time for whole pictures, each
// loader given side by side in one run (the build's own and, say, one built from another branch),
// through its entry points as gdk-pixbuf calls them: begin, the file in one piece or in pieces of
// 64 KiB, stop, with the picture handed over. Each loader is opened on its own (RTLD_LOCAL), so
// two builds of it do not see each other's code. Ends with each loader's time against the first's
// per picture.
//
// Pictures: the bundled samples and a few drawn ones, encoded by the library. Every load is
// checked once, before it is timed, to give the picture of the file's size.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <rimo/pi.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/interleaved.h"
#include "tools/pictures/pictures.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct Picture {
  std::string name;
  Bytes file;
  int width = 0;
  int height = 0;
};

struct Loader {
  std::string path;
  GdkPixbufModule module{};
};

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Bytes Encode(const rimo::pictures::NamedPicture& named) {
  rimo_pi_image image{};
  image.struct_size = sizeof image;
  image.width = named.picture.width;
  image.height = named.picture.height;
  image.pixels = named.picture.pixels.data();
  image.stride = named.picture.width;
  image.palette = named.palette.data();
  Bytes file(rimo_pi_encode_bound(image.width, image.height, 0));
  std::size_t written = 0;
  if (rimo_pi_encode(&image, file.data(), file.size(), &written) != RIMO_PI_OK) return {};
  file.resize(written);
  return file;
}

std::vector<Picture> Pictures() {
  std::vector<Picture> pictures;
  const fs::path samples = fs::path(__FILE__).parent_path().parent_path() / "samples";
  std::vector<fs::path> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(samples, error)) {
    if (entry.path().extension() == ".pi") names.push_back(entry.path());
  }
  std::sort(names.begin(), names.end());
  for (const fs::path& name : names) pictures.push_back({name.stem().string(), ReadFile(name)});
  using namespace rimo::pictures;
  for (const NamedPicture& named :
       {DitheredScene(1280, 800), Noise(640, 400, 1), Runs(1280, 4000, 7)}) {
    pictures.push_back({named.name + "-" + std::to_string(named.picture.width) + "x" +
                            std::to_string(named.picture.height),
                        Encode(named)});
  }
  return pictures;
}

struct Seen {
  int width = 0;
  int height = 0;
};

void OnPrepared(GdkPixbuf* pixbuf, GdkPixbufAnimation*, gpointer data) {
  auto* seen = static_cast<Seen*>(data);
  seen->width = gdk_pixbuf_get_width(pixbuf);
  seen->height = gdk_pixbuf_get_height(pixbuf);
  benchmark::DoNotOptimize(gdk_pixbuf_read_pixels(pixbuf));
}

// One load; true when the loader handed over a picture.
bool Load(const GdkPixbufModule& module, const Bytes& file, std::size_t piece, Seen& seen) {
  GError* error = nullptr;
  gpointer context = module.begin_load(nullptr, OnPrepared, nullptr, &seen, &error);
  bool ok = context != nullptr;
  for (std::size_t at = 0; ok && at < file.size(); at += piece) {
    ok = module.load_increment(context, file.data() + at,
                               static_cast<guint>(std::min(piece, file.size() - at)), &error);
  }
  if (context != nullptr) ok = module.stop_load(context, ok ? &error : nullptr) && ok;
  if (error != nullptr) g_error_free(error);
  return ok;
}

std::map<std::string, std::map<std::size_t, double>> g_times;  // by case, by loader: s a load

class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (!rimo::bench::Counts(run)) continue;
      // "load/<loader>/<case>/real_time"
      std::string name = run.run_name.str();
      if (name.ends_with("/real_time")) name.resize(name.size() - 10);
      const std::size_t first = name.find('/');
      const std::size_t second = name.find('/', first + 1);
      if (second == std::string::npos) continue;
      g_times[name.substr(second + 1)][std::stoul(name.substr(first + 1, second - first - 1))] =
          run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<char*> args = rimo::bench::InitializeInterleaved(argc, argv);
  const int count = static_cast<int>(args.size());

  std::vector<Loader> loaders;
  for (int i = 1; i < count; ++i) {
    void* handle = dlopen(args[i], RTLD_NOW | RTLD_LOCAL);
    auto* fill = handle != nullptr
                     ? reinterpret_cast<void (*)(GdkPixbufModule*)>(dlsym(handle, "fill_vtable"))
                     : nullptr;
    if (fill == nullptr) {
      std::fprintf(stderr, "rimo-loader-bench: cannot open the loader %s: %s\n", args[i],
                   dlerror());
      return 2;
    }
    loaders.push_back({args[i]});
    fill(&loaders.back().module);
    std::printf("loader %zu: %s\n", loaders.size() - 1, args[i]);
  }
  if (loaders.empty()) {
    std::fprintf(stderr, "usage: rimo-loader-bench LOADER.so [LOADER.so ...]\n");
    return 2;
  }

  static const std::vector<Picture> pictures = Pictures();
  for (const Picture& picture : pictures) {
    for (std::size_t piece : {std::size_t{0}, std::size_t{65536}}) {
      const std::string what =
          picture.name + (piece == 0 ? "/whole" : "/pieces-" + std::to_string(piece));
      for (std::size_t l = 0; l < loaders.size(); ++l) {
        const Loader& loader = loaders[l];
        const std::size_t step = piece == 0 ? std::max<std::size_t>(picture.file.size(), 1) : piece;
        Seen seen;
        if (!Load(loader.module, picture.file, step, seen) || seen.width <= 0) {
          std::fprintf(stderr, "rimo-loader-bench: loader %zu refuses %s\n", l,
                       picture.name.c_str());
          continue;
        }
        const std::string label = "load/" + std::to_string(l) + "/" + what;
        benchmark::RegisterBenchmark(label.c_str(), [&loader, &picture, step](
                                                        benchmark::State& state) {
          Seen seen;
          for (auto _ : state) {
            if (!Load(loader.module, picture.file, step, seen)) {
              state.SkipWithError("the load failed");
              break;
            }
          }
          state.SetItemsProcessed(state.iterations() *
                                  static_cast<std::int64_t>(seen.width) * seen.height);
        })->Unit(benchmark::kMillisecond)->UseRealTime();
      }
    }
  }
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  for (const auto& [what, times] : g_times) {
    const auto first = times.find(0);
    std::printf("%-36s", what.c_str());
    for (const auto& [loader, seconds] : times) {
      if (first == times.end() || loader == 0) continue;
      std::printf("  loader %zu / loader 0: %.3f", loader, seconds / first->second);
    }
    std::printf("\n");
  }
  return 0;
}
