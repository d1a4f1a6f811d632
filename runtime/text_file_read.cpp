// The reading side of the text files (runtime/text_file.h): a block read
// and looked through once, and lines taken from it by the byte rules.
#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "runtime/block_io.h"
#include "runtime/platform/error_codes.h"
#include "runtime/platform/files.h"
#include "runtime/text_file.h"
#include "runtime/text_file_bytes.h"

namespace {

// ---------------------------------------------------------------- reading
//
// Buffer[BufferPos..BufferEnd) holds the bytes read but not yet taken, and
// TextEnd is the index of the block's first Ctrl-Z, or BufferEnd. Nothing
// ever takes a Ctrl-Z, so BufferPos never passes TextEnd: the bytes from
// BufferPos to TextEnd are line text and CRs alone, and a line is read by
// looking for a CR in them. The block is looked through for its first
// Ctrl-Z and for its CRs once, as it is read (TextEnd and CRBits), instead
// of in every line: the usual line's CR is then the next bit set.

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

}  // namespace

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
