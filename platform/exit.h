// The ways a run ends early. Fatal errors, the usage screen and Ctrl-C do not return to their
// caller: they throw ExitRequest, which the entry point catches at the top, so the emulated screen
// is still written back and every file closed on the way out.
#pragma once

#include <cstdint>

namespace rimo {

// Exit status of a run that ends without a runtime error or a break (those keep their number and
// 255): everything asked for was done; something was not (no file matched, a file could not be
// shown, a save failed, a name too long); the command line was wrong.
constexpr int kExitDone = 0;
constexpr int kExitNotDone = 1;
constexpr int kExitWrongCommandLine = 2;

struct ExitRequest {
  int code;
};

[[noreturn]] inline void EndRun(int code) { throw ExitRequest{code}; }

}  // namespace rimo
