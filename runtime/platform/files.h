// The file services the run-time layer stands on. One file per platform
// implements them (files_posix.cpp, files_win32.cpp); nothing above
// runtime/platform/ knows which one is built. Every call that can fail
// returns 0 or one of the program's error codes (runtime/platform/
// error_codes.h: 2 file not found, 3 path not found, 4 too many open
// files, 5 access denied, 6 invalid handle, 17 not the same device, 101
// disk write error, 150..162 hardware errors) and never stops the program
// itself.
#pragma once
#include <cstdint>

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
// Creates the file that replaces the open file model, which has left the
// name already (renamed to model's): the name is taken at this moment only
// when another process put something there in the meantime. That is 5, and
// what holds the name (a file, a link of either kind, a FIFO, a directory)
// is left as it is: not opened, emptied, or given an owner or mode. On POSIX
// the new file takes model's permission bits, without the set-user-ID,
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
// The size in bytes of the file open on handle, -1 where not known. For the
// block I/O's choice of a writer only: it goes around the table of system
// calls, so that it is never counted as a call of the run, nor failed by
// the fault injection.
int64_t PlatformFileBytes(PlatformHandle handle);
// The handle an empty name opens to (standard input); never closed.
PlatformHandle PlatformStandardInputHandle();
// True for the standard handles, which the text files never close.
bool PlatformIsStandardHandle(PlatformHandle handle);
