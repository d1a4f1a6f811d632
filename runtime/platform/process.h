// The process services: the report's output, the end of the process, the
// command line and the environment, and the terminal's cursor. One file
// per platform implements them (process_posix.cpp, process_win32.cpp).
#pragma once
#include <cstdint>

#include "runtime/fixed_string.h"

// Writes bytes to standard output; a failure is ignored.
void PlatformWriteStandardOutput(const unsigned char* bytes, int count);
// Ends the process at once with status: no flushing, no destructors.
[[noreturn]] void PlatformTerminate(uint8_t status);

// Remembers the program's arguments and environment.
void PlatformSetArguments(int argc, char** argv);
// The command tail: on POSIX the arguments after the program name joined
// with single blanks, cut to 127 bytes.
void PlatformCommandTail(FixedString<127>& tail);
// The text after prefix of the first environment entry that begins with
// prefix (zero-terminated), or nullptr when there is none.
const char* PlatformEnvironmentEntry(const char* prefix);

// Stops the display of the text cursor where there is a terminal to stop it
// on; never writes to standard output.
void PlatformHideCursor();

// Shows the cursor again on the same terminal when PlatformHideCursor
// reached one; otherwise does nothing. Called on every way out, the break
// handler's included, so it is async-signal-safe.
void PlatformShowCursor();
