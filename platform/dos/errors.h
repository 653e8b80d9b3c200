// The system's errno values as MS-DOS error codes.
#pragma once

#include <cstdint>
#include <string_view>

namespace rimo::platform {

enum class IoDirection { kRead, kWrite };

// ENOENT 2, ENOTDIR 3, EMFILE/ENFILE 4, EACCES/EPERM/EISDIR/EEXIST 5, EBADF 6, EROFS 150 (write
// protected), EIO 162 (general failure); anything else 29 on a write and 30 on a read.
std::uint16_t DosErrorFromErrno(int error, IoDirection direction);

// As above for an operation on `path`: ENOENT is 3 when a folder on the way is missing.
std::uint16_t DosErrorForPath(int error, std::string_view path, IoDirection direction);

}  // namespace rimo::platform
