// Writes a large, realistic exchange file for the benchmark: a header block,
// then mostly line records, with circles (some small enough to become
// points), arcs, points, text records, group and layer switches, pen and
// line attributes and a few comments. Coordinates are written the ways CAD
// programs write them ("123.456", "-0.5", "1000", "1.25e2", "0.001",
// "12.750000"). Lines end with CR LF.
//
// The output depends on the record count and the seed alone: every value is
// drawn from a fixed 64-bit generator and formatted from integers, so no
// library's random distributions or float printing can change it.
//
//   gen_drawing RECORDS SEED [OUTPUT]      (OUTPUT defaults to standard output)
//
// RECORDS is the exact number of lines written, the header block included.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/support/splitmix64.h"

namespace {

kvrtest::SplitMix64 Random;

uint64_t NextRandom() { return Random.Next(); }

// A whole number in lo..hi (the tiny modulo bias does not matter here).
int64_t RandomIn(int64_t lo, int64_t hi) {
  return lo + static_cast<int64_t>(NextRandom() % static_cast<uint64_t>(hi - lo + 1));
}

bool Chance(int perMille) { return RandomIn(0, 999) < perMille; }

// One output line is assembled here and then written with its CR LF.
char Line[512];
int LineLength;
FILE* Output;

void Put(const char* text) {
  size_t n = strlen(text);
  memcpy(Line + LineLength, text, n);
  LineLength += static_cast<int>(n);
}

void PutChar(char c) { Line[LineLength++] = c; }

void PutInteger(int64_t v) {
  char digits[24];
  snprintf(digits, sizeof digits, "%lld", static_cast<long long>(v));
  Put(digits);
}

void EndLine() {
  Line[LineLength++] = '\r';
  Line[LineLength++] = '\n';
  fwrite(Line, 1, static_cast<size_t>(LineLength), Output);
  LineLength = 0;
}

// A value given in thousandths, as fixed point with up to `decimals` digits
// after the point (decimals 1..6); trailing zeros dropped when trim is set,
// and the point too when nothing is left after it.
void PutFixed(int64_t thousandths, int decimals, bool trim) {
  if (thousandths < 0) {
    PutChar('-');
    thousandths = -thousandths;
  }
  PutInteger(thousandths / 1000);
  char fraction[8];
  int64_t rest = thousandths % 1000;
  for (int i = 0; i < 6; ++i) fraction[i] = '0';
  fraction[0] = static_cast<char>('0' + rest / 100);
  fraction[1] = static_cast<char>('0' + rest / 10 % 10);
  fraction[2] = static_cast<char>('0' + rest % 10);
  int n = decimals;
  if (trim)
    while (n > 0 && fraction[n - 1] == '0') --n;
  if (n == 0) return;
  PutChar('.');
  for (int i = 0; i < n; ++i) PutChar(fraction[i]);
}

// A value given in thousandths, in the exponent form of three significant
// digits: "1.25e2", "-3.5E+01", "7.5e-1".
void PutExponent(int64_t thousandths) {
  if (thousandths == 0) {
    PutChar('0');
    return;
  }
  if (thousandths < 0) {
    PutChar('-');
    thousandths = -thousandths;
  }
  // Scale to three significant digits m (100..999) and value = m * 10^e / 1000.
  int exponent = -3;
  int64_t m = thousandths;
  while (m >= 1000) {
    m /= 10;
    ++exponent;
  }
  while (m < 100) {
    m *= 10;
    --exponent;
  }
  exponent += 2;  // m as d.dd
  char mantissa[8] = {static_cast<char>('0' + m / 100), '.', static_cast<char>('0' + m / 10 % 10),
                      static_cast<char>('0' + m % 10), 0};
  int n = 4;
  while (mantissa[n - 1] == '0') --n;
  if (mantissa[n - 1] == '.') --n;
  mantissa[n] = 0;
  Put(mantissa);
  if (Chance(500)) {
    PutChar('e');
    PutInteger(exponent);
  } else {
    PutChar('E');
    PutChar(exponent < 0 ? '-' : '+');
    int a = exponent < 0 ? -exponent : exponent;
    PutChar(static_cast<char>('0' + a / 10));
    PutChar(static_cast<char>('0' + a % 10));
  }
}

// One number in a style drawn for it.
void PutNumber(int64_t thousandths) {
  int style = static_cast<int>(RandomIn(0, 99));
  if (style < 55)
    PutFixed(thousandths, 3, true);  // "123.456", "-0.5", "1000"
  else if (style < 70)
    PutFixed(thousandths / 1000 * 1000, 3, true);  // whole numbers: "1000"
  else if (style < 80)
    PutExponent(thousandths);  // "1.25e2"
  else if (style < 92)
    PutFixed(thousandths, 6, false);  // "12.750000"
  else
    PutFixed(thousandths, 1, true);  // "-12.7": one decimal, the rest cut off
}

// A number with the blank that separates it from the field before.
void PutField(int64_t thousandths) {
  PutChar(' ');
  PutNumber(thousandths);
}

// The drawing's state, so that lines join into polylines and circles know
// the scale of their group.
int64_t PenX, PenY;            // thousandths
int CurrentGroup;
int64_t GroupScaleThousandths[16];

int64_t RandomCoordinate() { return RandomIn(-50000, 2000000); }

void PutGroupDigit(int value) {
  if (value >= 10)
    PutChar(static_cast<char>('a' + value - 10));
  else
    PutChar(static_cast<char>('0' + value));
}

void WriteGroupScales() {
  static const int64_t choices[] = {1000, 1000, 1000, 2000, 500, 10000, 250, 5000, 100};
  Put("hs");
  for (int i = 0; i < 16; ++i) {
    GroupScaleThousandths[i] = i == 0 ? 1000 : choices[RandomIn(0, 8)];
    PutChar(' ');
    PutFixed(GroupScaleThousandths[i], 3, true);
  }
  EndLine();
}

void WriteLineRecord() {
  int64_t x1, y1;
  if (Chance(650)) {  // continue the polyline
    x1 = PenX;
    y1 = PenY;
  } else {
    x1 = RandomCoordinate();
    y1 = RandomCoordinate() * 7 / 10;
  }
  int64_t x2 = x1, y2 = y1;
  int direction = static_cast<int>(RandomIn(0, 9));
  int64_t length = Chance(900) ? RandomIn(1, 200000) : RandomIn(1, 2000);
  if (direction < 4)
    x2 += Chance(500) ? length : -length;  // horizontal
  else if (direction < 8)
    y2 += Chance(500) ? length : -length;  // vertical
  else {
    x2 += RandomIn(-150000, 150000);
    y2 += RandomIn(-150000, 150000);
  }
  PutNumber(x1);
  PutField(y1);
  PutField(x2);
  PutField(y2);
  EndLine();
  PenX = x2;
  PenY = y2;
}

void WriteCircle(bool arc) {
  Put("ci");
  if (Chance(700)) PutChar(' ');
  PutNumber(RandomCoordinate());
  PutField(RandomCoordinate() * 7 / 10);
  int64_t scale = GroupScaleThousandths[CurrentGroup];
  int64_t radius;
  if (!arc && Chance(250))
    radius = RandomIn(5, 390) * scale / 1000;  // at most 0.39 of the scale: a point
  else
    radius = RandomIn(1000, 250000);
  if (radius == 0) radius = 1;
  PutField(radius);
  if (arc) {
    PutField(RandomIn(0, 359) * 1000);  // start angle
    PutField(RandomIn(0, 359) * 1000);  // end angle
    PutField(0);
    PutField(Chance(500) ? 1000 : 0);
  }
  EndLine();
}

void WritePoint() {
  Put("pt");
  if (Chance(700)) PutChar(' ');
  PutNumber(RandomCoordinate());
  PutField(RandomCoordinate() * 7 / 10);
  EndLine();
}

void WriteText() {
  static const char* const keywords[] = {"ch", "ch", "ch", "cv", "cs", "cr", "co",
                                         "cp", "ct", "ck", "cz", "c2"};
  static const char* const words[] = {"ROOM", "DOOR", "WINDOW", "Section", "Detail",
                                      "A-A",  "B-B",  "GL",     "FL",      "Scale 1:50",
                                      "N",    "D-12", "W1800",  "H2100",   "Plan"};
  Put(keywords[RandomIn(0, 11)]);
  PutChar(' ');
  PutNumber(RandomCoordinate());
  PutField(RandomCoordinate() * 7 / 10);
  PutField(RandomIn(1, 10) * 500);           // text height
  PutField(Chance(800) ? 0 : 90000);          // angle
  Put(" \"");
  if (Chance(50)) {
    // A label in double-byte characters, as the host writes them.
    Put("\x90\x7d\x96\xca ");
  }
  Put(words[RandomIn(0, 14)]);
  if (Chance(500)) {
    PutChar(' ');
    PutInteger(RandomIn(1, 999));
  }
  PutChar('"');
  EndLine();
}

void WriteGroupSwitch() {
  CurrentGroup = static_cast<int>(RandomIn(0, 15));
  Put("lg");
  PutGroupDigit(CurrentGroup);
  EndLine();
}

void WriteLayerSwitch() {
  Put("ly");
  PutGroupDigit(static_cast<int>(RandomIn(0, 15)));
  EndLine();
}

void WriteAttribute() {
  static const char* const keywords[] = {"lt", "lc", "pn", "cn"};
  Put(keywords[RandomIn(0, 3)]);
  PutGroupDigit(static_cast<int>(RandomIn(0, 15)));
  EndLine();
}

void WriteComment() {
  Put("# part ");
  PutInteger(RandomIn(1, 9999));
  EndLine();
}

void WriteHiddenRecord() {
  if (Chance(500)) {
    Put("hn");
    for (int i = 0; i < 4; ++i) PutField(RandomIn(0, 100000));
  } else {
    Put("hp ");
    PutInteger(RandomIn(0, 9));
    PutField(RandomIn(0, 100000));
    PutField(RandomIn(0, 100000));
  }
  EndLine();
}

void WriteTenValues(const char* keyword, const int64_t* thousandths) {
  Put(keyword);
  for (int i = 0; i < 10; ++i) PutField(thousandths[i]);
  EndLine();
}

// The header block; returns the number of lines written (at most `limit`).
long WriteHeader(long limit, unsigned long long seed, long records) {
  static const int64_t widths[10] = {250, 350, 500, 700, 1000, 1400, 2000, 180, 130, 100};
  static const int64_t heights[10] = {2500, 3500, 5000, 7000, 10000, 14000, 20000, 1800, 1300, 1000};
  static const int64_t counts[10] = {1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 10000};
  long written = 0;
  for (int step = 0; step < 8 && written < limit; ++step, ++written) {
    switch (step) {
      case 0:
        Put("# drawing ");
        PutInteger(records);
        Put(" records, seed ");
        PutInteger(static_cast<int64_t>(seed));
        EndLine();
        break;
      case 1: Put("hk1"); EndLine(); break;
      case 2: WriteTenValues("hcw", widths); break;
      case 3: WriteTenValues("hch", heights); break;
      case 4: WriteTenValues("hcd", counts); break;
      case 5: WriteGroupScales(); break;
      case 6: Put("lg0"); EndLine(); break;
      case 7: Put("ly0"); EndLine(); break;
    }
  }
  return written;
}

void WriteBodyRecord() {
  int kind = static_cast<int>(RandomIn(0, 999));
  if (kind < 700) WriteLineRecord();
  else if (kind < 790) WriteCircle(false);
  else if (kind < 840) WriteCircle(true);
  else if (kind < 880) WritePoint();
  else if (kind < 920) WriteText();
  else if (kind < 940) WriteGroupSwitch();
  else if (kind < 955) WriteLayerSwitch();
  else if (kind < 980) WriteAttribute();
  else if (kind < 990) WriteComment();
  else if (kind < 995) WriteHiddenRecord();
  else WriteGroupScales();
}

bool ParseCount(const char* text, unsigned long long* value) {
  char* end = nullptr;
  errno = 0;
  *value = strtoull(text, &end, 10);
  return errno == 0 && end != text && *end == 0 && text[0] != '-';
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long long records = 0, seed = 0;
  if (argc < 3 || argc > 4 || !ParseCount(argv[1], &records) || !ParseCount(argv[2], &seed) ||
      records > 1000000000ull) {
    fprintf(stderr, "usage: gen_drawing RECORDS SEED [OUTPUT]\n");
    return 2;
  }
  Output = stdout;
  if (argc == 4) {
    Output = fopen(argv[3], "wb");
    if (!Output) {
      fprintf(stderr, "gen_drawing: cannot create %s: %s\n", argv[3], strerror(errno));
      return 1;
    }
  }
  static char buffer[1 << 16];
  setvbuf(Output, buffer, _IOFBF, sizeof buffer);
  Random.State = seed;
  for (int i = 0; i < 16; ++i) GroupScaleThousandths[i] = 1000;
  PenX = RandomCoordinate();
  PenY = RandomCoordinate() * 7 / 10;
  long total = static_cast<long>(records);
  long written = WriteHeader(total, seed, total);
  for (; written < total; ++written) WriteBodyRecord();
  if (fflush(Output) != 0 || ferror(Output) || (Output != stdout && fclose(Output) != 0)) {
    fprintf(stderr, "gen_drawing: write failed: %s\n", strerror(errno));
    return 1;
  }
  return 0;
}
