#include "exchange/recent_reals.h"

#include "numbers/number_text.h"

RecentReal RecentReals[RecentSlotCount];

int FormatIntoSlot(const Real48& r, char* out, RecentReal& slot, uint64_t key) {
  int length = FormatReal48(r, out);
  slot.Key = key;
  std::memcpy(slot.Text, out, 23);
  return length;
}
