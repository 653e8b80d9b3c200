/*
 * Writes messages and a progress line to one descriptor for several threads. The public calls that
 * change state or write take the mutex and then use the Locked helpers, which expect it to be held
 * and never take it themselves. A message clears the progress line, writes its own line and draws
 * the progress again, all under one lock, so output of two threads cannot mix.
 */
#include "tools/convert/report.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include "formats/terminal_text.h"

namespace rimo::convert {
namespace {

constexpr char kProgram[] = "rimo-convert: ";
// Back to the first column, then erase to the end of the line.
constexpr char kClearLine[] = "\r\x1b[K";
// The progress line is redrawn at most this often, and whenever the last file is done.
constexpr std::chrono::milliseconds kRedrawInterval{50};
constexpr std::size_t kShortestLine = 16;

// Asked anew for each draw, so a resized window is followed. A failed call or a width of 0 gives
// 80; the result is thus at least 1, and the caller may subtract 1.
std::size_t TerminalColumns(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace

Report::Report(int fd, bool progress)
    : fd_(fd), terminal_(platform::IsTerminal(fd)), progress_(progress) {}

// Needs no lock: terminal_ is set by the constructor and not changed afterwards.
std::string Report::Shown(const std::string& text) const {
  return terminal_ ? platform::TerminalSafe(text, platform::LocaleTerminalEncoding()) : text;
}

void Report::SetTotal(std::size_t total) {
  std::lock_guard lock(mutex_);
  total_ = total;
}

void Report::Started(const std::string& name) {
  std::lock_guard lock(mutex_);
  current_ = Shown(name);
  DrawLocked(false);
}

void Report::Finished() {
  std::lock_guard lock(mutex_);
  ++done_;
  // Forced for the last file, or the redraw interval could leave the line at one short of the
  // total.
  DrawLocked(done_ == total_);
}

void Report::Failed(const std::string& name, const std::string& reason) {
  Say(kProgram + name + ": " + reason);
}

void Report::Warned(const std::string& name, const std::string& remark) {
  Say(kProgram + name + ": warning: " + remark);
}

void Report::Say(const std::string& line) {
  std::lock_guard lock(mutex_);
  ClearLocked();
  WriteLocked(Shown(line) + "\n");
  DrawLocked(true);
}

void Report::EndProgress() {
  std::lock_guard lock(mutex_);
  ClearLocked();
  progress_ = false;
}

void Report::WriteLocked(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // write may take only part of the text; the loop goes on from there.
    const ssize_t n = write(fd_, text.data() + done, text.size() - done);
    if (n <= 0) return;  // nothing more can be said there
    done += static_cast<std::size_t>(n);
  }
}

void Report::DrawLocked(bool force) {
  if (!progress_) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && lineShown_ && now - lastDraw_ < kRedrawInterval) return;
  lastDraw_ = now;
  std::string line = std::to_string(done_) + "/" + std::to_string(total_) + " " + current_;
  // One terminal line, or "\r" cannot take it back: long names keep their end, from the start
  // of a character.
  const std::size_t columns = TerminalColumns(fd_) - 1;
  // The first test also keeps columns - 3 from wrapping below zero. Length is counted in bytes: at
  // 80 terminal columns the limit is 79, so a line of 100 bytes is cut at byte 24 and "..." plus
  // 76 bytes make 79. Skipping UTF-8 continuation bytes can only shorten it further.
  if (columns > kShortestLine && line.size() > columns) {
    std::size_t from = line.size() - (columns - 3);
    while (from < line.size() && (static_cast<unsigned char>(line[from]) & 0xC0) == 0x80) ++from;
    line = "..." + line.substr(from);
  }
  WriteLocked(kClearLine + line);
  lineShown_ = true;
}

void Report::ClearLocked() {
  // Without a drawn line nothing is written, so output without progress gets no escape sequence.
  if (!lineShown_) return;
  WriteLocked(kClearLine);
  lineShown_ = false;
}

}  // namespace rimo::convert
