// Runs a built program for an end-to-end test: arguments, a whole environment, a working folder,
// its standard input; gives back its exit, standard output and standard error as bytes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace rimo::test {

struct ProgramRun {
  bool exited = false;  // ended through exit (not by a signal)
  int exitCode = -1;
  int signal = 0;
  std::string out;
  std::string err;
};

// What execve takes, built before the fork (a child of a threaded test should only exec): the
// null-ended argument and environment lists, pointing into strings that outlive the call.
struct ExecLists {
  std::vector<char*> argv;
  std::vector<char*> envp;
};

inline ExecLists MakeExecLists(const std::string& binary, const std::vector<std::string>& arguments,
                               const std::vector<std::string>& environment) {
  ExecLists lists;
  lists.argv.push_back(const_cast<char*>(binary.c_str()));
  for (const std::string& a : arguments) lists.argv.push_back(const_cast<char*>(a.c_str()));
  lists.argv.push_back(nullptr);
  for (const std::string& e : environment) lists.envp.push_back(const_cast<char*>(e.c_str()));
  lists.envp.push_back(nullptr);
  return lists;
}

inline ProgramRun RunProgram(const std::string& binary, const std::vector<std::string>& arguments,
                             const std::vector<std::string>& environment,
                             const std::string& folder = "", const std::string& input = "") {
  int outPipe[2], errPipe[2], inPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0 || pipe(inPipe) != 0) return {};
  ExecLists lists = MakeExecLists(binary, arguments, environment);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], inPipe[0], inPipe[1]}) close(fd);
    if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(127);
    execve(binary.c_str(), lists.argv.data(), lists.envp.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  close(inPipe[0]);
  // Standard input is small; write it all, then close so the program sees its end.
  std::size_t sent = 0;
  while (sent < input.size()) {
    const ssize_t n = write(inPipe[1], input.data() + sent, input.size() - sent);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  close(inPipe[1]);

  ProgramRun run;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.exited = WIFEXITED(status);
  run.exitCode = run.exited ? WEXITSTATUS(status) : -1;
  run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return run;
}

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "rimo-e2e-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// The environment every end-to-end run gets: its own screen file, no window, a fixed user, the C
// locale and the console's raw bytes; `extra` entries come after and win. Sanitizer settings of the
// test's own environment pass through.
inline std::vector<std::string> TestEnvironment(const std::string& screenPath,
                                                const std::vector<std::string>& extra = {}) {
  std::vector<std::string> env = {"RIMO_SCREEN=" + screenPath, "RIMO_DISPLAY=headless", "USER=",
                                  "LANG=C", "RIMO_CONSOLE=raw", "HOME=/nonexistent", "RIMO_KEYS="};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  for (const std::string& e : extra) {
    const std::string key = e.substr(0, e.find('=') + 1);
    std::erase_if(env, [&](const std::string& old) { return old.rfind(key, 0) == 0; });
    env.push_back(e);
  }
  return env;
}

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace rimo::test
