/*
 * Turns a stop into a one-shot jump back.
 */
#include "runtime/fuzz_hook.h"

#ifdef KVR_FUZZ
sigjmp_buf* FuzzStopTarget = nullptr;

void FuzzReturnFromStop(uint8_t status) {
  sigjmp_buf* target = FuzzStopTarget;
  if (target == nullptr) return;
  FuzzStopTarget = nullptr;
  // Plus one, as siglongjmp turns 0 into 1: status 0 gives 1, 255 gives 256.
  siglongjmp(*target, status + 1);
}
#endif
