#include "exchange/line_reader.h"

#include "exchange/records.h"
#include "exchange/rotation.h"
#include "runtime/error_stop.h"
#include "runtime/text_file.h"

#define KVR_KEYWORD(code, text) KeywordEntry{code, sizeof(text) - 1, text}

const KeywordEntry KeywordTable[KeywordCount] = {
    KVR_KEYWORD(-1, "#"),    KVR_KEYWORD(0, "hq"),   KVR_KEYWORD(1, "hk"),   KVR_KEYWORD(2, "hs"),
    KVR_KEYWORD(3, "lg"),    KVR_KEYWORD(4, "ly"),   KVR_KEYWORD(5, "hcw"),  KVR_KEYWORD(6, "hch"),
    KVR_KEYWORD(7, "hcd"),   KVR_KEYWORD(8, "hn"),   KVR_KEYWORD(9, "hp"),   KVR_KEYWORD(10, "lt"),
    KVR_KEYWORD(11, "lc"),   KVR_KEYWORD(12, "pn"),  KVR_KEYWORD(13, "cn"),  KVR_KEYWORD(14, "ci"),
    KVR_KEYWORD(15, "ci"),   KVR_KEYWORD(16, "ch"),  KVR_KEYWORD(17, "cv"),  KVR_KEYWORD(18, "cs"),
    KVR_KEYWORD(19, "cr"),   KVR_KEYWORD(20, "co"),  KVR_KEYWORD(21, "cp"),  KVR_KEYWORD(22, "ct"),
    KVR_KEYWORD(23, "ck"),   KVR_KEYWORD(24, "cz"),  KVR_KEYWORD(25, "c2"),  KVR_KEYWORD(26, "pt"),
    KVR_KEYWORD(27, "ld"),   KVR_KEYWORD(28, "hq"),  KVR_KEYWORD(29, "he"),  KVR_KEYWORD(30, "hd"),
    KVR_KEYWORD(31, "h#"),   KVR_KEYWORD(32, "hz"),  KVR_KEYWORD(33, "lgn"), KVR_KEYWORD(34, "lyn"),
};

#undef KVR_KEYWORD

int16_t RecordCode;
TextString CurrentLine;

// The longest input line that is read; the rest of a longer line is dropped.
constexpr int MaxLineLength = 255;

namespace {

// A line that begins with a digit, a sign or a point is a line record.
bool BeginsLikeNumber(unsigned char first) {
  return first == '+' || first == '-' || first == '.' || (first >= '0' && first <= '9');
}

// False where MatchKeyword must be false: an empty line, or a line whose
// first character is neither the keyword's first letter nor the start of a
// number. The classification asks MatchKeyword only about the others.
inline bool MayMatch(const LineRest& line, int16_t code) {
  if (line.Length == 0) return false;
  unsigned char first = line.Chars[0];
  return KeywordOfCode(code).Text[0] == first || BeginsLikeNumber(first);
}

}  // namespace

void ReadRecord() {
  bool atEnd = AtEndOfInput(InputFile);
  CheckIO();
  if (atEnd) {
    RecordCode = CodeEndOfInput;
    return;
  }
  ReadLine(InputFile, MaxLineLength, CurrentLine);
  CheckIO();

  LineRest line = RestOf(CurrentLine);
  StripLeadingBlanks(line);

  // Only codes up to CodeLine are matched; the entries after it are written
  // forms and states, never input.
  int16_t candidate = CodeComment;
  while (candidate <= CodeLine && !(MayMatch(line, candidate) && MatchKeyword(line, candidate))) ++candidate;

  if (candidate <= CodeLine) {
    ParseRecordFields(line, candidate);
  } else {
    candidate = CodeUnknownLine;
  }
  RecordCode = candidate;
}

bool MatchKeyword(const LineRest& line, int16_t& code) {
  if (line.Length == 0) return false;
  if (BeginsLikeNumber(line.Chars[0])) {
    code = CodeLine;
    return true;
  }
  const KeywordEntry& keyword = KeywordOfCode(code);
  if (line.Length < keyword.Length) return false;
  for (int i = 0; i < keyword.Length; ++i) {
    if (line.Chars[i] != keyword.Text[i]) return false;
  }
  return true;
}

void StripKeyword(LineRest& line, int16_t code) {
  int n = KeywordOfCode(code).Length;
  if (n > line.Length) n = line.Length;
  line.Chars += n;
  line.Length -= n;
}
