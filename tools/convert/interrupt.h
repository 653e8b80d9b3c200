// Ctrl-C, SIGTERM and SIGHUP only raise a flag: a batch then takes no further file, lets the
// conversions in hand run to their end and throws their output away, so no file is left half
// written.
#pragma once

#include <atomic>

namespace rimo::convert {

void InstallInterruptHandlers();

// Raised by the signals above; never lowered.
const std::atomic<bool>& InterruptFlag();

}  // namespace rimo::convert
