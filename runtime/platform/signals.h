// The signals and the floating-point environment of a run: the stop
// handlers installed at start-up, what they replaced given back on the way
// out, and the user break held off at the commit point. One file per
// platform implements them (signals_posix.cpp, signals_win32.cpp).
#pragma once

// What the stop handlers call: the run-time's own ends of the run, handed
// over at start-up, so that this layer calls nothing above it. Each is
// called from a handler (on POSIX, inside the signal handler) and must
// never return: the user break's ends the run with 255, the division
// fault's with the report of error 200.
struct PlatformStops {
  void (*UserBreak)();
  void (*DivisionFault)();
};

// Saves the signal dispositions and the floating-point control state the
// run replaces and installs the stop handlers: a user break calls
// stops.UserBreak, a division fault stops.DivisionFault; a file-size limit
// becomes a short write instead of ending the process. A user break that
// the parent had ignored or blocked still ends the run, and a standard
// handle that is closed at start is given to the null device, so that no
// file opened later takes its place. On POSIX the signals that end or stop
// the process by their default (SIGTERM, SIGHUP, SIGQUIT, SIGTSTP) show the
// cursor first and then end or stop it just as the default would, and a
// continue hides the cursor again (signals_posix.cpp).
void PlatformInstallHandlers(const PlatformStops& stops);
// Puts back what PlatformInstallHandlers saved. Called only on the way out:
// from here on a user break is held off, so that it cannot turn a stop that
// has begun into a death by signal, and so is a broken pipe, so that a
// report written to a pipe nobody reads any more fails quietly instead.
void PlatformRestoreHandlers();

// Holds off the user break for the rest of the run: a break from here on
// neither ends the run nor changes its status. Made just before the erase
// of the backup, the run's commit point. Where a break is handled on a
// thread of its own (Windows), a break whose handling has already begun
// ends the run with 255 as it would have, and this never returns.
void PlatformHoldOffUserBreak();
