// The switch table, filled once at start-up from the command tail.
#include "driver/switches.h"

#include "runtime/platform/process.h"

SwitchEntry SwitchTable[257];

namespace {

// Codes 0..32 (blank, tab, CR and every other control character) end a
// parameter; 128..255 are ordinary, so double-byte characters stay whole.
bool IsSeparator(unsigned char c) { return c <= 32; }

}  // namespace

uint16_t CountTailParameters(const CommandTail& tail) {
  uint16_t count = 0;
  bool inParameter = false;
  for (int i = 0; i < tail.Length; ++i) {
    const bool separator = IsSeparator(tail.Chars[i]);
    if (!separator && !inParameter) ++count;
    inParameter = !separator;
  }
  return count;
}

void GetTailParameter(const CommandTail& tail, uint16_t i, TextString& parameter) {
  parameter.Length = 0;
  uint16_t number = 0;
  int pos = 0;
  while (pos < tail.Length) {
    while (pos < tail.Length && IsSeparator(tail.Chars[pos])) ++pos;
    if (pos == tail.Length) return;
    const int start = pos;
    while (pos < tail.Length && !IsSeparator(tail.Chars[pos])) ++pos;
    if (++number == i) {
      // A tail of 127 bytes always fits a 255-character string.
      SetString(parameter, tail.Chars + start, pos - start);
      return;
    }
  }
}

void ParseSwitchTail(const CommandTail& tail) {
  const uint16_t n = CountTailParameters(tail);
  TextString s;
  // At most 64 parameters fit in 127 bytes, so i never passes 256.
  for (uint16_t i = 1; i <= n && i <= 256; ++i) {
    GetTailParameter(tail, i, s);
    if (s.Length == 0 || (s.Chars[0] != '/' && s.Chars[0] != '-')) continue;
    SwitchEntry& entry = SwitchTable[i];
    entry.Letter = s.Length >= 2 ? s.Chars[1] : 0;
    // Characters past the value's 20 are dropped without notice.
    entry.Value.Length = 0;
    if (s.Length > 2) SetString(entry.Value, s.Chars + 2, s.Length - 2);
  }
}

void ParseSwitches() {
  CommandTail tail;
  PlatformCommandTail(tail);
  ParseSwitchTail(tail);
}

void ResetSwitchTable() {
  for (SwitchEntry& entry : SwitchTable) entry = SwitchEntry{};
}
