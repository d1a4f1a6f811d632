/*
 * Holds the keyword vocabulary, the code of the last line read, and an index from a line's first
 * byte to the code where matching starts. The index is computed from the table at compile time, so
 * the two cannot drift apart and no setup call is needed before a lookup.
 */
#include "exchange/keywords.h"

// sizeof counts the closing zero, so "hcw" gives 4 - 1 = 3 and its four bytes exactly fill Text.
#define KVR_KEYWORD(code, text) KeywordEntry{code, sizeof(text) - 1, text}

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

struct CandidateTable {
  int16_t Codes[256];
};

constexpr CandidateTable MakeFirstCandidates() {
  CandidateTable t{};
  for (int c = 0; c < 256; ++c) {
    int16_t code = CodeComment;
    // 'c' stops at 13 ("cn"); 'x' runs on to 28, one past CodeLine.
    if (!BeginsLikeNumber(static_cast<unsigned char>(c))) {
      while (code <= CodeLine && KeywordOfCodeIn(KeywordTable, code).Text[0] != c) ++code;
    }
    t.Codes[c] = code;
  }
  return t;
}

constexpr CandidateTable FirstCandidates = MakeFirstCandidates();

}  // namespace

int16_t FirstCandidateFor(unsigned char first) { return FirstCandidates.Codes[first]; }

int16_t RecordCode;

void ResetRecordCode() { RecordCode = 0; }
