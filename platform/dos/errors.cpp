/*
 * Translates errno values to MS-DOS codes with one switch, in which the I/O direction matters only
 * for values not listed, and lets the path variant look at the file system first, since ENOENT
 * alone does not tell a missing file from a missing folder.
 */
#include "platform/dos/errors.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/dos/dos.h"
#include "platform/dos/names.h"

namespace rimo::platform {

std::uint16_t DosErrorFromErrno(int error, IoDirection direction) {
  switch (error) {
    case ENOENT:
      return dos_error::kFileNotFound;
    case ENOTDIR:
      return dos_error::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return dos_error::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EEXIST:
      return dos_error::kAccessDenied;
    case EBADF:
      return dos_error::kInvalidHandle;
    case EROFS:
      return dos_error::kWriteProtected;
    case EIO:
      return dos_error::kGeneralFailure;
    default:
      return direction == IoDirection::kWrite ? dos_error::kWriteFault : dos_error::kReadFault;
  }
}

std::uint16_t DosErrorForPath(int error, std::string_view path, IoDirection direction) {
  if (error == ENOENT) {
    struct stat st {};
    const std::string folder = FolderOf(path);
    // For "a/b/c.txt" the folder tested is "a/b". `error` is a copy, so this stat may overwrite
    // errno.
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return dos_error::kPathNotFound;
  }
  return DosErrorFromErrno(error, direction);
}

}  // namespace rimo::platform
