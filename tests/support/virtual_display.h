// A virtual X display for the window tests: an Xvfb server of its own on a free display number,
// its screen read back from the framebuffer file Xvfb keeps (XWD format, read here), keys sent
// with xdotool, and programs started in the background on it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_program.h"

namespace rimo::test {

// A program found on PATH, or "".
inline std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const std::string candidate = folder + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

inline bool RunningUnderCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// A started program; asked to end (SIGTERM, then SIGKILL) when the object goes if it still runs.
class BackgroundProgram {
 public:
  BackgroundProgram(const std::string& binary, const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment, const std::string& outPath,
                    const std::string& errPath) {
    ExecLists lists = MakeExecLists(binary, arguments, environment);
    pid_ = fork();
    if (pid_ == 0) {
      const int in = open("/dev/null", O_RDONLY);
      const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || out < 0 || err < 0) _exit(127);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      execve(binary.c_str(), lists.argv.data(), lists.envp.data());
      _exit(127);
    }
  }
  ~BackgroundProgram() {
    if (!Running()) return;
    kill(pid_, SIGTERM);
    if (Wait(std::chrono::seconds(3))) return;
    kill(pid_, SIGKILL);
    Wait(std::chrono::seconds(3));
  }
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  pid_t Pid() const { return pid_; }
  bool Running() {
    if (pid_ <= 0 || ended_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      ended_ = true;
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return !ended_;
  }
  // The exit code, or nothing when it still runs after `limit`.
  std::optional<int> Wait(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (Running()) {
      if (std::chrono::steady_clock::now() >= end) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!ended_) return std::nullopt;
    return exitCode_;
  }
  // User and system time used so far, in clock ticks (/proc/PID/stat).
  long CpuTicks() const {
    const std::string stat = ReadWholeFile("/proc/" + std::to_string(pid_) + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::stringstream fields(stat.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14) utime = std::stol(field);
      if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
  }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  int exitCode_ = -1;
};

struct Rgb24 {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb24&, const Rgb24&) = default;
};

// The screen of the virtual display, read live from the framebuffer file Xvfb keeps mapped (XWD
// format: a big-endian header, a colour map, then the pixels).
class Framebuffer {
 public:
  Framebuffer() = default;
  ~Framebuffer() {
    if (data_ != nullptr) munmap(const_cast<std::uint8_t*>(data_), size_);
  }
  Framebuffer(const Framebuffer&) = delete;
  Framebuffer& operator=(const Framebuffer&) = delete;

  // Maps the file of a 32-bit TrueColor screen; false for anything else.
  bool Open(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    struct stat info {};
    if (fstat(fd, &info) != 0 || info.st_size < 100) {
      close(fd);
      return false;
    }
    void* mapped =
        mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (mapped == MAP_FAILED) return false;
    data_ = static_cast<const std::uint8_t*>(mapped);
    size_ = static_cast<std::size_t>(info.st_size);
    const std::uint32_t headerSize = Card(0);
    width_ = static_cast<int>(Card(16));
    height_ = static_cast<int>(Card(20));
    lsbFirst_ = Card(28) == 0;
    const std::uint32_t bitsPerPixel = Card(44);
    bytesPerLine_ = Card(48);
    redShift_ = Shift(Card(56));
    greenShift_ = Shift(Card(60));
    blueShift_ = Shift(Card(64));
    offset_ = std::size_t{headerSize} + std::size_t{Card(76)} * 12;
    return bitsPerPixel == 32 && redShift_ >= 0 && greenShift_ >= 0 && blueShift_ >= 0 &&
           offset_ + std::size_t{bytesPerLine_} * height_ <= size_;
  }
  int Width() const { return width_; }
  int Height() const { return height_; }
  Rgb24 At(int x, int y) const {
    const std::uint8_t* p = data_ + offset_ + std::size_t{bytesPerLine_} * y + std::size_t(x) * 4;
    const std::uint32_t v = lsbFirst_ ? (p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24)
                                      : (std::uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3]);
    return {static_cast<std::uint8_t>(v >> redShift_), static_cast<std::uint8_t>(v >> greenShift_),
            static_cast<std::uint8_t>(v >> blueShift_)};
  }

 private:
  std::uint32_t Card(std::size_t at) const {
    return std::uint32_t{data_[at]} << 24 | data_[at + 1] << 16 | data_[at + 2] << 8 |
           data_[at + 3];
  }
  // Masks of eight bits each.
  static int Shift(std::uint32_t mask) {
    for (int shift = 0; shift <= 24; shift += 8) {
      if (mask == 0xFFu << shift) return shift;
    }
    return -1;
  }
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  int width_ = 0, height_ = 0;
  std::uint32_t bytesPerLine_ = 0;
  int redShift_ = -1, greenShift_ = -1, blueShift_ = -1;
  bool lsbFirst_ = true;
  std::size_t offset_ = 0;
};

// An Xvfb server of 1400 x 1000 x 24 on the first free display number from 97 on.
class VirtualDisplay {
 public:
  // Empty when it started; otherwise why not.
  std::string Start(const std::filesystem::path& folder) {
    const std::string xvfb = FindOnPath("Xvfb");
    xdotool_ = FindOnPath("xdotool");
    if (xvfb.empty()) return "Xvfb is not installed";
    if (xdotool_.empty()) return "xdotool is not installed";
    fbFolder_ = (folder / "fb").string();
    std::filesystem::create_directories(fbFolder_);
    for (int number = 97; number < 160; ++number) {
      const std::string digits = std::to_string(number);
      const std::string socket = "/tmp/.X11-unix/X" + digits;
      const std::string lock = "/tmp/.X" + digits + "-lock";
      if (access(socket.c_str(), F_OK) == 0 || access(lock.c_str(), F_OK) == 0) continue;
      display_ = std::string(":").append(digits);
      server_ = std::make_unique<BackgroundProgram>(
          xvfb,
          std::vector<std::string>{display_, "-screen", "0", "1400x1000x24", "-fbdir", fbFolder_,
                                   "-nolisten", "tcp", "-noreset"},
          std::vector<std::string>{}, (folder / "xvfb.out").string(),
          (folder / "xvfb.err").string());
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (std::chrono::steady_clock::now() < end && server_->Running()) {
        if (access(socket.c_str(), F_OK) == 0 && Xdotool({"getdisplaygeometry"}).exitCode == 0) {
          return screen_.Open(fbFolder_ + "/Xvfb_screen0") ? "" : "cannot read Xvfb's framebuffer";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      server_.reset();
    }
    return "Xvfb did not start";
  }
  const std::string& Display() const { return display_; }
  ProgramRun Xdotool(const std::vector<std::string>& arguments) const {
    return RunProgram(xdotool_, arguments, {"DISPLAY=" + display_});
  }
  // What the display shows, live.
  const Framebuffer& Screen() const { return screen_; }

 private:
  std::string xdotool_;
  std::string display_;
  std::string fbFolder_;
  std::unique_ptr<BackgroundProgram> server_;
  Framebuffer screen_;
};

}  // namespace rimo::test
