// What the browser's C library lacks of the Linux calls the file layer makes, given to every unit
// of the web build (-include): there is one program and no other process on the page's file
// system, so a rename that must not replace is a look for the target, then a rename.
#pragma once

#ifdef __cplusplus
#include <cerrno>
#include <cstddef>
#else
#include <errno.h>
#include <stddef.h>
#endif
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE 1
static inline int renameat2(int fromDir, const char* from, int toDir, const char* to,
                            unsigned flags) {
  struct stat existing;
  if ((flags & RENAME_NOREPLACE) != 0 && fstatat(toDir, to, &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return -1;
  }
  return renameat(fromDir, from, toDir, to);
}
#endif

static inline ssize_t getrandom(void* buffer, size_t length, unsigned flags) {
  (void)flags;
  return getentropy(buffer, length) == 0 ? (ssize_t)length : -1;
}
