#include "exchange/recent_reals.h"

#include "numbers/number_text.h"

RecentReal RecentReals[RecentSlotCount];

// Out of line, so that the writer's loop over a record's values, unrolled,
// keeps the short path of a value met again.
[[gnu::noinline]] void FormatIntoSlot(RecentReal& slot, uint64_t key) {
  slot.Key = key;
  FormatReal48WordAndBlank(key, slot.Text);
}
