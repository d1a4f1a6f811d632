#include "exchange/field_reader.h"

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

Real48 ReadField(LineRest& line, bool keywordInFront, CallSite site) {
  StripLeadingBlanks(line);

  int blank = 0;  // index of the first blank, or the length when there is none
  while (blank < line.Length && line.Chars[blank] != ' ') ++blank;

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
