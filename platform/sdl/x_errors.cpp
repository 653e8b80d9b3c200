// SDL ends its own wait for events by sending a message to the window over a second connection
// to the X server. The two connections are not ordered against each other: a message sent just
// before the window closes can reach the server after the window is gone, and Xlib's default
// answer to the BadWindow that follows ends the program with status 1 while it closes. Nothing
// is lost by such an error (the wait it was to end is over), so it is let pass.
#include "platform/sdl/x_errors.h"

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <dlfcn.h>

namespace rimo::platform {
namespace {

using XErrorHandlerFunction = int (*)(Display*, XErrorEvent*);
XErrorHandlerFunction g_previousHandler = nullptr;

int PassLateWakeUp(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow && error->request_code == X_SendEvent) return 0;
  return g_previousHandler != nullptr ? g_previousHandler(display, error) : 0;
}

}  // namespace

void PassLateWakeUpErrors() {
  // Before SDL's video starts: SDL keeps the handler it finds, passes errors on to it, and puts
  // it back before it closes its connections, when such an error is read.
  static bool installed = false;
  if (installed) return;
  // Xlib is loaded under SDL where SDL can use X; it is not linked here.
  void* xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
  if (xlib == nullptr) return;
  using SetHandler = XErrorHandlerFunction (*)(XErrorHandlerFunction);
  if (auto set = reinterpret_cast<SetHandler>(dlsym(xlib, "XSetErrorHandler")); set != nullptr) {
    g_previousHandler = set(PassLateWakeUp);
    installed = true;
  }
  dlclose(xlib);
}

}  // namespace rimo::platform
