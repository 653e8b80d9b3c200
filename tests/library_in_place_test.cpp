// librimo-pi reads the file in place: every decode of a file that stands right before, or right
// after, memory nobody may read decodes as a copy of it elsewhere does, whole or cut short.
#include <gtest/gtest.h>

#include <cstring>

#include "codec/include/rimo/pi.h"
#include "tests/codec_test_support.h"

namespace rimo::codec {
namespace {

using test::Bytes;
using test::GuardedBytes;

struct Decoded {
  int result = 0;
  Bytes indexed, rgba, rows;
  int truncated = 0;
};

// The three decodes of the file in data[0..size), allowed to break off.
Decoded DecodeAll(const std::uint8_t* data, std::size_t size) {
  Decoded out;
  rimo_pi_decoder* decoder = rimo_pi_decoder_new();
  out.result = rimo_pi_read_header(decoder, data, size, 0);
  if (out.result == RIMO_PI_OK) {
    const rimo_pi_info* info = rimo_pi_get_info(decoder);
    const std::size_t width = info->width, height = info->height;
    out.indexed.resize(width * height);
    out.rgba.resize(4 * width * height);
    EXPECT_EQ(rimo_pi_decode_indexed(decoder, out.indexed.data(), width,
                                     RIMO_PI_ALLOW_TRUNCATED),
              RIMO_PI_OK);
    out.truncated = rimo_pi_truncated(decoder);
    EXPECT_EQ(rimo_pi_decode_rgba(decoder, out.rgba.data(), 4 * width, RIMO_PI_ALLOW_TRUNCATED),
              RIMO_PI_OK);
    auto collect = [](void* user, std::uint32_t, const std::uint8_t* pixels) {
      auto* rows = static_cast<std::pair<Bytes*, std::size_t>*>(user);
      rows->first->insert(rows->first->end(), pixels, pixels + rows->second);
      return 0;
    };
    std::pair<Bytes*, std::size_t> rows{&out.rows, width};
    EXPECT_EQ(rimo_pi_decode_rows(decoder, collect, &rows, RIMO_PI_ALLOW_TRUNCATED), RIMO_PI_OK);
  }
  rimo_pi_decoder_free(decoder);
  return out;
}

TEST(LibraryInPlace, ReadsOnlyTheBytesGiven) {
  WorkArea area;
  std::vector<Bytes> files;
  // Odd and even sizes of picture, a width with no room after the lines in the work area's line
  // buffer, and every cut of a small file.
  files.push_back(test::EncodeToBytes(area, test::Noise(33, 7, 1), 0, 0, 0, "in place"));
  files.push_back(test::EncodeToBytes(area, pictures::Runs(1280, 9, 3).picture));
  files.push_back(test::EncodeToBytes(area, pictures::TestCard(640, 400).picture));
  const Bytes small = test::EncodeToBytes(area, test::Noise(16, 5, 2), 0, 0, 0, "cut");
  for (std::size_t length = 1; length < small.size(); ++length) {
    files.emplace_back(small.begin(), small.begin() + static_cast<std::ptrdiff_t>(length));
  }
  for (const Bytes& file : files) {
    const Decoded expected = DecodeAll(file.data(), file.size());
    for (auto guard : {GuardedBytes::kAtTheEnd, GuardedBytes::kAfterAGuard}) {
      GuardedBytes guarded(file.size(), guard);
      std::memcpy(guarded.data(), file.data(), file.size());
      const Decoded decoded = DecodeAll(guarded.data(), file.size());
      ASSERT_EQ(decoded.result, expected.result) << file.size();
      EXPECT_EQ(decoded.indexed, expected.indexed) << file.size();
      EXPECT_EQ(decoded.rgba, expected.rgba) << file.size();
      EXPECT_EQ(decoded.rows, expected.indexed) << file.size();
      EXPECT_EQ(decoded.truncated, expected.truncated) << file.size();
    }
  }
}

}  // namespace
}  // namespace rimo::codec
