// The 23 characters of the values written lately, kept so that a value
// written again is copied instead of converted again. A drawing writes the
// same value again and again: each line of a chain starts where the one
// before it ended, and a group's points share their coordinates.
#pragma once
#include <cstdint>
#include <cstring>

#include "numbers/real48.h"

// One slot: the text of a value with a blank after it, so that one copy of
// 24 bytes puts a value and the blank that follows it in a list of values,
// and the key, the value's six bytes with bit 63 set (the six bytes fill
// bits 0..47 alone, so the zeroed table holds no key). The text first: the
// slot's own address is then the text's, which the copy reads from,
// aligned.
struct RecentReal {
  char Text[24];
  uint64_t Key;
};

// 1,024 slots keep a value for the next line or two of a chain, the reuse
// a drawing offers. A larger table keeps values from further back, which
// are seldom met again, and takes more of the processor's caches from the
// rest of a record's work: its size is judged by the run's time
// (bench/run), not by the conversions it saves.
constexpr int RecentSlotBits = 10;
constexpr int RecentSlotCount = 1 << RecentSlotBits;   // 32 KiB
extern RecentReal RecentReals[RecentSlotCount];

// Puts key and FormatReal48WordAndBlank(key)'s 24 characters (those of
// the value whose six bytes key holds) in slot. The text is written last,
// so that the usual conversion ends the call with no call of its own and
// keeps nothing in the registers a call must save.
void FormatIntoSlot(RecentReal& slot, uint64_t key);

// FormatReal48WordAndBlank of r's six bytes: FormatReal48's 23 characters
// and a blank at out[0..24), the flags as they were, from the table when
// r's six bytes were written lately. The text depends on the six bytes alone
// (FormatReal48 reads nothing else), so a slot whose key holds all six
// gives the characters that FormatReal48 wrote for them; a slot is
// overwritten by the next value that falls in it. Neither way touches the
// flags: the caller clears them once for all the values it puts.
// RecentReals.SameTextAsFormatReal48 holds it against FormatReal48, with
// values that share a slot, in both back ends. Not for threads of their
// own: the table is one process-wide record, used by the record writer
// alone. Inline, so that a value met again costs no call.
inline void PutRecentReal48(const Real48& r, char* out) {
  uint64_t key = Real48ToWord(r) | uint64_t{1} << 63;
  RecentReal& slot = RecentReals[(key * 0x9E3779B97F4A7C15ULL) >> (64 - RecentSlotBits)];
  if (slot.Key != key) FormatIntoSlot(slot, key);
  std::memcpy(out, slot.Text, 24);
}
