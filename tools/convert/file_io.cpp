// Whole input files, and output files that appear complete or not at all, through the program's
// one POSIX file unit.
#include "tools/convert/file_io.h"

#include <unistd.h>

namespace rimo::convert {
namespace {

// The converter's words for why an input was refused.
std::string InputReason(const posix::FileError& error) {
  // The words are made to follow the input's name. For a missing file or a system error the reason
  // is only the cause and needs "cannot open" before it; the default passes the reason on as it
  // stands.
  switch (error.fault) {
    case posix::FileFault::kMissing:
    case posix::FileFault::kSystem:
      return "cannot open: " + error.reason;
    case posix::FileFault::kTooLarge:
      return "is too large for a picture to convert";
    default:
      return error.reason;
  }
}

}  // namespace

std::string SystemErrorText(int error) { return posix::SystemErrorText(error); }

bool ReadInputFile(const std::string& path, std::vector<std::uint8_t>& bytes,
                   std::string& reason) {
  const posix::FileError error = posix::ReadWholeFile(path, kMaxInputBytes, bytes);
  if (!error.Ok()) reason = InputReason(error);
  return error.Ok();
}

bool ReadInputStart(const std::string& path, std::size_t count,
                    std::vector<std::uint8_t>& bytes, std::string& reason) {
  // Nothing is asked for, so the path is not even opened and a missing file still counts as
  // success.
  if (count == 0) {
    bytes.clear();
    return true;
  }
  const posix::FileError error = posix::ReadFileStart(path, count, bytes);
  if (!error.Ok()) reason = InputReason(error);
  return error.Ok();
}

bool ReadStandardInput(std::size_t total, std::vector<std::uint8_t>& bytes, bool& ended,
                       std::string& reason) {
  // Bytes already held count towards the total, so a caller can probe the start and then call
  // again with a larger total.
  const posix::FileError error = posix::ReadOnFrom(STDIN_FILENO, total, bytes, ended);
  if (!error.Ok()) reason = "cannot read standard input: " + error.reason;
  return error.Ok();
}

bool WriteStandardOutput(const std::vector<std::uint8_t>& bytes, std::string& reason) {
  // Goes straight to the descriptor, past stdio's buffer.
  const posix::FileError error = posix::WriteAll(STDOUT_FILENO, bytes);
  if (!error.Ok()) reason = "cannot write standard output: " + error.reason;
  return error.Ok();
}

WriteOutcome WriteOutputFile(const std::string& path, const std::vector<std::uint8_t>& bytes,
                             bool replace, const std::function<bool()>& cancelled,
                             posix::TemporarySweeper& sweeper, std::string& reason) {
  posix::AtomicOptions options;
  options.replace = replace;
  options.sweeper = &sweeper;
  posix::AtomicFile file;
  posix::FileError error = file.Create(path, options);
  // Something other than a regular file stands at the path, so the message names the path itself.
  if (error.fault == posix::FileFault::kFolder || error.fault == posix::FileFault::kFifo ||
      error.fault == posix::FileFault::kDevice || error.fault == posix::FileFault::kNotRegular) {
    reason = path + " " + error.reason + ", not a file to replace";
    return WriteOutcome::kFailed;
  }
  // The temporary file is made beside the target, so other failures here concern the folder, and
  // the message names that instead.
  if (!error.Ok()) {
    reason = "cannot create a file in " + posix::FolderOf(path) + ": " + error.reason;
    return WriteOutcome::kFailed;
  }
  error = posix::WriteAll(file.Get(), bytes);
  // The rename must wait for a complete write: a failed write skips Commit, its error stays in
  // place, and the switch below handles both steps alike.
  if (error.Ok()) error = file.Commit(cancelled);
  switch (error.fault) {
    case posix::FileFault::kNone: return WriteOutcome::kWritten;
    // For kExists and kCancelled the reason is left untouched; the outcome alone tells the caller
    // what happened.
    case posix::FileFault::kExists: return WriteOutcome::kExists;
    case posix::FileFault::kCancelled: return WriteOutcome::kCancelled;
    default:
      reason = "cannot write " + path + ": " + error.reason;
      return WriteOutcome::kFailed;
  }
}

}  // namespace rimo::convert
