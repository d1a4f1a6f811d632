/*
 * Takes a POSIX program from launch to a reaped result. PointerArray can supply the argument and
 * environment arrays for StartChild, whose pid goes to WaitForChild to be polled until the child
 * ends or its time runs out. ReadToEnd drains a descriptor, blocking on a pipe until its write
 * ends are closed. A started pid must be waited for, or it stays a zombie.
 */
#include "tests/support/child.h"

#ifndef _WIN32

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kvrtest {

std::vector<char*> PointerArray(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  // By reference: pointers into loop copies would dangle.
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

pid_t StartChild(const std::string& dir, char** argv, char** envp, const ChildStreams& streams,
                 std::string* problem) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Actions run in the order added, so relative output paths below resolve inside dir.
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!streams.OutputPath.empty())
    posix_spawn_file_actions_addopen(&actions, 1, streams.OutputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  else if (streams.OutputHandle >= 0)
    posix_spawn_file_actions_adddup2(&actions, streams.OutputHandle, 1);
  else
    posix_spawn_file_actions_addclose(&actions, 1);
  // Comes after the copy to 1, so an OutputHandle of 2 still means the caller's standard error.
  posix_spawn_file_actions_addopen(&actions, 2, streams.ErrorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A new session has no controlling terminal; default signal dispositions
  // and an empty mask keep the starting process's settings out of the run.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  // The error number is the return value, hence strerror(rc) below rather than errno.
  int rc = posix_spawn(&pid, argv[0], &actions, &attributes, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) {
    *problem = std::string("posix_spawn ") + argv[0] + ": " + std::strerror(rc);
    return -1;
  }
  return pid;
}

ChildEnd WaitForChild(pid_t pid, int watchdogSeconds) {
  ChildEnd end;
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  long pauseNs = 100000;
  for (;;) {
    int wstatus = 0;
    pid_t done = waitpid(pid, &wstatus, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(wstatus)) end.Status = WEXITSTATUS(wstatus);
      if (WIFSIGNALED(wstatus)) end.Signal = WTERMSIG(wstatus);
      return end;
    }
    if (done < 0 && errno != EINTR) {
      end.Problem = std::string("waitpid: ") + std::strerror(errno);
      return end;
    }
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Whole seconds are compared: with a limit of 5, the difference must reach 6, which is between
    // 5 and 6 seconds of real time.
    if (now.tv_sec - start.tv_sec > watchdogSeconds) {
      kill(pid, SIGKILL);
      // Reaps the killed child; until then its pid cannot be reused.
      waitpid(pid, &wstatus, 0);
      end.Signal = SIGKILL;
      end.TimedOut = true;
      return end;
    }
    // Short pauses first: most runs end within milliseconds.
    timespec pause{0, pauseNs};
    nanosleep(&pause, nullptr);
    // Doubles from 0.1 ms and settles at 12.8 ms, the first step past 10 ms.
    if (pauseNs < 10000000) pauseNs *= 2;
  }
}

std::string ReadToEnd(int fd) {
  std::string bytes;
  char chunk[65536];
  for (;;) {
    ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // Appending by length keeps zero bytes.
    bytes.append(chunk, static_cast<size_t>(got));
  }
  return bytes;
}

}  // namespace kvrtest

#endif  // _WIN32
