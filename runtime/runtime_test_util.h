// Helpers of the run-time and rotation tests: a scratch directory per test,
// whole-file reads and writes, and a child process whose standard output
// and exit status are captured (the stops end the process, so they are
// watched from outside).
#pragma once

#ifdef _WIN32
// The same helpers over Win32.
#include "runtime/runtime_test_util_win32.h"
#else

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "runtime/bytes_test_util.h"
#include "runtime/forced_paths.h"
#include "runtime/platform/test_hooks.h"
#include "runtime/text_file.h"
#include "tests/support/child.h"
#include "tests/support/files.h"

namespace kvrtest {

inline bool RunningAsRoot() { return geteuid() == 0; }

// Makes a fresh directory, enters it, and on TearDown leaves and removes
// it, whatever permission bits the test left behind.
class ScratchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(previous_, sizeof previous_), nullptr);
    path_ = MakeScratchDirectory("kvr_test_");
    ASSERT_NE(path_, "");
    ASSERT_EQ(chdir(path_.c_str()), 0);
    PendingIOError = 0;
    // The text files write their own blocks here, one at a time, whatever
    // path a test forced before: these tests look at the moment a block
    // reaches the file, which only the work's own writes fix.
    blockPath_ = TestHooksInUse.ForcedBlockPath;
    ForceBlockPath("sequential");
    ResetBlockIO();
  }
  void TearDown() override {
    PendingIOError = 0;
    TestHooksInUse.ForcedBlockPath = blockPath_;
    ResetBlockIO();
    if (chdir(previous_) != 0) std::perror("chdir");
    if (!path_.empty()) RemoveTree(path_);
  }
  const char* Path() const { return path_.c_str(); }

 private:
  char previous_[PATH_MAX];
  std::string path_;
  const BlockPath* blockPath_ = nullptr;
};

inline void WriteFileBytes(const char* name, const std::string& bytes, mode_t mode = 0644) {
  std::remove(name);
  int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << name;
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
  ASSERT_EQ(chmod(name, mode), 0);
}

// The file's bytes, or "<missing>".
inline std::string ReadFileBytes(const char* name) {
  std::string bytes;
  return ReadWholeFile(name, bytes) ? bytes : "<missing>";
}

inline bool Exists(const char* name) {
  struct stat st;
  return lstat(name, &st) == 0;
}

inline long FileSize(const char* name) {
  struct stat st;
  return stat(name, &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

inline int CountOpenHandles() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

struct ChildOutcome {
  bool Exited;         // ended through exit or _exit
  int Status;          // exit status, or the signal when !Exited
  std::string Output;  // everything written to file descriptor 1
};

// Runs body in a child process with standard output going into a pipe.
// The child ends with body's result when it returns at all.
template <typename Body>
ChildOutcome RunInChild(Body body) {
  ChildOutcome outcome{false, -1, ""};
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return outcome;
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    close(pipeEnds[0]);
    dup2(pipeEnds[1], 1);
    close(pipeEnds[1]);
    _exit(body());
  }
  close(pipeEnds[1]);
  outcome.Output = ReadToEnd(pipeEnds[0]);
  close(pipeEnds[0]);
  ChildEnd end = WaitForChild(pid, 120);
  outcome.Exited = end.Status >= 0;
  outcome.Status = outcome.Exited ? end.Status : end.Signal;
  return outcome;
}

}  // namespace kvrtest
#endif  // _WIN32
