// The threads and waiting of runtime/platform/threads.h over POSIX.
#ifndef _WIN32

#include "runtime/platform/threads.h"

#include <pthread.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#endif

#include <csignal>

namespace {

void* RunThread(void* body) {
  reinterpret_cast<void (*)()>(body)();
  return nullptr;
}

// The calls below that are not looked at fail only for arguments that are
// not the ones given here: sigfillset and pthread_sigmask for a signal set
// or a way of changing the mask that does not exist (EINVAL); the
// attribute setters for a stack below the system's least or a detach state
// that does not exist (EINVAL); pthread_attr_destroy for attributes never
// initialised. The one call of them that can fail for want of memory,
// pthread_attr_init, is looked at.
void SetThreadSignalMask(int how, const sigset_t* set, sigset_t* previous) {
  (void)pthread_sigmask(how, set, previous);
}

}  // namespace

bool PlatformStartThread(void (*body)()) {
  // The thread is created with every signal blocked (it inherits the mask
  // in force at its creation); the work's own mask is put back at once.
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  // The thread only makes system calls: a small stack keeps memory flat.
  (void)pthread_attr_setstacksize(&attributes, 256 * 1024);
  (void)pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  sigset_t all, previous;
  (void)sigfillset(&all);
  SetThreadSignalMask(SIG_BLOCK, &all, &previous);
  pthread_t thread;
  int result = pthread_create(&thread, &attributes, RunThread, reinterpret_cast<void*>(body));
  SetThreadSignalMask(SIG_SETMASK, &previous, nullptr);
  (void)pthread_attr_destroy(&attributes);
  return result == 0;
}

// A futex where there is one, and the standard library's wait elsewhere:
// both compare and sleep in one step. No timeout: nothing depends on a
// wait ending by itself. The futex's result is not looked at: it ends the
// wait at once (EAGAIN) when word no longer holds value, early on a signal
// (EINTR), and otherwise on a wake; in every case the caller tests its
// condition again, as it must after any return.
void PlatformWait(std::atomic<uint32_t>& word, uint32_t value) {
#if defined(__linux__)
  (void)syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
#else
  word.wait(value);
#endif
}

// The count of threads woken, the futex's result, is of no use here: a wake
// with no one asleep is no failure.
void PlatformWake(std::atomic<uint32_t>& word) {
#if defined(__linux__)
  (void)syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 0x7fffffff, nullptr, nullptr, 0);
#else
  word.notify_all();
#endif
}

#endif  // _WIN32

