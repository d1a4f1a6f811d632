// libFuzzer target: the two extended back ends against each other, and the
// conversions that can stop the program against the codes they must stop
// with.
//
// Input layout (missing bytes read as 0):
//   bytes 0-9    operand a: significand (little endian), then sign/exponent
//   bytes 10-19  operand b, the same way
//   byte 20      bit 0: b takes a's exponent plus the signed byte 21, so
//                that the two are close enough to cancel or to tie
//   bytes 22-23  the width handed to FormatReal (signed, little endian)
//   bytes 24-25  k for ScaleByPowerOfTen (signed, folded into -12287..12287)
//   then         a number text for ParseReal (up to 255 bytes)
// Operands are made canonical: the integer bit set exactly when the
// exponent field is not 0.
//
// With the hardware back end (KVR_HAVE_X87) every operation must give the
// same bits and the same flags on both, and ParseReal, FormatReal and
// ScaleByPowerOfTen the same results. Without it, the software back end
// still runs and the stop codes are still checked. ExtendedToReal48,
// TruncToInt and RoundToInt are called for real; their stops come back here
// through tests/fuzz/fuzz_hook.h and must carry the code predicted from the
// operand's bits (205 for a value too large to store; 205 with the
// software arithmetic and 207 with the hardware for an integer out of
// range), and where they do not stop, the value must be the predicted one.
#include <fcntl.h>
#include <setjmp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "numbers/extended.h"
#include "numbers/extended_backend.h"
#include "numbers/number_text.h"
#include "numbers/power_of_ten.h"
#include "numbers/real48.h"
#include "runtime/error_stop.h"
#include "tests/fuzz/fuzz_hook.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

const char FuzzTargetName[] = "arithmetic_fuzz";

__extension__ typedef unsigned __int128 Wide;

bool SameBits(Extended x, Extended y) {
  return x.Significand == y.Significand && x.SignExponent == y.SignExponent;
}

// "SSSS:significand" for the messages.
struct Hex {
  char Text[24];
};
Hex Show(Extended x) {
  Hex h;
  std::snprintf(h.Text, sizeof h.Text, "%04X:%016llX", x.SignExponent,
                static_cast<unsigned long long>(x.Significand));
  return h;
}

Extended Canonical(uint64_t significand, uint16_t signExponent) {
  const uint64_t integerBit = uint64_t{1} << 63;
  if ((signExponent & 0x7FFF) != 0)
    significand |= integerBit;
  else
    significand &= ~integerBit;
  return Extended{significand, signExponent};
}

// ------------------------------------------------------- the two back ends

void UseBackEnd(bool hardware) {
  UseHardwareArithmetic = hardware;
  ClearExtendedFlags();
}

#if KVR_HAVE_X87
// Runs op once on each back end and demands the same result and flags.
template <typename Result, typename Op, typename Same>
void Both(const char* what, Extended a, Extended b, Op op, Same same) {
  UseBackEnd(true);
  const Result hardware = op();
  const uint8_t hardwareFlags = ExtendedFlags();
  UseBackEnd(false);
  const Result software = op();
  const uint8_t softwareFlags = ExtendedFlags();
  FUZZ_CHECK(same(hardware, software), "%s of %s, %s: the results differ", what, Show(a).Text, Show(b).Text);
  FUZZ_CHECK(hardwareFlags == softwareFlags, "%s of %s, %s: flags %02X (hardware) and %02X (software)", what,
             Show(a).Text, Show(b).Text, hardwareFlags, softwareFlags);
}

void CompareOperations(Extended a, Extended b, int16_t width, int16_t k, const unsigned char* text, int length) {
  auto bits = [](Extended x, Extended y) { return SameBits(x, y); };
  auto equal = [](auto x, auto y) { return x == y; };
  Both<Extended>("add", a, b, [&] { return ExtAdd(a, b); }, bits);
  Both<Extended>("sub", a, b, [&] { return ExtSub(a, b); }, bits);
  Both<Extended>("mul", a, b, [&] { return ExtMul(a, b); }, bits);
  Both<Extended>("div", a, b, [&] { return ExtDiv(a, b); }, bits);
  Both<bool>("less", a, b, [&] { return ExtLess(a, b); }, equal);
  Both<bool>("less-equal", a, b, [&] { return ExtLessEqual(a, b); }, equal);
  Both<bool>("equal", a, b, [&] { return ExtEqual(a, b); }, equal);
  for (Extended x : {a, b}) {
    Both<int32_t>("to int32 (nearest)", x, x, [&] { return ExtToInt32(x, false); }, equal);
    Both<int32_t>("to int32 (toward zero)", x, x, [&] { return ExtToInt32(x, true); }, equal);
    Both<Extended>("round to integral", x, x, [&] { return ExtRoundToIntegral(x); }, bits);
    Both<Extended>("scale by 10^k", x, Extended{static_cast<uint64_t>(k), 0},
                   [&] { return ScaleByPowerOfTen(x, k); }, bits);
  }
  const int32_t i = static_cast<int32_t>(a.Significand >> 32);
  Both<Extended>("from int32", a, a, [&] { return ExtFromInt32(i); }, bits);

  // The number texts leave the flags clear on both.
  struct Parsed {
    Extended Value;
    uint16_t Position;
  };
  auto parse = [&] {
    Parsed p{};
    p.Value = ParseReal(text, length, &p.Position);
    return p;
  };
  Both<Parsed>("ParseReal", a, a, parse, [](Parsed x, Parsed y) {
    return SameBits(x.Value, y.Value) && x.Position == y.Position;
  });
  struct Formatted {
    int Length;
    char Text[MaxRealText];
  };
  for (Extended x : {a, b}) {
    auto format = [&] {
      Formatted f{};
      f.Length = FormatReal(x, width, f.Text);
      return f;
    };
    Both<Formatted>("FormatReal", x, x, format, [](const Formatted& p, const Formatted& q) {
      return p.Length == q.Length && std::memcmp(p.Text, q.Text, static_cast<size_t>(p.Length)) == 0;
    });
  }
  UseBackEnd(true);
  {
    uint16_t position = 0;
    ParseReal(text, length, &position);
    FUZZ_CHECK(ExtendedFlags() == 0, "ParseReal left flags %02X", ExtendedFlags());
    char out[MaxRealText];
    FormatReal(a, width, out);
    FUZZ_CHECK(ExtendedFlags() == 0, "FormatReal left flags %02X", ExtendedFlags());
  }
}
#endif

// ------------------------------------------------------- the stops

int ReportDescriptor = -1;
sigjmp_buf StopJump;

// The code a call stops with, or 0 when it returned; ExitCode and the
// report line must agree.
template <typename Call>
int StopCodeOf(Call call) {
  ftruncate(ReportDescriptor, 0);
  lseek(ReportDescriptor, 0, SEEK_SET);
  ExitCode = 0;
  ErrorLocationOfStop = ErrorLocation{0, 0};
  int jumped = sigsetjmp(StopJump, 1);
  if (jumped == 0) {
    FuzzStopTarget = &StopJump;
    call();
    FuzzStopTarget = nullptr;
    return 0;
  }
  const int status = jumped - 1;
  char report[64] = {};
  const ssize_t got = pread(ReportDescriptor, report, sizeof report - 1, 0);
  char head[32];
  std::snprintf(head, sizeof head, "Runtime error %03d at ", status);
  FUZZ_CHECK(got == 33 && std::strncmp(report, head, 21) == 0 && std::strcmp(report + 30, ".\r\n") == 0,
             "status %d, report \"%s\"", status, report);
  FUZZ_CHECK(status != 0, "a stop with status 0");
  return status;
}

// The magnitude of a finite, non-NaN canonical x as an integer part and
// what lies below it: the integer part (saturated at 2^64 - 1 with
// *huge set) and the fraction as a 64-bit word (bit 63 = one half, the
// lower bits jammed).
uint64_t IntegerPart(Extended x, uint64_t* fraction, bool* huge) {
  const int exponent = (x.SignExponent & 0x7FFF) - 16383;   // unbiased, of bit 63
  *huge = false;
  *fraction = 0;
  if (x.Significand == 0) return 0;
  if (exponent >= 64) {
    *huge = true;
    return UINT64_MAX;
  }
  const int shift = 63 - exponent;   // bits below the point
  if (shift >= 128) {
    *fraction = 1;
    return 0;
  }
  Wide v = static_cast<Wide>(x.Significand) << 64;   // 64.64 fixed point of bit 63 at 2^127
  const Wide kept = shift == 0 ? v : (v >> shift) | ((v << (128 - shift)) != 0 ? 1 : 0);
  *fraction = static_cast<uint64_t>(kept);
  return static_cast<uint64_t>(kept >> 64);
}

bool IsNaNOrInfinity(Extended x) { return (x.SignExponent & 0x7FFF) == 0x7FFF; }

// Predicts TruncToInt / RoundToInt: true and *value when the result fits
// the 32-bit range.
bool PredictInteger(Extended x, bool towardZero, int32_t* value) {
  if (IsNaNOrInfinity(x)) return false;
  uint64_t fraction;
  bool huge;
  uint64_t magnitude = IntegerPart(x, &fraction, &huge);
  if (huge) return false;
  if (!towardZero) {
    const uint64_t half = uint64_t{1} << 63;
    if (fraction > half || (fraction == half && (magnitude & 1) != 0)) {
      if (magnitude == UINT64_MAX) return false;
      ++magnitude;
    }
  }
  const bool negative = (x.SignExponent & 0x8000) != 0;
  if (negative ? magnitude > (uint64_t{1} << 31) : magnitude > INT32_MAX) return false;
  *value = negative ? static_cast<int32_t>(0 - static_cast<uint32_t>(magnitude)) : static_cast<int32_t>(magnitude);
  return true;
}

// Predicts ExtendedToReal48 from the format's definition: 40 significant
// bits, halfway cases away from zero, below 2^-128 zero, from
// 2^127 - 2^86 up (and not finite) the stop. True with the bytes when it
// does not stop.
bool PredictReal48(Extended x, Real48* r) {
  *r = Real48{};
  if (IsNaNOrInfinity(x)) return false;
  int exponent = (x.SignExponent & 0x7FFF) - 16383 + 129;   // Real48's biased exponent of bit 63
  if ((x.SignExponent & 0x7FFF) == 0 || exponent <= 0) return true;
  // Rounded to 40 bits: the top 40 of 64, plus one when the 24 below are
  // at least half.
  uint64_t top = x.Significand >> 24;
  if ((x.Significand & 0xFFFFFF) >= 0x800000) ++top;
  if (top == uint64_t{1} << 40) {
    top >>= 1;
    ++exponent;
  }
  if (exponent >= 256) return false;
  const uint64_t fraction = top & ((uint64_t{1} << 39) - 1);
  r->Bytes[0] = static_cast<uint8_t>(exponent);
  for (int i = 1; i <= 4; ++i) r->Bytes[i] = static_cast<uint8_t>(fraction >> (8 * (i - 1)));
  r->Bytes[5] = static_cast<uint8_t>((fraction >> 32) | ((x.SignExponent & 0x8000) != 0 ? 0x80 : 0));
  return true;
}

void CheckStops(Extended x, bool hardware) {
  UseBackEnd(hardware);
  Real48 predicted;
  const bool stores = PredictReal48(x, &predicted);
  Real48 got{};
  int code = StopCodeOf([&] { got = ExtendedToReal48(x, CallSite::ReadLineRecord); });
  FUZZ_CHECK(code == (stores ? 0 : 205), "ExtendedToReal48 of %s stopped with %d", Show(x).Text, code);
  if (stores)
    FUZZ_CHECK(std::memcmp(got.Bytes, predicted.Bytes, 6) == 0, "ExtendedToReal48 of %s: wrong bytes",
               Show(x).Text);

  const int outOfRange = hardware ? 207 : 205;
  for (bool towardZero : {true, false}) {
    int32_t expected = 0;
    const bool fits = PredictInteger(x, towardZero, &expected);
    int32_t value = 0;
    ClearExtendedFlags();
    code = StopCodeOf([&] { value = towardZero ? TruncToInt(x, CallSite::ReadLineRecord) : RoundToInt(x, CallSite::ReadLineRecord); });
    FUZZ_CHECK(code == (fits ? 0 : outOfRange), "%s of %s with the %s arithmetic stopped with %d",
               towardZero ? "TruncToInt" : "RoundToInt", Show(x).Text, hardware ? "hardware" : "software", code);
    if (fits)
      FUZZ_CHECK(value == expected, "%s of %s gave %d, not %d", towardZero ? "TruncToInt" : "RoundToInt",
                 Show(x).Text, value, expected);
  }
}

uint64_t Little(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The stops' report lines go to a memory file, where each can be read
  // back, instead of the terminal.
  ReportIntoMemoryFile("arithmetic_fuzz");
  ReportDescriptor = 1;
  InstallFuzzHooks();
#if KVR_HAVE_X87
  HwLoadControlSetting();
#endif
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t bytes[26] = {};
  std::memcpy(bytes, data, size < sizeof bytes ? size : sizeof bytes);
  const Extended a = Canonical(Little(bytes, 8), static_cast<uint16_t>(Little(bytes + 8, 2)));
  uint16_t bSignExponent = static_cast<uint16_t>(Little(bytes + 18, 2));
  if (bytes[20] & 1) {
    const int exponent = (a.SignExponent & 0x7FFF) + static_cast<int8_t>(bytes[21]);
    if (exponent >= 0 && exponent <= 0x7FFF)
      bSignExponent = static_cast<uint16_t>((bSignExponent & 0x8000) | exponent);
  }
  const Extended b = Canonical(Little(bytes + 10, 8), bSignExponent);
  const int16_t width = static_cast<int16_t>(Little(bytes + 22, 2));
  const int16_t k = static_cast<int16_t>(static_cast<int16_t>(Little(bytes + 24, 2)) % 12288);
  const size_t at = size < sizeof bytes ? size : sizeof bytes;
  const int length = static_cast<int>(size - at < 255 ? size - at : 255);
  const unsigned char* text = data + at;

#if KVR_HAVE_X87
  CompareOperations(a, b, width, k, text, length);
  CheckStops(a, true);
  CheckStops(b, true);
#else
  UseBackEnd(false);
  uint16_t position = 0;
  ParseReal(text, length, &position);
  char out[MaxRealText];
  FormatReal(a, width, out);
  ScaleByPowerOfTen(a, k);
#endif
  CheckStops(a, false);
  CheckStops(b, false);
  return 0;
}
