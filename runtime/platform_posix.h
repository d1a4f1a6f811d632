// What the POSIX platform layer adds to runtime/platform.h.
#pragma once
#include <cstdint>

// The program's error code for an errno value: ENOENT 2; ENOTDIR and
// ENAMETOOLONG 3; EMFILE and ENFILE 4; EACCES, EPERM, EISDIR, EEXIST and
// ETXTBSY 5; EBADF 6; EXDEV 17; EROFS 150 (write-protected); anything else
// 162 (general failure). The file services refine three cases: ENOENT is 3
// when the directory part of the name is missing, a block write that ran
// out of space (ENOSPC, EFBIG, EDQUOT) is 101, and a create that finds no
// room for the new file (ENOSPC, EDQUOT) is 5, the code of a full directory.
uint16_t PlatformErrorCode(int error);
