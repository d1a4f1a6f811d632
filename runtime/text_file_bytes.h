// What the two sides of the text files share (runtime/text_file.cpp,
// which opens, writes and closes them, and runtime/text_file_read.cpp, which
// reads their lines): the bytes the rules name, and the copy both sides
// make into and out of the block buffer. Nothing else includes this.
#pragma once
#include <cstring>

constexpr unsigned char CR = 0x0D;
constexpr unsigned char LF = 0x0A;
constexpr unsigned char CtrlZ = 0x1A;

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
