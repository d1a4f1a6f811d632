// What the POSIX platform layer adds to runtime/platform.h.
#pragma once
#include <cerrno>
#include <cstdint>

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
    {ENOENT, 2},  {ENOTDIR, 3}, {ENAMETOOLONG, 3}, {EMFILE, 4}, {ENFILE, 4},
    {EACCES, 5},  {EPERM, 5},   {EISDIR, 5},       {EEXIST, 5}, {ETXTBSY, 5},
    {EBADF, 6},   {EXDEV, 17},  {EROFS, 150},  // write-protected
};
inline constexpr uint16_t ErrnoCodeOtherwise = 162;

constexpr uint16_t PlatformErrorCode(int error) {
  for (const ErrnoCode& e : ErrnoCodes)
    if (e.Error == error) return e.Code;
  return ErrnoCodeOtherwise;
}
