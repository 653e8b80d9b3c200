// The converter's memory budget: what a conversion can take, worked out before its input is read,
// inputs refused by their size, and workers waiting for each other within one budget.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "display/pi/pi_encoder.h"
#include "display/pi/picture_io.h"
#include "display/pi/work_area.h"
#include "tools/convert/memory_budget.h"
#include "tools/pictures/pictures.h"

namespace rimo::convert {
namespace {

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * kKiB;

std::vector<std::uint8_t> PiFile(std::uint16_t width, std::uint16_t height) {
  const codec::Picture picture = pictures::Runs(width, height, 7).picture;
  codec::PictureSource source(picture);
  codec::WorkArea area;
  std::uint8_t palette[48] = {};
  std::vector<std::uint8_t> file;
  EXPECT_EQ(codec::PiEncodeMemory(area, {area.Paragraphs(), 0, 0, width, height, 0, palette, ""},
                                  source, file),
            0);
  return file;
}

// The PNG signature and an IHDR chunk naming the size; nothing after it.
std::vector<std::uint8_t> PngStart(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
                                     0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (std::uint32_t v : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(std::uint8_t(v >> shift));
  }
  bytes.insert(bytes.end(), {4, 3, 0, 0, 0, 0, 0, 0, 0});
  return bytes;
}

TEST(MemorySize, SuffixesAreBinaryAndAnythingElseIsRefused) {
  struct Case {
    const char* text;
    bool ok;
    std::uint64_t bytes;
  };
  for (const Case& c : {Case{"1048576", true, kMiB}, Case{"512K", true, 512 * kKiB},
                        Case{"64m", true, 64 * kMiB}, Case{"2G", true, 2048 * kMiB},
                        Case{"0", false, 0}, Case{"", false, 0}, Case{"M", false, 0},
                        Case{"12X", false, 0}, Case{"-5M", false, 0}, Case{"1.5G", false, 0},
                        Case{"99999999999999999999", false, 0},
                        Case{"17179869184G", false, 0}}) {
    std::uint64_t bytes = 0;
    EXPECT_EQ(ParseMemorySize(c.text, bytes), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(bytes, c.bytes) << c.text;
    }
  }
}

TEST(InputCost, APiFileCostsItsPicturesAndIsRefusedWhenLargerThanItCanBe) {
  const std::vector<std::uint8_t> pi = PiFile(640, 400);
  const InputCost cost = CostOf(FileKind::kPi, pi, pi.size());
  EXPECT_TRUE(cost.problem.empty()) << cost.problem;
  EXPECT_GE(cost.bytes, pi.size() + 640 * 400);  // the file and the decoded pixels at least
  EXPECT_LE(cost.bytes, 4 * kMiB);

  // The same header before 900 MB: a picture of 640 x 400 never needs that.
  const InputCost huge = CostOf(FileKind::kPi, pi, 900 * kMiB);
  EXPECT_EQ(huge.bytes, 0u);
  EXPECT_NE(huge.problem.find("is larger than a Pi file of 640 x 400 pixels can be"),
            std::string::npos)
      << huge.problem;
  // A few blocks of padding after the picture are still a picture.
  EXPECT_TRUE(CostOf(FileKind::kPi, pi, pi.size() + 4 * kKiB).problem.empty());
  // A file cut inside its header decodes from zero bytes: it costs the picture it promises.
  const std::vector<std::uint8_t> cut(pi.begin(), pi.begin() + 18);
  EXPECT_GE(CostOf(FileKind::kPi, cut, cut.size()).bytes, 640u * 400u);
}

TEST(InputCost, APngCostsWhatItsHeaderSaysItDecodesTo) {
  // A small file naming a large picture (a decompression bomb) costs the large picture: its
  // indices and the Pi file, and when interlaced the decoded rows too.
  std::vector<std::uint8_t> bomb = PngStart(1280, 65535);
  const InputCost cost = CostOf(FileKind::kPng, bomb, 489 * kKiB);
  EXPECT_TRUE(cost.problem.empty());
  EXPECT_GE(cost.bytes, 2 * 1280ull * 65535);
  bomb[28] = 1;  // interlaced
  EXPECT_GE(CostOf(FileKind::kPng, bomb, 489 * kKiB).bytes, 5 * 1280ull * 65535);
  // A size no Pi file can hold costs no more than its file: the conversion refuses it as such,
  // not for a budget that no setting could meet.
  for (const auto& [width, height] : std::initializer_list<std::pair<std::uint32_t, std::uint32_t>>{
           {1281, 16}, {100000, 100000}, {16, 65536}, {0x7FFFFFFF, 0x7FFFFFFF},
           {0xFFFFFFFF, 0xFFFFFFFF}, {1, 16}, {16, 0}}) {
    const InputCost unheld = CostOf(FileKind::kPng, PngStart(width, height), kKiB);
    EXPECT_TRUE(unheld.problem.empty()) << width << " x " << height << ": " << unheld.problem;
    EXPECT_LE(unheld.bytes, kMiB) << width << " x " << height;
  }
  // A file far larger than its picture can be is refused.
  const InputCost padded = CostOf(FileKind::kPng, PngStart(16, 16), 100 * kMiB);
  EXPECT_NE(padded.problem.find("is larger than a PNG file of 16 x 16 pixels can be"),
            std::string::npos)
      << padded.problem;
}

// Standard input's size is not known before its end: it is read only as far as its header's
// bound and the budget allow, which these two say.
TEST(InputCost, AStreamIsBoundByItsHeaderAndByTheBudget) {
  const std::vector<std::uint8_t> pi = PiFile(640, 400);
  const InputBound piBound = BoundOf(FileKind::kPi, pi);
  EXPECT_EQ(piBound.what, "a Pi file of 640 x 400 pixels");
  EXPECT_TRUE(CostOf(FileKind::kPi, pi, piBound.largest).problem.empty());
  EXPECT_FALSE(CostOf(FileKind::kPi, pi, piBound.largest + 1).problem.empty());
  const std::vector<std::uint8_t> png = PngStart(1280, 65535);
  const InputBound pngBound = BoundOf(FileKind::kPng, png);
  EXPECT_EQ(pngBound.what, "a PNG file of 1280 x 65535 pixels");
  EXPECT_TRUE(CostOf(FileKind::kPng, png, pngBound.largest).problem.empty());
  EXPECT_FALSE(CostOf(FileKind::kPng, png, pngBound.largest + 1).problem.empty());
  // No bound where the header cannot be read, nor for a size no Pi file holds.
  for (const InputBound& none : {BoundOf(FileKind::kPi, std::vector<std::uint8_t>(100, 'P')),
                                 BoundOf(FileKind::kPng, PngStart(2000, 16)),
                                 BoundOf(FileKind::kOther, pi)}) {
    EXPECT_EQ(none.largest, UINT64_MAX);
    EXPECT_EQ(none.what, "");
  }

  struct Case {
    const char* what;
    FileKind kind;
    std::vector<std::uint8_t> start;
    std::uint64_t limit;
    std::uint64_t budget;
    bool fits;
  };
  const Case cases[] = {
      {"a Pi file, the budget smaller than its bound", FileKind::kPi, pi, piBound.largest,
       2 * kMiB, true},
      {"a Pi file, its bound within the budget", FileKind::kPi, pi, piBound.largest, 64 * kMiB,
       true},
      {"a PNG whose picture alone is more than the budget", FileKind::kPng, png,
       pngBound.largest, 64 * kMiB, false},
      {"an unreadable header: the budget only", FileKind::kPi,
       std::vector<std::uint8_t>(100, 'P'), 1024 * kMiB, 8 * kMiB, true},
      {"a start longer than the limit", FileKind::kPi, std::vector<std::uint8_t>(100, 'P'), 99,
       8 * kMiB, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::uint64_t size = 0;
    ASSERT_EQ(LargestSizeWithin(c.kind, c.start, c.limit, c.budget, size), c.fits);
    if (!c.fits) continue;
    // The largest: it fits, and one byte more is past the limit or the budget.
    EXPECT_GE(size, c.start.size());
    EXPECT_LE(size, c.limit);
    EXPECT_LE(CostOf(c.kind, c.start, size).bytes, c.budget);
    if (size < c.limit) {
      EXPECT_GT(CostOf(c.kind, c.start, size + 1).bytes, c.budget);
    }
    if (CostOf(c.kind, c.start, c.limit).bytes <= c.budget) {
      EXPECT_EQ(size, c.limit);
    }
  }
}

TEST(MemoryBudget, LeasesWaitForEachOtherAndNeverExceedTheBudget) {
  MemoryBudget budget(100);
  const std::atomic<bool> go{false};
  MemoryBudget::Lease first;
  ASSERT_TRUE(budget.Acquire(70, go, first));
  MemoryBudget::Lease tooLarge;
  EXPECT_FALSE(budget.Acquire(101, go, tooLarge));  // never fits: refused at once

  std::atomic<bool> secondHeld{false};
  std::thread waiter([&] {
    MemoryBudget::Lease second;
    EXPECT_TRUE(budget.Acquire(50, go, second));
    secondHeld = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(secondHeld);  // 70 + 50 would pass 100
  first.Release();
  waiter.join();
  EXPECT_TRUE(secondHeld);

  // A stop while waiting ends the wait without the memory.
  MemoryBudget::Lease all;
  ASSERT_TRUE(budget.Acquire(100, go, all));
  std::atomic<bool> stop{false};
  bool got = true;
  std::thread stopped([&] {
    MemoryBudget::Lease more;
    got = budget.Acquire(1, stop, more);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop = true;
  stopped.join();
  EXPECT_FALSE(got);
}

}  // namespace
}  // namespace rimo::convert
