// Runs one command and reports what it cost: wall time, user and system
// time, peak resident memory and exit status, from the kernel's accounting
// of that one child (wait4), on one line of standard output:
//
//   wall=0.123456 user=0.100000 sys=0.020000 maxrss_kb=1234 status=0
//
//   bench_measure [-C DIR] [-e NAME=VALUE]... [-u NAME]... -- PROGRAM [ARG]...
//
// -C runs the command in DIR; -e sets and -u removes an environment entry
// (names need not be shell identifiers: "-e 87=N" works). The command gets
// /dev/null as standard input and the runner's standard error as its
// standard output, so that the report line stays alone on standard output.
// status is the exit code, or 128 + the signal number for a killed command.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

[[noreturn]] void Usage() {
  fprintf(stderr, "usage: bench_measure [-C DIR] [-e NAME=VALUE]... [-u NAME]... -- PROGRAM [ARG]...\n");
  exit(2);
}

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  const char* directory = nullptr;
  int i = 1;
  for (; i < argc; ++i) {
    if (strcmp(argv[i], "--") == 0) {
      ++i;
      break;
    }
    if (i + 1 >= argc) Usage();
    if (strcmp(argv[i], "-C") == 0) {
      directory = argv[++i];
    } else if (strcmp(argv[i], "-e") == 0) {
      char* entry = argv[++i];
      char* equals = strchr(entry, '=');
      if (!equals || equals == entry) Usage();
      *equals = 0;
      if (setenv(entry, equals + 1, 1) != 0) {
        perror("bench_measure: setenv");
        return 1;
      }
    } else if (strcmp(argv[i], "-u") == 0) {
      if (unsetenv(argv[++i]) != 0) {
        perror("bench_measure: unsetenv");
        return 1;
      }
    } else {
      Usage();
    }
  }
  if (i >= argc) Usage();

  double start = Now();
  pid_t child = fork();
  if (child < 0) {
    perror("bench_measure: fork");
    return 1;
  }
  if (child == 0) {
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull < 0 || dup2(devnull, 0) < 0 || dup2(2, 1) < 0) _exit(126);
    close(devnull);
    if (directory && chdir(directory) != 0) {
      fprintf(stderr, "bench_measure: cannot enter %s: %s\n", directory, strerror(errno));
      _exit(126);
    }
    execvp(argv[i], argv + i);
    fprintf(stderr, "bench_measure: cannot run %s: %s\n", argv[i], strerror(errno));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      perror("bench_measure: wait4");
      return 1;
    }
  }
  double wall = Now() - start;
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  printf("wall=%.6f user=%.6f sys=%.6f maxrss_kb=%ld status=%d\n", wall, Seconds(usage.ru_utime),
         Seconds(usage.ru_stime), usage.ru_maxrss, code);
  return 0;
}
