// What a batch tells its user on standard error, from any of its threads: each file that fails,
// with the reason, and each remark on a file converted; on a terminal also a progress line,
// "done/total file", redrawn as files are taken and finished. On a terminal every line passes
// through TerminalSafe, so a file name shows no control byte of its own; elsewhere the bytes stay.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>

namespace rimo::convert {

class Report {
 public:
  // `progress`: draw the progress line (standard error is a terminal).
  Report(int fd, bool progress);

  void SetTotal(std::size_t total);
  void Started(const std::string& name);
  void Finished();
  void Failed(const std::string& name, const std::string& reason);
  void Warned(const std::string& name, const std::string& remark);
  // A line of its own, after the progress line is gone.
  void Say(const std::string& line);
  // Removes the progress line.
  void EndProgress();

 private:
  void WriteLocked(const std::string& text);
  void DrawLocked(bool force);
  void ClearLocked();

  std::string Shown(const std::string& text) const;

  std::mutex mutex_;
  int fd_;
  bool terminal_;
  bool progress_;
  bool lineShown_ = false;
  std::size_t total_ = 0;
  std::size_t done_ = 0;
  std::string current_;
  std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace rimo::convert
