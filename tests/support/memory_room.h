// Runs part of a test in a child process that can take only a little more memory than it holds:
// for the paths a failed allocation takes.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <optional>

namespace rimo::test {

// `body` in a child whose address space may grow `room` bytes past its size at the fork. The
// child's exit status (body's result, 0 to 255), or nothing when it did not exit (a signal).
template <typename Body>
std::optional<int> InChildWithMemoryRoom(std::size_t room, Body&& body) {
  const pid_t child = fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    const rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + room;
    const rlimit r{limit, limit};
    setrlimit(RLIMIT_AS, &r);
    _exit(body());
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

}  // namespace rimo::test
