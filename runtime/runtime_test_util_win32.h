// The Windows side of runtime/runtime_test_util.h: the same helpers over Win32.
//
// A file "mode" is the read-only attribute: a mode without any write bit
// makes the file read-only. RunInChild has no fork to stand on: the test
// program starts itself again, running only the current test in the
// parent's scratch directory, and the n-th RunInChild call of that test runs
// its body in the new process, with standard output going into the parent's
// pipe; earlier calls there return at once with a failed outcome. The parent
// waits for the child and reads the pipe. So the code of the test before
// that call runs again in the child, in the same directory: it must be
// repeatable (write files, not insist that they are new).
#pragma once
#ifdef _WIN32

#include <fcntl.h>
#include <io.h>
#include <sys/types.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "runtime/bytes_test_util.h"
#include "runtime/forced_paths.h"
#include "runtime/platform/test_hooks.h"
#include "runtime/text_file.h"
#include "tests/support/files.h"

namespace kvrtest {

// CreateProcessA, started again when Wine, on a loaded machine, refuses the
// start with ERROR_INTERNAL_ERROR: the child has then not run at all, so a
// second start cannot change what a test sees.
inline BOOL StartProcess(char* commandLine, BOOL inheritHandles, void* environment, const char* directory,
                         STARTUPINFOA* startup, PROCESS_INFORMATION* process) {
  BOOL started = FALSE;
  for (int attempt = 0; attempt < 4; ++attempt) {
    started = CreateProcessA(nullptr, commandLine, nullptr, nullptr, inheritHandles, CREATE_NO_WINDOW, environment,
                             directory, startup, process);
    if (started || GetLastError() != ERROR_INTERNAL_ERROR) break;
    Sleep(250);
  }
  return started;
}

// The environment entry that tells a started copy of the test program which
// RunInChild call is its own: "<test>|<call number>|<pipe handle>|<directory>".
constexpr const char* ChildEntryName = "KVR_TEST_CHILD";

// The entry's value, or "" in the test program's first process.
inline std::string ChildEntry() {
  char entry[1024];
  DWORD length = GetEnvironmentVariableA(ChildEntryName, entry, sizeof entry);
  return length > 0 && length < sizeof entry ? std::string(entry, length) : std::string();
}

// The n-th field (from 0) of the entry's value.
inline std::string ChildEntryField(const std::string& entry, int n) {
  size_t start = 0;
  for (int i = 0; i < n; ++i) start = entry.find('|', start) + 1;
  size_t end = n < 3 ? entry.find('|', start) : std::string::npos;
  return entry.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Windows has no user for whom the read-only attribute does not count.
inline bool RunningAsRoot() { return false; }

// Makes a fresh directory, enters it, and on TearDown leaves and removes
// it, whatever attributes the test left behind.
class ScratchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    PendingIOError = 0;
    // The text files make their own reads and writes here, one block at a
    // time, in the test and in its children alike: these tests look at the
    // moment a block is read or reaches the file, which only the sequential
    // path fixes.
    blockPath_ = TestHooksInUse.ForcedBlockPath;
    ForceBlockPath("sequential");
    ResetBlockIO();
    std::string entry = ChildEntry();
    if (!entry.empty()) {
      // A child of RunInChild works in its parent's directory and leaves it.
      path_ = ChildEntryField(entry, 3);
      std::filesystem::current_path(path_);
      child_ = true;
      return;
    }
    path_ = MakeScratchDirectory("kvr_test_");
    ASSERT_NE(path_, "");
    std::filesystem::current_path(path_);
  }
  void TearDown() override {
    PendingIOError = 0;
    std::filesystem::current_path(previous_);
    TestHooksInUse.ForcedBlockPath = blockPath_;
    ResetBlockIO();
    if (child_) return;
    RemoveTree(path_);
  }
  const char* Path() const { return path_.c_str(); }

 private:
  std::filesystem::path previous_;
  std::string path_;
  const BlockPath* blockPath_ = nullptr;
  bool child_ = false;
};

inline void WriteFileBytes(const char* name, const std::string& bytes, mode_t mode = 0644) {
  SetFileAttributesA(name, FILE_ATTRIBUTE_NORMAL);
  std::remove(name);
  HANDLE h = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << name;
  DWORD written = 0;
  BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(h);
  ASSERT_TRUE(ok && written == bytes.size()) << name;
  if ((mode & 0222) == 0) {
    ASSERT_TRUE(SetFileAttributesA(name, FILE_ATTRIBUTE_READONLY)) << name;
  }
}

// The file's bytes, or "<missing>".
inline std::string ReadFileBytes(const char* name) {
  std::string bytes;
  return ReadWholeFile(name, bytes) ? bytes : "<missing>";
}

inline bool Exists(const char* name) { return GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES; }

inline long FileSize(const char* name) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(name, GetFileExInfoStandard, &data)) return -1;
  return static_cast<long>(data.nFileSizeLow);
}

// The number of handles the process holds, or -1 where the system gives no
// count (Wine answers 0, and a process always holds some).
inline int CountOpenHandles() {
  DWORD count = 0;
  return GetProcessHandleCount(GetCurrentProcess(), &count) && count > 0 ? static_cast<int>(count) : -1;
}

struct ChildOutcome {
  bool Exited;         // ended through an exit, not an unhandled exception
  int Status;          // exit status, or the exception code when !Exited
  std::string Output;  // everything written to standard output
};

// The number of the RunInChild call being made in the current test, from 1.
inline int NextChildCall() {
  static const ::testing::TestInfo* test = nullptr;
  static int calls = 0;
  const ::testing::TestInfo* current = ::testing::UnitTest::GetInstance()->current_test_info();
  if (current != test) {
    test = current;
    calls = 0;
  }
  return ++calls;
}

inline std::string CurrentTestName() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name();
}

// Runs body in a child process with standard output going into a pipe.
// The child ends with body's result when it returns at all.
template <typename Body>
ChildOutcome RunInChild(Body body) {
  ChildOutcome outcome{false, -1, ""};
  int call = NextChildCall();
  std::string test = CurrentTestName();

  std::string entry = ChildEntry();
  if (!entry.empty()) {
    // This is a child: run the body of its own call, pass over the others.
    if (ChildEntryField(entry, 0) != test || std::atoi(ChildEntryField(entry, 1).c_str()) != call) return outcome;
    HANDLE pipe = reinterpret_cast<HANDLE>(static_cast<intptr_t>(std::atoll(ChildEntryField(entry, 2).c_str())));
    std::fflush(stdout);
    SetStdHandle(STD_OUTPUT_HANDLE, pipe);
    _dup2(_open_osfhandle(reinterpret_cast<intptr_t>(pipe), _O_WRONLY | _O_BINARY), 1);
    int status = body();
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    ExitProcess(static_cast<UINT>(status));
  }

  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return outcome;
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  HANDLE null = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            OPEN_EXISTING, 0, nullptr);

  char program[MAX_PATH];
  GetModuleFileNameA(nullptr, program, sizeof program);
  std::string commandLine = std::string("\"") + program + "\" --gtest_filter=" + test;
  std::string setting = test + "|" + std::to_string(call) + "|" + std::to_string(reinterpret_cast<intptr_t>(writeEnd)) +
                     "|" + std::filesystem::current_path().string();
  SetEnvironmentVariableA(ChildEntryName, setting.c_str());

  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null;
  startup.hStdOutput = null;
  startup.hStdError = null;
  PROCESS_INFORMATION process = {};
  BOOL started = StartProcess(commandLine.data(), TRUE, nullptr, nullptr, &startup, &process);
  SetEnvironmentVariableA(ChildEntryName, nullptr);
  CloseHandle(writeEnd);
  CloseHandle(null);
  if (!started) {
    CloseHandle(readEnd);
    ADD_FAILURE() << "CreateProcess " << commandLine << ": error " << GetLastError();
    return outcome;
  }
  char block[256];
  DWORD got = 0;
  while (ReadFile(readEnd, block, sizeof block, &got, nullptr) && got > 0) outcome.Output.append(block, got);
  CloseHandle(readEnd);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // Exception codes have the two top bits set; anything else is a status.
  outcome.Exited = (code & 0xC0000000u) != 0xC0000000u;
  outcome.Status = static_cast<int>(code);
  return outcome;
}

}  // namespace kvrtest

#endif  // _WIN32
