#include "tests/fuzz/fuzz_hook.h"

sigjmp_buf* FuzzStopTarget = nullptr;

void FuzzReturnFromStop(uint8_t status) {
  sigjmp_buf* target = FuzzStopTarget;
  if (target == nullptr) return;
  FuzzStopTarget = nullptr;
  siglongjmp(*target, status + 1);
}
