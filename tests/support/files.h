// Files and scratch directories for the unit, end-to-end, fuzz and bench
// code: no test framework here, so that any of them can link it. Failures
// are results; the caller decides what a failure means to it.
#pragma once
#include <string>

namespace kvrtest {

// The whole of the file at path into bytes; false (bytes empty) when it
// cannot be opened. On POSIX the handle is close-on-exec, so that a child
// started meanwhile by another thread never inherits it.
bool ReadWholeFile(const std::string& path, std::string& bytes);

// A fresh, empty directory named <prefix>... in the system's directory for
// temporary files ($TMPDIR, else /tmp, on POSIX); "" when none can be made.
std::string MakeScratchDirectory(const char* prefix);
#ifndef _WIN32
// The same in the directory root.
std::string MakeScratchDirectoryIn(const std::string& root, const char* prefix);
#endif

// Removes path and everything in it, whatever permission bits or read-only
// attributes were left on it; a path that does not exist is no failure.
void RemoveTree(const std::string& path);

}  // namespace kvrtest
