// The table of report locations: one pair per site, none of them "no
// error", none of them ever changed, and every one of them in the manual.
#include "runtime/call_site.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "runtime/error_stop.h"

namespace {

// Gives a pair the spelling the report uses, four upper-case hex digits on each side with leading
// zeros, so 0x0007 and 0x009B become "0007:009B". The tests here use this text as set member, map
// key and map value, so all pairs must pass through it to compare equal. It needs nine characters
// and the ending zero, which fit in the twelve.
std::string PairText(uint16_t segment, uint16_t offset) {
  char text[12];
  std::snprintf(text, sizeof text, "%04X:%04X", segment, offset);
  return text;
}

TEST(StopSiteTable, EveryRowIsItsSiteAndEveryPairIsItsOwn) {
  std::set<std::string> pairs, names;
  for (int i = 0; i < StopSiteCount; ++i) {
    const StopSiteEntry& entry = StopSiteTable[i];
    // Adds the site's name to any failure below, which would otherwise show only values.
    SCOPED_TRACE(entry.Name);
    // None holds the value 0, so row 0 must be site 1. This catches swapped rows, which the
    // static_assert on the row count lets through.
    EXPECT_EQ(static_cast<int>(entry.Site), i + 1) << "the rows follow the enumeration";
    EXPECT_EQ(StopSiteOf(entry.Site), &entry);
    EXPECT_FALSE(entry.Segment == 0 && entry.Offset == 0) << "0000:0000 means no error";
    // The second member of what insert returns is false when the text was already in the set, so a
    // repeated pair fails at its later row.
    EXPECT_TRUE(pairs.insert(PairText(entry.Segment, entry.Offset)).second) << "pair shared";
    EXPECT_TRUE(names.insert(entry.Name).second) << "name shared";
    EXPECT_GT(std::strlen(entry.Doing), 0u);
  }
  EXPECT_EQ(StopSiteOf(CallSite::None), nullptr);
  EXPECT_EQ(StopSiteOf(CallSite::Count), nullptr);
  const ErrorLocation none = LocationOf(CallSite::None);
  EXPECT_EQ(PairText(none.Segment, none.Offset), "00FF:FFFF");
  // A stop without a site shows as 00FF:FFFF; if a row had that pair too, a report could mean
  // either.
  EXPECT_EQ(pairs.count("00FF:FFFF"), 0u);
}

// The pairs users quote. A pair in this list is never changed: a new site
// is added to the table and here with a pair that no row has had.
TEST(StopSiteTable, PairsNeverChange) {
  const std::map<std::string, std::string> golden = {
      {"LockDirectory", "0004:003D"},      {"EraseStaleBackup", "0004:001D"},
      {"RenameToBackup", "0004:0021"},     {"OpenBackup", "0004:0024"},
      {"CreateNewDrawing", "0004:0027"},   {"SyncAfterCreate", "0004:0029"},
      {"CloseBackup", "0004:002F"},        {"CloseNewDrawing", "0004:0031"},
      {"SyncBeforeErase", "0004:0035"},    {"EraseBackup", "0004:0038"},
      {"TestEndOfInput", "0005:001D"},     {"ReadInputLine", "0005:0023"},
      {"ReadHk", "0007:009B"},             {"ReadHs", "0007:009F"},
      {"ReadLg", "0007:00A2"},             {"ReadLy", "0007:00A5"},
      {"ReadHcw", "0007:00A9"},            {"ReadHch", "0007:00AD"},
      {"ReadHcd", "0007:00B2"},            {"ReadHn", "0007:00B8"},
      {"ReadHp", "0007:00BD"},             {"ReadLt", "0007:00C5"},
      {"ReadLc", "0007:00C8"},             {"ReadPn", "0007:00CB"},
      {"ReadCn", "0007:00CE"},             {"ReadCircle", "0007:00D2"},
      {"ReadArc", "0007:00D5"},            {"ReadPoint", "0007:00DB"},
      {"ReadLineRecord", "0007:00E1"},     {"ReadText", "0007:00E6"},
      {"WriteHeader", "0007:0158"},        {"WriteHk", "0007:00FB"},
      {"WriteHs", "0007:0101"},            {"WriteLg", "0007:0106"},
      {"WriteLy", "0007:010B"},            {"WriteHcw", "0007:0110"},
      {"WriteHch", "0007:0115"},           {"WriteHcd", "0007:011A"},
      {"WriteLt", "0007:011F"},            {"WriteLc", "0007:0124"},
      {"WritePn", "0007:0129"},            {"WriteCn", "0007:012E"},
      {"WriteCircle", "0007:0133"},        {"WriteArc", "0007:0138"},
      {"WritePoint", "0007:013D"},         {"WriteLineRecord", "0007:0143"},
      {"WriteText", "0007:0147"},          {"RoundFitCheck", "0003:0021"},
      {"PowerReciprocal", "0003:0028"},    {"PowerReciprocalStore", "0003:0029"},
      {"PowerSquare", "0003:002E"},        {"PowerSquareStore", "0003:002F"},
      {"PowerProduct", "0003:0032"},       {"PowerProductStore", "0003:0033"},
      {"SwitchValueStore", "0003:0041"},   {"SwitchValueCompare", "0003:004E"},
      {"RoundScale", "0003:0062"},         {"RoundScaleStore", "0003:0064"},
      {"RoundToWhole", "0003:0066"},       {"RoundDivide", "0003:0069"},
      {"RoundDivideStore", "0003:006A"},   {"CircleRatio", "0003:0081"},
      {"CircleRatioStore", "0003:0083"},   {"CircleCompare", "0003:0089"},
      {"DivisionFault", "000D:0148"},
  };
  std::map<std::string, std::string> table;
  for (int i = 0; i < StopSiteCount; ++i)
    table[StopSiteTable[i].Name] = PairText(StopSiteTable[i].Segment, StopSiteTable[i].Offset);
  // Equal maps have the same keys and the same values, so a changed pair, a renamed site, a row
  // missing from the list and a listed name without a row all fail.
  EXPECT_EQ(table, golden);
}

// The manual lists each pair as a tagged paragraph, ".TP", ".B SSSS:OOOO"
// and the table's words on the next line, and lists nothing else so.
TEST(StopSiteTable, TheManualListsEveryPair) {
  const std::string path = std::string(KVR_SOURCE_DIR) + "/kvrfilter.1";
  FILE* f = std::fopen(path.c_str(), "rb");
  // An ASSERT leaves the test at once, so the reading below never gets a null stream.
  ASSERT_NE(f, nullptr) << path;
  std::map<std::string, std::string> manual;
  char line[512], previous[512] = "", beforePrevious[512] = "";
  while (std::fgets(line, sizeof line, f) != nullptr) {
    // Cuts the line at its first CR or LF, so the manual reads the same with either kind of line
    // ending; a last line without one is left whole.
    line[std::strcspn(line, "\r\n")] = 0;
    unsigned segment, offset;
    char end;
    // The line just read is the description when the two before it are ".TP" and the pair. After
    // ".TP" and ".B 0004:0021", the third line is stored under "0004:0021". A result of exactly 2
    // means that nothing followed the pair, since a further character would fill end and give 3.
    // The length of 12, three for ".B " and nine for the pair, rejects shortened digits such as
    // "7:9B".
    if (std::strcmp(beforePrevious, ".TP") == 0 &&
        std::sscanf(previous, ".B %4X:%4X%c", &segment, &offset, &end) == 2 && std::strlen(previous) == 12)
      manual[PairText(static_cast<uint16_t>(segment), static_cast<uint16_t>(offset))] = line;
    // The older line has to be moved first; in the other order both buffers would hold the current
    // line.
    std::strcpy(beforePrevious, previous);
    std::strcpy(previous, line);
  }
  std::fclose(f);
  std::map<std::string, std::string> table;
  for (int i = 0; i < StopSiteCount; ++i)
    table[PairText(StopSiteTable[i].Segment, StopSiteTable[i].Offset)] = StopSiteTable[i].Doing;
  EXPECT_EQ(manual, table);
}

}  // namespace
