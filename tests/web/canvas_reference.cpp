// rimo-canvas-reference OUT ARGUMENTS...: the program run on ARGUMENTS under the headless host
// (its key script, screen file and all from the environment, as rimo's own), then the screen as
// the web page's canvas shows it written to OUT: 640 x 400 pixels of red, green, blue and alpha,
// the graphics through the shown palette and the text plane drawn over them without the cursor,
// with GNU Unifont from RIMO_FONT_DIR or /usr/share/unifont. The page's tests compare their
// canvas with it.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "driver/program.h"
#include "platform/sdl/screen_pixels.h"
#include "platform/sdl/text_pixels.h"

namespace {

using namespace rimo::platform;

class ReferenceHost final : public Host {
 public:
  ReferenceHost(Machine& machine, Dos& dos, std::string out, bool& written)
      : machine_(machine),
        dos_(dos),
        inner_(MakeHeadlessHost(machine, dos)),
        out_(std::move(out)),
        written_(written) {}
  std::uint64_t NowTicks() override { return inner_->NowTicks(); }
  void OnCharacterPoll(Machine& m, bool waiting) override { inner_->OnCharacterPoll(m, waiting); }
  void OnMatrixPoll(Machine& m) override { inner_->OnMatrixPoll(m); }
  void OnRetracePoll(Machine& m) override { inner_->OnRetracePoll(m); }
  void HoldAfterRun() override {
    inner_->HoldAfterRun();
    ScreenFont font;
    std::string folder = dos_.GetEnv("RIMO_FONT_DIR"), error;
    if (folder.empty()) folder = kDefaultFontFolder;
    if (!font.Open(folder, error)) std::fprintf(stderr, "rimo-canvas-reference: %s\n", error.c_str());
    std::vector<std::uint32_t> argb(Machine::kScreenPixels);
    ExpandScreen(machine_, argb.data(), kScreenWidth);
    if (font.IsOpen()) DrawTextPlane(machine_.Text(), font, false, argb.data(), kScreenWidth);
    std::vector<unsigned char> rgba;
    rgba.reserve(argb.size() * 4);
    for (const std::uint32_t p : argb) {
      rgba.push_back(static_cast<unsigned char>(p >> 16));
      rgba.push_back(static_cast<unsigned char>(p >> 8));
      rgba.push_back(static_cast<unsigned char>(p));
      rgba.push_back(0xFF);
    }
    std::FILE* file = std::fopen(out_.c_str(), "wb");
    if (file == nullptr || std::fwrite(rgba.data(), 1, rgba.size(), file) != rgba.size() ||
        std::fclose(file) != 0) {
      std::fprintf(stderr, "rimo-canvas-reference: cannot write %s\n", out_.c_str());
      written_ = false;
    }
  }

 private:
  Machine& machine_;
  Dos& dos_;
  std::unique_ptr<Host> inner_;
  std::string out_;
  bool& written_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: rimo-canvas-reference OUT ARGUMENTS...\n");
    return 2;
  }
  const std::string out = argv[1];
  bool written = true;
  rimo::driver::ProgramOptions options;
  options.makeViewerHost = [&](Machine& machine, Dos& dos) -> std::unique_ptr<Host> {
    return std::make_unique<ReferenceHost>(machine, dos, out, written);
  };
  const std::vector<std::string> arguments(argv + 2, argv + argc);
  const int code = rimo::driver::RunProgram(arguments, std::move(options));
  return written ? code : 1;
}
