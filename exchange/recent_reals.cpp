#include "exchange/recent_reals.h"

#include "numbers/number_text.h"

RecentReal RecentReals[RecentSlotCount];

void FormatIntoSlot(const Real48& r, RecentReal& slot, uint64_t key) {
  slot.Key = key;
  FormatReal48AndBlank(r, slot.Text);
}
