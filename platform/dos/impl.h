// The inside of Dos, shared by its units (dos.cpp, files.cpp, search.cpp,
// console.cpp).
#pragma once

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos/console_render.h"
#include "platform/dos/dos.h"
#include "platform/dos/names.h"
#include "platform/posix/files.h"

namespace rimo::platform {

constexpr FileHandle kFirstHandle = 5;

struct OpenFile {
  int fd = -1;              // for CreateAtomic the descriptor `atomic` owns
  bool writing = false;
  posix::AtomicFile atomic;  // CreateAtomic: the temporary, renamed into place on Close

  // Closes without keeping: a temporary is removed.
  void Drop() {
    if (atomic.Open()) {
      atomic.Abandon();
    } else {
      close(fd);
    }
  }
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
  FoldedNames foldedNames;  // the folders case-folded look-ups have read
  posix::TemporarySweeper sweeper;  // stale temporaries, once per folder written in

  // Console.
  ConsoleRenderer renderer;
  bool namesFromUtf8 = false;  // the locale's names are UTF-8: they reach the console as Shift-JIS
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
