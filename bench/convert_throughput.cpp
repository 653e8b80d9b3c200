// The converter's throughput: 1000 pictures from Pi to PNG and from PNG to Pi, on one thread and
// on one thread per core, each thread with a converter of its own as in a batch of rimo-convert.
// Every result is checked against the expected file as it is timed. The files are in memory: this
// measures the conversions, not the disk.
//
// Beside it, the PNG writing alone, one run for each way of deflating side by side: zlib through
// libspng (how the converter wrote PNG files before) and the converter's own writer at each of
// libdeflate's levels; the counters give the pictures a second and the total size against zlib's.
//
// Pictures: three drawn ones, the shared corpus's PNGs when it is there, and the bundled samples.
// The converter's core is one unit that needs only the codec and the platform library; it is
// compiled into this benchmark as it is into rimo-convert. The expected Pi files come from the
// library's encoder, as the converter's do.
#include <benchmark/benchmark.h>
#include <spng.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include <rimo/pi.h>

#include "formats/png_io.h"
#include "formats/png_writer.h"
#include "tools/convert/conversion.h"
#include "tools/pictures/pictures.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr int kPictures = 1000;

// The same pictures as Pi files, as the PNG files the converter writes for them, and as pixels.
struct ConvertInputs {
  std::vector<Bytes> pi;
  std::vector<Bytes> png;
  std::vector<rimo::platform::IndexedPicture> pictures;
};

void AddPicture(const rimo::codec::Picture& picture, const rimo::codec::Palette& palette,
                ConvertInputs& inputs) {
  Bytes pi;
  const rimo_pi_image image =
      rimo::pi::ImageOf(picture.width, picture.height, picture.pixels.data(), palette.data());
  if (rimo::pi::EncodeInto(image, pi) != RIMO_PI_OK) return;
  rimo::platform::IndexedPicture indexed =
      rimo::platform::SixteenColourPicture(picture.width, picture.height, picture.pixels, palette);
  Bytes png;
  std::string reason;
  rimo::platform::PngWriter writer(rimo::convert::Converter::kPngLevel);
  if (!writer.Write(indexed, png, reason)) return;
  inputs.pi.push_back(std::move(pi));
  inputs.png.push_back(std::move(png));
  inputs.pictures.push_back(std::move(indexed));
}

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The samples are Pi files: decoded, then written anew like every other picture, so that the
// expected files come from the same encoder as the ones converted.
void AddSample(const Bytes& file, ConvertInputs& inputs) {
  rimo_pi_decoder* decoder = rimo_pi_decoder_new();
  if (decoder != nullptr &&
      rimo_pi_read_header(decoder, file.data(), file.size(), 0) == RIMO_PI_OK) {
    const rimo_pi_info& info = *rimo_pi_get_info(decoder);
    rimo::codec::Picture picture{static_cast<std::uint16_t>(info.width),
                                 static_cast<std::uint16_t>(info.height), {}};
    picture.pixels.resize(std::size_t{info.width} * info.height);
    rimo::codec::Palette palette{};
    std::copy(std::begin(info.palette), std::end(info.palette), palette.begin());
    if (rimo_pi_decode_indexed(decoder, picture.pixels.data(), info.width, 0) == RIMO_PI_OK) {
      AddPicture(picture, palette, inputs);
    }
  }
  rimo_pi_decoder_free(decoder);
}

ConvertInputs MakeInputs() {
  ConvertInputs inputs;
  for (const auto& named : {rimo::pictures::TestCard(640, 400),
                            rimo::pictures::DitheredScene(640, 400),
                            rimo::pictures::Runs(640, 400, 7)}) {
    AddPicture(named.picture, named.palette, inputs);
  }
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(RIMO_CORPUS_DIR, error)) {
    if (entry.path().extension() != ".png") continue;
    rimo::platform::IndexedPicture indexed;
    if (rimo::platform::ReadIndexedPng(ReadFile(entry.path()), {2, 1280, 65535}, indexed).status !=
        rimo::platform::PngStatus::kOk) {
      continue;
    }
    rimo::codec::Picture picture{static_cast<std::uint16_t>(indexed.width),
                                 static_cast<std::uint16_t>(indexed.height), indexed.pixels};
    AddPicture(picture, indexed.palette, inputs);
  }
  // This file is bench/convert_throughput.cpp; the samples are beside bench/.
  const fs::path samples = fs::path(__FILE__).parent_path().parent_path() / "samples";
  for (const auto& entry : fs::directory_iterator(samples, error)) {
    if (entry.path().extension() == ".pi") AddSample(ReadFile(entry.path()), inputs);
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

// libspng's own writer with zlib's default level, unfiltered: the yardstick for the converter's
// writer (the pixels, the palette and nothing else).
bool WriteWithLibspng(const rimo::platform::IndexedPicture& picture, Bytes& png) {
  png.clear();
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
  if (!ctx) return false;
  spng_set_png_stream(
      ctx.get(),
      [](spng_ctx*, void* user, void* data, std::size_t length) {
        auto* out = static_cast<Bytes*>(user);
        out->insert(out->end(), static_cast<std::uint8_t*>(data),
                    static_cast<std::uint8_t*>(data) + length);
        return 0;
      },
      &png);
  spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING);
  spng_ihdr ihdr{};
  ihdr.width = picture.width;
  ihdr.height = picture.height;
  ihdr.bit_depth = 4;
  ihdr.color_type = SPNG_COLOR_TYPE_INDEXED;
  spng_plte plte{};
  plte.n_entries = picture.paletteEntries;
  for (unsigned i = 0; i < plte.n_entries; ++i) {
    plte.entries[i] = {picture.palette[3 * i], picture.palette[3 * i + 1],
                       picture.palette[3 * i + 2], 0xFF};
  }
  const std::size_t rowBytes = (std::size_t{picture.width} + 1) / 2;
  Bytes packed(rowBytes * picture.height, 0);
  for (std::size_t y = 0; y < picture.height; ++y) {
    for (std::size_t x = 0; x < picture.width; ++x) {
      const std::uint8_t p = picture.pixels[y * picture.width + x] & 0x0F;
      packed[y * rowBytes + x / 2] |= static_cast<std::uint8_t>(x % 2 ? p : p << 4);
    }
  }
  return spng_set_ihdr(ctx.get(), &ihdr) == 0 && spng_set_plte(ctx.get(), &plte) == 0 &&
         spng_encode_image(ctx.get(), packed.data(), packed.size(), SPNG_FMT_PNG,
                           SPNG_ENCODE_FINALIZE) == 0;
}

// Writes every picture once as PNG: level 0 through libspng and zlib, 1 to 12 through the
// converter's writer at that libdeflate level. Each file is read back and checked before the
// timing starts.
std::size_t WriteAll(int level, rimo::platform::PngWriter* writer, Bytes& png, bool& ok) {
  std::size_t bytes = 0;
  std::string reason;
  for (const rimo::platform::IndexedPicture& picture : Inputs().pictures) {
    ok = level == 0 ? WriteWithLibspng(picture, png) : writer->Write(picture, png, reason);
    if (!ok) return bytes;
    bytes += png.size();
  }
  return bytes;
}

void WritePng(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  const ConvertInputs& inputs = Inputs();
  rimo::platform::PngWriter writer(level == 0 ? 1 : level);
  Bytes png;
  std::string reason;
  for (const rimo::platform::IndexedPicture& picture : inputs.pictures) {
    const bool written =
        level == 0 ? WriteWithLibspng(picture, png) : writer.Write(picture, png, reason);
    rimo::platform::IndexedPicture back;
    if (!written || rimo::platform::ReadIndexedPng(png, {1, 1u << 20, 1u << 20}, back).status !=
                        rimo::platform::PngStatus::kOk ||
        back.pixels != picture.pixels) {
      state.SkipWithError("a PNG does not read back as its picture");
      return;
    }
  }
  bool ok = true;
  Bytes zlibPng;
  const std::size_t zlibBytes = WriteAll(0, nullptr, zlibPng, ok);
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = WriteAll(level, &writer, png, ok);
    if (!ok) {
      state.SkipWithError("a picture could not be written");
      break;
    }
  }
  const double pictures = static_cast<double>(inputs.pictures.size());
  state.counters["pictures"] = pictures;
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["size_vs_zlib"] = static_cast<double>(bytes) / static_cast<double>(zlibBytes);
  state.counters["pictures_per_second"] = benchmark::Counter(
      pictures * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Argument: threads, 0 for one per core.
BENCHMARK_CAPTURE(ConvertPictures, pi_to_png_1000, true)
    ->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(ConvertPictures, png_to_pi_1000, false)
    ->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
// Argument: 0 for zlib, else the libdeflate level.
BENCHMARK(WritePng)->DenseRange(0, 12)->Unit(benchmark::kMillisecond);

}  // namespace
