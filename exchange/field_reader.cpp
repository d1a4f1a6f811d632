#include "exchange/field_reader.h"

#include <bit>
#include <cstdint>
#include <cstring>

// A call of its own, so that the position's storage lives here: the callers
// can then hand their Real48 straight on in its register (g++ otherwise
// copies a returned Real48 through memory byte by byte, and the load of the
// whole value waits for that copy).
[[gnu::noinline]] Extended ParseNumberValue(const unsigned char* text, int length) {
  if (length > 0 && text[length - 1] == ' ') --length;
  uint16_t position = 0;
  Extended value = ParseReal(text, length, &position);
  if (position != 0) return Extended{0, 0};
  return value;
}

Real48 ParseNumber(const unsigned char* text, int length, CallSite site) {
  // The plain forms of nearly every field are read straight into a Real48,
  // with the bits ExtendedToReal48 gives ParseReal's value (ReadPlainReal48).
  int whole = length > 0 && text[length - 1] == ' ' ? length - 1 : length;
  Real48 stored;
  if (ReadPlainReal48(text, whole, &stored)) return stored;
  // Rejected text reads as 0, and only an accepted number is stored and can
  // stop the program: zero stores as six zero bytes without a stop.
  return ExtendedToReal48(ParseNumberValue(text, length), site);
}

// The index of the first blank of text[0..length), or length when it holds
// none. Eight bytes at a time while eight remain, so no load passes the
// end: a byte of the little-endian word w is a blank where that byte of
// w ^ 0x20..20 is zero, and the lowest byte flagged by the zero-byte test
// is the first blank (the test can flag a byte wrongly only above a true
// zero byte).
static int FirstBlank(const unsigned char* text, int length) {
  int i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    const uint64_t ones = 0x0101010101010101ULL;
    const uint64_t highs = 0x8080808080808080ULL;
    for (; i + 8 <= length; i += 8) {
      uint64_t word;
      std::memcpy(&word, text + i, 8);
      uint64_t t = word ^ (ones * ' ');
      uint64_t zeros = (t - ones) & ~t & highs;
      if (zeros != 0) return i + std::countr_zero(zeros) / 8;
    }
  }
  while (i < length && text[i] != ' ') ++i;
  return i;
}

// Takes the field off the front of line and returns it with its length:
// the text up to the first blank, or the whole rest when it holds none.
struct FieldText {
  const unsigned char* Chars;
  int Length;
};

[[gnu::always_inline]] static inline FieldText TakeField(LineRest& line) {
  StripLeadingBlanks(line);
  int blank = FirstBlank(line.Chars, line.Length);
  FieldText field{line.Chars, blank};
  line.Chars += blank;
  line.Length -= blank;
  return field;
}

Real48 ReadField(LineRest& line, bool keywordInFront, CallSite site) {
  StripLeadingBlanks(line);
  bool oneCharacter = keywordInFront && line.Length == 3;
  FieldText field = TakeField(line);

  // Each form returns its value at once: a value chosen between two paths
  // would go through memory byte by byte.
  if (oneCharacter) {
    unsigned char c = field.Chars[2];
    if (c >= 'a' && c <= 'f') return IntToReal(c - 'a' + 10);
    return ParseNumber(&c, 1, site);
  }
  // The field with the blank that ends it would lose that blank again in
  // ParseNumber; the field alone reads the same.
  return ParseNumber(field.Chars, field.Length, site);
}

// Its end found, its value read by ParseNumber, and the flags cleared
// where another field follows, as that field's own reading would find
// them (the last one's are left as they were). Out of line: the plain
// forms are nearly every field.
[[gnu::noinline]] const unsigned char* ReadFieldBySteps(const unsigned char* field, const unsigned char* lineEnd,
                                                        Real48* value, CallSite site, bool last) {
  int length = static_cast<int>(lineEnd - field);
  int blank = FirstBlank(field, length);
  *value = ParseNumber(field, blank, site);
  if (!last) ClearFlagsBeforeField();
  return field + blank;
}

void ReadFields(LineRest& line, Real48* values, int count, CallSite site) {
  if (count == 4) {
    ReadFourFields(line, values, site);
    return;
  }
  // As ReadFourFields, with a loop over the fields before the last.
  const unsigned char* p = line.Chars;
  const unsigned char* lineEnd = line.Chars + line.Length;
  ClearFlagsBeforeField();
  for (int i = 0; i + 1 < count; ++i) p = ReadOneField<false>(p, lineEnd, &values[i], site);
  if (count > 0) p = ReadOneField<true>(p, lineEnd, &values[count - 1], site);
  line.Chars = p;
  line.Length = static_cast<int>(lineEnd - p);
}
