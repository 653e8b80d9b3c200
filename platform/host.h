// A host drives the emulated machine for the program: its clock, its keys, and (for the window)
// what the user sees. The viewer runs under the window host where a display is reachable and under
// the headless host otherwise; the saver and the usage screen use no host at all.
#pragma once

#include <memory>
#include <string>

#include "platform/dos.h"
#include "platform/machine/machine.h"

namespace rimo::platform {

class Host : public MachineHost {
 public:
  // The run has ended and the screen file is written: the window stays on show until the user
  // closes it or presses Esc, q or Enter; the headless host returns at once.
  virtual void HoldAfterRun() = 0;
};

// The headless host: a virtual clock and the key script of RIMO_KEYS or the file named by
// RIMO_KEYS_FILE (looked up through `dos`). Ends the run with code 255 when the script is used up
// and the program polls for 600 frames without finding a key.
std::unique_ptr<Host> MakeHeadlessHost(Machine& machine, Dos& dos);

}  // namespace rimo::platform
