// The saver in process: a ".rgb" file that cannot be read whole ends the run before anything is
// saved, with the error of the read or 100 for a file that came up short.
#include "driver/saver.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "driver/settings.h"
#include "platform/dos/dos.h"
#include "platform/exit.h"
#include "platform/machine/machine.h"
#include "tests/support/run_program.h"
#include "tests/support/shift_jis.h"

namespace rimo::driver {
namespace {

const std::string kReport = test::ToShiftJis("  範囲  :(0,0,639,399)\r\nコメント無し\r\n");

TEST(Saver, AnRgbFileThatCannotBeReadWholeIsFatal) {
  struct Case {
    const char* title;
    std::size_t rgbBytes;
    platform::FaultPlan plan;  // the ".rgb" file's read is the run's first
    int code;
  };
  const Case cases[] = {
      {"a short file", 47, {}, 100},
      {"a short read", 48, {.shortReadAt = 1, .shortReadBytes = 20}, 100},
      {"a failed read", 48, {.failReadAt = 1}, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    test::TempFolder folder;
    const std::string consolePath = folder / "console.out";
    const int consoleFd = open(consolePath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(consoleFd, 0);
    test::WriteWholeFile(folder / "out.rgb", std::string(c.rgbBytes, '\x05'));
    platform::DosOptions options;
    options.useProcessEnvironment = false;
    options.stdoutFd = consoleFd;
    options.rendering = platform::ConsoleRendering::kRaw;
    int code = -1;
    {
      platform::Dos dos(options);
      platform::Machine machine;
      codec::WorkArea area;
      Context context(dos, machine);
      context.settings.flags = SaveMode;
      context.settings.x1 = 0;
      context.settings.y1 = 0;
      context.settings.workArea = &area;
      context.settings.memoryParagraphs = area.Paragraphs();
      dos.faults() = c.plan;
      // The ".rgb" name keeps 20 bytes: the saver runs in the folder on a short name.
      const std::filesystem::path before = std::filesystem::current_path();
      std::filesystem::current_path(folder.Path());
      try {
        RunSave(context, "out.pi");
      } catch (const ExitRequest& exit) {
        code = exit.code;
      }
      std::filesystem::current_path(before);
    }
    close(consoleFd);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(test::ReadWholeFile(consolePath),
              std::string(kReport) + "Runtime error " + std::to_string(c.code) +
                  " at RunSave.ReadRgb\r\n");
    EXPECT_FALSE(std::filesystem::exists(folder / "out.pi"));
  }
}

}  // namespace
}  // namespace rimo::driver
