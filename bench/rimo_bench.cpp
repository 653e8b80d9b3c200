// rimo-bench [DIR]: the Pi codec against libspng on the same 16-colour pictures, with memcpy as
// the floor: whole pictures in memory through the library's interface (decode, encode), and the
// viewer's and the saver's paths onto and from the emulated screen (pidecode-screen, piencode).
// Pictures: a few generated ones, the real-content PNGs of the shared corpus when present, and
// every 16-colour PNG in DIR, each picture once however many folders hold it. Ends
// with the median (and worst) per-picture ratio of pixels per second for decoding and encoding.
// Every timed path's output is checked once before it is timed; a path whose output is wrong is
// not timed.
#include <benchmark/benchmark.h>
#include <rimo/pi.h>
#include <unistd.h>
#include <spng.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench/interleaved.h"
#include "display/pi/picture_io.h"
#include "display/pi/pi_decoder.h"
#include "display/pi/pi_encoder.h"
#include "display/line_transfer.h"
#include "platform/dos/dos.h"
#include "platform/machine/machine.h"
#include "formats/png_io.h"
#include "tools/pictures/pictures.h"

namespace fs = std::filesystem;
using BenchPicture = rimo::pictures::NamedPicture;

namespace {

std::vector<BenchPicture> GeneratedPictures() {
  using namespace rimo::pictures;
  std::vector<BenchPicture> out = {TestCard(640, 400),   DitheredScene(640, 400),
                                   DitheredScene(640, 800), TestCard(1280, 400),
                                   Runs(640, 400, 7),    Noise(640, 400, 1)};
  for (auto& p : out) {
    p.name += "-" + std::to_string(p.picture.width) + "x" + std::to_string(p.picture.height);
  }
  return out;
}

// Every 16-colour PNG in `folder` that the format can hold (up to 1280 pixels wide), but for
// files whose bytes are already in `seen` (the same picture found in another folder).
void AddPngPictures(const fs::path& folder, std::unordered_set<std::string>& seen,
                    std::vector<BenchPicture>& pictures) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) return;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (entry.is_regular_file() && entry.path().extension() == ".png") files.push_back(entry);
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    if (!seen.emplace(bytes.begin(), bytes.end()).second) continue;
    rimo::platform::IndexedPicture indexed;
    rimo::platform::PngLimits limits;
    limits.minWidth = 2;
    limits.maxWidth = 1280;
    limits.maxHeight = 65535;
    if (rimo::platform::ReadIndexedPng(bytes, limits, indexed).status !=
        rimo::platform::PngStatus::kOk) {
      std::fprintf(stderr, "rimo-bench: %s is not a 16-colour picture of a usable size\n",
                   file.c_str());
      continue;
    }
    BenchPicture picture;
    picture.name = file.stem().string();
    // Two different pictures of one name keep apart in the results.
    while (std::any_of(pictures.begin(), pictures.end(),
                       [&](const BenchPicture& p) { return p.name == picture.name; })) {
      picture.name += "+";
    }
    picture.picture.width = static_cast<std::uint16_t>(indexed.width);
    picture.picture.height = static_cast<std::uint16_t>(indexed.height);
    picture.picture.pixels = std::move(indexed.pixels);
    picture.palette = indexed.palette;
    pictures.push_back(std::move(picture));
  }
}

// The picture as a 4-bit palette PNG, encoded with libspng's defaults.
std::vector<std::uint8_t> EncodePng(const BenchPicture& picture) {
  const rimo::codec::Picture& p = picture.picture;
  const std::size_t stride = (p.width + 1) / 2;
  std::vector<std::uint8_t> packed(stride * p.height, 0);
  for (std::size_t y = 0; y < p.height; ++y) {
    for (std::size_t x = 0; x < p.width; ++x) {
      const std::uint8_t c = p.pixels[y * p.width + x] & 15;
      packed[y * stride + x / 2] |= (x % 2 == 0) ? static_cast<std::uint8_t>(c << 4) : c;
    }
  }
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = p.width;
  ihdr.height = p.height;
  ihdr.bit_depth = 4;
  ihdr.color_type = SPNG_COLOR_TYPE_INDEXED;
  spng_set_ihdr(ctx, &ihdr);
  spng_plte plte{};
  plte.n_entries = 16;
  for (int i = 0; i < 16; ++i) {
    plte.entries[i].red = picture.palette[3 * i];
    plte.entries[i].green = picture.palette[3 * i + 1];
    plte.entries[i].blue = picture.palette[3 * i + 2];
  }
  spng_set_plte(ctx, &plte);
  int error = spng_encode_image(ctx, packed.data(), packed.size(), SPNG_FMT_PNG,
                                SPNG_ENCODE_FINALIZE);
  std::vector<std::uint8_t> out;
  if (error == 0) {
    std::size_t length = 0;
    auto* buffer = static_cast<std::uint8_t*>(spng_get_png_buffer(ctx, &length, &error));
    if (buffer != nullptr) {
      out.assign(buffer, buffer + length);
      std::free(buffer);
    }
  }
  spng_ctx_free(ctx);
  return out;
}

std::size_t DecodePng(const std::vector<std::uint8_t>& png, std::vector<std::uint8_t>& out) {
  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_png_buffer(ctx, png.data(), png.size());
  std::size_t size = 0;
  spng_decoded_image_size(ctx, SPNG_FMT_PNG, &size);
  out.resize(size);
  const int error = spng_decode_image(ctx, out.data(), out.size(), SPNG_FMT_PNG, 0);
  spng_ctx_free(ctx);
  return error == 0 ? size : 0;
}

// One picture's fixtures: its Pi file (made by our encoder) in memory and on a RAM-backed path,
// and its PNG.
struct Fixture {
  BenchPicture source;
  std::vector<std::uint8_t> pi;
  std::string piPath;
  std::vector<std::uint8_t> png;
  std::uint64_t pixels = 0;
};

std::string ScratchFolder() {
  const fs::path shm = "/dev/shm";
  fs::path base = fs::exists(shm) ? shm : fs::temp_directory_path();
  fs::path folder = base / ("rimo-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  return folder.string();
}

bool MakeFixture(const BenchPicture& picture, const std::string& folder, Fixture& fixture) {
  fixture.source = picture;
  fixture.pixels = std::uint64_t{picture.picture.width} * picture.picture.height;
  fixture.piPath = folder + "/" + picture.name + ".pi";
  rimo::platform::DosOptions options;
  options.useProcessEnvironment = false;
  rimo::platform::Dos dos(options);
  rimo::codec::WorkArea area;
  rimo::codec::PictureSource source(picture.picture);
  const std::uint16_t status = rimo::codec::PiEncode(
      dos, fixture.piPath, area, area.Paragraphs(), 0, 0, picture.picture.width,
      picture.picture.height, 0, picture.palette.data(), "", source);
  if (status != 0) return false;
  std::FILE* f = std::fopen(fixture.piPath.c_str(), "rb");
  if (f == nullptr) return false;
  fixture.pi.resize(fs::file_size(fixture.piPath));
  const bool read = std::fread(fixture.pi.data(), 1, fixture.pi.size(), f) == fixture.pi.size();
  std::fclose(f);
  fixture.png = EncodePng(picture);
  return read && !fixture.png.empty();
}

// Results by picture and measurement, filled by the reporter.
std::map<std::string, std::map<std::string, double>> g_rates;

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (!rimo::bench::Counts(run)) continue;
      const std::string name = run.run_name.str();
      const auto slash = name.find('/');
      if (slash == std::string::npos) continue;
      auto it = run.counters.find("items_per_second");
      if (it != run.counters.end()) {
        g_rates[name.substr(slash + 1)][name.substr(0, slash)] = it->second;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

struct Ratio {
  double median = 0;
  double worst = 0;
  std::string worstPicture;
  bool valid = false;
};

// The median over the pictures of ours / theirs in pixels per second, and the worst picture.
Ratio ComputeRatio(const char* ours, const char* theirs) {
  std::vector<std::pair<double, std::string>> ratios;
  for (const auto& [picture, rates] : g_rates) {
    auto a = rates.find(ours);
    auto b = rates.find(theirs);
    if (a == rates.end() || b == rates.end() || b->second <= 0) continue;
    ratios.emplace_back(a->second / b->second, picture);
  }
  Ratio r;
  if (ratios.empty()) return r;
  std::sort(ratios.begin(), ratios.end());
  const std::size_t n = ratios.size();
  r.median = n % 2 ? ratios[n / 2].first : (ratios[n / 2 - 1].first + ratios[n / 2].first) / 2;
  r.worst = ratios.front().first;
  r.worstPicture = ratios.front().second;
  r.valid = true;
  return r;
}

// The pixels of a 4-bit PNG decoded by libspng (two pixels a byte), one byte per pixel.
std::vector<std::uint8_t> UnpackNibbles(const std::vector<std::uint8_t>& packed,
                                        const rimo::codec::Picture& shape) {
  const std::size_t stride = (shape.width + 1) / 2;
  std::vector<std::uint8_t> pixels(std::size_t{shape.width} * shape.height);
  if (packed.size() < stride * shape.height) return {};
  for (std::size_t y = 0; y < shape.height; ++y) {
    for (std::size_t x = 0; x < shape.width; ++x) {
      const std::uint8_t byte = packed[y * stride + x / 2];
      pixels[y * shape.width + x] = x % 2 == 0 ? byte >> 4 : byte & 15;
    }
  }
  return pixels;
}

// The Pi file's picture, decoded whole through the library (indices, one byte a pixel); false when
// the header is refused or the file breaks off.
bool LibraryDecode(rimo_pi_decoder* decoder, const std::vector<std::uint8_t>& pi,
                   std::vector<std::uint8_t>& pixels) {
  if (rimo_pi_read_header(decoder, pi.data(), pi.size(), 0) != RIMO_PI_OK) return false;
  const rimo_pi_info& info = *rimo_pi_get_info(decoder);
  pixels.resize(std::size_t{info.width} * info.height);
  return rimo_pi_decode_indexed(decoder, pixels.data(), info.width, 0) == RIMO_PI_OK;
}

bool DecodesTo(const std::vector<std::uint8_t>& pi, const rimo::codec::Picture& expected) {
  std::unique_ptr<rimo_pi_decoder, void (*)(rimo_pi_decoder*)> decoder(rimo_pi_decoder_new(),
                                                                       rimo_pi_decoder_free);
  std::vector<std::uint8_t> pixels;
  return decoder && LibraryDecode(decoder.get(), pi, pixels) && pixels == expected.pixels;
}

// The part of the picture that the screen shows after a decode at 0, 0.
bool ScreenShows(const rimo::platform::Machine& machine, const rimo::codec::Picture& picture) {
  std::vector<std::uint8_t> screen(640 * 400);
  machine.ExpandIndexed(screen.data());
  for (std::size_t y = 0; y < std::min<std::size_t>(picture.height, 400); ++y) {
    for (std::size_t x = 0; x < std::min<std::size_t>(picture.width, 640); ++x) {
      if (screen[y * 640 + x] != picture.pixels[y * picture.width + x]) return false;
    }
  }
  return true;
}

std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One timed operation on one picture. `step` is one iteration (false when it fails); `matches`,
// asked after a first step, tells whether that step's result is the picture.
struct Run {
  std::function<bool()> step;
  std::function<bool()> matches = [] { return true; };
};

struct Measurement {
  const char* name;
  const char* mismatch;  // why a path whose first result is not the picture is not timed
  const char* failure;   // why the timing stopped when a step failed
  Run (*prepare)(const Fixture& fx);
};

// A dos layer that takes nothing from the process's environment.
rimo::platform::DosOptions OwnDosOptions() {
  rimo::platform::DosOptions options;
  options.useProcessEnvironment = false;
  return options;
}

Run MemcpyRun(const Fixture& fx) {
  auto out = std::make_shared<std::vector<std::uint8_t>>(fx.source.picture.pixels.size());
  return {[&fx, out] {
    std::memcpy(out->data(), fx.source.picture.pixels.data(), out->size());
    benchmark::DoNotOptimize(out->data());
    benchmark::ClobberMemory();
    return true;
  }};
}

Run SpngDecodeRun(const Fixture& fx) {
  auto out = std::make_shared<std::vector<std::uint8_t>>();
  return {
      [&fx, out] { return DecodePng(fx.png, *out) != 0; },
      [&fx, out] { return UnpackNibbles(*out, fx.source.picture) == fx.source.picture.pixels; }};
}

Run SpngEncodeRun(const Fixture& fx) {
  auto png = std::make_shared<std::vector<std::uint8_t>>();
  return {[&fx, png] {
            *png = EncodePng(fx.source);
            return !png->empty();
          },
          [&fx, png] {
            std::vector<std::uint8_t> out;
            return DecodePng(*png, out) != 0 &&
                   UnpackNibbles(out, fx.source.picture) == fx.source.picture.pixels;
          }};
}

// The library's whole-picture decode, the header read each time as a program reading files does.
Run DecodeRun(const Fixture& fx) {
  struct State {
    std::unique_ptr<rimo_pi_decoder, void (*)(rimo_pi_decoder*)> decoder{rimo_pi_decoder_new(),
                                                                         rimo_pi_decoder_free};
    std::vector<std::uint8_t> pixels;
  };
  auto s = std::make_shared<State>();
  return {[&fx, s] { return s->decoder && LibraryDecode(s->decoder.get(), fx.pi, s->pixels); },
          [&fx, s] { return s->pixels == fx.source.picture.pixels; }};
}

// The library's encode into a buffer of the bound's size.
Run EncodeRun(const Fixture& fx) {
  struct State {
    rimo_pi_image image{};
    std::vector<std::uint8_t> file;
    std::size_t written = 0;
  };
  auto s = std::make_shared<State>();
  const auto& p = fx.source.picture;
  s->image.struct_size = sizeof s->image;
  s->image.width = p.width;
  s->image.height = p.height;
  s->image.pixels = p.pixels.data();
  s->image.stride = p.width;
  s->image.palette = fx.source.palette.data();
  s->file.resize(rimo_pi_encode_bound(p.width, p.height, 0));
  return {[s] {
            return rimo_pi_encode(&s->image, s->file.data(), s->file.size(), &s->written) ==
                   RIMO_PI_OK;
          },
          [&p, s] {
            return DecodesTo(std::vector<std::uint8_t>(s->file.begin(),
                                                       s->file.begin() + s->written),
                             p);
          }};
}

Run ScreenDecodeRun(const Fixture& fx) {
  struct State {
    rimo::platform::Dos dos{OwnDosOptions()};
    rimo::codec::WorkArea area;
    rimo::codec::DecodeContext context;
    rimo::platform::Machine machine;
    rimo::display::ScreenSink sink{machine};
  };
  auto s = std::make_shared<State>();
  return {[&fx, s] {
            return rimo::codec::PiDecode(s->context, s->dos, fx.piPath, s->area,
                                         s->area.Paragraphs(), 0, 0, 100, 0x0F, s->sink) == 0;
          },
          [&fx, s] { return ScreenShows(s->machine, fx.source.picture); }};
}

// The saver's encode to a file: pictures that fit the screen are captured from it, larger ones
// come from memory, since the screen holds only 640 x 400.
Run SaverEncodeRun(const Fixture& fx) {
  struct State {
    rimo::platform::Dos dos{OwnDosOptions()};
    rimo::codec::WorkArea area;
    rimo::platform::Machine machine;
    rimo::display::ScreenSource screen{machine};
    bool onScreen = false;
    std::string out;
  };
  auto s = std::make_shared<State>();
  const auto& p = fx.source.picture;
  s->onScreen = p.width <= 640 && p.height <= 400;
  if (s->onScreen) {
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) s->machine.SetPixel(x, y, p.pixels[y * p.width + x]);
  }
  s->out = fx.piPath + ".out.pi";
  return {[&fx, &p, s] {
            rimo::codec::PictureSource memory(p);
            rimo::codec::EncodeSource& source =
                s->onScreen ? static_cast<rimo::codec::EncodeSource&>(s->screen) : memory;
            return rimo::codec::PiEncode(s->dos, s->out, s->area, s->area.Paragraphs(), 0, 0,
                                         p.width, p.height, 0, fx.source.palette.data(), "",
                                         source) == 0;
          },
          [&p, s] { return DecodesTo(ReadWholeFile(s->out), p); }};
}

// Per picture, in this order; the reporter files each result under the part of its name before
// the slash.
const Measurement kMeasurements[] = {
    {"memcpy", "", "", MemcpyRun},
    {"libspng-decode", "libspng's decode differs from the picture", "libspng's decode failed",
     SpngDecodeRun},
    {"libspng-encode", "libspng's encode does not decode back to the picture",
     "libspng's encode failed", SpngEncodeRun},
    {"decode", "decode differs from the source picture", "decode failed", DecodeRun},
    {"pidecode-screen", "the screen after the decode differs from the picture", "decode failed",
     ScreenDecodeRun},
    {"encode", "the encoded file does not decode back to the picture", "encode failed",
     EncodeRun},
    {"piencode", "the encoded file does not decode back to the picture", "encode failed",
     SaverEncodeRun},
};

void Register(const std::shared_ptr<Fixture>& fx) {
  const auto pixels = static_cast<std::int64_t>(fx->pixels);
  for (const Measurement& m : kMeasurements) {
    std::string label = m.name;
    label += '/';
    label += fx->source.name;
    benchmark::RegisterBenchmark(label.c_str(), [fx, pixels, &m](benchmark::State& state) {
      const Run run = m.prepare(*fx);
      if (!run.step() || !run.matches()) {
        state.SkipWithError(m.mismatch);
        return;
      }
      for (auto _ : state) {
        if (!run.step()) {
          state.SkipWithError(m.failure);
          break;
        }
      }
      state.SetItemsProcessed(state.iterations() * pixels);
    });
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args = rimo::bench::InitializeInterleaved(argc, argv);
  argc = static_cast<int>(args.size());
  argv = args.data();
  std::vector<BenchPicture> pictures = GeneratedPictures();
  std::unordered_set<std::string> seen;
  AddPngPictures(RIMO_CORPUS_DIR, seen, pictures);
  for (int i = 1; i < argc; ++i) AddPngPictures(argv[i], seen, pictures);

  const std::string folder = ScratchFolder();
  for (const BenchPicture& picture : pictures) {
    auto fixture = std::make_shared<Fixture>();
    if (!MakeFixture(picture, folder, *fixture)) {
      std::fprintf(stderr, "rimo-bench: cannot prepare %s\n", picture.name.c_str());
      continue;
    }
    std::printf("%-28s %5u x %-5u  pi %8zu bytes  png %8zu bytes\n", picture.name.c_str(),
                picture.picture.width, picture.picture.height, fixture->pi.size(),
                fixture->png.size());
    Register(fixture);
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(folder, ignored);

  // Per-picture ratios first, then the three summary lines.
  static constexpr const char* kPairs[4][3] = {
      {"decode/libspng-decode", "decode", "libspng-decode"},
      {"pidecode-screen/libspng-decode", "pidecode-screen", "libspng-decode"},
      {"encode/libspng-encode", "encode", "libspng-encode"},
      {"piencode/libspng-encode", "piencode", "libspng-encode"}};
  for (const auto& [picture, rates] : g_rates) {
    std::printf("%-28s", picture.c_str());
    for (const auto& pair : kPairs) {
      auto a = rates.find(pair[1]);
      auto b = rates.find(pair[2]);
      if (a != rates.end() && b != rates.end() && b->second > 0)
        std::printf("  %s %6.2f", pair[0], a->second / b->second);
    }
    std::printf("\n");
  }
  Ratio ratios[4];
  for (int i = 0; i < 4; ++i) {
    ratios[i] = ComputeRatio(kPairs[i][1], kPairs[i][2]);
    if (ratios[i].valid)
      std::printf("worst picture for %s: %s\n", kPairs[i][0], ratios[i].worstPicture.c_str());
  }
  for (int i = 0; i < 4; ++i) {
    if (ratios[i].valid)
      std::printf("ratio %s: %.2f (worst %.2f)\n", kPairs[i][0], ratios[i].median,
                  ratios[i].worst);
    else
      std::printf("ratio %s: n/a\n", kPairs[i][0]);
  }
  return 0;
}
