// splitmix64: a small generator whose fixed seed gives the same numbers on
// every machine, for the tests' samples and the benchmark's drawings.
#pragma once
#include <cstdint>

namespace kvrtest {

struct SplitMix64 {
  uint64_t State;

  uint64_t Next() {
    uint64_t z = (State += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  // A number in 0..n-1 (n > 0); the modulo's small bias does not matter to
  // a sample.
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }
};

}  // namespace kvrtest
