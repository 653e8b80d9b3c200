// The window host lives in a module of its own, librimo-window.so, loaded only when a window is
// to open: the usage screen, the saver and headless runs never load the window libraries, so they
// start in a millisecond or two.
//
// The module is found beside the program (the folder of /proc/self/exe), else in ../lib/rimo from
// there, as installed. It is loaded with every symbol bound at once, and its one entry point,
// rimo_window_module, gives a description that is checked against this build before anything in
// it runs: a module of another build (its objects laid out otherwise) is refused, never called.
// The module takes the program's own code (the machine, the disk-system stand-in) from the
// program, which exports it; the module brings only the window host and the window libraries.
// Once loaded, it stays loaded to the end of the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/dos/dos.h"
#include "platform/host.h"
#include "platform/machine/machine.h"

#ifndef RIMO_BUILD_STAMP
#error "RIMO_BUILD_STAMP names the build (CMakeLists.txt defines it)"
#endif

namespace rimo::platform {

constexpr char kWindowModuleFile[] = "librimo-window.so";
constexpr char kWindowModuleEntry[] = "rimo_window_module";

// Raised whenever the classes that cross between the program and the module change.
constexpr std::uint32_t kWindowModuleInterface = 1;

// What both sides were built with; a module is used only when its stamp equals the program's.
struct WindowModuleStamp {
  std::uint32_t interface = 0;
  std::uint32_t machineBytes = 0;
  std::uint32_t dosBytes = 0;
  const char* build = nullptr;  // project version, compiler and kind of build

  bool Matches(const WindowModuleStamp& other) const;
};

// This build's stamp. A constant of internal linkage, so that the program and the module each
// compile in their own: a function here could be bound to the program's copy in both.
constexpr WindowModuleStamp kThisBuildStamp{kWindowModuleInterface, sizeof(Machine), sizeof(Dos),
                                            RIMO_BUILD_STAMP};

extern "C" {
// The module's description. `open` starts the window showing the machine's screen and returns
// the host, which the caller owns (delete through Host); on failure null, with the reason copied
// into `error` (at most `errorBytes` bytes, NUL included).
struct RimoWindowModule {
  WindowModuleStamp stamp;
  Host* (*open)(Machine* machine, Dos* dos, char* error, std::size_t errorBytes);
};
using RimoWindowModuleEntry = const RimoWindowModule* (*)();
}

// Loads the module and opens the window through it; nothing, with the reason in `error`, when the
// module is missing, of another build, or the window cannot open.
std::unique_ptr<Host> OpenWindowModule(Machine& machine, Dos& dos, std::string& error);

}  // namespace rimo::platform
