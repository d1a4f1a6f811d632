/*
 * Keeps one fuzz process alive across runs: the exit hook drops the directory handle and jumps
 * back to the armed target, while standard output goes to memory.
 */
#include "tests/fuzz/fuzz_hook.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "runtime/platform/posix_calls.h"
#include "runtime/platform/test_hooks.h"

sigjmp_buf* FuzzStopTarget = nullptr;

void FuzzReturnFromStop(uint8_t status) {
  if (DirectoryHandle >= 0) (void)close(DirectoryHandle);  // releases the lock whatever it reports
  DirectoryHandle = -1;
  sigjmp_buf* target = FuzzStopTarget;
  if (target == nullptr) return;
  FuzzStopTarget = nullptr;
  // The sum is an int, so status 255 arrives as 256 rather than wrapping to 0.
  siglongjmp(*target, status + 1);
}

void InstallFuzzHooks() { TestHooksInUse.Exit = FuzzReturnFromStop; }

void ReportIntoMemoryFile(const char* targetName) {
  int report = memfd_create("kvrfilter-report", 0);
  if (report < 0 || dup2(report, 1) < 0) {
    std::fprintf(stderr, "%s: report file: ", targetName);
    std::perror(nullptr);
    std::exit(1);
  }
  // The copy on handle 1 keeps the memory file in existence.
  close(report);
}
