// The window host as a module of its own: runs that open no window load no window library, the
// program finds its module beside itself or in ../lib/rimo as installed, and a module that is
// missing or is not one says so in one line and the run goes on headless.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/virtual_display.h"

namespace rimo::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

const std::string kModuleName = "librimo-window.so";

std::string BuiltModule() { return (fs::path(RIMO_BINARY).parent_path() / kModuleName).string(); }

// A folder with a copy of the program at `programPlace` and, when given, `moduleBytes` or the
// built module at `modulePlace`; the sample test card to show.
class ProgramCopy {
 public:
  ProgramCopy(const std::string& programPlace, const std::string& modulePlace = "") {
    program_ = folder_ / programPlace;
    fs::create_directories(fs::path(program_).parent_path());
    fs::copy_file(RIMO_BINARY, program_);
    if (!modulePlace.empty()) {
      module_ = folder_ / modulePlace;
      fs::create_directories(fs::path(module_).parent_path());
      fs::copy_file(BuiltModule(), module_);
    }
    fs::copy_file(std::string(RIMO_SOURCE_DIR) + "/samples/testcard.pi", folder_ / "testcard.pi");
  }
  const std::string& Program() const { return program_; }
  const std::string& Module() const { return module_; }
  std::string Folder() const { return folder_.Path().string(); }
  std::vector<std::string> Environment(const std::vector<std::string>& extra) const {
    return TestEnvironment(folder_ / "screen.png", extra);
  }

 private:
  TempFolder folder_;
  std::string program_;
  std::string module_;
};

TEST(WindowModule, RunsWithoutAWindowLoadNoWindowLibrary) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
  };
  const std::vector<Case> cases = {
      {"usage screen", {}, {}},
      {"saver", {"/s", "out"}, {}},
      {"headless viewer", {"testcard"}, {}},
      {"viewer with no display reachable", {"testcard"}, {"RIMO_DISPLAY="}},
  };
  ProgramCopy copy("bin/rimo", "bin/" + kModuleName);
  for (const Case& c : cases) {
    std::vector<std::string> environment = c.environment;
    environment.push_back("LD_DEBUG=files");  // the dynamic loader names every object it loads
    const ProgramRun run =
        RunProgram(copy.Program(), c.arguments, copy.Environment(environment), copy.Folder());
    EXPECT_EQ(run.exitCode, 0) << c.name;
    // The loader's report is there, so the absence below means something.
    EXPECT_NE(run.err.find("libc.so"), std::string::npos) << c.name;
    EXPECT_EQ(run.err.find(kModuleName), std::string::npos) << c.name << ": " << run.err;
    EXPECT_EQ(run.err.find("libSDL2"), std::string::npos) << c.name << ": " << run.err;
  }
}

TEST(WindowModule, MissingOrForeignModuleIsOneLineAndTheRunGoesOnHeadless) {
  enum class Module { kNone, kNotElf, kOtherBuild };
  struct Case {
    const char* name;
    Module module;
    std::string reason;  // in the line on standard error
  };
  const std::vector<Case> cases = {
      {"no module", Module::kNone, "no librimo-window.so at "},
      {"not a shared object", Module::kNotElf, "librimo-window.so"},
      {"another build", Module::kOtherBuild, "librimo-window.so is from another build of rimo"},
  };
  for (const Case& c : cases) {
    ProgramCopy copy("bin/rimo", c.module == Module::kNone ? "" : "bin/" + kModuleName);
    if (c.module == Module::kNotElf) WriteWholeFile(copy.Module(), "not an ELF file");
    if (c.module == Module::kOtherBuild) {
      // The same module with one letter of its build stamp changed.
      std::string bytes = ReadWholeFile(copy.Module());
      const std::size_t at = bytes.find(RIMO_BUILD_STAMP);
      ASSERT_NE(at, std::string::npos);
      bytes[at + 1] ^= 0x20;
      WriteWholeFile(copy.Module(), bytes);
    }
    const ProgramRun run = RunProgram(copy.Program(), {"testcard"},
                                      copy.Environment({"RIMO_DISPLAY=window"}), copy.Folder());
    EXPECT_EQ(run.exitCode, 0) << c.name;
    const std::string start = "rimo: cannot open a window (";
    const std::string end = "); running headless\n";
    ASSERT_EQ(run.err.rfind(start, 0), 0u) << c.name << ": " << run.err;
    EXPECT_TRUE(run.err.ends_with(end)) << c.name << ": " << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << c.name << ": one line";
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << c.name << ": " << run.err;
    // Shown headless all the same: the picture reached the screen file.
    EXPECT_TRUE(fs::exists(copy.Folder() + "/screen.png")) << c.name;
  }
}

TEST(WindowModule, FoundBesideTheProgramOrInItsLibFolder) {
  const std::vector<std::pair<std::string, std::string>> layouts = {
      {"bin/rimo", "bin/" + kModuleName},
      {"bin/rimo", "lib/rimo/" + kModuleName},
  };
  for (const auto& [programPlace, modulePlace] : layouts) {
    ProgramCopy copy(programPlace, modulePlace);
    // SDL's dummy driver opens a window that shows nothing; named in SDL_VIDEODRIVER, it counts.
    BackgroundProgram rimo(copy.Program(), {copy.Folder() + "/testcard.pi"},
                           copy.Environment({"RIMO_DISPLAY=window", "SDL_VIDEODRIVER=dummy"}),
                           copy.Folder() + "/out", copy.Folder() + "/err");
    // Headless, the run would be over at once; in a window it is held after the run.
    EXPECT_FALSE(rimo.Wait(milliseconds(1500)).has_value()) << modulePlace;
    // The picture was shown: the run's screen is in its file before the hold.
    EXPECT_TRUE(fs::exists(copy.Folder() + "/screen.png")) << modulePlace;
    kill(rimo.Pid(), SIGTERM);
    EXPECT_EQ(rimo.Wait(milliseconds(3000)), std::optional<int>(0)) << modulePlace;
    EXPECT_EQ(ReadWholeFile(copy.Folder() + "/err"), "") << modulePlace;
  }
}

}  // namespace
}  // namespace rimo::test
