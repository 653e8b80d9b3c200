// Input files read whole; output files written under a temporary name beside their place and
// renamed into it only when complete, so that a failure or a break never leaves half a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/posix/files.h"

namespace rimo::convert {

// The largest input read: far beyond any Pi file and any PNG of at most 1280 x 65535 pixels
// worth converting.
constexpr std::uint64_t kMaxInputBytes = std::uint64_t{1} << 30;

// The whole of a regular file, opened without blocking (a FIFO or device is refused at once).
// False with a reason.
bool ReadInputFile(const std::string& path, std::vector<std::uint8_t>& bytes,
                   std::string& reason);
// The first `count` bytes of a regular file (fewer when it is shorter).
bool ReadInputStart(const std::string& path, std::size_t count,
                    std::vector<std::uint8_t>& bytes, std::string& reason);

enum class WriteOutcome {
  kWritten,    // the file is in place
  kExists,     // refused: a file of that name is there and replacing was not allowed
  kCancelled,  // `cancelled` said stop before the rename; nothing is left
  kFailed,     // see the reason; nothing is left, an old file stays as it was
};

// Writes `bytes` to a locked temporary file in the folder of `path`, flushes it to disk, and
// renames it to `path`, replacing a file there only when `replace` is set; the folder is flushed
// after the rename. `cancelled` is asked just before the rename. `sweeper` removes the stale
// temporaries of a folder the first time the batch writes there.
WriteOutcome WriteOutputFile(const std::string& path, const std::vector<std::uint8_t>& bytes,
                             bool replace, const std::function<bool()>& cancelled,
                             posix::TemporarySweeper& sweeper, std::string& reason);

// Standard input, for the input "-", read on until `bytes` holds `total` bytes or the input ends
// (`ended`); `total` is reserved at once. False with a reason when it cannot be read.
bool ReadStandardInput(std::size_t total, std::vector<std::uint8_t>& bytes, bool& ended,
                       std::string& reason);
// `bytes` written whole to standard output, for the output "-".
bool WriteStandardOutput(const std::vector<std::uint8_t>& bytes, std::string& reason);

// The text of a system error number, safe on any thread.
std::string SystemErrorText(int error);

}  // namespace rimo::convert
