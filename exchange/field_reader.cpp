#include "exchange/field_reader.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "numbers/number_text.h"

Real48 ParseNumber(const unsigned char* text, int length, CallSite site) {
  if (length > 0 && text[length - 1] == ' ') --length;
  uint16_t position = 0;
  Extended value = ParseReal(text, length, &position);
  // Rejected text reads as 0, and a rejected text's value is 0 already, so
  // only an accepted number is stored and can stop the program.
  if (position != 0) return Real48{};
  return ExtendedToReal48(value, site);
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

Real48 ReadField(LineRest& line, bool keywordInFront, CallSite site) {
  StripLeadingBlanks(line);

  int blank = FirstBlank(line.Chars, line.Length);

  Real48 value;
  if (keywordInFront && line.Length == 3) {
    unsigned char c = line.Chars[2];
    if (c >= 'a' && c <= 'f') {
      value = IntToReal(c - 'a' + 10);
    } else {
      value = ParseNumber(&c, 1, site);
    }
  } else {
    // The field with the blank that ends it would lose that blank again in
    // ParseNumber; the field alone reads the same.
    value = ParseNumber(line.Chars, blank, site);
  }

  line.Chars += blank;
  line.Length -= blank;
  return value;
}

Real48 ReadField(TextString& line, bool keywordInFront, CallSite site) {
  LineRest rest = RestOf(line);
  Real48 value = ReadField(rest, keywordInFront, site);
  int skipped = line.Length - rest.Length;
  for (int i = 0; i < rest.Length; ++i) line.Chars[i] = line.Chars[skipped + i];
  line.Length = static_cast<uint16_t>(rest.Length);
  return value;
}
