// The converter's throughput: 1000 pictures of 640 x 400 from Pi to PNG and from PNG to Pi, on
// one thread and on one thread per core, each thread with a converter of its own as in a batch of
// rimo-convert. Every result is checked against the expected file as it is timed. The files are
// in memory: this measures the conversions, not the disk.
//
// The converter's core is one unit that needs only the codec and the platform library; it is
// compiled into this benchmark as it is into rimo-convert.
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "codec/pi_encoder.h"
#include "codec/picture_io.h"
#include "platform/formats/png_io.h"
#include "tools/convert/conversion.h"
#include "tools/pictures/pictures.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kPictures = 1000;

// The same pictures as Pi files and as PNG files, each the other's conversion.
struct ConvertInputs {
  std::vector<Bytes> pi;
  std::vector<Bytes> png;
};

void AddPicture(const rimo::codec::Picture& picture, const std::array<std::uint8_t, 48>& palette,
                ConvertInputs& inputs) {
  rimo::codec::WorkArea area(rimo::codec::kStoreParagraph);
  rimo::codec::PictureSource source(picture);
  Bytes pi;
  if (rimo::codec::PiEncodeMemory(area,
                                  {.memoryParagraphs = area.Paragraphs(),
                                   .width = picture.width,
                                   .height = picture.height,
                                   .palette = palette.data(),
                                   .comment = ""},
                                  source, pi) != 0) {
    return;
  }
  const rimo::platform::IndexedPicture indexed =
      rimo::platform::SixteenColourPicture(picture.width, picture.height, picture.pixels, palette);
  Bytes png;
  std::string reason;
  if (!rimo::platform::WriteIndexedPng(indexed, png, reason)) return;
  inputs.pi.push_back(std::move(pi));
  inputs.png.push_back(std::move(png));
}

// Drawn pictures, and the 640 x 400 pictures of the shared corpus when it is there.
ConvertInputs MakeInputs() {
  ConvertInputs inputs;
  for (const auto& named : {rimo::pictures::TestCard(640, 400),
                            rimo::pictures::DitheredScene(640, 400),
                            rimo::pictures::Runs(640, 400, 7)}) {
    AddPicture(named.picture, named.palette, inputs);
  }
  namespace fs = std::filesystem;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(RIMO_CORPUS_DIR, error)) {
    if (entry.path().extension() != ".png") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    rimo::platform::IndexedPicture indexed;
    if (rimo::platform::ReadIndexedPng(bytes, {2, 640, 400}, indexed).status !=
            rimo::platform::PngStatus::kOk ||
        indexed.width != 640 || indexed.height != 400) {
      continue;
    }
    rimo::codec::Picture picture{640, 400, indexed.pixels};
    AddPicture(picture, indexed.palette, inputs);
  }
  return inputs;
}

const ConvertInputs& Inputs() {
  static const ConvertInputs inputs = MakeInputs();
  return inputs;
}

unsigned Threads(const benchmark::State& state) {
  if (state.range(0) > 0) return static_cast<unsigned>(state.range(0));
  return std::max(1u, std::thread::hardware_concurrency());
}

void ConvertPictures(benchmark::State& state, bool toPng) {
  const ConvertInputs& inputs = Inputs();
  const std::vector<Bytes>& from = toPng ? inputs.pi : inputs.png;
  const std::vector<Bytes>& expected = toPng ? inputs.png : inputs.pi;
  if (from.empty()) {
    state.SkipWithError("no pictures");
    return;
  }
  const unsigned threads = Threads(state);
  for (auto _ : state) {
    std::atomic<int> next{0};
    std::atomic<bool> wrong{false};
    auto work = [&]() {
      rimo::convert::Converter converter;
      for (int i; (i = next++) < kPictures;) {
        const std::size_t k = static_cast<std::size_t>(i) % from.size();
        const rimo::convert::Converted out =
            toPng ? converter.PiToPng(from[k]) : converter.PngToPi(from[k]);
        if (!out.ok || out.file != expected[k]) wrong = true;
      }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread& thread : pool) thread.join();
    if (wrong) {
      state.SkipWithError("a conversion differs from the expected file");
      break;
    }
  }
  state.counters["threads"] = threads;
  state.counters["pictures_per_second"] =
      benchmark::Counter(static_cast<double>(kPictures) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

// Argument: threads, 0 for one per core.
BENCHMARK_CAPTURE(ConvertPictures, pi_to_png_1000, true)
    ->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(ConvertPictures, png_to_pi_1000, false)
    ->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
