// Cost of one extended operation through the dispatch, for each back end.
// The operands cycle through a fixed table of normal values of mixed
// magnitude, so that the figures are those of the ordinary path (no NaNs,
// no subnormals), as in the filter's number conversions.
#include <benchmark/benchmark.h>

#include "numbers/extended.h"
#include "numbers/extended_backend.h"

namespace {

const int OperandCount = 1024;  // a power of two, for the index mask
Extended Operands[OperandCount];

void FillOperands() {
  uint64_t state = 0x4B5652u;
  for (Extended& x : Operands) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    uint16_t exp = static_cast<uint16_t>(0x3FFF - 40 + (state >> 58));  // 2^-40 .. 2^23
    uint16_t sign = (state >> 57) & 1 ? 0x8000 : 0;
    state = state * 6364136223846793005u + 1442695040888963407u;
    x = Extended{state | 0x8000000000000000u, static_cast<uint16_t>(sign | exp)};
  }
}

bool SelectBackEnd(benchmark::State& state, bool hardware) {
  if (hardware && !HardwareArithmeticAvailable()) {
    state.SkipWithError("no x87 back end in this build");
    return false;
  }
  FillOperands();
  UseHardwareArithmetic = hardware;
#if KVR_HAVE_X87
  if (hardware) HwLoadControlSetting();
#endif
  ClearExtendedFlags();
  return true;
}

void BinaryOperation(benchmark::State& state, Extended (*operation)(Extended, Extended), bool hardware) {
  if (!SelectBackEnd(state, hardware)) return;
  unsigned i = 0;
  for (auto _ : state) {
    Extended z = operation(Operands[i & (OperandCount - 1)], Operands[(i + 1) & (OperandCount - 1)]);
    benchmark::DoNotOptimize(z);
    ++i;
  }
}

void ToInt32(benchmark::State& state, bool hardware) {
  if (!SelectBackEnd(state, hardware)) return;
  unsigned i = 0;
  for (auto _ : state) {
    int32_t z = ExtToInt32(Operands[i & (OperandCount - 1)], false);
    benchmark::DoNotOptimize(z);
    ++i;
  }
}

BENCHMARK_CAPTURE(BinaryOperation, Software_Mul, ExtMul, false);
BENCHMARK_CAPTURE(BinaryOperation, Software_Div, ExtDiv, false);
BENCHMARK_CAPTURE(BinaryOperation, Software_Add, ExtAdd, false);
BENCHMARK_CAPTURE(ToInt32, Software_ToInt32, false);
BENCHMARK_CAPTURE(BinaryOperation, Hardware_Mul, ExtMul, true);
BENCHMARK_CAPTURE(BinaryOperation, Hardware_Div, ExtDiv, true);
BENCHMARK_CAPTURE(BinaryOperation, Hardware_Add, ExtAdd, true);
BENCHMARK_CAPTURE(ToInt32, Hardware_ToInt32, true);

}  // namespace
