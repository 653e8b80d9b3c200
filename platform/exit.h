// The ways a run ends early. Fatal errors, the usage screen and Ctrl-C do not return to their
// caller: they throw ExitRequest, which the entry point catches at the top, so the emulated screen
// is still written back and every file closed on the way out.
#pragma once

#include <cstdint>

namespace rimo {

struct ExitRequest {
  int code;
};

[[noreturn]] inline void EndRun(int code) { throw ExitRequest{code}; }

}  // namespace rimo
