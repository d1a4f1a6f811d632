#include "exchange/records.h"

#include "exchange/field_reader.h"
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

// The first and last codes of the text records ("ch" .. "c2").
constexpr int16_t FirstTextCode = CodeCh;
constexpr int16_t LastTextCode = CodeC2;

// Field width of every real written: sign, 15 digits, point, "E", exponent
// sign and four exponent digits.
constexpr int16_t RealWidth = 23;

// A value kept in a 16-bit variable: truncated toward zero to 32 bits (which
// may stop the program), then its low 16 bits read as a signed number.
int16_t TruncToInt16(Real48 v, CallSite site) {
  return static_cast<int16_t>(static_cast<uint16_t>(TruncToInt(Real48ToExtended(v), site)));
}

// ---- Reading ----

void ReadSingleValue(LineRest& line, int16_t& target, CallSite site) {
  target = TruncToInt16(ReadField(line, true, site), site);
}

void ReadValues(LineRest& line, Real48* values, int count, CallSite site) {
  for (int i = 0; i < count; ++i) values[i] = ReadField(line, false, site);
}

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

// R(v): FormatReal's 23 characters, written straight into the statement.
void AppendReal(StatementText& s, Real48 v) {
  s.Length += FormatReal(Real48ToExtended(v), RealWidth, reinterpret_cast<char*>(s.Bytes + s.Length));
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

// R(v1), then a blank and R(v) for each further value.
void AppendValueList(StatementText& s, const Real48* values, int count) {
  AppendReal(s, values[0]);
  for (int i = 1; i < count; ++i) {
    AppendChar(s, ' ');
    AppendReal(s, values[i]);
  }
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
  for (int i = 0; i < count; ++i) {
    StatementText s;
    s.Length = 0;
    AppendChar(s, ' ');
    AppendReal(s, values[i]);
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
  WriteText(OutputFile, s.Bytes, s.Length);
  WriteLineEnd(OutputFile);
  CheckIO(site);
}

}  // namespace

void ParseRecordFields(LineRest& line, int16_t& code) {
  switch (code) {
    case CodeHk:
      HkValue = ReadField(line, true, CallSite::ReadHk);
      break;
    case CodeHs:
      StripKeyword(line, code);
      ReadValues(line, GroupScales, 16, CallSite::ReadHs);
      break;
    case CodeLg:
      ReadSingleValue(line, CurrentGroup, CallSite::ReadLg);
      break;
    case CodeLy:
      ReadSingleValue(line, LyValue, CallSite::ReadLy);
      break;
    case CodeHcw:
      StripKeyword(line, code);
      ReadValues(line, HcwValues + 1, 10, CallSite::ReadHcw);
      break;
    case CodeHch:
      StripKeyword(line, code);
      ReadValues(line, HchValues + 1, 10, CallSite::ReadHch);
      break;
    case CodeHcd:  // whole numbers
      StripKeyword(line, code);
      for (int i = 1; i <= 10; ++i) {
        HcdValues[i] = IntToReal(TruncToInt(Real48ToExtended(ReadField(line, false, CallSite::ReadHcd)), CallSite::ReadHcd));
      }
      break;
    case CodeHn: {  // read and dropped
      StripKeyword(line, code);
      Real48 dropped[4];
      ReadValues(line, dropped, 4, CallSite::ReadHn);
      break;
    }
    case CodeHp: {  // an index and, for 0..9, two values; all dropped
      StripKeyword(line, code);
      int16_t index = TruncToInt16(ReadField(line, false, CallSite::ReadHp), CallSite::ReadHp);
      if (index >= 0 && index <= 9) {
        Real48 dropped[2];
        ReadValues(line, dropped, 2, CallSite::ReadHp);
      }
      break;
    }
    case CodeLt:
      ReadSingleValue(line, LtValue, CallSite::ReadLt);
      break;
    case CodeLc:
      ReadSingleValue(line, LcValue, CallSite::ReadLc);
      break;
    case CodePn:
      ReadSingleValue(line, PnValue, CallSite::ReadPn);
      break;
    case CodeCn:
      ReadSingleValue(line, CnValue, CallSite::ReadCn);
      break;
    case CodeCircle:
      StripKeyword(line, code);
      ReadValues(line, RecordValues + 1, 3, CallSite::ReadCircle);
      // Anything after the radius, even a single blank, makes an arc.
      if (line.Length > 0) {
        ReadValues(line, RecordValues + 4, 4, CallSite::ReadArc);
        code = CodeArc;
      }
      break;
    case CodePoint:
      StripKeyword(line, code);
      ReadValues(line, RecordValues + 1, 2, CallSite::ReadPoint);
      break;
    case CodeLine:
      // An "ld" line carries the same four numbers as a line that begins
      // with the first of them; without its keyword it reads as one.
      if (BeginsWithLineKeyword(line)) StripKeyword(line, code);
      ReadValues(line, RecordValues + 1, 4, CallSite::ReadLineRecord);
      break;
    default:
      if (code >= FirstTextCode && code <= LastTextCode) {
        StripKeyword(line, code);
        ReadValues(line, RecordValues + 1, 4, CallSite::ReadText);
        ReadRecordText(line);
      }
      // Comments and "hq" have no fields.
      break;
  }
}

// ---- The written form of each kind ----
//
// One case for each kind that has a written form; the others (the states,
// comments, "hq", "hn", "hp" and the codes after CodeLine) write nothing.
// Each statement is followed by its CheckIO; all the statements of one kind
// name that kind's site, so a failed write reports the kind of record that
// was being written.

void WriteRecord(int16_t code) {
  StatementText s;
  s.Length = 0;
  switch (code) {
    case CodeHk:
      WriteKeywordStatement(code, CallSite::WriteHk);
      AppendChar(s, ' ');
      AppendReal(s, HkValue);
      WriteLineStatement(s, CallSite::WriteHk);
      break;
    case CodeHs:
      WriteKeywordStatement(code, CallSite::WriteHs);
      WriteValueStatements(GroupScales, 16, CallSite::WriteHs);
      WriteLineEndStatement(CallSite::WriteHs);
      break;
    case CodeLg:
      WriteKeywordStatement(code, CallSite::WriteLg);
      AppendGroupValue(s, CurrentGroup);
      WriteLineStatement(s, CallSite::WriteLg);
      break;
    case CodeLy:
      WriteKeywordStatement(code, CallSite::WriteLy);
      AppendGroupValue(s, LyValue);
      WriteLineStatement(s, CallSite::WriteLy);
      break;
    case CodeHcw:
      WriteKeywordStatement(code, CallSite::WriteHcw);
      WriteValueStatements(HcwValues + 1, 10, CallSite::WriteHcw);
      WriteLineEndStatement(CallSite::WriteHcw);
      break;
    case CodeHch:
      WriteKeywordStatement(code, CallSite::WriteHch);
      WriteValueStatements(HchValues + 1, 10, CallSite::WriteHch);
      WriteLineEndStatement(CallSite::WriteHch);
      break;
    case CodeHcd:
      WriteKeywordStatement(code, CallSite::WriteHcd);
      WriteValueStatements(HcdValues + 1, 10, CallSite::WriteHcd);
      WriteLineEndStatement(CallSite::WriteHcd);
      break;
    case CodeLt:
      WriteKeywordStatement(code, CallSite::WriteLt);
      AppendInteger(s, LtValue);
      WriteLineStatement(s, CallSite::WriteLt);
      break;
    case CodeLc:
      WriteKeywordStatement(code, CallSite::WriteLc);
      AppendInteger(s, LcValue);
      WriteLineStatement(s, CallSite::WriteLc);
      break;
    case CodePn:
      WriteKeywordStatement(code, CallSite::WritePn);
      AppendInteger(s, PnValue);
      WriteLineStatement(s, CallSite::WritePn);
      break;
    case CodeCn:
      WriteKeywordStatement(code, CallSite::WriteCn);
      AppendInteger(s, CnValue);
      WriteLineStatement(s, CallSite::WriteCn);
      break;
    case CodeCircle:
      WriteKeywordStatement(code, CallSite::WriteCircle);
      AppendValueList(s, RecordValues + 1, 3);
      WriteLineStatement(s, CallSite::WriteCircle);
      break;
    case CodeArc:
      WriteKeywordStatement(code, CallSite::WriteArc);
      AppendValueList(s, RecordValues + 1, 7);
      WriteLineStatement(s, CallSite::WriteArc);
      break;
    case CodePoint:
      WriteKeywordStatement(code, CallSite::WritePoint);
      AppendValueList(s, RecordValues + 1, 2);
      WriteLineStatement(s, CallSite::WritePoint);
      break;
    case CodeLine:
      AppendValueList(s, RecordValues + 1, 4);
      WriteLineStatement(s, CallSite::WriteLineRecord);
      break;
    default:
      if (code >= FirstTextCode && code <= LastTextCode) {
        WriteKeywordStatement(code, CallSite::WriteText);
        AppendValueList(s, RecordValues + 1, 4);
        AppendChar(s, ' ');
        AppendChar(s, '"');
        AppendText(s, RecordText.Chars, RecordText.Length);
        WriteLineStatement(s, CallSite::WriteText);
      }
      // States, comments, "hq", "hn" and "hp" have no written form.
      break;
  }
}

void WriteKeywordLine(int position, const TextString& text) {
  const KeywordEntry& keyword = KeywordTable[position - 1];
  WriteText(OutputFile, keyword.Text, keyword.Length);
  WriteText(OutputFile, text.Chars, text.Length);
  WriteLineEnd(OutputFile);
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
