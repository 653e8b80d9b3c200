// Files: open, create (in place or through a temporary), read, write, close, time stamps.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "platform/dos/dos.h"
#include "platform/dos/errors.h"
#include "platform/dos/impl.h"
#include "platform/dos/names.h"

namespace rimo::platform {

namespace {

// The year field has seven bits, so the last year is 1980 + 127 = 2107.
constexpr int kFirstYear = 1980;
constexpr int kLastYear = kFirstYear + 127;

// Packs local time into two 16-bit words. 2024-03-15 13:45:31 gives date (44 << 9) | (3 << 5) | 15
// = 0x586F and time (13 << 11) | (45 << 5) | 15 = 0x6DAF; the halved seconds read back as 30.
void PackTime(std::time_t seconds, std::uint16_t& date, std::uint16_t& time) {
  std::tm local{};
  localtime_r(&seconds, &local);
  int year = local.tm_year + 1900;
  int month = local.tm_mon + 1, day = local.tm_mday;
  int hour = local.tm_hour, minute = local.tm_min, second = local.tm_sec;
  // Outside the range the whole stamp moves to the nearest end, not just the year, so a time from
  // 1979 cannot sort after one from early 1980.
  if (year < kFirstYear) {
    year = kFirstYear, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  } else if (year > kLastYear) {
    year = kLastYear, month = 12, day = 31, hour = 23, minute = 59, second = 58;
  }
  date = static_cast<std::uint16_t>(((year - kFirstYear) << 9) | (month << 5) | day);
  // A leap second of 60 would halve to 30 and read back as 60, hence the cap at 59.
  time = static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (std::min(second, 59) / 2));
}

// Reverses PackTime. The fields are not checked: mktime normalises them, so a month of 0 becomes
// December of the year before.
std::time_t UnpackTime(std::uint16_t date, std::uint16_t time) {
  std::tm local{};
  local.tm_year = kFirstYear + (date >> 9) - 1900;
  local.tm_mon = ((date >> 5) & 0x0F) - 1;
  local.tm_mday = date & 0x1F;
  local.tm_hour = time >> 11;
  local.tm_min = (time >> 5) & 0x3F;
  local.tm_sec = (time & 0x1F) * 2;
  // A negative value makes mktime work out whether daylight saving applied on that date.
  local.tm_isdst = -1;
  return std::mktime(&local);
}

// Puts `file` in the lowest free slot; the caller holds the table's mutex.
std::uint16_t Adopt(std::vector<std::optional<OpenFile>>& files, OpenFile file, FileHandle& handle) {
  auto slot = std::find_if(files.begin(), files.end(), [](const auto& f) { return !f; });
  const std::size_t index = static_cast<std::size_t>(slot - files.begin());
  // The highest usable index is 65530, handle 65535. Beyond it the file is dropped here, because
  // it was passed by value and no caller could still close it.
  if (index + kFirstHandle > 0xFFFF) {
    file.Drop();
    return dos_error::kTooManyOpenFiles;
  }
  // The table grows only when no slot is free. Slots are emptied but not erased, so the handles of
  // other open files keep their meaning.
  if (slot == files.end()) {
    files.emplace_back(std::move(file));
  } else {
    *slot = std::move(file);
  }
  handle = static_cast<FileHandle>(index + kFirstHandle);
  return 0;
}

// The pointer holds only while the caller keeps the mutex: Adopt may reallocate the table and Take
// empties slots.
OpenFile* Find(std::vector<std::optional<OpenFile>>& files, FileHandle handle) {
  // Must come before the subtraction, which would go below zero and turn into a huge index.
  if (handle < kFirstHandle) return nullptr;
  const std::size_t index = handle - kFirstHandle;
  if (index >= files.size() || !files[index]) return nullptr;
  return &*files[index];
}

std::optional<OpenFile> Take(std::vector<std::optional<OpenFile>>& files, FileHandle handle) {
  OpenFile* file = Find(files, handle);
  if (file == nullptr) return std::nullopt;
  std::optional<OpenFile> taken = std::move(*file);
  // Moving the file out leaves the slot occupied; the reset is what frees it for Adopt.
  files[handle - kFirstHandle].reset();
  return taken;
}

// Inode numbers are unique only within one file system, so the device is compared too.
bool SameStat(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::uint16_t Dos::Open(std::string_view name, FileHandle& handle) {
  std::lock_guard lock(impl_->filesMutex);
  // The count goes up before the comparison, so a plan of 1 fails the first open. Creates share
  // this counter.
  if (++impl_->faults.opens == impl_->faults.failOpenAt) return impl_->faults.openError;
  // Only regular files are read (a folder, a FIFO or a device is refused as the old system
  // refused them), and a FIFO of the name cannot hold the run. A name that opens as written names
  // its file exactly, component by component, which is what resolving it would find: the look-up
  // of each component (a system call each) is spared. When it does not open, the name is
  // resolved and opened again, and that second open's outcome is the answer.
  posix::FileError error;
  posix::Fd fd = posix::OpenRegularFile(std::string(name), error);
  if (!fd.Valid()) {
    const std::string path = impl_->foldedNames.Resolve(name);
    fd = posix::OpenRegularFile(path, error);
    if (!fd.Valid()) {
      // These two faults carry an errno to translate; the other refusals become access denied.
      if (error.fault == posix::FileFault::kSystem || error.fault == posix::FileFault::kMissing)
        return DosErrorForPath(error.error, path, IoDirection::kRead);
      return dos_error::kAccessDenied;
    }
  }
  OpenFile file;
  // The table entry owns the descriptor from here, until Close, Discard or CloseAll.
  file.fd = fd.Release();
  return Adopt(impl_->files, std::move(file), handle);
}

// Empties an existing file at once, so a later Discard does not bring its old contents back.
std::uint16_t Dos::Create(std::string_view name, FileHandle& handle) {
  std::lock_guard lock(impl_->filesMutex);
  if (++impl_->faults.opens == impl_->faults.failOpenAt) return impl_->faults.openError;
  const std::string path = impl_->foldedNames.Resolve(name);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return DosErrorForPath(errno, path, IoDirection::kWrite);
  // Lets later look-ups find the new name without reading the folder again.
  impl_->foldedNames.Added(path);
  OpenFile file;
  file.fd = fd;
  file.writing = true;
  return Adopt(impl_->files, std::move(file), handle);
}

std::uint16_t Dos::CreateAtomic(std::string_view name, FileHandle& handle) {
  {
    // The lock ends with this block because CreateThroughTemporary takes the same mutex, which is
    // not recursive.
    std::lock_guard lock(impl_->filesMutex);
    if (++impl_->faults.opens == impl_->faults.failOpenAt) return impl_->faults.openError;
  }
  return CreateThroughTemporary(name, std::nullopt, handle);
}

std::uint16_t Dos::CreateCopy(std::string_view name, FileHandle source, FileHandle& handle) {
  std::optional<std::uint32_t> mode;
  {
    std::lock_guard lock(impl_->filesMutex);
    if (++impl_->faults.opens == impl_->faults.failOpenAt) return impl_->faults.openError;
    const OpenFile* file = Find(impl_->files, source);
    if (file == nullptr) return dos_error::kInvalidHandle;
    struct stat st {};
    if (fstat(file->fd, &st) != 0) return DosErrorFromErrno(errno, IoDirection::kRead);
    // The mode is copied out under the lock, so the source handle is not needed once the block
    // ends.
    mode = st.st_mode;
  }
  return CreateThroughTemporary(name, mode, handle);
}

// The target stays untouched until Close commits the temporary, which is also when its name is
// added to foldedNames.
std::uint16_t Dos::CreateThroughTemporary(std::string_view name,
                                          std::optional<std::uint32_t> copyOf,
                                          FileHandle& handle) {
  std::lock_guard lock(impl_->filesMutex);
  const std::string target = impl_->foldedNames.Resolve(name);
  struct stat old {};
  if (stat(target.c_str(), &old) == 0) {
    // The file is replaced only where Create could have emptied it.
    if (S_ISDIR(old.st_mode)) return dos_error::kAccessDenied;
    // A rename needs write permission on the folder, not on the file, so without this check a
    // read-only file would be replaced.
    if (access(target.c_str(), W_OK) != 0) {
      return DosErrorForPath(errno, target, IoDirection::kWrite);
    }
  }
  OpenFile file;
  file.writing = true;
  posix::AtomicOptions options;
  options.sweeper = &impl_->sweeper;
  if (copyOf) options.copyOf = static_cast<mode_t>(*copyOf);
  const posix::FileError error = file.atomic.Create(target, options);
  if (!error.Ok()) return DosErrorForPath(error.error, target, IoDirection::kWrite);
  // A second view of the descriptor that `atomic` owns, so Read, Write and the time calls need no
  // special case. It must not be closed through `fd`.
  file.fd = file.atomic.Get();
  return Adopt(impl_->files, std::move(file), handle);
}

// The lock covers only the look-up, so a slow transfer does not hold up other handles; the caller
// must keep this handle open meanwhile. At end of file the result is 0 with `got` below `count`;
// after an error `got` keeps what had arrived.
std::uint16_t Dos::Read(FileHandle handle, void* buffer, std::size_t count, std::size_t& got) {
  got = 0;
  int fd = -1;
  {
    std::lock_guard lock(impl_->filesMutex);
    FaultPlan& plan = impl_->faults;
    ++plan.reads;
    if (plan.reads == plan.failReadAt) return plan.readError;
    if (plan.reads == plan.shortReadAt) count = std::min(count, plan.shortReadBytes);
    const OpenFile* file = Find(impl_->files, handle);
    if (file == nullptr) return dos_error::kInvalidHandle;
    fd = file->fd;
  }
  auto* bytes = static_cast<char*>(buffer);
  while (got < count) {
    const ssize_t n = read(fd, bytes + got, count - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return DosErrorFromErrno(errno, IoDirection::kRead);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return 0;
}

// Success does not mean everything was written: on a full disk the result is 0 and the caller must
// compare `written` with `count`.
std::uint16_t Dos::Write(FileHandle handle, const void* buffer, std::size_t count,
                         std::size_t& written) {
  written = 0;
  int fd = -1;
  {
    std::lock_guard lock(impl_->filesMutex);
    FaultPlan& plan = impl_->faults;
    ++plan.writes;
    if (plan.writes == plan.failWriteAt) return plan.writeError;
    if (plan.writes == plan.shortWriteAt) count = std::min(count, plan.shortWriteBytes);
    const OpenFile* file = Find(impl_->files, handle);
    if (file == nullptr) return dos_error::kInvalidHandle;
    fd = file->fd;
  }
  const auto* bytes = static_cast<const char*>(buffer);
  while (written < count) {
    const ssize_t n = write(fd, bytes + written, count - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOSPC) break;  // a full disk: a short write
      return DosErrorFromErrno(errno, IoDirection::kWrite);
    }
    // No progress and no error: stopping here keeps the loop from spinning forever.
    if (n == 0) break;
    written += static_cast<std::size_t>(n);
  }
  return 0;
}

// The entry leaves the table first, so the handle is gone even when closing fails, and the slow
// commit runs without the lock.
std::uint16_t Dos::Close(FileHandle handle) {
  std::optional<OpenFile> file;
  {
    std::lock_guard lock(impl_->filesMutex);
    file = Take(impl_->files, handle);
  }
  if (!file) return dos_error::kInvalidHandle;
  const IoDirection direction = file->writing ? IoDirection::kWrite : IoDirection::kRead;
  if (!file->atomic.Open()) {
    // Linux releases the descriptor even when close is interrupted; a retry could close one
    // another thread has just opened.
    if (close(file->fd) != 0 && errno != EINTR) return DosErrorFromErrno(errno, direction);
    return 0;
  }
  // The temporary reaches the disk before it takes the old file's place. A break that came
  // before the rename drops it and ends the run; once renamed, the file counts.
  const posix::FileError error = file->atomic.Commit([this] { return BreakRequested(); });
  if (error.fault == posix::FileFault::kCancelled) CheckBreak();
  if (!error.Ok()) return DosErrorFromErrno(error.error, direction);
  // Only after the rename does the target exist under this name.
  impl_->foldedNames.Added(file->atomic.Target());
  return 0;
}

// Removes a temporary, but a file made by Create stays on disk with whatever was written. An
// unknown handle is ignored.
void Dos::Discard(FileHandle handle) {
  std::optional<OpenFile> file;
  {
    std::lock_guard lock(impl_->filesMutex);
    file = Take(impl_->files, handle);
  }
  if (file) file->Drop();
}

// Drops instead of committing, so unfinished temporaries are removed and their targets keep their
// old contents.
void Dos::Impl::CloseAll() {
  std::lock_guard lock(filesMutex);
  for (auto& file : files) {
    if (!file) continue;
    file->Drop();
    file.reset();
  }
}

std::uint16_t Dos::GetFileTime(FileHandle handle, std::uint16_t& date, std::uint16_t& time) {
  date = 0;
  time = 0;
  std::lock_guard lock(impl_->filesMutex);
  const OpenFile* file = Find(impl_->files, handle);
  if (file == nullptr) return dos_error::kInvalidHandle;
  struct stat st {};
  if (fstat(file->fd, &st) != 0) return DosErrorFromErrno(errno, IoDirection::kRead);
  PackTime(st.st_mtime, date, time);
  return 0;
}

// Call it after the last Write, since writing updates the modification time again.
std::uint16_t Dos::SetFileTime(FileHandle handle, std::uint16_t date, std::uint16_t time) {
  std::lock_guard lock(impl_->filesMutex);
  const OpenFile* file = Find(impl_->files, handle);
  if (file == nullptr) return dos_error::kInvalidHandle;
  const std::time_t seconds = UnpackTime(date, time);
  if (seconds == static_cast<std::time_t>(-1)) return dos_error::kWriteFault;
  // The access time is left alone; only the modification time is set.
  const timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
  if (futimens(file->fd, times) != 0) return DosErrorFromErrno(errno, IoDirection::kWrite);
  return 0;
}

std::uint16_t Dos::CopyFileTime(FileHandle from, FileHandle to) {
  std::lock_guard lock(impl_->filesMutex);
  const OpenFile* source = Find(impl_->files, from);
  const OpenFile* target = Find(impl_->files, to);
  if (source == nullptr || target == nullptr) return dos_error::kInvalidHandle;
  struct stat st {};
  if (fstat(source->fd, &st) != 0) return DosErrorFromErrno(errno, IoDirection::kRead);
  // Passes the source's stamp through unpacked, keeping its nanoseconds and avoiding the
  // two-second steps and year limits of PackTime.
  const timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
  if (futimens(target->fd, times) != 0) return DosErrorFromErrno(errno, IoDirection::kWrite);
  return 0;
}

bool Dos::SameFile(FileHandle a, FileHandle b) {
  std::lock_guard lock(impl_->filesMutex);
  const OpenFile* first = Find(impl_->files, a);
  const OpenFile* second = Find(impl_->files, b);
  struct stat x {}, y {};
  return first != nullptr && second != nullptr && fstat(first->fd, &x) == 0 &&
         fstat(second->fd, &y) == 0 && SameStat(x, y);
}

// For a CreateAtomic handle this compares the temporary, so its target does not match before
// Close. stat follows symbolic links, so a link to the file matches.
bool Dos::SameFile(FileHandle a, std::string_view name) {
  const std::string path = impl_->foldedNames.Resolve(name);
  std::lock_guard lock(impl_->filesMutex);
  const OpenFile* file = Find(impl_->files, a);
  struct stat x {}, y {};
  return file != nullptr && fstat(file->fd, &x) == 0 && stat(path.c_str(), &y) == 0 &&
         SameStat(x, y);
}

}  // namespace rimo::platform
