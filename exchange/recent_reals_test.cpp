#include "exchange/recent_reals.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "numbers/conversion_test_util.h"
#include "numbers/number_text.h"

namespace {

class RecentReals : public EachBackEnd {};

// FormatReal48's text and a blank, with the flags left clear.
std::string Formatted(const Real48& r) {
  char text[24];
  FormatReal48(r, text);
  text[23] = ' ';
  EXPECT_EQ(ExtendedFlags(), 0) << Hex(r);
  return std::string(text, 24);
}

// PutRecentReal48's 24 characters, with raised flags, which it must leave
// as they were, and nothing written past them.
std::string Put(const Real48& r) {
  char text[25];
  std::memset(text, '#', sizeof text);
  ExtDiv(ExtFromInt32(1), ExtFromInt32(3));
  uint8_t raised = ExtendedFlags();
  PutRecentReal48(r, text);
  EXPECT_EQ(ExtendedFlags(), raised) << Hex(r);
  EXPECT_EQ(text[24], '#') << Hex(r);
  return std::string(text, 24);
}

// Values drawn again and again from a pool of more values than the table
// has slots, so that values meet in a slot, take it from each other and are
// met again; zero with other bytes in every shape among them.
TEST_P(RecentReals, SameTextAsFormatReal48) {
  SampleRandom random{23};
  std::vector<Real48> pool;
  for (int i = 0; i < 3000; ++i) {
    uint64_t bits = random.Next();
    Real48 r;
    for (int b = 0; b < 6; ++b) r.Bytes[b] = static_cast<uint8_t>(bits >> (8 * b));
    if (i % 50 == 0) r.Bytes[0] = 0;
    pool.push_back(r);
  }
  for (int i = 0; i < 30000 && !HasFailure(); ++i) {
    const Real48& r = pool[static_cast<size_t>(i < 3000 ? i : random.Below(3000))];
    EXPECT_EQ(Put(r), Formatted(r)) << Hex(r);
  }
}

KVR_INSTANTIATE_FOR_BOTH_BACK_ENDS(RecentReals);

}  // namespace
