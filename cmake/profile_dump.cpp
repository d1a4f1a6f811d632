// Linked into the instrumented build of the profile-guided optimisation
// only (cmake/pgo.cmake), never into a program that is shipped or tested.
// The program ends with _exit, which runs no exit handlers, so the counts
// that the instrumentation gathered would never reach their files: the
// link sends the program's calls of _exit here (-Wl,--wrap=_exit), which
// writes them first.
extern "C" void __gcov_dump(void);
extern "C" [[noreturn]] void __real__exit(int status);

extern "C" [[noreturn]] void __wrap__exit(int status) {
  __gcov_dump();
  __real__exit(status);
}
