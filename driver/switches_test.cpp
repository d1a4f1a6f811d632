/*
 * Checks how a command tail is cut into parameters and which of them reach SwitchTable. The
 * splitting tests use CountTailParameters and GetTailParameter alone; the later ones run
 * ParseSwitchTail or ParseSwitches and then read the table. The table lasts as long as the process
 * and parsing leaves slots without a switch untouched, so it is reset before each parse.
 */
#include "driver/switches.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/platform/process.h"

namespace {

// The length is passed on explicitly, so a tail may contain a zero byte.
CommandTail Tail(const std::string& bytes) {
  CommandTail tail;
  SetString(tail, reinterpret_cast<const unsigned char*>(bytes.data()),
            static_cast<int>(bytes.size()));
  return tail;
}

std::vector<std::string> Parameters(const CommandTail& tail) {
  std::vector<std::string> out;
  const uint16_t n = CountTailParameters(tail);
  TextString p;
  // Parameters are numbered from 1, and the count is the last valid number.
  for (uint16_t i = 1; i <= n; ++i) {
    GetTailParameter(tail, i, p);
    out.emplace_back(reinterpret_cast<const char*>(p.Chars), p.Length);
  }
  return out;
}

std::string ValueOf(const SwitchEntry& e) {
  return std::string(reinterpret_cast<const char*>(e.Value.Chars), e.Value.Length);
}

struct SplitCase {
  const char* name;
  std::string tail;
  std::vector<std::string> parameters;
};

TEST(CommandTail, SplitsOnCodesUpTo32Only) {
  // The literals after \x01 and \x1f are split because a following d or e would be read as another
  // hexadecimal digit.
  const SplitCase cases[] = {
      {"empty", "", {}},
      {"blanks only", "   \t ", {}},
      {"one", "/S0.2", {"/S0.2"}},
      {"leading, trailing and repeated blanks", "  x   /S0.2  ", {"x", "/S0.2"}},
      {"tab", "/S0.2\t-s0.3", {"/S0.2", "-s0.3"}},
      {"CR LF and other controls", "a\rb\nc\x01" "d\x1f" "e", {"a", "b", "c", "d", "e"}},
      {"code 0 separates", std::string("a\0b", 3), {"a", "b"}},
      {"code 33 is ordinary", "!a!", {"!a!"}},
      {"high bytes are ordinary", "\x82\xa0 /S\xff", {"\x82\xa0", "/S\xff"}},
      {"quotes have no meaning", "\"a b\" /S\"0.2\"", {"\"a", "b\"", "/S\"0.2\""}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Parameters(Tail(c.tail)), c.parameters);
  }
}

TEST(CommandTail, ParameterOutsideTheCountIsEmpty) {
  const CommandTail tail = Tail(" a b ");
  TextString p;
  // A stale length, so the test fails if the call returns without emptying the string.
  p.Length = 7;
  GetTailParameter(tail, 0, p);
  EXPECT_EQ(p.Length, 0);
  p.Length = 7;
  GetTailParameter(tail, 3, p);
  EXPECT_EQ(p.Length, 0);
}

TEST(CommandTail, FullTailOf127Bytes) {
  // 64 one-character parameters are the most 127 bytes can hold.
  std::string many;
  // 64 letters with 63 blanks between them make 127 bytes.
  for (int i = 0; i < 64; ++i) {
    if (i != 0) many += ' ';
    many += static_cast<char>('A' + i % 26);
  }
  ASSERT_EQ(many.size(), 127u);
  EXPECT_EQ(CountTailParameters(Tail(many)), 64);
  TextString p;
  GetTailParameter(Tail(many), 64, p);
  ASSERT_EQ(p.Length, 1);
  EXPECT_EQ(p.Chars[0], 'A' + 63 % 26);

  const std::string one(127, 'x');
  // A single run that reaches the end of the tail, with no separator to close it.
  GetTailParameter(Tail(one), 1, p);
  EXPECT_EQ(p.Length, 127);
}

struct EntryCase {
  int index;
  unsigned char letter;
  std::string value;
};

struct SwitchCase {
  const char* tail;
  std::vector<EntryCase> entries;  // every entry not listed stays empty
};

// The letter is whatever second character stands there, so "//S" gives letter '/' and value "S",
// and a lone "/" gives letter 0. Of the 25 digits after /S the first 20 are kept.
TEST(ParseSwitches, FillsEntriesByParameterPosition) {
  const SwitchCase cases[] = {
      {"", {}},
      {"x /S0.2", {{2, 'S', "0.2"}}},
      {"/S0.2\t-s0.3", {{1, 'S', "0.2"}, {2, 's', "0.3"}}},
      {"/S1234567890123456789012345", {{1, 'S', "12345678901234567890"}}},
      {"/S\"0.2\"", {{1, 'S', "\"0.2\""}}},
      {"\"/S0.2\"", {}},
      {"-S", {{1, 'S', ""}}},
      {"/ -", {{1, 0, ""}, {2, 0, ""}}},
      {"/X5 a -S0.3 b /s", {{1, 'X', "5"}, {3, 'S', "0.3"}, {5, 's', ""}}},
      {"//S -/", {{1, '/', "S"}, {2, '/', ""}}},
      {"/\xe8\x82\xa0", {{1, 0xe8, "\x82\xa0"}}},
  };
  for (const SwitchCase& c : cases) {
    SCOPED_TRACE(c.tail);
    ResetSwitchTable();
    ParseSwitchTail(Tail(c.tail));
    // Covers all 257 slots, so a switch recorded under a wrong number, or in the unused slot 0, is
    // found too.
    for (int i = 0; i <= 256; ++i) {
      EntryCase want{i, 0, ""};
      for (const EntryCase& e : c.entries)
        if (e.index == i) want = e;
      SCOPED_TRACE(i);
      EXPECT_EQ(SwitchTable[i].Letter, want.letter);
      EXPECT_EQ(ValueOf(SwitchTable[i]), want.value);
    }
  }
}

TEST(ParseSwitches, ReadsTheArgumentsJoinedWithBlanks) {
#ifdef _WIN32
  GTEST_SKIP() << "on Windows the tail is the raw command line, not the split arguments "
                  "(runtime/platform/win32_test.cpp)";
#endif
  char program[] = "kvrfilter";
  char first[] = "x";
  char second[] = "/S0.2\t-s0.3";  // the tab inside one argument still separates
  char* argv[] = {program, first, second, nullptr};
  // The count includes the program name, which is not a parameter. The other two arguments join to
  // "x /S0.2", a tab and "-s0.3", which splits into three parameters.
  PlatformSetArguments(3, argv);
  // "x" is no switch and leaves slot 1 as it is, so a letter from an earlier test would remain
  // there.
  ResetSwitchTable();
  ParseSwitches();
  EXPECT_EQ(SwitchTable[1].Letter, 0);
  EXPECT_EQ(SwitchTable[2].Letter, 'S');
  EXPECT_EQ(ValueOf(SwitchTable[2]), "0.2");
  EXPECT_EQ(SwitchTable[3].Letter, 's');
  EXPECT_EQ(ValueOf(SwitchTable[3]), "0.3");
}

}  // namespace
