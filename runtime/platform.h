// The operating-system services the run-time layer stands on. One file per
// platform implements them (platform_posix.cpp, ...); nothing above
// runtime/ knows which one is built. Every call that can fail returns 0 or
// one of the program's error codes (2 file not found, 3 path not found, 4
// too many open files, 5 access denied, 6 invalid handle, 17 not the same
// device, 101 disk write error, 150..162 hardware errors) and never stops
// the program itself.
#pragma once
#include <atomic>
#include <cstdint>
#include "runtime/fixed_string.h"

using PlatformHandle = intptr_t;

enum PlatformAccess : int { AccessRead = 0, AccessWrite = 1, AccessReadWrite = 2 };

// Opens an existing file; never creates one. A read-only file (no write
// permission bit at all) fails any access but AccessRead with 5, for every
// user; a directory fails every open with 5.
uint16_t PlatformOpen(const char* name, int access, PlatformHandle* handle);
// Creates a file with normal attributes, or truncates an existing one; 5 for
// a read-only file or a directory, and 5 for a symbolic link at the name,
// which is never followed (POSIX).
uint16_t PlatformCreate(const char* name, PlatformHandle* handle);
// PlatformCreate for a file that replaces the open file model. On POSIX the
// new file takes model's permission bits, without the set-user-ID,
// set-group-ID and sticky bits, and its owner and group where the process
// may give them (root both, another user the group when it is one of its
// own; a group not given leaves the group no more bits than the others),
// all before anything is written, and no other user can open it before.
// A failure to give them fails the create with the code of its error, the
// new file left empty. On Windows the new file has normal attributes.
uint16_t PlatformCreateLike(const char* name, PlatformHandle model, PlatformHandle* handle);
// Closes a handle. With durable set, the file's data reaches stable storage
// before the close returns (a handle that cannot be synchronised, such as a
// terminal or a pipe, is just closed); data that found no room is 101.
uint16_t PlatformClose(PlatformHandle handle, bool durable);
// Reads up to count bytes; *got is 0 at the end of the data.
uint16_t PlatformRead(PlatformHandle handle, unsigned char* buffer, int count, int* got);
// Writes count bytes; *written may be fewer when the disk is full. A disk
// that is full or a file that reached its size limit gives *written < count
// (or 101 when nothing at all could be written).
uint16_t PlatformWrite(PlatformHandle handle, const unsigned char* buffer, int count, int* written);
// Deletes a file; 5 for a read-only file.
uint16_t PlatformDelete(const char* name);
// Renames; never replaces: 5 when newName exists, and nothing changes.
uint16_t PlatformRename(const char* oldName, const char* newName);
// Takes the run's exclusive lock on the current directory without waiting
// and holds it, with the directory's handle, until the process ends,
// whatever the end. 5 when another run holds the lock. A directory that may
// be searched but not read, or a file system that keeps no such locks,
// gives 0 without a lock: runs there go on as they always have. Any other
// failure is the code of its error.
uint16_t PlatformLockDirectory();
// Makes the creations, renames and deletions made so far in the current
// directory durable, through the handle PlatformLockDirectory holds. 0 when
// it holds none, and for a directory that cannot be synchronised, which is
// treated as a handle that cannot be.
uint16_t PlatformSyncDirectory();
// True when the handle is a character device.
bool PlatformIsDevice(PlatformHandle handle);
// The handle an empty name opens to (standard input); never closed.
PlatformHandle PlatformStandardInputHandle();
// True for the standard handles, which the text files never close.
bool PlatformIsStandardHandle(PlatformHandle handle);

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
// file opened later takes its place.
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

// Stops the display of the text cursor where there is a terminal to stop it
// on; never writes to standard output.
void PlatformHideCursor();

// Shows the cursor again on the same terminal when PlatformHideCursor
// reached one; otherwise does nothing. Called on every way out, the break
// handler's included, so it is async-signal-safe.
void PlatformShowCursor();

// ---------------------------------------------------------------- threads
//
// The block writes of a text file may be made on a thread beside the work
// (runtime/block_io.h). These are all the services that needs: a count, a
// thread, and a wait with its wake. A platform without threads answers 1
// and false, and every block is then written by the work itself.

// The processors the process may use now: the processors it may run on,
// and no more than a CPU quota set for it (a quota of 1.5 processors counts
// as 2). At least 1. Made afresh at each call, from the system's own files,
// and never counted as a call of the run.
int PlatformProcessorCount();
// The processors the process may run on now, without the quota: one
// system call, cheap enough for now and then.
int PlatformAllowedProcessors();
// The processors of the machine that no thread runs on or waits for at this
// moment, by the kernel's count of the threads ready to run (the caller's
// own among them); -1 where that is not known. Cheap enough for now and
// then, and never counted as a call of the run either.
int PlatformIdleProcessors();
// The time the calling thread has run and the time it has waited, ready,
// for a processor, in nanoseconds since it began; false where not known.
bool PlatformThreadTimes(uint64_t* running, uint64_t* waiting);
// Starts a thread that runs body for the rest of the process, with every
// signal blocked, so that the stop handlers only ever run on the work's own
// thread. The scheduler places it as it places any thread. False when no
// thread can be started.
bool PlatformStartThread(void (*body)());
// Sleeps while word holds value, and returns at once when it does not. The
// test of the value and the start of the sleep are one step, so that a
// waker that changes word and then calls PlatformWake is never missed. It
// may also return early (a signal): the caller tests its condition again.
void PlatformWait(std::atomic<uint32_t>& word, uint32_t value);
// Wakes every thread sleeping in PlatformWait on word.
void PlatformWake(std::atomic<uint32_t>& word);
