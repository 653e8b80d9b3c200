// The inside of Dos, shared by its units (dos.cpp, files.cpp, search.cpp,
// console.cpp).
#pragma once

#include <signal.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/dos/console_render.h"
#include "platform/dos/dos.h"

namespace rimo::platform {

constexpr FileHandle kFirstHandle = 5;

struct OpenFile {
  int fd = -1;
  bool writing = false;
  std::string temporary;  // CreateAtomic: the file being written ...
  std::string target;     // ... and the name it takes on Close
};

// The value of the first entry "name=..." of `environment`, names compared as stored; "" if none.
std::string LookUpEntry(const std::vector<std::string>& environment, std::string_view name);

struct Dos::Impl {
  explicit Impl(DosOptions opts);

  DosOptions options;
  std::vector<std::string> environment;

  // Files: slot i holds handle kFirstHandle + i. The mutex guards the table, the fault plan's
  // counters and the name generator.
  std::mutex filesMutex;
  std::vector<std::optional<OpenFile>> files;
  FaultPlan faults;
  std::mt19937_64 names;

  // Console.
  ConsoleRenderer renderer;
  std::string output;  // rendered, not yet written
  ConsoleListener* listener = nullptr;
  ConsoleLineInput* lineInput = nullptr;

  // Break: the host's request, and the signal flag when this Dos installed the handlers.
  std::atomic<bool> breakRequested{false};
  bool signalsInstalled = false;
  struct sigaction previousInt {}, previousTerm {}, previousHup {}, previousPipe {};

  void InstallSignalHandlers();
  void RestoreSignalHandlers();
  // Writes out `output`; the errno of a failed write, or 0.
  int WriteOutput();
  void CloseAll();
};

}  // namespace rimo::platform
