// The window module's entry point: librimo-window.so is the window host and nothing more.
#include <cstdio>
#include <memory>
#include <string>

#include "platform/sdl/window.h"
#include "platform/window_module.h"

namespace rimo::platform {
namespace {

// Carries WindowHost::Open across the module's plain-pointer interface: the reason leaves as bytes
// in the caller's buffer, the host as a released pointer.
Host* OpenWindow(Machine* machine, Dos* dos, char* error, std::size_t errorBytes) {
  std::string reason;
  std::unique_ptr<WindowHost> host = WindowHost::Open(*machine, *dos, reason);
  // A longer reason is cut to errorBytes - 1 characters plus the NUL; on success the buffer is
  // left untouched.
  if (!host && errorBytes > 0) std::snprintf(error, errorBytes, "%s", reason.c_str());
  return host.release();
}

}  // namespace
}  // namespace rimo::platform

extern "C" __attribute__((visibility("default"))) const rimo::platform::RimoWindowModule*
rimo_window_module() {
  // Static, so the returned pointer outlives the call.
  static constexpr rimo::platform::RimoWindowModule kModule{rimo::platform::kThisBuildStamp,
                                                            rimo::platform::OpenWindow};
  return &kModule;
}
