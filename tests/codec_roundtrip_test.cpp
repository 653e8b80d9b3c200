// Every picture the encoder writes decodes to the same pixels, whole pictures in memory through the
// library's interface.
#include <cstdio>
#include <random>

#include "tests/codec_test_support.h"
#include "tests/support/pi_library.h"
#include "tools/pictures/pictures.h"

namespace rimo::codec {
namespace {

using test::Bytes;

// Builds synthetic pictures, encodes each to a Pi file in memory, decodes that file and compares
// the result with the source pixels. Make turns a kind, a size and a seed into a picture, and
// KindName supplies the label for failure messages. The tests pass such pictures, or ones drawn
// elsewhere, to ExpectRoundTrip, which holds the comparison. Its fatal assertions end only that
// function, so the long loops check HasFatalFailure after each call.
enum class Kind { kOneColour, kNoise, kTwoColours, kStripes, kBlocks, kScene };

// There is no default case, so a compiler with switch warnings on can point out an enumerator that
// was added without a name.
const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kOneColour: return "one colour";
    case Kind::kNoise: return "noise";
    case Kind::kTwoColours: return "two colours";
    case Kind::kStripes: return "stripes";
    case Kind::kBlocks: return "blocks";
    case Kind::kScene: return "scene";
  }
  return "?";
}

// The same arguments give the same picture, because each generator is created here from the seed.
// A failing case can thus be rebuilt from its kind, size and seed.
Picture Make(Kind kind, std::uint16_t width, std::uint16_t height, std::uint32_t seed) {
  switch (kind) {
    case Kind::kOneColour:
      return test::OneColour(width, height, static_cast<std::uint8_t>(seed % 16));
    case Kind::kNoise:
      return test::Noise(width, height, seed);
    case Kind::kTwoColours: {
      // Random pixels of two colours: short copies of every candidate, short runs.
      std::mt19937 random(seed);
      // Seed 5 gives a = 5 and b = (0 + 1 + 5) % 16 = 6. The draw below picks a about two times in
      // three.
      const std::uint8_t a = seed % 16, b = (seed / 16 + 1 + a) % 16;
      return test::MakePicture(width, height, [&](int, int) { return random() % 3 ? a : b; });
    }
    case Kind::kStripes:
      // Vertical stripes of 3, horizontal bands of 5 and a diagonal: every candidate has work.
      return test::MakePicture(width, height, [seed](int x, int y) {
        // At x = 4, y = 7 with seed 1 the sum is 1 + 7 + 1 + 1 = 10; the third term is 1 because x
        // + y = 11 lies on the diagonal.
        return static_cast<std::uint8_t>(((x / 3) + (y / 5) * 7 + ((x + y) % 11 == 0) + seed) % 16);
      });
    case Kind::kBlocks: {
      // Flat blocks 6 rows high, so copies run across the four-row batches, with random runs.
      std::mt19937 random(seed);
      Picture p = test::MakePicture(width, height, [](int x, int y) {
        // At x = 40, y = 13 this gives 1 * 3 + 2 * 5 = 13.
        return static_cast<std::uint8_t>(((x / 37) * 3 + (y / 6) * 5) % 16);
      });
      // One run per 64 pixels, so a picture with fewer than 64 stays plain blocks. Runs may
      // overlap, and the later one wins.
      for (int i = 0; i < static_cast<int>(p.pixels.size()) / 64; ++i) {
        const std::size_t at = random() % p.pixels.size();
        const std::size_t length = random() % 300;
        const std::uint8_t colour = random() & 15;
        // Pixels are one array, row after row, so a run may continue into the next rows; the clamp
        // stops it at the last pixel. A length of 0 changes nothing.
        const std::size_t end = std::min(p.pixels.size(), at + length);
        for (std::size_t k = at; k < end; ++k) p.pixels[k] = colour;
      }
      return p;
    }
    case Kind::kScene:
      // The seed plays no part here: scenes of equal size are requested identically.
      return pictures::DitheredScene(width, height).picture;
  }
  return {};
}

// Status, truncation and size are checked before the pixels, so a failed decode is reported as
// such and not as a pixel difference.
void ExpectRoundTrip(const Picture& picture, const std::string& what) {
  rimo::test::PiPicture image;
  image.width = picture.width;
  image.height = picture.height;
  image.pixels = picture.pixels;
  std::copy(kDefaultPalette.begin(), kDefaultPalette.end(), image.palette.begin());
  const Bytes file = rimo::test::EncodePi(image);
  const rimo::test::DecodedPi decoded = rimo::test::DecodePi(file);
  ASSERT_EQ(decoded.status, RIMO_PI_OK) << what << ": " << decoded.message;
  ASSERT_FALSE(decoded.truncated) << what;
  ASSERT_EQ(decoded.info.width, picture.width) << what;
  ASSERT_EQ(decoded.info.height, picture.height) << what;
  if (decoded.pixels != picture.pixels) {
    std::size_t i = 0;
    while (decoded.pixels[i] == picture.pixels[i]) ++i;
    FAIL() << what << ": first difference at pixel " << i << " (x " << i % picture.width << ", y "
           << i / picture.width << ")";
  }
}

// 18 widths by 11 heights by 6 kinds make 1188 pictures, each with its own seed, counted up from
// 1.
TEST(RoundTripTest, PinnedMatrix) {
  const std::uint16_t widths[] = {2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 63, 64, 65, 639, 640, 641,
                                  1279, 1280};
  const std::uint16_t heights[] = {1, 2, 3, 4, 5, 8, 9, 399, 400, 401, 800};
  std::uint32_t seed = 1;
  for (std::uint16_t w : widths) {
    for (std::uint16_t h : heights) {
      for (Kind kind : {Kind::kOneColour, Kind::kNoise, Kind::kTwoColours, Kind::kStripes,
                        Kind::kBlocks, Kind::kScene}) {
        ExpectRoundTrip(Make(kind, w, h, seed++),
                        std::string(KindName(kind)) + " " + std::to_string(w) + "x" +
                            std::to_string(h));
        // Without this the loop would go on after a failure and could repeat the same fault for
        // hundreds of pictures.
        if (HasFatalFailure()) return;
      }
    }
  }
}

TEST(RoundTripTest, AllSixteenColours) {
  for (std::uint8_t c = 0; c < 16; ++c) {
    ExpectRoundTrip(test::OneColour(640, 400, c), "colour " + std::to_string(c));
    ExpectRoundTrip(test::OneColour(7, 3, c), "small colour " + std::to_string(c));
  }
  // Every colour after every colour.
  ExpectRoundTrip(test::MakePicture(256, 3, [](int x, int y) {
                    return static_cast<std::uint8_t>((x + y * 256) % 256 / 16 ^ (x % 16));
                  }),
                  "all pairs");
}

TEST(RoundTripTest, SeededRandomSample) {
  std::mt19937 random(20241);
  const Kind kinds[] = {Kind::kOneColour, Kind::kNoise, Kind::kTwoColours, Kind::kStripes,
                        Kind::kBlocks, Kind::kScene};
  for (int i = 0; i < 120; ++i) {
    // Widths run from 2 to 1280 and heights from 1 to 820.
    const auto w = static_cast<std::uint16_t>(2 + random() % 1279);
    const auto h = static_cast<std::uint16_t>(1 + random() % 820);
    const Kind kind = kinds[random() % 6];
    // Each draw is a statement of its own, which fixes their order; as arguments of one call their
    // order would be unspecified and the sample could differ between compilers.
    const std::uint32_t seed = random();
    ExpectRoundTrip(Make(kind, w, h, seed),
                    std::string(KindName(kind)) + " " + std::to_string(w) + "x" +
                        std::to_string(h) + " seed " + std::to_string(seed));
    if (HasFatalFailure()) return;
  }
}

// No check between the calls: a failure in one picture still lets the others run.
TEST(RoundTripTest, DrawnPictures) {
  ExpectRoundTrip(pictures::TestCard(640, 400).picture, "test card");
  ExpectRoundTrip(pictures::DitheredScene(640, 800).picture, "scene 640x800");
  ExpectRoundTrip(pictures::Runs(1280, 400, 7).picture, "runs 1280x400");
  ExpectRoundTrip(pictures::Noise(1280, 400, 9).picture, "noise 1280x400");
}

}  // namespace
}  // namespace rimo::codec
