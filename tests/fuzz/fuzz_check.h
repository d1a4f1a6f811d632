// The check of both fuzz targets: a condition that fails is named on
// standard error with the message, after the target's own name, and the run
// traps, so that libFuzzer keeps the input.
#pragma once
#include <cstdio>

// FUZZ_CHECK(condition, format, ...): the target defines FuzzTargetName.
#define FUZZ_CHECK(condition, ...)                                              \
  do {                                                                          \
    if (!(condition)) {                                                         \
      std::fprintf(stderr, "%s: check failed: %s: ", FuzzTargetName, #condition); \
      std::fprintf(stderr, __VA_ARGS__);                                        \
      std::fprintf(stderr, "\n");                                               \
      __builtin_trap();                                                         \
    }                                                                           \
  } while (0)
