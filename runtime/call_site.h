// A place in the program's source, as a stop reports it.
#pragma once

// The place in the source that caused an error stop. Every call site of
// CheckIO and of a faulting numeric operation passes its own; the default
// arguments below are evaluated at the caller, so a call written without
// them names the line it stands on.
//
// The builtins sit in Here's own default arguments: g++ evaluates a
// __builtin_LINE() nested inside a braced default argument where the
// default is declared, not at the call, which would give every call site
// the same location.
struct CallSite {
  const char* File;
  unsigned Line;
  static constexpr CallSite Here(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE()) {
    return CallSite{file, line};
  }
};
#define KVR_HERE CallSite::Here()
