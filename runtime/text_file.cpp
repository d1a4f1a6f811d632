#include "runtime/text_file.h"

#include <cstring>

#include "runtime/block_io.h"
#include "runtime/platform/error_codes.h"
#include "runtime/platform/files.h"
#include "runtime/text_file_bytes.h"

uint16_t PendingIOError = 0;
uint8_t FileAccessMode = 2;

namespace {

// The bound name with the terminating zero the platform expects.
struct ZeroName {
  char Chars[sizeof(NameString::Chars) + 1];
};

ZeroName ZeroTerminated(const NameString& name) {
  ZeroName z;
  std::memcpy(z.Chars, name.Chars, name.Length);
  z.Chars[name.Length] = 0;
  return z;
}

// ---------------------------------------------------------------- writing
//
// Buffer[0..BufferPos) holds the bytes not yet written; BufferPos < 128
// between operations, because a full block is written at once.

void WriteBlock(TextFile& f) {
  int count = f.BufferPos;
  f.BufferPos = 0;  // a failed block is discarded, never written again
  if (count == 0) return;
  int written = count;
  uint16_t code = f.Sunk && count == BlockSize ? SinkBlock(f.Buffer) : PlatformWrite(f.Handle, f.Buffer, count, &written);
  if (code != 0)
    PendingIOError = code;
  else if (written < count && !f.IsDevice)
    PendingIOError = CodeDiskWrite;
}

// The buffer has just filled up. After a block failed the rest of a text
// still goes into the emptied buffer, but no later block reaches the file:
// what the file holds stays a prefix of the output.
void BlockFilled(TextFile& f) {
  if (PendingIOError == 0)
    WriteBlock(f);
  else
    f.BufferPos = 0;
}

// Puts bytes into the buffer, writing each block as it fills: each run
// that fits is one copy, and a text is split only where a block ends.
void PutBytes(TextFile& f, const unsigned char* bytes, int count) {
  for (;;) {
    int room = BlockSize - f.BufferPos;
    if (count < room) {
      CopyBytes(f.Buffer + f.BufferPos, bytes, count);
      f.BufferPos = static_cast<uint16_t>(f.BufferPos + count);
      return;
    }
    CopyBytes(f.Buffer + f.BufferPos, bytes, room);
    f.BufferPos = BlockSize;
    bytes += room;
    count -= room;
    BlockFilled(f);
  }
}

void PutByte(TextFile& f, unsigned char c) {
  f.Buffer[f.BufferPos] = c;
  f.BufferPos = static_cast<uint16_t>(f.BufferPos + 1);
  if (f.BufferPos == BlockSize) BlockFilled(f);
}

// The pending-error rule and the state test of the text writes.
bool MayWrite(TextFile& f) {
  if (PendingIOError != 0) return false;
  if (f.State != FileState::Writing) {
    PendingIOError = CodeNotOpenForOutput;
    return false;
  }
  return true;
}

// An operation the run would not have reached, because a block the sink
// took has failed since: the failure's code is made pending, and the
// CheckIO that follows ends the run (where the block's own statement ended:
// runtime/block_io.h).
bool EarlierBlockFailed() {
  uint16_t code = SettleBlockSink();
  if (code == 0) return false;
  PendingIOError = code;
  return true;
}

// ---------------------------------------------------------------- opening

// Steps common to both opens; false when the open must not go on.
bool PrepareOpen(TextFile& f, FileState target) {
  if (f.State == FileState::Reading || f.State == FileState::Writing) CloseFile(f);
  if (f.State == FileState::Unbound) {
    PendingIOError = CodeNotBound;
    return false;
  }
  if (EarlierBlockFailed()) return false;
  f.State = target;
  ForgetBlock(f);
  f.IsDevice = false;
  f.Sunk = false;
  f.Sourced = false;
  return true;
}

}  // namespace

uint16_t TakeIOError() {
  uint16_t code = PendingIOError;
  PendingIOError = 0;
  return code;
}

void AssignFile(TextFile& f, const char* name) {
  SetString(f.Name, name);
  f.State = FileState::Closed;
  ForgetBlock(f);
  f.IsDevice = false;
  f.Sunk = false;
  f.Sourced = false;
}

void OpenForReading(TextFile& f) {
  if (!PrepareOpen(f, FileState::Reading)) return;
  PlatformHandle handle = 0;
  uint16_t code = PlatformOpen(ZeroTerminated(f.Name).Chars, AccessRead, &handle);
  if (code != 0) {
    PendingIOError = code;
    f.State = FileState::Closed;
    return;
  }
  f.Handle = handle;
  f.Sourced = !PlatformIsStandardHandle(handle) && OpenBlockSource(handle);
}

namespace {

// model: the open file whose attributes the new one takes, or nullptr.
void Create(TextFile& f, const TextFile* model) {
  if (!PrepareOpen(f, FileState::Writing)) return;
  PlatformHandle handle = 0;
  uint16_t code = model != nullptr ? PlatformCreateLike(ZeroTerminated(f.Name).Chars, model->Handle, &handle)
                                   : PlatformCreate(ZeroTerminated(f.Name).Chars, &handle);
  if (code != 0) {
    PendingIOError = code;
    f.State = FileState::Closed;
    return;
  }
  f.Handle = handle;
  f.IsDevice = PlatformIsDevice(handle);
  // A device gets each statement's bytes at once: only a file's blocks go
  // to the sink.
  f.Sunk = !f.IsDevice && OpenBlockSink(handle);
}

}  // namespace

void CreateForWriting(TextFile& f) { Create(f, nullptr); }

void CreateForWritingLike(TextFile& f, const TextFile& model) {
  if (model.State != FileState::Reading && model.State != FileState::Writing) {
    PendingIOError = CodeNotOpen;
    return;
  }
  Create(f, &model);
}

void CloseFile(TextFile& f) {
  if (f.State != FileState::Reading && f.State != FileState::Writing) {
    PendingIOError = CodeNotOpen;
    return;
  }
  if (EarlierBlockFailed()) return;
  bool written = f.State == FileState::Writing;
  if (f.Sunk) CloseBlockSink();
  if (f.Sourced) CloseBlockSource();
  f.Sunk = false;
  f.Sourced = false;
  if (written) WriteBlock(f);
  if (!PlatformIsStandardHandle(f.Handle)) {
    uint16_t code = PlatformClose(f.Handle, written);
    if (code != 0) PendingIOError = code;
  }
  f.State = FileState::Closed;
  ForgetBlock(f);
}

void WriteText(TextFile& f, const unsigned char* text, int length) {
  if (!MayWrite(f)) return;
  if (length > 0) PutBytes(f, text, length);
}

void WriteChar(TextFile& f, unsigned char c) {
  if (!MayWrite(f)) return;
  PutByte(f, c);
}

namespace {

// WriteTextAndLineEnd where the text or its line end fills the block: no
// code is pending and the file is being written.
[[gnu::noinline]] void WriteTextAndLineEndAcross(TextFile& f, const unsigned char* text, int length) {
  int room = BlockSize - f.BufferPos;
  if (static_cast<unsigned>(length - room) < BlockSize - 2) {
    // The text fills the block (length >= room), and its rest and the line
    // end fit in the next one without filling it: the steps would copy the
    // text up to the block's end, write the block (no code is pending, so
    // BlockFilled writes it), copy the rest into the emptied buffer
    // whatever the write gave, and put the CR and LF after it only when no
    // code is pending. Here the text and its line end go in whole, running
    // on into the buffer's second block; the first block is written, and the
    // second moved to the front whole: the same block written, and the same
    // bytes before the new BufferPos, from one copy of the text's own length
    // and one of a fixed length. The steps' two copies split the text where
    // the block ends, a point that moves from line to line, and the choice
    // of how to copy each part would follow it.
    // TextFileTest.TextAndLineEndAsOneWriteIsBothWrites holds it.
    unsigned char* to = f.Buffer + f.BufferPos;
    CopyBytes(to, text, length);
    to[length] = CR;
    to[length + 1] = LF;
    f.BufferPos = BlockSize;
    WriteBlock(f);
    std::memcpy(f.Buffer, f.Buffer + BlockSize, BlockSize);
    int rest = length - room;
    f.BufferPos = static_cast<uint16_t>(PendingIOError != 0 ? rest : rest + 2);
  } else {
    if (length > 0) PutBytes(f, text, length);
    // WriteLineEnd's own pending-error rule; the state is still Writing.
    if (PendingIOError != 0) return;
    PutByte(f, CR);
    PutByte(f, LF);
  }
  if (PendingIOError == 0 && f.IsDevice) WriteBlock(f);
}

}  // namespace

void WriteTextAndLineEnd(TextFile& f, const unsigned char* text, int length) {
  if (!MayWrite(f)) return;
  if (length + 2 >= BlockSize - f.BufferPos) {
    WriteTextAndLineEndAcross(f, text, length);
    return;
  }
  // No byte of the text or the line end fills the block: one copy and the
  // two bytes; no code has come up since MayWrite.
  unsigned char* to = f.Buffer + f.BufferPos;
  CopyBytes(to, text, length);
  to[length] = CR;
  to[length + 1] = LF;
  f.BufferPos = static_cast<uint16_t>(f.BufferPos + length + 2);
  if (f.IsDevice) WriteBlock(f);
}

// A line end alone is the same write with no text before it.
void WriteLineEnd(TextFile& f) { WriteTextAndLineEnd(f, f.Buffer, 0); }

void EndWrite(TextFile& f) {
  if (PendingIOError != 0) return;
  if (f.State == FileState::Writing && f.IsDevice) WriteBlock(f);
}

namespace {

// Erase and rename act on the bound name alone, whatever kind of file
// object holds it and whatever state it is in.
void EraseName(const NameString& name) {
  if (EarlierBlockFailed()) return;
  uint16_t code = PlatformDelete(ZeroTerminated(name).Chars);
  if (code != 0) PendingIOError = code;
}

// On success the object's bound name becomes the new one.
void RenameName(NameString& name, const char* newName) {
  if (EarlierBlockFailed()) return;
  NameString bound;
  SetString(bound, newName);
  uint16_t code = PlatformRename(ZeroTerminated(name).Chars, ZeroTerminated(bound).Chars);
  if (code != 0) {
    PendingIOError = code;
    return;
  }
  name = bound;
}

}  // namespace

void EraseFile(TextFile& f) { EraseName(f.Name); }

void RenameFile(TextFile& f, const char* newName) { RenameName(f.Name, newName); }

void AssignProbe(ProbeFile& p, const char* name) {
  SetString(p.Name, name);
  p.State = ProbeState::Closed;
}

void OpenProbe(ProbeFile& p) {
  if (p.State == ProbeState::Open) CloseProbe(p);
  if (p.State == ProbeState::Unbound) {
    PendingIOError = CodeNotBound;
    return;
  }
  // An empty name stands for standard input, which is never closed.
  if (p.Name.Length == 0) {
    p.Handle = PlatformStandardInputHandle();
    p.State = ProbeState::Open;
    return;
  }
  PlatformHandle handle = 0;
  uint16_t code = PlatformOpen(ZeroTerminated(p.Name).Chars, FileAccessMode, &handle);
  if (code != 0) {
    PendingIOError = code;
    return;
  }
  p.Handle = handle;
  p.State = ProbeState::Open;
}

void CloseProbe(ProbeFile& p) {
  if (p.State != ProbeState::Open) {
    PendingIOError = CodeNotOpen;
    return;
  }
  if (!PlatformIsStandardHandle(p.Handle)) {
    uint16_t code = PlatformClose(p.Handle, false);
    if (code != 0) PendingIOError = code;
  }
  p.State = ProbeState::Closed;
}

void EraseFile(ProbeFile& p) { EraseName(p.Name); }

void RenameFile(ProbeFile& p, const char* newName) { RenameName(p.Name, newName); }

void LockDirectory() {
  uint16_t code = PlatformLockDirectory();
  if (code != 0) PendingIOError = code;
}

void SyncDirectory() {
  uint16_t code = PlatformSyncDirectory();
  if (code != 0) PendingIOError = code;
}

void ResetTextFiles() {
  PendingIOError = 0;
  FileAccessMode = 2;
}
