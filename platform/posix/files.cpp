// Regular-file reads that never block, and files that appear complete or not at all.
#include "platform/posix/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

namespace rimo::posix {

namespace {

constexpr std::string_view kTemporaryMark = ".rimo-";
constexpr std::string_view kTemporaryEnd = ".tmp";
constexpr std::size_t kNonceDigits = 12;
// "." + mark + digits + end around the cut final name.
constexpr std::size_t kTemporaryFrame =
    1 + kTemporaryMark.size() + kNonceDigits + kTemporaryEnd.size();
constexpr std::size_t kLongestStem = NAME_MAX - kTemporaryFrame;
constexpr int kTemporaryTries = 16;
constexpr std::size_t kReadBlock = 64 * 1024;

FileError SystemFault(int error) {
  return FileError{error == ENOENT ? FileFault::kMissing : FileFault::kSystem, error,
                   SystemErrorText(error)};
}

FileError KindFault(mode_t mode) {
  if (S_ISDIR(mode)) return {FileFault::kFolder, EISDIR, "is a folder"};
  if (S_ISFIFO(mode)) return {FileFault::kFifo, EACCES, "is a FIFO"};
  if (S_ISCHR(mode) || S_ISBLK(mode)) return {FileFault::kDevice, EACCES, "is a device"};
  return {FileFault::kNotRegular, EACCES, "is not a regular file"};
}

FileError TooLarge() { return {FileFault::kTooLarge, EFBIG, "is too large"}; }

std::string BaseOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::uint64_t RandomNonce() {
  std::uint64_t value = 0;
  if (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
    // Without the kernel's randomness: the clock and the process still tell runs apart.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    value ^= static_cast<std::uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15ull ^
             static_cast<std::uint64_t>(getpid()) << 32 ^ static_cast<std::uint64_t>(now.tv_sec);
  }
  return value;
}

// Reads into `bytes` (already sized) until it is full or the file ends; `bytes` keeps what came.
FileError ReadInto(int fd, std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      bytes.resize(done);
      return SystemFault(error);
    }
    if (n == 0) break;  // the file shrank meanwhile
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return {};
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

// The mode the temporary is created with (the umask applies) and, for a replaced regular file,
// the mode it is given afterwards (the umask does not).
struct TemporaryMode {
  mode_t create = 0666;
  std::optional<mode_t> keep;
};

TemporaryMode ModeFor(const std::string& path, const AtomicOptions& options) {
  constexpr mode_t kWithoutSetIds = 07777 & ~mode_t{06000};
  TemporaryMode mode;
  if (options.copyOf) {
    mode.create = *options.copyOf & 0777;
    return mode;
  }
  struct stat old {};
  // lstat: a symbolic link of the name is replaced as a new file, never by its target's mode.
  if (lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) mode.keep = old.st_mode & kWithoutSetIds;
  return mode;
}

// The temporary is ours once it is locked and still has its name: a sweeper that got there
// between the create and the lock has removed it (and a new name is tried). On a file system
// without locks (flock fails with ENOLCK or EOPNOTSUPP, as on NFS without a lock manager) no
// sweeper can lock the temporary either, so none removes it: the writer goes on unlocked.
bool LockFresh(int fd) {
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return false;
  struct stat st {};
  return fstat(fd, &st) == 0 && st.st_nlink > 0;
}

}  // namespace

std::string SystemErrorText(int error) {
  return std::error_code(error, std::generic_category()).message();
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    Reset();
    fd_ = other.Release();
  }
  return *this;
}

int Fd::Release() { return std::exchange(fd_, -1); }

void Fd::Reset() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

Fd OpenRegularFile(const std::string& path, FileError& error) {
  error = {};
  Fd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid()) {
    error = SystemFault(errno);
    return fd;
  }
  struct stat st {};
  if (fstat(fd.Get(), &st) != 0) {
    error = SystemFault(errno);
    return Fd();
  }
  if (!S_ISREG(st.st_mode)) {
    error = KindFault(st.st_mode);
    return Fd();
  }
  // O_NONBLOCK stays: reads of a regular file never return early for it, and clearing it would
  // cost two more system calls on every open.
  return fd;
}

namespace {

// The first `count` bytes of a regular file; a file longer than `limit` is refused unread. A plain
// number rather than an empty optional for "no limit": the compiler may read an optional's value
// before its flag, which memory checkers report as a use of uninitialised memory.
constexpr std::uint64_t kNoLimit = UINT64_MAX;

FileError ReadRegularFile(const std::string& path, std::uint64_t count, std::uint64_t limit,
                          std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  FileError error;
  const Fd fd = OpenRegularFile(path, error);
  if (!fd.Valid()) return error;
  struct stat st {};
  if (fstat(fd.Get(), &st) != 0) return SystemFault(errno);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > limit) return TooLarge();
  bytes.resize(static_cast<std::size_t>(std::min(count, size)));
  error = ReadInto(fd.Get(), bytes);
  if (!error.Ok()) bytes.clear();
  return error;
}

}  // namespace

FileError ReadWholeFile(const std::string& path, std::uint64_t limit,
                        std::vector<std::uint8_t>& bytes) {
  return ReadRegularFile(path, limit, limit, bytes);
}

FileError ReadFileStart(const std::string& path, std::size_t count,
                        std::vector<std::uint8_t>& bytes) {
  return ReadRegularFile(path, count, kNoLimit, bytes);
}

FileError ReadAllFrom(int fd, std::uint64_t limit, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  for (;;) {
    const std::size_t done = bytes.size();
    if (done > limit) {
      bytes.resize(static_cast<std::size_t>(limit));
      return TooLarge();
    }
    // One byte past the limit tells a file of exactly `limit` bytes from a longer one.
    const std::uint64_t left = limit - done;
    const std::size_t room = left < kReadBlock ? static_cast<std::size_t>(left) + 1 : kReadBlock;
    bytes.resize(done + room);
    const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) {
      bytes.resize(done);
      continue;
    }
    if (n < 0) {
      const int error = errno;
      bytes.resize(done);
      return SystemFault(error);
    }
    bytes.resize(done + static_cast<std::size_t>(n));
    if (n == 0) return {};
  }
}

FileError ReadOnFrom(int fd, std::size_t total, std::vector<std::uint8_t>& bytes, bool& ended) {
  ended = false;
  if (bytes.capacity() < total) bytes.reserve(total);
  while (bytes.size() < total) {
    const std::size_t done = bytes.size();
    bytes.resize(done + std::min(total - done, kReadBlock));
    const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
    const int error = errno;
    bytes.resize(done + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0 && error == EINTR) continue;
    if (n < 0) return SystemFault(error);
    if (n == 0) {
      ended = true;
      break;
    }
  }
  return {};
}

FileError WriteAll(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SystemFault(errno);
    if (n == 0) return SystemFault(ENOSPC);
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

void SyncFolder(const std::string& folder) {
  const Fd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Valid()) fsync(fd.Get());
}

std::string TemporaryPath(const std::string& path, std::uint64_t nonce) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name(1, '.');
  name.append(BaseOf(path).substr(0, kLongestStem));
  name.append(kTemporaryMark);
  for (std::size_t i = kNonceDigits; i-- > 0;) name.push_back(kHex[(nonce >> (4 * i)) & 15]);
  name.append(kTemporaryEnd);
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? name : path.substr(0, slash + 1) + name;
}

bool IsTemporaryName(std::string_view name) {
  if (name.size() <= kTemporaryFrame || name.size() > NAME_MAX || name.front() != '.' ||
      !name.ends_with(kTemporaryEnd)) {
    return false;
  }
  const std::string_view digits =
      name.substr(name.size() - kTemporaryEnd.size() - kNonceDigits, kNonceDigits);
  const std::string_view mark = name.substr(
      name.size() - kTemporaryEnd.size() - kNonceDigits - kTemporaryMark.size(),
      kTemporaryMark.size());
  return mark == kTemporaryMark && std::all_of(digits.begin(), digits.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::size_t RemoveStaleTemporaries(const std::string& folder) {
  const Fd dirFd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dirFd.Valid()) return 0;
  DIR* dir = fdopendir(dup(dirFd.Get()));
  if (dir == nullptr) return 0;
  std::vector<std::string> candidates;
  while (const dirent* entry = readdir(dir)) {
    if (IsTemporaryName(entry->d_name)) candidates.emplace_back(entry->d_name);
  }
  closedir(dir);
  std::size_t removed = 0;
  for (const std::string& name : candidates) {
    const Fd fd(openat(dirFd.Get(), name.c_str(),
                       O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    struct stat held {}, named {};
    if (!fd.Valid() || fstat(fd.Get(), &held) != 0 || !S_ISREG(held.st_mode)) continue;
    // A live writer holds its lock until after its rename; a lock we get means nobody writes.
    if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) continue;
    // The name must still be the file we locked (not renamed into place meanwhile).
    if (fstatat(dirFd.Get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        named.st_dev != held.st_dev || named.st_ino != held.st_ino) {
      continue;
    }
    if (unlinkat(dirFd.Get(), name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

void TemporarySweeper::SweepOnce(const std::string& folder) {
  {
    std::lock_guard lock(mutex_);
    if (!swept_.insert(folder).second) return;
  }
  RemoveStaleTemporaries(folder);
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      temporary_(std::move(other.temporary_)),
      target_(std::move(other.target_)),
      replace_(other.replace_) {
  other.temporary_.clear();
}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    Abandon();
    fd_ = std::move(other.fd_);
    temporary_ = std::move(other.temporary_);
    target_ = std::move(other.target_);
    replace_ = other.replace_;
    other.temporary_.clear();
  }
  return *this;
}

FileError AtomicFile::Create(const std::string& path, const AtomicOptions& options) {
  Abandon();
  if (BaseOf(path).empty()) return {FileFault::kSystem, EISDIR, "not a file name"};
  if (options.sweeper != nullptr) {
    options.sweeper->SweepOnce(FolderOf(path));
  } else {
    RemoveStaleTemporaries(FolderOf(path));
  }
  // Only a regular file or a symbolic link is replaced: a rename over a device, a FIFO or a
  // socket would put a plain file in its place (-o /dev/null would destroy /dev/null).
  struct stat old {};
  if (lstat(path.c_str(), &old) == 0 && !S_ISREG(old.st_mode) && !S_ISLNK(old.st_mode)) {
    return KindFault(old.st_mode);
  }
  const TemporaryMode mode = ModeFor(path, options);
  int error = EEXIST;
  for (int attempt = 0; attempt < kTemporaryTries; ++attempt) {
    std::string temporary = TemporaryPath(path, RandomNonce());
    Fd fd(open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode.create));
    if (!fd.Valid()) {
      error = errno;
      if (error == EEXIST) continue;
      break;
    }
    if (!LockFresh(fd.Get())) continue;  // a sweeper has it and removes it
    if (mode.keep && fchmod(fd.Get(), *mode.keep) != 0) {
      error = errno;
      unlink(temporary.c_str());
      break;
    }
    fd_ = std::move(fd);
    temporary_ = std::move(temporary);
    target_ = path;
    replace_ = options.replace;
    return {};
  }
  return SystemFault(error);
}

FileError AtomicFile::Commit(const std::function<bool()>& cancelled) {
  if (!fd_.Valid()) return SystemFault(EBADF);
  if (fsync(fd_.Get()) != 0) {
    const int error = errno;
    Abandon();
    return SystemFault(error);
  }
  if (cancelled && cancelled()) {
    Abandon();
    return {FileFault::kCancelled, EINTR, "cancelled"};
  }
  const int error = replace_ ? (rename(temporary_.c_str(), target_.c_str()) == 0 ? 0 : errno)
                             : RenameNoReplace(temporary_, target_);
  if (error != 0) {
    Abandon();
    if (error == EEXIST && !replace_) return {FileFault::kExists, EEXIST, "exists"};
    return SystemFault(error);
  }
  // The lock is held until the new name is durable, so no sweeper ever sees the file unlocked
  // under its temporary name.
  SyncFolder(FolderOf(target_));
  temporary_.clear();
  fd_.Reset();
  return {};
}

void AtomicFile::Abandon() {
  if (!temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
  fd_.Reset();
}

FileError WriteFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes,
                              const AtomicOptions& options,
                              const std::function<bool()>& cancelled) {
  AtomicFile file;
  FileError error = file.Create(path, options);
  if (error.Ok()) error = WriteAll(file.Get(), bytes);
  if (error.Ok()) error = file.Commit(cancelled);
  return error;
}

}  // namespace rimo::posix
