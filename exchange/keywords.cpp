/*
 * Holds the keyword table and derives from it, at compile time, the lookup that
 * ClassifyKeywordLine walks. First gives the earliest candidate for a line's two leading
 * characters, and Next leads on to later ones, so table order still decides which keyword wins.
 * RecordCode is the only mutable state.
 */
#include "exchange/keywords.h"

#define KVR_KEYWORD(code, text) KeywordEntry{code, sizeof(text) - 1, text}

// An entry must stand at index code + 1, because KeywordOfCodeIn indexes without checking Code.
constexpr KeywordEntry KeywordTable[KeywordCount] = {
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

namespace {

// Whether the entry of code can begin a line whose first two characters
// are c0 and c1 (c1 0 for a line of one character): its first character is
// c0, and it is that character alone or its second is c1.
constexpr bool MayBegin(int16_t code, int c0, int c1) {
  const KeywordEntry& k = KeywordOfCodeIn(KeywordTable, code);
  return k.Text[0] == c0 && (k.Length == 1 || k.Text[1] == c1);
}

constexpr KeywordLookup MakeKeywordLookup() {
  KeywordLookup t{};
  int rows = 1;
  for (int c0 = 0; c0 < 256; ++c0) {
    bool used = false;
    for (int16_t code = CodeComment; code <= CodeLine; ++code)
      used = used || KeywordOfCodeIn(KeywordTable, code).Text[0] == c0;
    if (!used) continue;
    // Row 0 is reserved, leaving five for the first characters #, h, l, p and c. A sixth would
    // reach this throw, which stops compilation.
    if (rows == 6) throw "more first characters than rows";
    t.RowOf[c0] = static_cast<uint8_t>(rows);
    for (int c1 = 0; c1 < 256; ++c1) {
      int16_t code = CodeComment;
      while (code <= CodeLine && !MayBegin(code, c0, c1)) ++code;
      t.First[rows][c1] = static_cast<int8_t>(code);
    }
    ++rows;
  }
  // Unlisted first characters share row 0, where 28 ends the search without a comparison.
  for (int c1 = 0; c1 < 256; ++c1) t.First[0][c1] = static_cast<int8_t>(CodeLine + 1);
  for (int16_t code = CodeComment; code <= CodeLine; ++code) {
    const KeywordEntry& k = KeywordOfCodeIn(KeywordTable, code);
    // For "hcd1", First gives 5 (hcw), then Next gives 6 (hch) and 7 (hcd), which matches; after 7
    // comes 28.
    int16_t next = code + 1;
    while (next <= CodeLine && !MayBegin(next, k.Text[0], k.Length == 1 ? 0 : k.Text[1])) ++next;
    t.Next[code - CodeComment] = static_cast<int8_t>(next);
  }
  return t;
}

}  // namespace

constexpr KeywordLookup KeywordCandidates = MakeKeywordLookup();

int16_t RecordCode;

// 0 is the static initial value, and equals CodeHq.
void ResetRecordCode() { RecordCode = 0; }
