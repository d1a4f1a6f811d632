// The Windows side of tests/harness.h: the same runs as the POSIX harness,
// through CreateProcess. Each run gets a fresh directory under the system's
// temporary directory; the program starts there with standard input from
// NUL, standard output and standard error in files beside the directory, an
// environment holding nothing but the additions, and the raw command line
// "program arguments..." (arguments joined with single blanks, unquoted, so
// that the command tail holds them exactly as given).
//
// What has no Windows counterpart: a file-size limit (the tests that need
// one skip on Windows) and a pseudo-terminal (PseudoTerminalAvailable is
// false). File modes are the read-only attribute: RunResult::modes holds
// 0444 for a read-only file, 0644 for any other, 0755 for a directory, and
// ChangeMode sets or clears the attribute from the write bits.
#ifdef _WIN32

#include "tests/harness.h"
#include "tests/support/files.h"

#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "runtime/runtime_test_util_win32.h"

namespace {

// A run that takes longer than this is ended: the program reads a small
// fixture and must never wait for anything.
constexpr DWORD WatchdogMilliseconds = 120000;

std::string LastErrorText() { return "error " + std::to_string(GetLastError()); }

// The program's path as Windows takes it: the build hands over a path of
// the machine it was built on, which under Wine is a Unix path, reached
// through Wine's drive Z:.
std::string WindowsPath(std::string path) {
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

std::string ReadWholeFile(const std::string& path) {
  std::string bytes;
  return kvrtest::ReadWholeFile(path, bytes) ? bytes : "<unreadable>";
}

using kvrtest::RemoveTree;

// Collects every entry of dir (not recursing into subdirectories).
void CollectFiles(const std::string& dir, RunResult& result) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((dir + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    std::string name = found.cFileName;
    if (name == "." || name == "..") continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      result.files[name] = "<dir>";
      result.modes[name] = 0755;
    } else {
      result.files[name] = ReadWholeFile(dir + "\\" + name);
      result.modes[name] = (found.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644;
    }
  } while (FindNextFileA(search, &found));
  FindClose(search);
}

HANDLE InheritableFile(const std::string& path, bool writing) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  return CreateFileA(path.c_str(), writing ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     &inherit, writing ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The environment block: the entries, each ended by a zero byte, and one
// zero byte more.
std::string EnvironmentBlock(const std::vector<std::string>& entries) {
  std::string block;
  for (const std::string& entry : entries) {
    block += entry;
    block += '\0';
  }
  if (entries.empty()) block += '\0';
  block += '\0';
  return block;
}

}  // namespace

RunResult RunFilter(const RunOptions& options) {
  RunResult result;
  if (options.fileSizeLimit >= 0) {
    ADD_FAILURE() << "Windows has no file-size limit; the test should skip here";
    return result;
  }
  if (options.withTerminal) {
    ADD_FAILURE() << "Windows has no pseudo-terminal; the test should skip here";
    return result;
  }
  std::string base = kvrtest::MakeScratchDirectory("kvrfilter-e2e-");
  if (base.empty()) {
    ADD_FAILURE() << "no scratch directory: " << LastErrorText();
    return result;
  }
  // The program's directory is a subdirectory, so that the captured streams
  // lie beside it and not among the files it leaves.
  std::string dir = base + "\\run";
  std::string outPath = base + "\\stdout";
  std::string errPath = base + "\\stderr";
  if (!CreateDirectoryA(dir.c_str(), nullptr)) {
    ADD_FAILURE() << "CreateDirectory " << dir << ": " << LastErrorText();
    RemoveTree(base);
    return result;
  }

  if (options.writeExchangeFile) WriteFileBytes(dir, "kvr_temp.txt", options.input);
  if (options.setup) options.setup(dir);

  std::string commandLine = "\"" + WindowsPath(KVR_FILTER_PATH) + "\"";
  for (const std::string& a : options.args) commandLine += " " + a;
  std::vector<char> commandChars(commandLine.begin(), commandLine.end());
  commandChars.push_back(0);
  std::string environment = EnvironmentBlock(options.env);

  HANDLE in = InheritableFile("NUL", false);
  HANDLE out = InheritableFile(outPath, true);
  HANDLE err = InheritableFile(errPath, true);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process = {};
  BOOL started = in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE &&
                 kvrtest::StartProcess(commandChars.data(), TRUE, environment.data(), dir.c_str(), &startup, &process);
  if (!started) ADD_FAILURE() << "CreateProcess " << commandLine << ": " << LastErrorText();
  for (HANDLE h : {in, out, err})
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  if (started) {
    if (WaitForSingleObject(process.hProcess, WatchdogMilliseconds) != WAIT_OBJECT_0) {
      TerminateProcess(process.hProcess, 255);
      WaitForSingleObject(process.hProcess, INFINITE);
      ADD_FAILURE() << "kvrfilter did not end within " << WatchdogMilliseconds / 1000 << " s";
      result.signal = 9;
    } else {
      DWORD code = 0;
      GetExitCodeProcess(process.hProcess, &code);
      result.status = static_cast<int>(code);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }

  result.stdoutBytes = ReadWholeFile(outPath);
  std::string errBytes = ReadWholeFile(errPath);
  if (options.keepStandardError)
    result.stderrBytes = errBytes;
  else if (!errBytes.empty())
    ADD_FAILURE() << "kvrfilter wrote to standard error: " << Visible(errBytes);
  CollectFiles(dir, result);
  RemoveTree(base);
  return result;
}

bool PseudoTerminalAvailable() { return false; }

void WriteFileBytes(const std::string& dir, const std::string& name, const std::string& bytes) {
  std::string path = dir + "\\" + name;
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << "create " << path << ": " << LastErrorText();
  DWORD written = 0;
  BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(h);
  ASSERT_TRUE(ok && written == bytes.size()) << "write " << path << ": " << LastErrorText();
}

void ChangeMode(const std::string& dir, const std::string& name, unsigned mode) {
  std::string path = dir + "\\" + name;
  ASSERT_NE(mode & 0444, 0u) << "mode " << std::oct << mode << " has no Windows equivalent";
  DWORD attributes = (mode & 0222) == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), attributes)) << "SetFileAttributes " << path << ": " << LastErrorText();
}

#endif  // _WIN32
