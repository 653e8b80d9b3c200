// rimo-make-samples DIR: writes the bundled sample Pi files, drawn by our own code and encoded by
// our own encoder.
#include <cstdio>
#include <string>

#include "display/pi/pi_encoder.h"
#include "display/pi/picture_io.h"
#include "platform/dos/dos.h"
#include "tools/pictures/pictures.h"

namespace {

// Encodes one picture to `path` with a work area of its own. A nonzero status from the encoder is
// reported on standard error with the path and turned into false, so callers can go on to the next
// file and still remember the failure.
bool Write(rimo::platform::Dos& dos, const std::string& path,
           const rimo::pictures::NamedPicture& picture, std::string_view comment,
           std::int16_t x = 0, std::int16_t y = 0) {
  rimo::codec::WorkArea area;
  rimo::codec::PictureSource source(picture.picture);
  const std::uint16_t status = rimo::codec::PiEncode(
      dos, path, area, area.Paragraphs(), x, y, picture.picture.width, picture.picture.height, 0,
      picture.palette.data(), comment, source);
  if (status != 0) std::fprintf(stderr, "rimo-make-samples: %s: error %u\n", path.c_str(), status);
  return status == 0;
}

}  // namespace

// Small pictures of many shapes for the decoder's fuzzing corpus; each file ends with the four
// bytes that choose the harness's call (position, work area, options).
bool WriteFuzzSeeds(rimo::platform::Dos& dos, const std::string& dir) {
  // `kind` picks the generator below: 0 test card, 1 noise, 2 runs, anything else the dithered
  // scene. `choice` is appended to the file unchanged.
  struct Seed {
    std::uint16_t width, height;
    int kind;
    std::uint8_t choice[4];
  };
  // Widths run from 2 to 1280 and heights from 1 to 401, with several widths that are no multiple
  // of 8.
  static constexpr Seed kSeeds[] = {
      {2, 1, 0, {0, 0, 0, 0x0F}},    {3, 3, 1, {1, 1, 0, 0x0F}},   {5, 7, 2, {2, 3, 1, 0x0F}},
      {17, 9, 1, {0, 0, 0, 0x8F}},   {64, 9, 3, {4, 0, 0, 0x0F}},  {641, 5, 1, {0, 6, 0, 0x0F}},
      {640, 8, 0, {0, 7, 2, 0x0B}},  {1280, 4, 1, {7, 0, 0, 0x0F}}, {633, 12, 2, {3, 0, 0, 0x0F}},
      {16, 401, 3, {0, 0, 0, 0x8F}}, {8, 20, 2, {0, 0, 0, 0x04}},  {9, 2, 3, {5, 5, 0, 0x01}},
  };
  bool ok = true;
  int n = 0;
  for (const Seed& seed : kSeeds) {
    // n is still this seed's index here, so noise and runs get a different third argument for each
    // file: the second entry, with n = 1, calls Noise with 8.
    rimo::pictures::NamedPicture picture =
        seed.kind == 0   ? rimo::pictures::TestCard(seed.width, seed.height)
        : seed.kind == 1 ? rimo::pictures::Noise(seed.width, seed.height, 7 + n)
        : seed.kind == 2 ? rimo::pictures::Runs(seed.width, seed.height, 3 + n)
                         : rimo::pictures::DitheredScene(seed.width, seed.height);
    // The n++ takes effect before the Write below, which therefore sees the index plus one:
    // seed0.pi gets the comment "seed" and position 1, 1; seed1.pi an empty comment and 2, 2;
    // seed2.pi "seed" and 0, 3. Moving the increment would change the files.
    const std::string path = dir + "/seed" + std::to_string(n++) + ".pi";
    ok &= Write(dos, path, picture, n % 2 ? "seed" : "", static_cast<std::int16_t>(n % 3),
                static_cast<std::int16_t>(n % 5));
    // Opened for appending only after Write has finished, so the four bytes land behind the
    // encoded picture. A file that cannot be opened ends the run at once, while a failed encode
    // only clears `ok`.
    std::FILE* f = std::fopen(path.c_str(), "ab");
    if (f == nullptr) return false;
    std::fwrite(seed.choice, 1, 4, f);
    std::fclose(f);
  }
  return ok;
}

int main(int argc, char** argv) {
  const bool seeds = argc == 3 && std::string(argv[1]) == "--fuzz-seeds";
  if (argc != 2 && !seeds) {
    std::fprintf(stderr, "usage: rimo-make-samples DIR | --fuzz-seeds DIR\n");
    return 2;
  }
  // The directory is the last argument in both forms of the command.
  const std::string dir = argv[argc - 1];
  rimo::platform::DosOptions options;
  options.useProcessEnvironment = false;
  rimo::platform::Dos dos(options);
  if (seeds) return WriteFuzzSeeds(dos, dir) ? 0 : 1;
  bool ok = Write(dos, dir + "/testcard.pi", rimo::pictures::TestCard(640, 400), "Test card");
  // &= does not short-circuit as && would: the remaining samples are written even after one has
  // failed, and the exit code is then 1.
  ok &= Write(dos, dir + "/scene.pi", rimo::pictures::DitheredScene(640, 400),
              "Dithered scene, 640 x 400");
  ok &= Write(dos, dir + "/tall.pi", rimo::pictures::DitheredScene(640, 800),
              "A scene taller than the screen: scroll with the arrow keys");
  ok &= Write(dos, dir + "/wide.pi", rimo::pictures::TestCard(1280, 400),
              "A test card wider than the screen");
  return ok ? 0 : 1;
}
