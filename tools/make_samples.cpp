// rimo-make-samples DIR: writes the bundled sample Pi files, drawn by our own code and encoded by
// our own encoder.
#include <cstdio>
#include <string>

#include "codec/pi_encoder.h"
#include "codec/picture_io.h"
#include "platform/dos.h"
#include "tools/pictures/pictures.h"

namespace {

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

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: rimo-make-samples DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  rimo::platform::DosOptions options;
  options.useProcessEnvironment = false;
  rimo::platform::Dos dos(options);
  bool ok = Write(dos, dir + "/testcard.pi", rimo::pictures::TestCard(640, 400), "Test card");
  ok &= Write(dos, dir + "/scene.pi", rimo::pictures::DitheredScene(640, 400),
              "Dithered scene, 640 x 400");
  ok &= Write(dos, dir + "/tall.pi", rimo::pictures::DitheredScene(640, 800),
              "A scene taller than the screen: scroll with the arrow keys");
  ok &= Write(dos, dir + "/wide.pi", rimo::pictures::TestCard(1280, 400),
              "A test card wider than the screen");
  return ok ? 0 : 1;
}
