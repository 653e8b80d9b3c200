// rimo-convert: whole Pi pictures to PNG and back, for archives, through the Pi library.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "formats/sjis.h"
#include "formats/terminal_text.h"
#include "tools/convert/batch.h"
#include "tools/convert/command_line.h"
#include "tools/convert/file_io.h"
#include "tools/convert/interrupt.h"
#include "tools/convert/pi_info.h"
#include "tools/convert/report.h"

namespace rimo::convert {
namespace {

// Turns the command line into one of four actions (help, version, header descriptions or a batch
// conversion) and the outcome into an exit status. Run parses the arguments first, and a command
// line that cannot be followed ends there with status 2. A batch reports on standard error, which
// leaves standard output free for a converted file. Interruption outranks failed files in both the
// summary line and the status.
constexpr int kExitAllConverted = 0;
constexpr int kExitSomeFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 128 + 2;  // as a shell reports a Ctrl-C

int UsageError(const std::string& problem) {
  std::fprintf(stderr, "rimo-convert: %s\nTry 'rimo-convert --help' for more.\n",
               platform::ForOutput(STDERR_FILENO, problem).c_str());
  return kExitUsage;
}

// What went to standard output is the run's result: a write that failed there (a full disk, say)
// ends the run with status 1 and a line on standard error.
int FinishStandardOutput(int status) {
  // Cleared so that an old error is not blamed. If an earlier write failed but this flush
  // succeeds, errno stays 0 and EIO stands in for the lost cause.
  errno = 0;
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return status;
  const int error = errno != 0 ? errno : EIO;
  std::fprintf(stderr, "rimo-convert: cannot write to standard output: %s\n",
               SystemErrorText(error).c_str());
  return kExitSomeFailed;
}

int RunInfo(const std::vector<std::string>& inputs) {
  const bool utf8 = platform::LocaleIsUtf8();
  int status = kExitAllConverted;
  bool first = true;
  for (const std::string& input : inputs) {
    std::vector<std::uint8_t> bytes;
    std::string text;
    std::string reason;
    // Only the header's bytes are read, not the whole file. The description is tried only after a
    // good read, and whichever step fails has set the reason.
    if (!ReadInputStart(input, PiHeaderBytes(), bytes, reason) ||
        !DescribePiHeader(bytes, utf8, text, reason)) {
      // Standard output is buffered, so it is flushed first to keep the error line in its place
      // among the descriptions when both go to one terminal.
      std::fflush(stdout);
      std::fprintf(stderr, "rimo-convert: %s\n",
                   platform::ForOutput(STDERR_FILENO, input + ": " + reason).c_str());
      status = kExitSomeFailed;
      continue;
    }
    // The blank line goes between descriptions. A failed input leaves `first` as it was, so the
    // first one printed never has a blank line above it.
    std::printf("%s%s\n%s", first ? "" : "\n", platform::ForOutput(STDOUT_FILENO, input).c_str(),
                text.c_str());
    first = false;
  }
  return FinishStandardOutput(status);
}

std::string Files(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " file" : " files");
}

std::string SummaryLine(const BatchSummary& summary) {
  std::string line = "rimo-convert: ";
  // Tested before the failures, so an interrupted run does not mention them.
  if (summary.interrupted) {
    return line + "interrupted; " + std::to_string(summary.converted) + " of " +
           Files(summary.total) + " converted";
  }
  if (summary.failed == 0) return line + Files(summary.converted) + " converted";
  // With 5 inputs and 2 failures: "3 of 5 files converted, 2 failed".
  return line + std::to_string(summary.converted) + " of " + Files(summary.total) +
         " converted, " + std::to_string(summary.failed) + " failed";
}

int Run(const std::vector<std::string>& arguments) {
  CommandLine line;
  std::string problem;
  if (!ParseCommandLine(arguments, line, problem)) return UsageError(problem);
  if (line.help) {
    std::fputs(UsageText(), stdout);
    return FinishStandardOutput(kExitAllConverted);
  }
  if (line.version) {
    std::fputs(VersionLine().c_str(), stdout);
    return kExitAllConverted;
  }
  if (line.info) return RunInfo(line.inputs);

  // Installed only for a batch, which polls the flag; the actions above keep the signals' default
  // effect and end at once.
  InstallInterruptHandlers();
  BatchRequest request;
  request.inputs = line.inputs;
  request.output = line.output;
  request.force = line.force;
  // hardware_concurrency may return 0 when the number of cores is unknown, so at least one thread
  // is asked for.
  request.jobs = line.jobs != 0 ? line.jobs : std::max(1u, std::thread::hardware_concurrency());
  request.memoryBudget = line.memory;
  Report report(STDERR_FILENO, isatty(STDERR_FILENO) == 1);
  BatchSummary summary;
  // False means the output option does not suit the inputs and nothing was converted, hence a
  // usage error; files that fail are counted in the summary instead.
  if (!RunBatch(request, InterruptFlag(), report, summary, problem)) return UsageError(problem);
  report.Say(SummaryLine(summary));
  if (summary.interrupted) return kExitInterrupted;
  return summary.failed == 0 ? kExitAllConverted : kExitSomeFailed;
}

}  // namespace
}  // namespace rimo::convert

int main(int argc, char** argv) {
  // The program's own name is left out, so the parser sees only options and inputs.
  return rimo::convert::Run(std::vector<std::string>(argv + 1, argv + argc));
}
