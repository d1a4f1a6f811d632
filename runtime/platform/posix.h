// What the POSIX platform layer adds to runtime/platform/files.h: the
// table of errno values and the codes they give, which its tests read too.
#pragma once
#include <cerrno>
#include <cstdint>

#include "runtime/platform/error_codes.h"

// The program's error code for an errno value, by the table below; any
// value not in it is 162 (general failure). The file services refine three
// cases: ENOENT is 3 when the directory part of the name is missing, a
// block write that ran out of space (ENOSPC, EFBIG, EDQUOT) is 101, and a
// create that finds no room for the new file (ENOSPC, EDQUOT) is 5, the
// code of a full directory.
struct ErrnoCode {
  int Error;
  uint16_t Code;
};

inline constexpr ErrnoCode ErrnoCodes[] = {
    {ENOENT, CodeFileNotFound},     {ENOTDIR, CodePathNotFound},  {ENAMETOOLONG, CodePathNotFound},
    {EMFILE, CodeTooManyOpenFiles}, {ENFILE, CodeTooManyOpenFiles}, {EACCES, CodeAccessDenied},
    {EPERM, CodeAccessDenied},      {EISDIR, CodeAccessDenied},   {EEXIST, CodeAccessDenied},
    {ETXTBSY, CodeAccessDenied},    {EBADF, CodeInvalidHandle},   {EXDEV, CodeNotSameDevice},
    {EROFS, CodeWriteProtected},
};
inline constexpr uint16_t ErrnoCodeOtherwise = CodeGeneralFailure;

constexpr uint16_t PlatformErrorCode(int error) {
  for (const ErrnoCode& e : ErrnoCodes)
    if (e.Error == error) return e.Code;
  return ErrnoCodeOtherwise;
}
