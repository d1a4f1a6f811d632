// Length-counted strings of fixed capacity. Text beyond the capacity is cut
// off without notice; nothing here allocates. Characters are bytes: no code
// page, no terminating zero.
#pragma once
#include <cstdint>

template <int Capacity>
struct FixedString {
  uint16_t Length;                 // 0..Capacity
  unsigned char Chars[Capacity];
};

using TextString = FixedString<255>;   // lines and texts
using NameString = FixedString<79>;    // file names
using ValueString = FixedString<20>;   // switch values

// Sets s to the first Capacity bytes of text[0..length).
template <int Capacity>
inline void SetString(FixedString<Capacity>& s, const unsigned char* text, int length) {
  if (length > Capacity) length = Capacity;
  if (length < 0) length = 0;
  for (int i = 0; i < length; ++i) s.Chars[i] = text[i];
  s.Length = static_cast<uint16_t>(length);
}

template <int Capacity>
inline void SetString(FixedString<Capacity>& s, const char* zeroTerminated) {
  int length = 0;
  while (zeroTerminated[length] != 0 && length < Capacity) ++length;
  SetString(s, reinterpret_cast<const unsigned char*>(zeroTerminated), length);
}
