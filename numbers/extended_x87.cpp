// The hardware back end: each operation is one x87 instruction between
// loads and stores of the 80-bit memory format, in inline assembly so that
// the compiler can neither fold, reorder nor widen anything. The x87 runs
// with every exception masked; its sticky status flags are the record of
// what happened, read by HwFlags and acted on by CheckArithmetic.
//
// Every asm block starts and ends with an empty register stack, which the
// calling convention guarantees at function entry; the clobbers tell the
// compiler which stack slots are used in between.
#include "numbers/extended_backend.h"

#include <cstddef>

#if KVR_HAVE_X87

// Extended has the memory layout of the x87 m80 operand: significand in
// bytes 0-7, sign and exponent in bytes 8-9.
static_assert(offsetof(Extended, Significand) == 0 && offsetof(Extended, SignExponent) == 8,
              "Extended must have the layout of the x87 80-bit memory operand");

// Control word of the run: all six exceptions masked (bits 0-5), precision
// control 64 bits (bits 8-9 = 11), rounding to nearest (bits 10-11 = 00).
static const uint16_t RunControlWord = 0x037F;
// The rounding field, and its "chop" value, for the truncating conversion.
static const uint16_t RoundingField = 0x0C00;

// Unknown at first: the status word is read until a clear or a reading
// proves it free of flags.
bool HwFlagsClear = false;

#define KVR_BINARY_OP(name, instruction)                                   \
  Extended name(Extended a, Extended b) {                                  \
    Extended z;                                                            \
    HwFlagsClear = false;                                                  \
    __asm__ volatile("fldt %[b]\n\t"                                       \
                     "fldt %[a]\n\t" instruction " %%st(1), %%st\n\t"      \
                     "fstpt %[z]\n\t"                                      \
                     "fstp %%st(0)"                                        \
                     : [z] "=m"(z)                                         \
                     : [a] "m"(a), [b] "m"(b)                              \
                     : "st", "st(1)");                                     \
    return z;                                                              \
  }

// st(0) = a, st(1) = b; the destination is st(0), so each computes a OP b.
KVR_BINARY_OP(HwAdd, "fadd")
KVR_BINARY_OP(HwSub, "fsub")
KVR_BINARY_OP(HwMul, "fmul")
KVR_BINARY_OP(HwDiv, "fdiv")

// FCOMI raises invalid for any NaN operand, FUCOMI only for a signaling one;
// an unordered pair sets ZF, PF and CF, so "above" and "above or equal" of
// b against a are false for it, and equality must also test PF.
bool HwLess(Extended a, Extended b) {
  unsigned char r;
  HwFlagsClear = false;
  __asm__ volatile("fldt %[a]\n\t"
                   "fldt %[b]\n\t"
                   "fcomip %%st(1), %%st\n\t"
                   "fstp %%st(0)\n\t"
                   "seta %[r]"
                   : [r] "=q"(r)
                   : [a] "m"(a), [b] "m"(b)
                   : "st", "st(1)", "cc");
  return r != 0;
}

bool HwLessEqual(Extended a, Extended b) {
  unsigned char r;
  HwFlagsClear = false;
  __asm__ volatile("fldt %[a]\n\t"
                   "fldt %[b]\n\t"
                   "fcomip %%st(1), %%st\n\t"
                   "fstp %%st(0)\n\t"
                   "setae %[r]"
                   : [r] "=q"(r)
                   : [a] "m"(a), [b] "m"(b)
                   : "st", "st(1)", "cc");
  return r != 0;
}

bool HwEqual(Extended a, Extended b) {
  unsigned char equal, ordered;
  HwFlagsClear = false;
  __asm__ volatile("fldt %[a]\n\t"
                   "fldt %[b]\n\t"
                   "fucomip %%st(1), %%st\n\t"
                   "fstp %%st(0)\n\t"
                   "sete %[e]\n\t"
                   "setnp %[o]"
                   : [e] "=q"(equal), [o] "=q"(ordered)
                   : [a] "m"(a), [b] "m"(b)
                   : "st", "st(1)", "cc");
  return equal != 0 && ordered != 0;
}

Extended HwFromInt32(int32_t i) {
  Extended z;
  HwFlagsClear = false;
  __asm__ volatile("fildl %[i]\n\t"
                   "fstpt %[z]"
                   : [z] "=m"(z)
                   : [i] "m"(i)
                   : "st");
  return z;
}

// Out of range or NaN stores the integer indefinite 80000000 and raises
// invalid, as the masked response of FISTP.
int32_t HwToInt32(Extended a, bool towardZero) {
  int32_t z;
  HwFlagsClear = false;
  if (!towardZero) {
    __asm__ volatile("fldt %[a]\n\t"
                     "fistpl %[z]"
                     : [z] "=m"(z)
                     : [a] "m"(a)
                     : "st");
    return z;
  }
  uint16_t previous, chop;
  __asm__ volatile("fnstcw %0" : "=m"(previous));
  chop = static_cast<uint16_t>(previous | RoundingField);
  __asm__ volatile("fldcw %[chop]\n\t"
                   "fldt %[a]\n\t"
                   "fistpl %[z]\n\t"
                   "fldcw %[previous]"
                   : [z] "=m"(z)
                   : [a] "m"(a), [chop] "m"(chop), [previous] "m"(previous)
                   : "st");
  return z;
}

Extended HwRoundToIntegral(Extended a) {
  Extended z;
  HwFlagsClear = false;
  __asm__ volatile("fldt %[a]\n\t"
                   "frndint\n\t"
                   "fstpt %[z]"
                   : [z] "=m"(z)
                   : [a] "m"(a)
                   : "st");
  return z;
}

// Status word bits: IE 0, DE 1, ZE 2, OE 3, UE 4, PE 5. DE (a denormal
// operand) has no counterpart among the flags and SF (stack fault) cannot
// arise with the balanced stack above.
uint8_t HwFlags() {
  uint16_t status;
  __asm__ volatile("fnstsw %0" : "=m"(status));
  uint8_t flags = 0;
  if (status & 0x01) flags |= FlagInvalid;
  if (status & 0x04) flags |= FlagDivideByZero;
  if (status & 0x08) flags |= FlagOverflow;
  if (status & 0x10) flags |= FlagUnderflow;
  if (status & 0x20) flags |= FlagInexact;
  HwFlagsClear = flags == 0;
  return flags;
}

void HwClearFlags() {
  __asm__ volatile("fnclex");
  HwFlagsClear = true;
}

void HwLoadControlSetting() { __asm__ volatile("fldcw %0" : : "m"(RunControlWord)); }

#endif
