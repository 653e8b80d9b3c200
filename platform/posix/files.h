// Files on a POSIX system, done one way for the whole program: reading a regular file without
// ever blocking on a FIFO or a device, reading it whole within a limit, and writing a file that
// appears complete or not at all (a locked temporary beside it, fsync, rename, fsync of the
// folder).
//
// Temporaries have one form for every writer: "." NAME ".rimo-" 12 hex digits ".tmp", where NAME
// is the final name cut so that the whole stays within NAME_MAX. A writer holds an exclusive
// flock on its temporary from its creation until after the rename; a temporary of that form that
// nobody holds is stale (its writer died) and is removed by the next writer in that folder.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rimo::posix {

enum class FileFault {
  kNone,
  kMissing,     // no file of that name
  kFolder,      // a folder where a file was wanted
  kFifo,        // a FIFO (named pipe)
  kDevice,      // a character or block device
  kNotRegular,  // a socket or anything else that is not a regular file
  kTooLarge,    // longer than the caller's limit
  kExists,      // the final name is taken and replacing it was not asked for
  kCancelled,   // the caller said stop before the rename; nothing was left behind
  kSystem,      // a system call failed; `error` holds its errno
};

// The result of every operation here. `reason` is a short phrase for a message ("is a FIFO",
// "No such file or directory"), without the file's name.
struct FileError {
  FileFault fault = FileFault::kNone;
  int error = 0;  // errno of kSystem and kMissing, and the errno a caller should map the rest to
  std::string reason;

  bool Ok() const { return fault == FileFault::kNone; }
};

// The text of a system error number, safe on any thread.
std::string SystemErrorText(int error);

// An owned file descriptor, closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release();
  void Reset();

 private:
  int fd_ = -1;
};

// Opens a regular file for reading. The open itself never blocks (O_NONBLOCK, which a regular
// file's reads ignore), so a FIFO or a device of the name is refused at once.
Fd OpenRegularFile(const std::string& path, FileError& error);

// The whole of a regular file; a file longer than `limit` bytes is refused unread (kTooLarge).
FileError ReadWholeFile(const std::string& path, std::uint64_t limit,
                        std::vector<std::uint8_t>& bytes);
// The first `count` bytes of a regular file (fewer when it is shorter).
FileError ReadFileStart(const std::string& path, std::size_t count,
                        std::vector<std::uint8_t>& bytes);
// Everything an open descriptor gives until its end (a pipe as well as a file). Past `limit`
// bytes it stops: `bytes` holds the first `limit` and the result is kTooLarge.
FileError ReadAllFrom(int fd, std::uint64_t limit, std::vector<std::uint8_t>& bytes);
// Reads on from an open descriptor, appending to `bytes` until it holds `total` bytes or the input
// ends (`ended` says which). `total` is reserved at once, so the buffer is never copied to grow:
// only the pages read into take memory. No more than `total` bytes are ever read.
FileError ReadOnFrom(int fd, std::size_t total, std::vector<std::uint8_t>& bytes, bool& ended);

// Writes every byte; a write that makes no progress counts as a full disk (ENOSPC).
FileError WriteAll(int fd, std::span<const std::uint8_t> bytes);

// "." at the end for a name without a folder, "/" for a name in the root.
std::string FolderOf(const std::string& path);
// Makes a completed rename durable. Errors are ignored: the new file is in place either way.
void SyncFolder(const std::string& folder);

// The temporary name for the file at `path`, with `nonce`'s low 48 bits as its digits.
std::string TemporaryPath(const std::string& path, std::uint64_t nonce);
// True for a last path component of the temporaries' form.
bool IsTemporaryName(std::string_view name);
// Removes, in `folder`, the temporaries of our form that no live writer holds; answers how many.
std::size_t RemoveStaleTemporaries(const std::string& folder);

// Sweeps each folder for stale temporaries once, the first time a writer of this sweeper writes
// there. Safe to share between threads.
class TemporarySweeper {
 public:
  void SweepOnce(const std::string& folder);

 private:
  std::mutex mutex_;
  std::set<std::string> swept_;
};

struct AtomicOptions {
  bool replace = true;             // false: an existing final name is kExists at the rename
  std::optional<mode_t> copyOf;    // a copy: the permission bits of its source
  // Stale temporaries in the folder are removed before the new one is made: by this sweeper once
  // per folder, or (without one) at every write.
  TemporarySweeper* sweeper = nullptr;
};

// A file written under its temporary name and renamed into place by Commit. Permissions: a copy
// takes its source's permission bits without setuid and setgid, masked by the umask; a file that
// replaces a regular file keeps that file's mode without setuid and setgid; any other (a new
// name, or one held by a symbolic link, which is replaced and never followed) takes the umask's.
// A final name held by anything but a regular file or a symbolic link (a folder, a device, a
// FIFO, a socket) is refused by Create. Going without Commit removes the temporary.
class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile() { Abandon(); }
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  FileError Create(const std::string& path, const AtomicOptions& options = {});
  int Get() const { return fd_.Get(); }
  bool Open() const { return fd_.Valid(); }
  const std::string& Temporary() const { return temporary_; }
  const std::string& Target() const { return target_; }

  // fsync, then (unless `cancelled` answers true) rename to the final name and fsync the folder.
  // On any failure the temporary is removed and an old file of the final name stays as it was.
  FileError Commit(const std::function<bool()>& cancelled = {});
  // Removes the temporary; the final name is not touched.
  void Abandon();

 private:
  Fd fd_;
  std::string temporary_;
  std::string target_;
  bool replace_ = true;
};

// The whole of `bytes` as the file at `path`, through an AtomicFile.
FileError WriteFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes,
                              const AtomicOptions& options = {},
                              const std::function<bool()>& cancelled = {});

}  // namespace rimo::posix
