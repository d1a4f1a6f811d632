#include "runtime/text_file.h"

#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "runtime/block_io.h"
#include "runtime/platform/error_codes.h"
#include "runtime/platform/files.h"

uint16_t PendingIOError = 0;
uint8_t FileAccessMode = 2;

namespace {

constexpr unsigned char CR = 0x0D;
constexpr unsigned char LF = 0x0A;
constexpr unsigned char CtrlZ = 0x1A;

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

// ---------------------------------------------------------------- reading
//
// Buffer[BufferPos..BufferEnd) holds the bytes read but not yet taken, and
// TextEnd is the index of the block's first Ctrl-Z, or BufferEnd. Nothing
// ever takes a Ctrl-Z, so BufferPos never passes TextEnd: the bytes from
// BufferPos to TextEnd are line text and CRs alone, and a line is read by
// looking for a CR in them. The block is looked through for its first
// Ctrl-Z and for its CRs once, as it is read (TextEnd and CRBits), instead
// of in every line: the usual line's CR is then the next bit set.

// No block is buffered: nothing to take, no text, no CR.
void ForgetBlock(TextFile& f) {
  f.BufferPos = 0;
  f.BufferEnd = 0;
  f.TextEnd = 0;
  f.CRBits[0] = 0;
  f.CRBits[1] = 0;
}

// Looks through the got bytes just read, once: TextEnd at the first Ctrl-Z
// (or got) and the CRs before it in CRBits. With SSE2 a full block is read
// in eight 16-byte groups, each compared with CR (its 16 bits of CRBits)
// and with Ctrl-Z; when none of them holds a Ctrl-Z, that is the whole
// result. A short block, or one with a Ctrl-Z, is looked through byte by
// byte, which gives the same bits.
// TextFileTest.ReadLineMatchesTheByteRulesOnRandomInput and
// TextFileTest.ReadsWholeBlocksAndStopsAtCtrlZ hold it.
void ScanBlock(TextFile& f, int got) {
#if defined(__SSE2__)
  if (got == BlockSize) {
    const __m128i z = _mm_set1_epi8(static_cast<char>(CtrlZ));
    const __m128i cr = _mm_set1_epi8(static_cast<char>(CR));
    __m128i found = _mm_setzero_si128();
    uint64_t bits[2] = {0, 0};
    for (int i = 0; i < BlockSize / 16; ++i) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f.Buffer + 16 * i));
      found = _mm_or_si128(found, _mm_cmpeq_epi8(v, z));
      bits[i / 4] |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr)))} << (16 * (i % 4));
    }
    if (_mm_movemask_epi8(found) == 0) {
      f.TextEnd = BlockSize;
      f.CRBits[0] = bits[0];
      f.CRBits[1] = bits[1];
      return;
    }
  }
#endif
  // A read gives 0 to BlockSize bytes; the bound says so to the compiler too.
  const size_t count = got > 0 ? static_cast<size_t>(got) : 0;
  const void* z = std::memchr(f.Buffer, CtrlZ, count);
  int end = z != nullptr ? static_cast<int>(static_cast<const unsigned char*>(z) - f.Buffer) : static_cast<int>(count);
  uint64_t bits[2] = {0, 0};
  for (int i = 0; i < end; ++i)
    if (f.Buffer[i] == CR) bits[i / 64] |= uint64_t{1} << (i % 64);
  f.TextEnd = static_cast<uint16_t>(end);
  f.CRBits[0] = bits[0];
  f.CRBits[1] = bits[1];
}

// The index of the first CR at or after from (0 <= from <= BlockSize)
// before TextEnd, or BlockSize when there is none.
inline int NextCR(const TextFile& f, int from) {
  if (from < 64) {
    uint64_t m = f.CRBits[0] >> from;
    if (m != 0) return from + std::countr_zero(m);
    from = 64;
  }
  if (from < BlockSize) {
    uint64_t m = f.CRBits[1] >> (from - 64);
    if (m != 0) return from + std::countr_zero(m);
  }
  return BlockSize;
}

// Makes the next byte visible at Buffer[BufferPos], reading one block when
// the buffer is used up. False at the end of the data or when the read
// failed (its code is then pending); the caller sees that as Ctrl-Z.
bool LookAhead(TextFile& f) {
  if (f.BufferPos < f.BufferEnd) return true;
  ForgetBlock(f);
  int got = 0;
  uint16_t code = f.Sourced ? SourceBlock(f.Buffer, &got) : PlatformRead(f.Handle, f.Buffer, BlockSize, &got);
  if (code != 0) {
    PendingIOError = code;
    return false;
  }
  f.BufferEnd = static_cast<uint16_t>(got);
  ScanBlock(f, got);
  return got > 0;
}

// The number of bytes from BufferPos, at most limit, before the first CR or
// Ctrl-Z of the buffered bytes: the bytes before TextEnd hold no Ctrl-Z, so
// it is the first CR among them, found by the library's block scan.
inline int TextRun(const TextFile& f, int limit) {
  const unsigned char* p = f.Buffer + f.BufferPos;
  int available = f.TextEnd - f.BufferPos;
  if (limit > available) limit = available;
  const void* cr = std::memchr(p, CR, static_cast<size_t>(limit));
  return cr != nullptr ? static_cast<int>(static_cast<const unsigned char*>(cr) - p) : limit;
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

// Copies count bytes: 32 at a time, the last 32 ending at the last byte
// (overlapping what is already copied); from 32 to 64, two overlapping
// halves of 32, and below 32 of 16, 8 or 4, or single bytes. Nothing
// outside to[0..count) is written and nothing outside from[0..count) is
// read. The copies are short (a line, a
// statement, at most one block), where the string instructions that a copy
// of unknown length can become start too slowly.
inline void CopyBytes(unsigned char* to, const unsigned char* from, int count) {
  if (count > 64) {
    for (int i = 0; i + 32 < count; i += 32) std::memcpy(to + i, from + i, 32);
    std::memcpy(to + count - 32, from + count - 32, 32);
  } else if (count >= 32) {
    std::memcpy(to, from, 32);
    std::memcpy(to + count - 32, from + count - 32, 32);
  } else if (count >= 16) {
    std::memcpy(to, from, 16);
    std::memcpy(to + count - 16, from + count - 16, 16);
  } else if (count >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + count - 8, from + count - 8, 8);
  } else if (count >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + count - 4, from + count - 4, 4);
  } else {
    for (int i = 0; i < count; ++i) to[i] = from[i];
  }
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

bool AtEndOfInputInFull(TextFile& f) {
  if (PendingIOError != 0) return false;
  if (f.State != FileState::Reading) {
    PendingIOError = CodeNotOpenForInput;
    return false;
  }
  if (!LookAhead(f)) return true;
  return f.Buffer[f.BufferPos] == CtrlZ;
}

namespace {

// The line end of the steps: drop the rest of the line, then CR and an LF
// directly after it.
void TakeLineEndInSteps(TextFile& f) {
  while (LookAhead(f)) {
    unsigned char c = f.Buffer[f.BufferPos];
    if (c == CtrlZ) return;
    if (c == CR) {
      ++f.BufferPos;
      if (LookAhead(f) && f.Buffer[f.BufferPos] == LF) ++f.BufferPos;
      return;
    }
    f.BufferPos = static_cast<uint16_t>(f.BufferPos + TextRun(f, BlockSize));
  }
}

// The steps from the point where line.Chars[0..length) holds the line's
// text so far (maximum already within the line's capacity): the rest of the
// text, up to CR or Ctrl-Z, neither taken; at the maximum the next byte is
// not looked at. Then the line end.
void TakeLineInSteps(TextFile& f, int maximum, TextString& line, int length) {
  while (length < maximum && LookAhead(f)) {
    int k = TextRun(f, maximum - length);
    std::memcpy(line.Chars + length, f.Buffer + f.BufferPos, static_cast<size_t>(k));
    length += k;
    f.BufferPos = static_cast<uint16_t>(f.BufferPos + k);
    if (f.BufferPos < f.BufferEnd && length < maximum) break;  // at CR or Ctrl-Z
  }
  line.Length = static_cast<uint16_t>(length);
  if (PendingIOError != 0) return;
  TakeLineEndInSteps(f);
}

// ReadLine step by step, for every line: the text, then the line end.
[[gnu::noinline]] void ReadLineInSteps(TextFile& f, int maximum, TextString& line) {
  line.Length = 0;
  if (PendingIOError != 0) return;
  if (f.State != FileState::Reading) {
    PendingIOError = CodeNotOpenForInput;
    return;
  }
  if (maximum > static_cast<int>(sizeof line.Chars)) maximum = static_cast<int>(sizeof line.Chars);
  TakeLineInSteps(f, maximum, line, 0);
}

// The line that runs to the end of the block: no code pending, the file
// being read, limit the maximum within the line's capacity, and the
// buffered bytes from BufferPos, first of them, all line text (no CR, no
// Ctrl-Z) and fewer than limit. The steps would copy them, find the buffer
// used up and read the next block by LookAhead; then, with the block read,
// copy the text up to its CR and take the CR and an LF after it. This does
// the same in the same order: the same LookAhead reads the block (the same
// call, result and code), and a CR within the limit with the byte after it
// in the block is the usual line's end. Whatever else the read gives (a
// code, the end of the data, a Ctrl-Z or no CR within the limit, the CR as
// the block's last byte) goes on in the steps from where they would be.
// TextFileTest.ReadLineMatchesTheByteRulesOnRandomInput and
// TextFileTest.ReadLineAcrossABlockEndKeepsTheReadsAndCodes hold it.
[[gnu::noinline]] void ReadLineAcrossBlocks(TextFile& f, int limit, TextString& line, int first) {
  CopyBytes(line.Chars, f.Buffer + f.BufferPos, first);
  f.BufferPos = f.BufferEnd;
  if (!LookAhead(f)) {
    // The steps' text loop ends at the failed look; the line end looks again.
    line.Length = static_cast<uint16_t>(first);
    if (PendingIOError == 0) TakeLineEndInSteps(f);
    return;
  }
  int k = NextCR(f, 0);
  if (k < limit - first && k + 1 < f.BufferEnd) {
    CopyBytes(line.Chars + first, f.Buffer, k);
    line.Length = static_cast<uint16_t>(first + k);
    f.BufferPos = static_cast<uint16_t>(k + 1 + (f.Buffer[k + 1] == LF ? 1 : 0));
    return;
  }
  TakeLineInSteps(f, limit, line, first);
}

}  // namespace

// The usual line is taken at once: no code pending, the file being read,
// and the line's text (shorter than the maximum), its CR and the byte after
// the CR all in the buffer. The CR is the first bit of CRBits from
// BufferPos, the first CR before TextEnd, which the steps' memchr finds; a
// bit is set only while the file is being read. The steps would take the
// same bytes: the text up to the CR (no Ctrl-Z lies before TextEnd, and no
// block is read), the CR, and the next byte when it is an LF. A line whose
// text runs to the end of a block with no Ctrl-Z in it goes on in
// ReadLineAcrossBlocks; every other line goes through the steps:
// TextFileTest.ReadLineMatchesTheByteRulesOnRandomInput holds all three.
void ReadLine(TextFile& f, int maximum, TextString& line) {
  if (PendingIOError == 0 && maximum > 0) {
    int limit = maximum < static_cast<int>(sizeof line.Chars) ? maximum : static_cast<int>(sizeof line.Chars);
    int pos = f.BufferPos;
    int cr = NextCR(f, pos);
    if (cr < BlockSize) {
      int k = cr - pos;
      if (k < limit && cr + 1 < f.BufferEnd) {
        CopyBytes(line.Chars, f.Buffer + pos, k);
        line.Length = static_cast<uint16_t>(k);
        f.BufferPos = static_cast<uint16_t>(cr + 1 + (f.Buffer[cr + 1] == LF ? 1 : 0));
        return;
      }
    } else if (f.State == FileState::Reading && f.TextEnd - pos < limit && f.TextEnd == f.BufferEnd) {
      ReadLineAcrossBlocks(f, limit, line, f.TextEnd - pos);
      return;
    }
  }
  ReadLineInSteps(f, maximum, line);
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
    // code is pending. TextFileTest.TextAndLineEndAsOneWriteIsBothWrites
    // holds it.
    CopyBytes(f.Buffer + f.BufferPos, text, room);
    f.BufferPos = BlockSize;
    WriteBlock(f);
    int rest = length - room;
    CopyBytes(f.Buffer, text + room, rest);
    f.BufferPos = static_cast<uint16_t>(rest);
    if (PendingIOError != 0) return;
    f.Buffer[rest] = CR;
    f.Buffer[rest + 1] = LF;
    f.BufferPos = static_cast<uint16_t>(rest + 2);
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
