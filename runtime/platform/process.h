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
// on and the terminal type takes escapes (TERM set, and not "dumb"); never
// writes to standard output.
void PlatformHideCursor();

// Shows the cursor again on the same terminal when PlatformHideCursor
// reached one and it is still hidden; otherwise does nothing. Called on
// every way out, the signal handlers' included, so it is
// async-signal-safe. On POSIX it is called with the stop and continue
// signals held off, so that a stop cannot come between its look at the
// cursor and its write.
void PlatformShowCursor();

#ifndef _WIN32
// For the stop signal's handler and the continue signal's, both
// async-signal-safe. PlatformShowCursorForStop shows a hidden cursor for
// the time the run is stopped; PlatformHideCursorAfterStop hides it again
// once the run goes on, if that cursor was shown for a stop and the run is
// again in the terminal's foreground (in the background the terminal
// belongs to the shell, whose cursor stays shown).
void PlatformShowCursorForStop();
void PlatformHideCursorAfterStop();
#endif
