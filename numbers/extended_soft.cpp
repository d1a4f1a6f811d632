// The software back end: the 80-bit format in integers, giving the bits and
// flags of the x87 at 64-bit precision, round to nearest even, with every
// exception masked.
//
// Each operation unpacks its operands, settles the special operands (NaN,
// infinity, zero, the encodings the x87 refuses), normalizes subnormals,
// computes an exact or jammed integer result and leaves through one
// RoundPack. Conventions of the x87 that the code follows:
// - tininess is detected after rounding, and underflow is raised only for a
//   tiny result that is also inexact;
// - an invalid operation without a NaN operand gives FFFF C000000000000000;
// - a NaN result taken from an operand is that operand made quiet, and of
//   two NaNs the quiet one wins over a signaling one, otherwise the larger
//   significand, otherwise the positive one;
// - an invalid conversion to int32 gives 80000000 with invalid alone.
// Non-canonical encodings are treated as a 387 or later treats them: a
// pseudo-denormal (exponent field 0, integer bit set) is a valid operand of
// value m × 2^(1 - 16383 - 63); an unnormal, pseudo-infinity or pseudo-NaN
// (non-zero exponent field, integer bit clear) makes any operation invalid.
#include "numbers/extended_backend.h"

#include "numbers/extended_internal.h"
#include "numbers/primitives.h"

uint8_t SoftFlags;

static Extended Invalid() {
  SoftFlags |= FlagInvalid;
  return ExtDefaultNaN;
}

// sig holds the integer bit (bit 63) and exp is the biased exponent of that
// normalized form, which may lie anywhere below or above the format's range;
// extra is the fraction of a unit in the last place (bit 63 = one half),
// exact or jammed. Rounds once to nearest even and packs, raising inexact,
// underflow (tiny after rounding and inexact) and overflow.
static Extended RoundPack(bool sign, int32_t exp, uint64_t sig, uint64_t extra) {
  // One unsigned test keeps the common case, 1 <= exp <= 7FFD, to a single
  // branch.
  if (static_cast<uint32_t>(exp - 1) >= 0x7FFD) {
    if (exp <= 0) {
      // Only the largest significand just below 2^-16382 can round up into
      // the normal range, and then the result is not tiny.
      bool tiny = !(exp == 0 && sig == UINT64_MAX && extra >= HalfUnit);
      UInt128 v = ShiftRightJam128(Make128(sig, extra), 1 - exp);
      sig = High64(v);
      extra = Low64(v);
      if (extra != 0) SoftFlags |= tiny ? FlagInexact | FlagUnderflow : FlagInexact;
      sig += FractionRoundsUp(sig, extra);
      return ExtPack(sign, static_cast<int32_t>(sig >> 63), sig);
    }
    if (exp > 0x7FFE || (sig == UINT64_MAX && extra >= HalfUnit)) {
      SoftFlags |= FlagOverflow | FlagInexact;
      return ExtPack(sign, ExtMaxExp, ExtIntegerBit);
    }
  }
  if (extra != 0) SoftFlags |= FlagInexact;
  if (FractionRoundsUp(sig, extra)) {
    ++sig;
    if (sig == 0) {
      sig = ExtIntegerBit;
      ++exp;
    }
  }
  return ExtPack(sign, exp, sig);
}

// At least one of a and b is a NaN.
static Extended PropagateNaN(Extended a, Extended b) {
  bool aSignaling = ExtIsSignalingNaN(a);
  bool bSignaling = ExtIsSignalingNaN(b);
  if (aSignaling || bSignaling) SoftFlags |= FlagInvalid;
  Extended z;
  if (ExtIsNaN(a) && ExtIsNaN(b)) {
    if (aSignaling != bSignaling) {
      z = aSignaling ? b : a;
    } else if (a.Significand != b.Significand) {
      z = a.Significand > b.Significand ? a : b;
    } else {
      z = ExtSignOf(a) ? b : a;
    }
  } else {
    z = ExtIsNaN(a) ? a : b;
  }
  return Extended{z.Significand | ExtQuietBit, z.SignExponent};
}

// Shifts a subnormal significand (not 0) up to the integer bit and gives
// the exponent that keeps its value.
static void NormalizeSubnormal(int32_t* exp, uint64_t* sig) {
  int shift = LeadingZeros64(*sig);
  *sig <<= shift;
  *exp = 1 - shift;
}

// |a| + |b| with the sign of both, from finite operands.
static Extended AddMagnitudes(bool sign, int32_t expA, uint64_t sigA, int32_t expB, uint64_t sigB) {
  expA += expA == 0;
  expB += expB == 0;
  if (expA < expB) {
    int32_t e = expA;
    expA = expB;
    expB = e;
    uint64_t s = sigA;
    sigA = sigB;
    sigB = s;
  }
  UInt128 alignedB = ShiftRightJam128(Make128(sigB, 0), expA - expB);
  uint64_t low = Low64(alignedB);
  uint64_t sig = sigA + High64(alignedB);
  if (sig < sigA) {
    low = (low >> 1) | (low & 1) | (sig << 63);
    sig = (sig >> 1) | ExtIntegerBit;
    ++expA;
  } else if ((sig & ExtIntegerBit) == 0) {
    // Both subnormal or zero, with an exact subnormal or zero sum.
    return ExtPack(sign, 0, sig);
  }
  return RoundPack(sign, expA, sig, low);
}

// |a| - |b| with the sign of a, from finite operands; the result takes the
// other sign when |b| > |a|, and an exact zero is +0.
static Extended SubtractMagnitudes(bool sign, int32_t expA, uint64_t sigA, int32_t expB, uint64_t sigB) {
  expA += expA == 0;
  expB += expB == 0;
  if (expA < expB || (expA == expB && sigA < sigB)) {
    int32_t e = expA;
    expA = expB;
    expB = e;
    uint64_t s = sigA;
    sigA = sigB;
    sigB = s;
    sign = !sign;
  }
  if (expA == expB && sigA == sigB) return ExtPack(false, 0, 0);
  // The difference is not 0. Heavy cancellation happens only with exponents
  // at most 1 apart, and then the difference is exact; otherwise a is
  // normal and the difference loses at most its top bit.
  UInt128 diff = Make128(sigA, 0) - ShiftRightJam128(Make128(sigB, 0), expA - expB);
  int shift = High64(diff) != 0 ? LeadingZeros64(High64(diff)) : 64 + LeadingZeros64(Low64(diff));
  diff <<= shift;
  return RoundPack(sign, expA - shift, High64(diff), Low64(diff));
}

static Extended AddSigned(Extended a, Extended b, bool signB) {
  if (ExtIsUnsupported(a) || ExtIsUnsupported(b)) return Invalid();
  bool signA = ExtSignOf(a);
  int32_t expA = ExtExpOf(a);
  int32_t expB = ExtExpOf(b);
  if (expA == ExtMaxExp || expB == ExtMaxExp) {
    if (ExtIsNaN(a) || ExtIsNaN(b)) return PropagateNaN(a, b);
    if (expA != ExtMaxExp) return ExtPack(signB, ExtMaxExp, ExtIntegerBit);
    if (expB == ExtMaxExp && signA != signB) return Invalid();
    return ExtPack(signA, ExtMaxExp, ExtIntegerBit);
  }
  if (signA == signB) return AddMagnitudes(signA, expA, a.Significand, expB, b.Significand);
  return SubtractMagnitudes(signA, expA, a.Significand, expB, b.Significand);
}

Extended SoftAdd(Extended a, Extended b) { return AddSigned(a, b, ExtSignOf(b)); }

Extended SoftSub(Extended a, Extended b) { return AddSigned(a, b, !ExtSignOf(b)); }

Extended SoftMul(Extended a, Extended b) {
  if (ExtIsUnsupported(a) || ExtIsUnsupported(b)) return Invalid();
  bool signZ = ExtSignOf(a) != ExtSignOf(b);
  int32_t expA = ExtExpOf(a);
  int32_t expB = ExtExpOf(b);
  uint64_t sigA = a.Significand;
  uint64_t sigB = b.Significand;
  if (expA == ExtMaxExp || expB == ExtMaxExp) {
    if (ExtIsNaN(a) || ExtIsNaN(b)) return PropagateNaN(a, b);
    if (ExtIsZero(a) || ExtIsZero(b)) return Invalid();
    return ExtPack(signZ, ExtMaxExp, ExtIntegerBit);
  }
  if (expA == 0) {
    if (sigA == 0) return ExtPack(signZ, 0, 0);
    NormalizeSubnormal(&expA, &sigA);
  }
  if (expB == 0) {
    if (sigB == 0) return ExtPack(signZ, 0, 0);
    NormalizeSubnormal(&expB, &sigB);
  }
  // The product of two significands in [2^63, 2^64) lies in [2^126, 2^128).
  int32_t expZ = expA + expB - (ExtBias - 1);
  UInt128 product = static_cast<UInt128>(sigA) * sigB;
  if ((High64(product) & ExtIntegerBit) == 0) {
    product <<= 1;
    --expZ;
  }
  return RoundPack(signZ, expZ, High64(product), Low64(product));
}

Extended SoftDiv(Extended a, Extended b) {
  if (ExtIsUnsupported(a) || ExtIsUnsupported(b)) return Invalid();
  bool signZ = ExtSignOf(a) != ExtSignOf(b);
  int32_t expA = ExtExpOf(a);
  int32_t expB = ExtExpOf(b);
  uint64_t sigA = a.Significand;
  uint64_t sigB = b.Significand;
  if (expA == ExtMaxExp || expB == ExtMaxExp) {
    if (ExtIsNaN(a) || ExtIsNaN(b)) return PropagateNaN(a, b);
    if (expA != ExtMaxExp) return ExtPack(signZ, 0, 0);
    if (expB == ExtMaxExp) return Invalid();
    return ExtPack(signZ, ExtMaxExp, ExtIntegerBit);
  }
  if (expB == 0) {
    if (sigB == 0) {
      if (ExtIsZero(a)) return Invalid();
      SoftFlags |= FlagDivideByZero;
      return ExtPack(signZ, ExtMaxExp, ExtIntegerBit);
    }
    NormalizeSubnormal(&expB, &sigB);
  }
  if (expA == 0) {
    if (sigA == 0) return ExtPack(signZ, 0, 0);
    NormalizeSubnormal(&expA, &sigA);
  }
  // Dividing sigA × 2^63 or sigA × 2^64, whichever is at least sigB × 2^63
  // and below sigB × 2^64, gives a quotient with the integer bit set.
  int32_t expZ = expA - expB + ExtBias;
  UInt128 dividend;
  if (sigA < sigB) {
    dividend = Make128(sigA, 0);
    --expZ;
  } else {
    dividend = Make128(sigA >> 1, sigA << 63);
  }
  uint64_t remainder;
  uint64_t quotient = Divide128By64(dividend, sigB, &remainder);
  return RoundPack(signZ, expZ, quotient, RemainderFraction(remainder, sigB));
}

// The order of magnitudes of finite operands is the order of this key:
// exponent field (0 read as 1, for pseudo-denormals) above the significand.
static UInt128 MagnitudeKey(Extended a) {
  int32_t exp = ExtExpOf(a);
  return Make128(static_cast<uint64_t>(exp + (exp == 0)), a.Significand);
}

static bool IsUnordered(Extended a, Extended b) {
  return ExtIsNaN(a) || ExtIsNaN(b) || ExtIsUnsupported(a) || ExtIsUnsupported(b);
}

bool SoftLess(Extended a, Extended b) {
  if (IsUnordered(a, b)) {
    SoftFlags |= FlagInvalid;
    return false;
  }
  bool signA = ExtSignOf(a);
  if (signA != ExtSignOf(b)) return signA && !(ExtIsZero(a) && ExtIsZero(b));
  UInt128 keyA = MagnitudeKey(a);
  UInt128 keyB = MagnitudeKey(b);
  return keyA != keyB && (keyA < keyB) != signA;
}

bool SoftLessEqual(Extended a, Extended b) {
  if (IsUnordered(a, b)) {
    SoftFlags |= FlagInvalid;
    return false;
  }
  bool signA = ExtSignOf(a);
  if (signA != ExtSignOf(b)) return signA || (ExtIsZero(a) && ExtIsZero(b));
  UInt128 keyA = MagnitudeKey(a);
  UInt128 keyB = MagnitudeKey(b);
  return keyA == keyB || (keyA < keyB) != signA;
}

bool SoftEqual(Extended a, Extended b) {
  if (IsUnordered(a, b)) {
    if (ExtIsSignalingNaN(a) || ExtIsSignalingNaN(b) || ExtIsUnsupported(a) || ExtIsUnsupported(b)) {
      SoftFlags |= FlagInvalid;
    }
    return false;
  }
  if (ExtIsZero(a) && ExtIsZero(b)) return true;
  return ExtSignOf(a) == ExtSignOf(b) && MagnitudeKey(a) == MagnitudeKey(b);
}

Extended SoftFromInt32(int32_t i) {
  if (i == 0) return ExtPack(false, 0, 0);
  bool sign = i < 0;
  uint64_t magnitude = sign ? 0u - static_cast<uint32_t>(i) : static_cast<uint32_t>(i);
  int shift = LeadingZeros64(magnitude);
  return ExtPack(sign, ExtBias + 63 - shift, magnitude << shift);
}

int32_t SoftToInt32(Extended a, bool towardZero) {
  const int32_t indefinite = INT32_MIN;
  int32_t exp = ExtExpOf(a);
  uint64_t sig = a.Significand;
  bool sign = ExtSignOf(a);
  if (exp == ExtMaxExp || ExtIsUnsupported(a)) {
    SoftFlags |= FlagInvalid;
    return indefinite;
  }
  // Below one half every magnitude goes to 0 in both directions.
  if (exp < ExtBias - 1) {
    if (sig != 0) SoftFlags |= FlagInexact;
    return 0;
  }
  if (exp > ExtBias + 31) {
    SoftFlags |= FlagInvalid;
    return indefinite;
  }
  // 2^-1 <= |a| < 2^32: the binary point lies 32 to 64 bits above bit 0.
  int32_t fractionBits = ExtBias + 63 - exp;
  uint64_t whole = fractionBits == 64 ? 0 : sig >> fractionBits;
  uint64_t fraction = sig << (64 - fractionBits);
  if (!towardZero) whole += FractionRoundsUp(whole, fraction);
  if (whole > (sign ? 0x80000000u : 0x7FFFFFFFu)) {
    SoftFlags |= FlagInvalid;
    return indefinite;
  }
  if (fraction != 0) SoftFlags |= FlagInexact;
  uint32_t bits = static_cast<uint32_t>(whole);
  return static_cast<int32_t>(sign ? 0u - bits : bits);
}

Extended SoftRoundToIntegral(Extended a) {
  if (ExtIsUnsupported(a)) return Invalid();
  bool sign = ExtSignOf(a);
  int32_t exp = ExtExpOf(a);
  uint64_t sig = a.Significand;
  // From 2^63 on every finite value is an integer; infinities stay.
  if (exp >= ExtBias + 63) {
    if (ExtIsNaN(a)) return PropagateNaN(a, a);
    return a;
  }
  if (exp < ExtBias) {
    if (sig == 0) return a;
    SoftFlags |= FlagInexact;
    if (exp == ExtBias - 1 && sig != ExtIntegerBit) return ExtPack(sign, ExtBias, ExtIntegerBit);
    return ExtPack(sign, 0, 0);
  }
  // 1 <= |a| < 2^63: 1 to 63 fraction bits. A carry out of the whole part
  // shifts back to 0: the result is then the next power of two.
  int32_t fractionBits = ExtBias + 63 - exp;
  uint64_t fraction = sig << (64 - fractionBits);
  if (fraction == 0) return a;
  SoftFlags |= FlagInexact;
  uint64_t whole = sig >> fractionBits;
  sig = (whole + FractionRoundsUp(whole, fraction)) << fractionBits;
  if (sig == 0) {
    sig = ExtIntegerBit;
    ++exp;
  }
  return ExtPack(sign, exp, sig);
}
