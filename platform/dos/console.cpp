// Console output and input, the fatal end and the break flag.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <string>

#include "platform/dos/dos.h"
#include "platform/dos/errors.h"
#include "platform/dos/impl.h"
#include "platform/exit.h"

namespace rimo::platform {

namespace {

constexpr std::size_t kOutputLimit = 4096;  // buffered console bytes before they go out anyway
constexpr int kInputPollMs = 100;           // how long a wait for input goes without a break check
constexpr int kBreakExitCode = 255;
constexpr std::string_view kOutputLocation = "console output";
constexpr std::string_view kInputLocation = "console input";

// Set by the signal handler; the one piece of global state the program keeps.
volatile std::sig_atomic_t gBreakSignal = 0;

extern "C" void OnBreakSignal(int) { gBreakSignal = 1; }

// Writes all of `bytes`; the errno of the failure, or 0.
int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// A pipe, a socket or a regular file on standard input holds the answers; a terminal, a device
// such as /dev/null, or nothing at all does not.
bool InputIsData(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0) return false;
  return S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode) || S_ISREG(status.st_mode);
}

}  // namespace

int Dos::Impl::WriteOutput() {
  const int error = WriteAll(options.stdoutFd, output);
  output.clear();
  return error;
}

void Dos::Impl::InstallSignalHandlers() {
  gBreakSignal = 0;
  struct sigaction action {};
  action.sa_handler = OnBreakSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, &previousInt);
  sigaction(SIGTERM, &action, &previousTerm);
  sigaction(SIGHUP, &action, &previousHup);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &previousPipe);
  signalsInstalled = true;
}

void Dos::Impl::RestoreSignalHandlers() {
  sigaction(SIGINT, &previousInt, nullptr);
  sigaction(SIGTERM, &previousTerm, nullptr);
  sigaction(SIGHUP, &previousHup, nullptr);
  sigaction(SIGPIPE, &previousPipe, nullptr);
  signalsInstalled = false;
}

std::string Dos::ConsoleName(std::string_view name) const {
  const bool ascii = std::all_of(name.begin(), name.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii || !impl_->namesFromUtf8 || !IsValidUtf8(name)) return std::string(name);
  return Utf8ToSjis(name);
}

void Dos::PictureOnShow(std::string_view name) {
  if (impl_->listener != nullptr) impl_->listener->OnPictureName(ConsoleName(name));
}

void Dos::ConsoleWrite(std::string_view bytes, ConsoleOrigin origin) {
  if (origin == ConsoleOrigin::kName) {
    WriteConsoleText(ConsoleName(bytes), origin);
  } else {
    WriteConsoleText(bytes, origin);
  }
}

void Dos::WriteConsoleText(std::string_view bytes, ConsoleOrigin origin) {
  CheckBreak();
  if (impl_->listener != nullptr) impl_->listener->OnConsoleWrite(bytes, origin);
  impl_->output += impl_->renderer.Feed(bytes, origin);
  if (impl_->output.size() >= kOutputLimit) ConsoleFlush();
}

void Dos::ConsoleWriteChar(char c) { ConsoleWrite(std::string_view(&c, 1)); }

void Dos::ConsoleFlush() {
  CheckBreak();
  ConsoleFlushDone();
}

void Dos::ConsoleFlushDone() {
  const int error = impl_->WriteOutput();
  if (error != 0) Fatal(DosErrorFromErrno(error, IoDirection::kWrite), kOutputLocation);
}

std::string Dos::ConsoleReadLine(std::size_t longest) {
  ConsoleFlush();
  const int fd = impl_->options.stdinFd;
  if (impl_->lineInput != nullptr && !InputIsData(fd)) return impl_->lineInput->ReadConsoleLine();
  std::string line;
  while (line.size() < longest) {
    CheckBreak();
    pollfd waiting{fd, POLLIN, 0};
    if (poll(&waiting, 1, kInputPollMs) <= 0) continue;
    char c = 0;
    const ssize_t n = read(fd, &c, 1);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      Fatal(DosErrorFromErrno(errno, IoDirection::kRead), kInputLocation);
    }
    if (n == 0 || c == '\n') break;
    line += c;
  }
  if (line.ends_with('\r')) line.pop_back();
  return line;
}

void Dos::ConsoleFinish() {
  impl_->output += impl_->renderer.End();
  impl_->WriteOutput();  // the run is over: a failure can no longer be reported
}

void Dos::ErrorLine(std::string_view line) {
  std::string text = ForOutput(STDERR_FILENO, line);
  text += '\n';
  WriteAll(STDERR_FILENO, text);  // nowhere to report a failure of standard error itself
  if (impl_->listener != nullptr) impl_->listener->OnErrorLine(line);
}

void Dos::SetConsoleListener(ConsoleListener* listener) { impl_->listener = listener; }

void Dos::SetConsoleLineInput(ConsoleLineInput* input) { impl_->lineInput = input; }

void Dos::Fatal(int code, std::string_view location) {
  const std::string message =
      "Runtime error " + std::to_string(code) + " at " + std::string(location) + "\r\n";
  if (impl_->listener != nullptr) impl_->listener->OnConsoleWrite(message, ConsoleOrigin::kProgram);
  impl_->output += impl_->renderer.Finish();
  impl_->output += impl_->renderer.Feed(message);
  impl_->WriteOutput();  // nothing more can be done when standard output itself has failed
  throw ExitRequest{code};
}

void Dos::CheckBreak() {
  if (BreakRequested()) throw ExitRequest{kBreakExitCode};
}

void Dos::RequestBreak() { impl_->breakRequested = true; }

void Dos::HoldBreakSignals() {
  if (!impl_->signalsInstalled) return;
  sigset_t breaks;
  sigemptyset(&breaks);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&breaks, signal);
  pthread_sigmask(SIG_BLOCK, &breaks, nullptr);
}

bool Dos::BreakRequested() const {
  return impl_->breakRequested || (impl_->signalsInstalled && gBreakSignal != 0);
}

}  // namespace rimo::platform
