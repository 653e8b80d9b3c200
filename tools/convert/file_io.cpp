// Whole input files, and output files that appear complete or not at all.
#include "tools/convert/file_io.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>
#include <utility>

namespace rimo::convert {
namespace {

constexpr int kTemporaryTries = 16;

// Closes a descriptor on every way out.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A new file of a name nobody else uses, beside `path`, made with the usual permissions (the
// process's file mode mask applies).
int CreateTemporary(const std::string& path, std::string& temporary, int& error) {
  std::random_device random;
  static constexpr char kHex[] = "0123456789abcdef";
  for (int attempt = 0; attempt < kTemporaryTries; ++attempt) {
    std::string suffix;
    for (int i = 0; i < 4; ++i) {
      const unsigned value = random();
      for (int nibble = 0; nibble < 4; ++nibble) suffix += kHex[(value >> (4 * nibble)) & 15];
    }
    temporary = FolderOf(path) + "/." + BaseOf(path) + "." + suffix + ".part";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    error = errno;
    if (error != EEXIST) break;
  }
  return -1;
}

bool WriteAll(int fd, const std::vector<std::uint8_t>& bytes, int& error) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    if (n == 0) {
      error = ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Renames without replacing: an existing file makes it fail with EEXIST. Where the file system
// cannot rename that way, a hard link does the same.
int RenameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (link(from.c_str(), to.c_str()) != 0) return errno;
  unlink(from.c_str());
  return 0;
}

// The whole file (count 0) or its first `count` bytes.
bool ReadRegularFile(const std::string& path, std::uint64_t count,
                     std::vector<std::uint8_t>& bytes, std::string& reason) {
  bytes.clear();
  Descriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) {
    reason = "cannot open: " + SystemErrorText(errno);
    return false;
  }
  struct stat info {};
  if (fstat(fd.Get(), &info) != 0) {
    reason = "cannot read: " + SystemErrorText(errno);
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    reason = "is a folder";
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    reason = "is not a regular file";
    return false;
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (count == 0 && size > kMaxInputBytes) {
    reason = "is too large for a picture to convert";
    return false;
  }
  bytes.resize(static_cast<std::size_t>(count == 0 ? size : std::min(size, count)));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = read(fd.Get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      reason = "cannot read: " + SystemErrorText(errno);
      return false;
    }
    if (n == 0) break;  // the file shrank meanwhile
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return true;
}

}  // namespace

std::string SystemErrorText(int error) {
  return std::error_code(error, std::generic_category()).message();
}

bool ReadInputFile(const std::string& path, std::vector<std::uint8_t>& bytes,
                   std::string& reason) {
  return ReadRegularFile(path, 0, bytes, reason);
}

bool ReadInputStart(const std::string& path, std::size_t count,
                    std::vector<std::uint8_t>& bytes, std::string& reason) {
  return count == 0 ? (bytes.clear(), true) : ReadRegularFile(path, count, bytes, reason);
}

bool ReadStandardInput(std::vector<std::uint8_t>& bytes, std::string& reason) {
  bytes.clear();
  std::uint8_t block[65536];
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, block, sizeof block);
    if (n < 0) {
      if (errno == EINTR) continue;
      reason = "cannot read standard input: " + SystemErrorText(errno);
      return false;
    }
    if (n == 0) return true;
    if (bytes.size() + static_cast<std::size_t>(n) > kMaxInputBytes) {
      reason = "standard input is larger than " + std::to_string(kMaxInputBytes >> 20) + " MB";
      return false;
    }
    bytes.insert(bytes.end(), block, block + n);
  }
}

bool WriteStandardOutput(const std::vector<std::uint8_t>& bytes, std::string& reason) {
  int error = 0;
  if (!WriteAll(STDOUT_FILENO, bytes, error)) {
    reason = "cannot write standard output: " + SystemErrorText(error);
    return false;
  }
  return true;
}

WriteOutcome WriteOutputFile(const std::string& path, const std::vector<std::uint8_t>& bytes,
                             bool replace, const std::function<bool()>& cancelled,
                             std::string& reason) {
  std::string temporary;
  int error = 0;
  Descriptor fd(CreateTemporary(path, temporary, error));
  if (fd.Get() < 0) {
    reason = "cannot create a file in " + FolderOf(path) + ": " + SystemErrorText(error);
    return WriteOutcome::kFailed;
  }
  auto dropTemporary = [&]() { unlink(temporary.c_str()); };
  if (!WriteAll(fd.Get(), bytes, error) || fsync(fd.Get()) != 0 ||
      close(fd.Release()) != 0) {
    if (error == 0) error = errno;
    dropTemporary();
    reason = "cannot write " + path + ": " + SystemErrorText(error);
    return WriteOutcome::kFailed;
  }
  if (cancelled && cancelled()) {
    dropTemporary();
    return WriteOutcome::kCancelled;
  }
  const int renameError = replace ? (rename(temporary.c_str(), path.c_str()) == 0 ? 0 : errno)
                                  : RenameNoReplace(temporary, path);
  if (renameError != 0) {
    dropTemporary();
    if (renameError == EEXIST) return WriteOutcome::kExists;
    reason = "cannot write " + path + ": " + SystemErrorText(renameError);
    return WriteOutcome::kFailed;
  }
  return WriteOutcome::kWritten;
}

}  // namespace rimo::convert
