// kvrfilter as the tests and bench/run's forced paths run it: the program
// of driver/main.cpp, with the record of test hooks (runtime/platform/
// test_hooks.h) filled at its start, before anything else runs: the block
// I/O path that KVR_BLOCK_IO forces and, in the fault-injection builds, the
// fault point. Without those settings it runs exactly as the shipped
// program does.
#include "driver/filter.h"
#include "runtime/forced_paths.h"
#ifdef KVR_FAULT_INJECTION
#include "runtime/platform/fault_injection.h"
#endif

int main(int argc, char** argv) {
#ifdef KVR_FAULT_INJECTION
  InstallFaultPoint();
#endif
  ForceBlockPathFromEnvironment();
  FilterMain(argc, argv);
}
