// Text files read line by line and written byte by byte through a 128-byte
// block buffer, a probe that only opens and closes a file, erase and rename
// by name, and the run's hold on its directory. No operation returns an error: a failure stores its code in
// PendingIOError, and the caller follows each operation (or each write
// statement) with CheckIO.
#pragma once
#include <cstdint>
#include "runtime/block_io.h"
#include "runtime/fixed_string.h"
#include "runtime/pending_io_error.h"

enum class FileState : uint8_t { Unbound = 0, Closed, Reading, Writing };
enum class ProbeState : uint8_t { Unbound = 0, Closed, Open };

// Reading: Buffer[BufferPos..BufferEnd) holds the bytes read and not yet
// taken, and Buffer[BufferPos..TextEnd) the part of them before the first
// Ctrl-Z of the block (all of them when it holds none); bit i of CRBits
// (CRBits[i / 64], bit i % 64) is set where Buffer[i] is a CR before
// TextEnd, and no other bit is. TextEnd and CRBits are 0 unless the file is
// being read: every open and close forgets the block. Writing:
// Buffer[0..BufferPos) holds the bytes not yet written, and BufferPos < 128
// between operations, since a full block is written at once; within a write
// statement its text may run on past the block into the buffer's second
// half until the block is written.
struct TextFile {
  intptr_t Handle;          // platform handle; meaningful in Reading and Writing
  uint64_t CRBits[2];       // where the CRs before TextEnd lie (reading)
  FileState State;
  NameString Name;
  uint16_t BufferPos;       // next byte to take (reading) or to fill (writing)
  uint16_t BufferEnd;       // valid bytes after the last block read (reading)
  uint16_t TextEnd;         // the first Ctrl-Z of the block read, or BufferEnd (reading)
  unsigned char Buffer[2 * BlockSize];  // a block, and room to run on past it (writing)
  bool IsDevice;            // opened for writing on a character device
  bool Sunk;                // its full blocks go to the block sink (runtime/block_io.h)
  bool Sourced;             // its blocks come from the block source
};

// No block is buffered: nothing to take, no text, no CR.
inline void ForgetBlock(TextFile& f) {
  f.BufferPos = 0;
  f.BufferEnd = 0;
  f.TextEnd = 0;
  f.CRBits[0] = 0;
  f.CRBits[1] = 0;
}

struct ProbeFile {
  intptr_t Handle;
  ProbeState State;
  NameString Name;
};

extern uint8_t FileAccessMode;   // 2: the probe asks for read and write access

uint16_t TakeIOError();

void AssignFile(TextFile& f, const char* name);
void OpenForReading(TextFile& f);
void CreateForWriting(TextFile& f);
// CreateForWriting for the file that replaces model, which is open and has
// left the name: the new file takes model's permission bits and owner, and
// is made only under a free name; a name found taken is 5, and what holds it
// is left as it is (PlatformCreateLike).
void CreateForWritingLike(TextFile& f, const TextFile& model);
void CloseFile(TextFile& f);
// AtEndOfInput is false at once while a byte before TextEnd is buffered
// and no code is pending (TextEnd is 0 unless the file is being read):
// that byte is neither Ctrl-Z nor the end. Otherwise AtEndOfInputInFull
// looks, reading a block if need be.
bool AtEndOfInputInFull(TextFile& f);
inline bool AtEndOfInput(TextFile& f) {
  if (PendingIOError == 0 && f.BufferPos < f.TextEnd) return false;
  return AtEndOfInputInFull(f);
}
void ReadLine(TextFile& f, int maximum, TextString& line);
void WriteText(TextFile& f, const unsigned char* text, int length);
void WriteChar(TextFile& f, unsigned char c);
void WriteLineEnd(TextFile& f);
// WriteText(f, text, length), then WriteLineEnd(f): the last text of a
// statement and its line end, with the bytes, blocks and codes of the two.
void WriteTextAndLineEnd(TextFile& f, const unsigned char* text, int length);
void EndWrite(TextFile& f);
void EraseFile(TextFile& f);
void RenameFile(TextFile& f, const char* newName);

void AssignProbe(ProbeFile& p, const char* name);
void OpenProbe(ProbeFile& p);
void CloseProbe(ProbeFile& p);
void EraseFile(ProbeFile& p);
void RenameFile(ProbeFile& p, const char* newName);

// The current directory for the whole run: LockDirectory takes the run's
// exclusive lock on it (5 when another run holds it), SyncDirectory makes
// the entries created, renamed and erased so far durable. Like the opens
// and closes they always run and store a failure's code.
void LockDirectory();
void SyncDirectory();

// Puts PendingIOError and FileAccessMode back as a new process has them.
// Every process-wide variable of this file is reset here (ResetProgramState
// calls it).
void ResetTextFiles();
