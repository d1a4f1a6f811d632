// Shared by the Real48 and number-text tests: running a test once per back
// end, building values from their bits and printing them in hex.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "numbers/extended.h"
#include "numbers/extended_backend.h"
#include "numbers/real48.h"
#include "runtime/bytes_test_util.h"
#include "tests/support/splitmix64.h"

enum class BackEnd { Hardware, Software };

inline const char* BackEndName(BackEnd b) { return b == BackEnd::Hardware ? "Hardware" : "Software"; }

// Makes b the arithmetic in use, with the run's control setting and clear
// flags. False when this build has no such back end.
inline bool SelectBackEnd(BackEnd b) {
  if (b == BackEnd::Hardware) {
#if KVR_HAVE_X87
    HwLoadControlSetting();
    UseHardwareArithmetic = true;
#else
    return false;
#endif
  } else {
    UseHardwareArithmetic = false;
  }
  ClearExtendedFlags();
  return true;
}

// A test fixture run once per back end; the hardware run is skipped where
// the build has none.
class EachBackEnd : public ::testing::TestWithParam<BackEnd> {
 protected:
  void SetUp() override {
    if (!SelectBackEnd(GetParam())) GTEST_SKIP() << "this build has no x87 back end";
  }
};

inline std::string BackEndParamName(const ::testing::TestParamInfo<BackEnd>& info) {
  return BackEndName(info.param);
}

#define KVR_INSTANTIATE_FOR_BOTH_BACK_ENDS(fixture)                                              \
  INSTANTIATE_TEST_SUITE_P(BackEnds, fixture,                                                    \
                           ::testing::Values(BackEnd::Hardware, BackEnd::Software), BackEndParamName)

inline Extended Bits(uint64_t significand, uint16_t signExponent) { return Extended{significand, signExponent}; }

inline Real48 Bytes48(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4, uint8_t b5) {
  return Real48{{b0, b1, b2, b3, b4, b5}};
}

// "SSSS:SSSSSSSSSSSSSSSS", sign-exponent then significand.
inline std::string Hex(Extended x) {
  char s[32];
  std::snprintf(s, sizeof s, "%04X:%016llX", static_cast<unsigned>(x.SignExponent),
                static_cast<unsigned long long>(x.Significand));
  return s;
}

// Bytes 0 to 5, as the tables write them.
inline std::string Hex(Real48 r) {
  char s[24];
  std::snprintf(s, sizeof s, "%02X %02X %02X %02X %02X %02X", r.Bytes[0], r.Bytes[1], r.Bytes[2],
                r.Bytes[3], r.Bytes[4], r.Bytes[5]);
  return s;
}

inline bool SameBits(Extended a, Extended b) {
  return a.Significand == b.Significand && a.SignExponent == b.SignExponent;
}

inline bool SameBytes(Real48 a, Real48 b) {
  for (int i = 0; i < 6; ++i)
    if (a.Bytes[i] != b.Bytes[i]) return false;
  return true;
}

// A byte string in quotes for traces, its bytes shown as everywhere else.
inline std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  quoted += kvrtest::Visible(text);
  quoted += '"';
  return quoted;
}

// A deterministic generator, so every run sees the same sample.
using SampleRandom = kvrtest::SplitMix64;
