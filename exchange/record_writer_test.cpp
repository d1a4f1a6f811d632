// What the record writer leaves besides its bytes: the arithmetic flags.
// (The bytes are checked through the whole program in tests/.)
#include <gtest/gtest.h>

#include "exchange/keywords.h"
#include "exchange/records.h"
#include "exchange/rotation.h"
#include "numbers/conversion_test_util.h"
#include "runtime/runtime_test_util.h"
#include "runtime/text_file.h"

namespace {

class RecordWriter : public kvrtest::ScratchTest {};

// Every kind that writes values, each twice, so that its values are
// converted once and copied from the values written lately once: raised
// flags before it are clear after it, as FormatReal48 leaves them after
// each value, in both back ends.
TEST_F(RecordWriter, ValuesLeaveTheFlagsClear) {
  ResetRecordStore();
  for (int i = 1; i < 8; ++i) RecordValues[i] = IntToReal(-1000 * i + 7);
  HkValue = IntToReal(3);
  GroupScales[5] = IntToReal(12);
  OutputFile = TextFile{};
  AssignFile(OutputFile, "written.txt");
  CreateForWriting(OutputFile);
  ASSERT_EQ(PendingIOError, 0);
  for (BackEnd b : {BackEnd::Hardware, BackEnd::Software}) {
    if (!SelectBackEnd(b)) continue;
    for (int16_t code : {CodeLine, CodeLine, CodeCircle, CodeCircle, CodeArc, CodeArc, CodePoint, CodePoint,
                         CodeCh, CodeCh, CodeHk, CodeHk, CodeHs, CodeHs, CodeHcw, CodeHcw}) {
      ExtDiv(ExtFromInt32(1), ExtFromInt32(3));
      ASSERT_NE(ExtendedFlags(), 0);
      WriteRecord(code);
      EXPECT_EQ(ExtendedFlags(), 0) << "code " << code << ", " << BackEndName(b);
    }
  }
  SelectBackEnd(BackEnd::Software);
  CloseFile(OutputFile);
  EXPECT_EQ(PendingIOError, 0);
  OutputFile = TextFile{};
  ResetRecordStore();
}

}  // namespace
