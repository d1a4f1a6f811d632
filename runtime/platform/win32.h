// What the Win32 files of the platform layer share: the pure functions of
// their input, declared for the tests too, and the one release of a handle
// whose close changes nothing. Nothing outside runtime/platform/ includes
// this.
#pragma once
#ifdef _WIN32
#include <cstdint>
#include "runtime/fixed_string.h"

// The program's error code for a Win32 error number. The Win32 numbers
// below 32 are the DOS codes themselves; the critical errors 19..31 (DOS's
// hardware errors 0..12) become 150..162; disk full becomes 101; what has
// no DOS counterpart is folded into the nearest code of the program's list
// (2, 3, 4, 5, 6, 17, 101, 150..162), 162 when there is none.
uint16_t Win32ErrorCode(unsigned long error);

// The program's error code for a create that failed with a Win32 error: no
// room for a new file is the full directory of the access-denied code, 5,
// as it is on every platform; the rest as Win32ErrorCode.
uint16_t Win32CreateErrorCode(unsigned long error);

// The command tail of a raw command line: everything after the program's
// name, the blanks behind the name included, cut to 127 bytes. The name
// ends at the first blank or tab outside double quotes.
void Win32CommandTail(const char* commandLine, FixedString<127>& tail);

// A close whose outcome changes nothing: the handle of a failed open or
// create, given back before its error is reported, or a console handle
// opened only for the cursor. The handle (a HANDLE) is released whatever
// CloseHandle reports, and the error that is reported is the one that came
// first.
void Win32ReleaseHandle(void* handle);
#endif
