// The call log read back: its lines in the order of their numbers, which
// need not be the order they were written in when helper threads made
// calls at the same time, and every line that does not fit named.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/call_log.h"

namespace {

TEST(CallLog, LinesInTheOrderOfTheirNumbers) {
  const struct {
    const char* Name;
    const char* Text;
    std::vector<long> Order;  // the numbers of the calls as read
    const char* Problem;      // the start of the problem named; "" for none
  } rows[] = {
      {.Name = "in order",
       .Text = "1 open kvr_temp.txt rdonly = 3\n2 read 3 128 = 7\nexit 0 open none\n",
       .Order = {1, 2},
       .Problem = ""},
      {.Name = "a helper's line written after a later call's",
       .Text = "1 open kvr_temp.txt rdonly = 3\n3 fstat 3 = 0\n2 read 3 128 = 7\nexit 0 open none\n",
       .Order = {1, 2, 3},
       .Problem = ""},
      {.Name = "a number missing",
       .Text = "1 open kvr_temp.txt rdonly = 3\n3 fstat 3 = 0\nexit 0 open none\n",
       .Order = {1, 3},
       .Problem = "log out of sequence at: 3 fstat 3"},
      {.Name = "a number twice",
       .Text = "1 open kvr_temp.txt rdonly = 3\n1 fstat 3 = 0\n",
       .Order = {1, 1},
       .Problem = "log out of sequence at: 1 fstat 3"},
      {.Name = "a call of no known kind",
       .Text = "1 opne kvr_temp.txt rdonly = 3\n",
       .Order = {},
       .Problem = "a call of no known kind: 1 opne"},
      {.Name = "a line without its result",
       .Text = "1 open kvr_temp.txt rdonly\n",
       .Order = {},
       .Problem = "unreadable log line: 1 open"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    CallLog log = ParseLog(row.Text);
    std::vector<long> order;
    for (const LoggedCall& call : log.Calls) order.push_back(call.Index);
    EXPECT_EQ(order, row.Order);
    EXPECT_EQ(log.Problem.substr(0, std::string(row.Problem).size()), row.Problem);
    EXPECT_EQ(log.Problem.empty(), std::string(row.Problem).empty()) << log.Problem;
  }
}

TEST(CallLog, KindsAndArgumentsByTheListOfKinds) {
  CallLog log = ParseLog("1 write 6 128 = -1 ENOSPC short injected\n2 rename a b = 0\nexit 101 open 4 6\n");
  ASSERT_EQ(log.Problem, "");
  ASSERT_EQ(log.Calls.size(), 2u);
  const LoggedCall& write = log.Calls[0];
  EXPECT_EQ(write.Kind, SystemCallWrite);
  EXPECT_EQ(HandleOf(write), 6);
  EXPECT_EQ(write.Result, -1);
  EXPECT_EQ(write.Error, "ENOSPC");
  EXPECT_TRUE(write.Injected);
  EXPECT_EQ(log.Calls[1].Kind, SystemCallRename);
  EXPECT_EQ(HandleOf(log.Calls[1]), -1);  // a rename takes names, not a handle
  EXPECT_TRUE(log.Ended);
  EXPECT_EQ(log.ExitStatus, 101);
  EXPECT_EQ(log.OpenAtExit, (std::set<int>{4, 6}));
}

}  // namespace
