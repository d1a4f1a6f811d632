#include "exchange/records.h"

#include <array>
#include <cstddef>
#include <utility>

#include "exchange/field_reader.h"
#include "exchange/recent_reals.h"
#include "exchange/rotation.h"
#include "numbers/number_text.h"
#include "runtime/error_stop.h"
#include "runtime/text_file.h"

Real48 HkValue;
Real48 GroupScales[16];
int16_t CurrentGroup;
int16_t LyValue;
Real48 HcwValues[11];
Real48 HchValues[11];
Real48 HcdValues[11];
int16_t LtValue, LcValue, PnValue, CnValue;
Real48 RecordValues[8];
TextString RecordText;

namespace {

// Field width of every real written: sign, 15 digits, point, "E", exponent
// sign and four exponent digits.
constexpr int16_t RealWidth = 23;

// A value kept in a 16-bit variable: truncated toward zero to 32 bits (which
// may stop the program), then its low 16 bits read as a signed number.
int16_t TruncToInt16(Real48 v, CallSite site) {
  return static_cast<int16_t>(static_cast<uint16_t>(TruncToInt(Real48ToExtended(v), site)));
}

// ---- Reading ----

// The text of a text record: what follows the first double quote of the
// rest, or the whole rest when it holds none.
void ReadRecordText(const LineRest& line) {
  int quote = 0;
  while (quote < line.Length && line.Chars[quote] != '"') ++quote;
  if (quote < line.Length) {
    SetString(RecordText, line.Chars + quote + 1, line.Length - quote - 1);
  } else {
    SetString(RecordText, line.Chars, line.Length);
  }
}

bool BeginsWithLineKeyword(const LineRest& line) {
  const KeywordEntry& ld = KeywordOfCode(CodeLine);
  return line.Length >= 2 && line.Chars[0] == ld.Text[0] && line.Chars[1] == ld.Text[1];
}

// ---- Writing ----
//
// The text of one write statement is built in a StatementText and handed to
// OutputFile in one WriteText; the statement then ends as before, with
// EndWrite or WriteLineEnd and its CheckIO. Within one statement the bytes,
// their order and the moments at which full blocks go out are those of
// writing the pieces one by one: a failed block leaves the rest of the
// statement to the emptied buffer, which no later block reaches, and the
// CheckIO that follows stops the run.

// Longest statement: a text record's four fields with their blanks, the
// blank and double quote, and a text of 255 characters.
constexpr int StatementCapacity = 4 * RealWidth + 3 + 2 + 255;

struct StatementText {
  unsigned char Bytes[StatementCapacity];
  int Length;
};

void AppendChar(StatementText& s, unsigned char c) { s.Bytes[s.Length++] = c; }

void AppendText(StatementText& s, const unsigned char* text, int length) {
  for (int i = 0; i < length; ++i) s.Bytes[s.Length + i] = text[i];
  s.Length += length;
}

// Clears the flags once for the values of one statement or record, as
// FormatReal48 would after each: putting a value's text leaves them as they
// were, and nothing between the values touches them.
// RecordWriter.ValuesLeaveTheFlagsClear, in both back ends.
void ClearFlagsForValues() {
  if (ExtendedFlags() != 0) ClearExtendedFlags();
}

void AppendInteger(StatementText& s, int16_t v) {
  s.Length += FormatInteger(v, reinterpret_cast<char*>(s.Bytes + s.Length));
}

// "lg" and "ly" values: 10 to 15 as the letters "a" to "f", below as digits.
void AppendGroupValue(StatementText& s, int16_t v) {
  if (v >= 10 && v <= 15) {
    AppendChar(s, static_cast<unsigned char>(v + 87));
  } else {
    AppendInteger(s, v);
  }
}

// R(v1), then a blank and R(v) for each further value, with the flags
// cleared. Every R(v) is 23 characters, so value i and the blank after it
// are the 24 bytes at 24 i, put in one copy; the blank after the last one
// lies past the statement's length, within its capacity. Unrolled: each
// value's place is then a constant.
template <int Count>
void AppendValueList(StatementText& s, const Real48* values) {
  static_assert(24 * Count + 1 <= StatementCapacity);
  ClearFlagsForValues();
  char* out = reinterpret_cast<char*>(s.Bytes + s.Length);
#pragma GCC unroll 8
  for (int i = 0; i < Count; ++i) PutRecentReal48(values[i], out + 24 * i);
  s.Length += 24 * Count - 1;
}

// What follows a text record's values: a blank, a double quote and the
// text.
void AppendQuotedText(StatementText& s) {
  AppendChar(s, ' ');
  AppendChar(s, '"');
  AppendText(s, RecordText.Chars, RecordText.Length);
}

// The keyword of a record is a write statement of its own.
void WriteKeywordStatement(int16_t code, CallSite site) {
  const KeywordEntry& keyword = KeywordOfCode(code);
  WriteText(OutputFile, keyword.Text, keyword.Length);
  EndWrite(OutputFile);
  CheckIO(site);
}

// Records of many values ("hs", "hcw", "hch", "hcd") write each blank and
// value as a statement, then the line end as one.
void WriteValueStatements(const Real48* values, int count, CallSite site) {
  ClearFlagsForValues();
  for (int i = 0; i < count; ++i) {
    StatementText s;
    s.Bytes[0] = ' ';
    PutRecentReal48(values[i], reinterpret_cast<char*>(s.Bytes + 1));
    s.Length = 24;
    WriteText(OutputFile, s.Bytes, s.Length);
    EndWrite(OutputFile);
    CheckIO(site);
  }
}

void WriteLineEndStatement(CallSite site) {
  WriteLineEnd(OutputFile);
  CheckIO(site);
}

// The statement that holds the rest of a line and its line end.
void WriteLineStatement(const StatementText& s, CallSite site) {
  WriteTextAndLineEnd(OutputFile, s.Bytes, s.Length);
  CheckIO(site);
}

// ---- The fields and the written form of each kind ----
//
// One row for each code a line can get, -1..27, in code order: how its
// fields are reached, where they go, how many there are, and the site a
// field too large to store (or a whole number beyond 32 bits) stops the
// run at, so that each kind still names its place in a report (an arc's
// four further values have a site of their own); then how the kind is
// written from the same variables, and the site that all its statements
// name, so that a failed write reports the kind of record being written.

enum class FieldForm : uint8_t {
  None,                // comments, "hq", and the arc's code, which no line gets (a
                       // circle's line reads the arc's further values from its row)
  OneCharacter,        // the keyword stays in front; one value, in the one-character form
  OneCharacterWhole,   // the same, truncated into a 16-bit variable
  Values,              // the keyword stripped, then Count values
  WholeNumbers,        // the same, each truncated to a whole number and stored again
  Dropped,             // the same, and nothing kept
  IndexAndPair,        // "hp": an index and, for 0..9, two more values; nothing kept
  Circle,              // Count values; with anything after them an arc of four more
  Line,                // an "ld" keyword stripped if there is one, then Count values
  Text,                // the keyword stripped, Count values, then the text
};

// The statements of a written line. The keyword, where there is one, is a
// statement of its own, ended by EndWrite; each statement is followed by
// its CheckIO.
enum class WrittenForm : uint8_t {
  Nothing,           // comments, "hq", "hn", "hp": not even a line end
  Values,            // the keyword; Count values and the line end
  BlankAndValues,    // the keyword; a blank, Count values and the line end
  ValueStatements,   // the keyword; each blank and value; the line end
  Letter,            // the keyword; *Whole, 10..15 as "a".."f", and the line end
  Integer,           // the keyword; *Whole in digits and the line end
  Text,              // the keyword; Count values, a blank, a double quote, the text and the line end
  NoKeyword,         // Count values and the line end
};

struct FieldLayout {
  int16_t Code;
  FieldForm Form;
  Real48* Values;      // where the values go, for the kinds that keep reals
  int16_t* Whole;      // the 16-bit variable of the OneCharacterWhole kinds
  int Count;
  CallSite Site;
  WrittenForm Written;
  CallSite WriteSite;
};

#define KVR_FIELDS(code, form, values, whole, count, site, written, writeSite)                     \
  FieldLayout{code, FieldForm::form, values, whole, count, CallSite::site, WrittenForm::written, \
              CallSite::writeSite}

constexpr FieldLayout FieldLayouts[] = {
    KVR_FIELDS(CodeComment, None, nullptr, nullptr, 0, None, Nothing, None),
    KVR_FIELDS(CodeHq, None, nullptr, nullptr, 0, None, Nothing, None),
    KVR_FIELDS(CodeHk, OneCharacter, &HkValue, nullptr, 1, ReadHk, BlankAndValues, WriteHk),
    KVR_FIELDS(CodeHs, Values, GroupScales, nullptr, 16, ReadHs, ValueStatements, WriteHs),
    KVR_FIELDS(CodeLg, OneCharacterWhole, nullptr, &CurrentGroup, 1, ReadLg, Letter, WriteLg),
    KVR_FIELDS(CodeLy, OneCharacterWhole, nullptr, &LyValue, 1, ReadLy, Letter, WriteLy),
    KVR_FIELDS(CodeHcw, Values, HcwValues + 1, nullptr, 10, ReadHcw, ValueStatements, WriteHcw),
    KVR_FIELDS(CodeHch, Values, HchValues + 1, nullptr, 10, ReadHch, ValueStatements, WriteHch),
    KVR_FIELDS(CodeHcd, WholeNumbers, HcdValues + 1, nullptr, 10, ReadHcd, ValueStatements, WriteHcd),
    KVR_FIELDS(CodeHn, Dropped, nullptr, nullptr, 4, ReadHn, Nothing, None),
    KVR_FIELDS(CodeHp, IndexAndPair, nullptr, nullptr, 2, ReadHp, Nothing, None),
    KVR_FIELDS(CodeLt, OneCharacterWhole, nullptr, &LtValue, 1, ReadLt, Integer, WriteLt),
    KVR_FIELDS(CodeLc, OneCharacterWhole, nullptr, &LcValue, 1, ReadLc, Integer, WriteLc),
    KVR_FIELDS(CodePn, OneCharacterWhole, nullptr, &PnValue, 1, ReadPn, Integer, WritePn),
    KVR_FIELDS(CodeCn, OneCharacterWhole, nullptr, &CnValue, 1, ReadCn, Integer, WriteCn),
    KVR_FIELDS(CodeCircle, Circle, RecordValues + 1, nullptr, 3, ReadCircle, Values, WriteCircle),
    KVR_FIELDS(CodeArc, None, RecordValues + 1, nullptr, 7, ReadArc, Values, WriteArc),
    KVR_FIELDS(CodeCh, Text, RecordValues + 1, nullptr, 4, ReadText, Text, WriteText),
    KVR_FIELDS(CodeCv, Text, RecordValues + 1, nullptr, 4, ReadText, Text, WriteText),
    KVR_FIELDS(CodeCs, Text, RecordValues + 1, nullptr, 4, ReadText, Text, WriteText),
    KVR_FIELDS(CodeCr, Text, RecordValues + 1, nullptr, 4, ReadText, Text, WriteText),
    KVR_FIELDS(CodeCo, Text, RecordValues + 1, nullptr, 4, ReadText, Text, WriteText),
    KVR_FIELDS(CodeCp, Text, RecordValues + 1, nullptr, 4, ReadText, Text, WriteText),
    KVR_FIELDS(CodeCt, Text, RecordValues + 1, nullptr, 4, ReadText, Text, WriteText),
    KVR_FIELDS(CodeCk, Text, RecordValues + 1, nullptr, 4, ReadText, Text, WriteText),
    KVR_FIELDS(CodeCz, Text, RecordValues + 1, nullptr, 4, ReadText, Text, WriteText),
    KVR_FIELDS(CodeC2, Text, RecordValues + 1, nullptr, 4, ReadText, Text, WriteText),
    KVR_FIELDS(CodePoint, Values, RecordValues + 1, nullptr, 2, ReadPoint, Values, WritePoint),
    KVR_FIELDS(CodeLine, Line, RecordValues + 1, nullptr, 4, ReadLineRecord, NoKeyword, WriteLineRecord),
};

#undef KVR_FIELDS

constexpr int FieldLayoutCount = static_cast<int>(sizeof FieldLayouts / sizeof FieldLayouts[0]);

constexpr bool OneRowPerCodeInOrder() {
  if (FieldLayoutCount != CodeLine - CodeComment + 1) return false;
  for (int i = 0; i < FieldLayoutCount; ++i)
    if (FieldLayouts[i].Code != CodeComment + i) return false;
  return true;
}
static_assert(OneRowPerCodeInOrder(), "ParseRecordFields finds a code's row at code - CodeComment");

}  // namespace

void ParseRecordFields(LineRest& line, int16_t& code) {
  const FieldLayout& f = FieldLayouts[code - CodeComment];
  switch (f.Form) {
    case FieldForm::None:
      break;
    case FieldForm::OneCharacter:
      *f.Values = ReadField(line, true, f.Site);
      break;
    case FieldForm::OneCharacterWhole:
      *f.Whole = TruncToInt16(ReadField(line, true, f.Site), f.Site);
      break;
    case FieldForm::Values:
      StripKeyword(line, code);
      ReadFields(line, f.Values, f.Count, f.Site);
      break;
    case FieldForm::WholeNumbers:
      StripKeyword(line, code);
      for (int i = 0; i < f.Count; ++i) {
        f.Values[i] = IntToReal(TruncToInt(Real48ToExtended(ReadField(line, false, f.Site)), f.Site));
      }
      break;
    case FieldForm::Dropped: {
      StripKeyword(line, code);
      Real48 dropped[4];
      ReadFields(line, dropped, f.Count, f.Site);
      break;
    }
    case FieldForm::IndexAndPair: {
      StripKeyword(line, code);
      int16_t index = TruncToInt16(ReadField(line, false, f.Site), f.Site);
      if (index >= 0 && index <= 9) {
        Real48 dropped[2];
        ReadFields(line, dropped, f.Count, f.Site);
      }
      break;
    }
    case FieldForm::Circle:
      StripKeyword(line, code);
      ReadFields(line, f.Values, f.Count, f.Site);
      // Anything after the radius, even a single blank, makes an arc.
      if (line.Length > 0) {
        const FieldLayout& arc = FieldLayouts[CodeArc - CodeComment];
        ReadFields(line, f.Values + f.Count, arc.Count - f.Count, arc.Site);
        code = CodeArc;
      }
      break;
    case FieldForm::Line:
      // An "ld" line carries the same four numbers as a line that begins
      // with the first of them; without its keyword it reads as one.
      if (BeginsWithLineKeyword(line)) StripKeyword(line, code);
      ReadFields(line, f.Values, f.Count, f.Site);
      break;
    case FieldForm::Text:
      StripKeyword(line, code);
      ReadFields(line, f.Values, f.Count, f.Site);
      ReadRecordText(line);
      break;
  }
}

void ParseNumberLineFields(LineRest& line) {
  const FieldLayout& f = FieldLayouts[CodeLine - CodeComment];
  static_assert(FieldLayouts[CodeLine - CodeComment].Count == 4, "a line record has four fields");
  ReadFourFields(line, f.Values, f.Site);
}

namespace {

// The line of the record with this code, from its row: the statements of
// its form, with the row's count and site as constants, so that each kind
// compiles to straight code of its own (its list of values unrolled).
template <int16_t Code>
void WriteRow() {
  constexpr const FieldLayout& f = FieldLayouts[Code - CodeComment];
  constexpr WrittenForm form = f.Written;
  if constexpr (form == WrittenForm::ValueStatements) {
    WriteKeywordStatement(Code, f.WriteSite);
    WriteValueStatements(f.Values, f.Count, f.WriteSite);
    WriteLineEndStatement(f.WriteSite);
  } else if constexpr (form != WrittenForm::Nothing) {
    if constexpr (form != WrittenForm::NoKeyword) WriteKeywordStatement(Code, f.WriteSite);
    StatementText s;
    s.Length = 0;
    if constexpr (form == WrittenForm::Letter) {
      AppendGroupValue(s, *f.Whole);
    } else if constexpr (form == WrittenForm::Integer) {
      AppendInteger(s, *f.Whole);
    } else {
      if constexpr (form == WrittenForm::BlankAndValues) AppendChar(s, ' ');
      AppendValueList<f.Count>(s, f.Values);
      if constexpr (form == WrittenForm::Text) {
        static_assert(24 * f.Count - 1 + 2 + 255 <= StatementCapacity, "the values, a blank, a quote and a text");
        AppendQuotedText(s);
      }
    }
    WriteLineStatement(s, f.WriteSite);
  }
}

// WriteRow of each row, in code order.
template <size_t... Row>
constexpr std::array<void (*)(), sizeof...(Row)> RowWriters(std::index_sequence<Row...>) {
  return {&WriteRow<static_cast<int16_t>(CodeComment + Row)>...};
}
constexpr auto Writers = RowWriters(std::make_index_sequence<FieldLayoutCount>{});

}  // namespace

// A line record, most of the records of a drawing, is tested for first,
// and written with no call through the table. The states before
// CodeComment and the entries after CodeLine, which no line gets, have no
// row and write nothing.
void WriteRecord(int16_t code) {
  if (code == CodeLine) return WriteRow<CodeLine>();
  if (static_cast<uint16_t>(code - CodeComment) >= FieldLayoutCount) return;
  Writers[code - CodeComment]();
}

void WriteKeywordLine(int position, const TextString& text) {
  const KeywordEntry& keyword = KeywordTable[position - 1];
  WriteText(OutputFile, keyword.Text, keyword.Length);
  WriteTextAndLineEnd(OutputFile, text.Chars, text.Length);
  CheckIO(CallSite::WriteHeader);
}

void ResetRecordStore() {
  HkValue = Real48{};
  for (Real48& v : GroupScales) v = Real48{};
  CurrentGroup = 0;
  LyValue = 0;
  for (Real48& v : HcwValues) v = Real48{};
  for (Real48& v : HchValues) v = Real48{};
  for (Real48& v : HcdValues) v = Real48{};
  LtValue = LcValue = PnValue = CnValue = 0;
  for (Real48& v : RecordValues) v = Real48{};
  RecordText = TextString{};
}
