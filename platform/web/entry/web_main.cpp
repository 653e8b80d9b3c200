// The web module's entry points, called by the page (web/rimo-page.js): a run of the program on a
// command line, the page's keys, and a break.
#include <emscripten.h>

#include <string>

#include "driver/program.h"
#include "platform/web/command_words.h"
#include "platform/web/web_host.h"

using rimo::platform::WebHost;

extern "C" {

// Runs the program in the page's file system's current folder; its exit code. The page calls it
// through Asyncify (ccall with async), one run at a time.
EMSCRIPTEN_KEEPALIVE int rimo_web_run(const char* commandLine) {
  rimo::driver::ProgramOptions options;
  options.dos.rendering = rimo::platform::ConsoleRendering::kUtf8;
  // The page's own environment: no user name (the saver would put one in the file's comment)
  // and nothing else of the browser's stand-in for a process.
  options.dos.environment = {"LANG=C.UTF-8", "HOME=/home/web_user"};
  options.dos.useProcessEnvironment = false;
  options.makeViewerHost = [](rimo::platform::Machine& machine, rimo::platform::Dos& dos) {
    return rimo::platform::MakeWebHost(machine, dos);
  };
  return rimo::driver::RunProgram(rimo::platform::CommandWords(commandLine), std::move(options));
}

// A key of the page went down or up (DOM code and key); nothing when no viewer runs.
EMSCRIPTEN_KEEPALIVE void rimo_web_key(const char* code, const char* key, int down, int repeat,
                                       int ctrl) {
  WebHost* host = WebHost::Current();
  if (host == nullptr) return;
  host->KeyEvent({code, key, down != 0, repeat != 0, ctrl != 0});
}

// Ends the viewer's run at its next poll, as Ctrl-C does.
EMSCRIPTEN_KEEPALIVE void rimo_web_break() {
  if (WebHost* host = WebHost::Current()) host->RequestBreak();
}

}  // extern "C"
