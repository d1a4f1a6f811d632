// The software back end (being written).
#include "numbers/extended_backend.h"

#include <cstdlib>

uint8_t SoftFlags;

Extended SoftAdd(Extended, Extended) { std::abort(); }
Extended SoftSub(Extended, Extended) { std::abort(); }
Extended SoftMul(Extended, Extended) { std::abort(); }
Extended SoftDiv(Extended, Extended) { std::abort(); }
bool SoftLess(Extended, Extended) { std::abort(); }
bool SoftLessEqual(Extended, Extended) { std::abort(); }
bool SoftEqual(Extended, Extended) { std::abort(); }
Extended SoftFromInt32(int32_t) { std::abort(); }
int32_t SoftToInt32(Extended, bool) { std::abort(); }
Extended SoftRoundToIntegral(Extended) { std::abort(); }
