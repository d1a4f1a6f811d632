/*
 * Reads whole files and makes and removes scratch directories, with one implementation for Windows
 * and one for POSIX, where reading goes through ReadToEnd. A scratch directory belongs to the
 * caller, who can hand its path to RemoveTree; that works depth first, because a directory must be
 * empty before it can go, and reports no failures.
 */
#include "tests/support/files.h"
#include "tests/support/child.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>
#endif

namespace kvrtest {

#ifdef _WIN32

bool ReadWholeFile(const std::string& path, std::string& bytes) {
  bytes.clear();
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  char chunk[65536];
  DWORD got = 0;
  while (ReadFile(h, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
  CloseHandle(h);
  return true;
}

std::string MakeScratchDirectory(const char* prefix) {
  char temp[MAX_PATH];
  if (GetTempPathA(sizeof temp, temp) == 0) return "";
  // The process and a count make the name unique; a name taken by a crashed
  // earlier run of the same number is passed over.
  static long made = 0;
  // The count carries on across calls: if process 70 finds its "70-1" taken, it tries "70-2". An
  // error other than a taken name ends the search at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path =
        std::string(temp) + prefix + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++made);
    if (CreateDirectoryA(path.c_str(), nullptr)) return path;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return "";
  }
  return "";
}

void RemoveTree(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  // DeleteFileA refuses a read-only file, so the attributes are reset before either kind of
  // removal.
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    DeleteFileA(path.c_str());
    return;
  }
  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA((path + "\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = entry.cFileName;
      // Following these two names would recurse into the directory itself or climb to its parent.
      if (name != "." && name != "..") RemoveTree(path + "\\" + name);
    } while (FindNextFileA(find, &entry));
    // An open search handle could keep the directory from being removed.
    FindClose(find);
  }
  RemoveDirectoryA(path.c_str());
}

#else

bool ReadWholeFile(const std::string& path, std::string& bytes) {
  bytes.clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bytes = ReadToEnd(fd);
  close(fd);
  return true;
}

std::string MakeScratchDirectoryIn(const std::string& root, const char* prefix) {
  std::string pattern = root + "/" + prefix + "XXXXXX";
  // mkdtemp overwrites the six X in place, so it needs a writable, zero-terminated buffer.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back(0);
  return mkdtemp(name.data()) != nullptr ? std::string(name.data()) : std::string();
}

std::string MakeScratchDirectory(const char* prefix) {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; otherwise the path would start at "/".
  return MakeScratchDirectoryIn(tmp != nullptr && tmp[0] != 0 ? tmp : "/tmp", prefix);
}

void RemoveTree(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a link to a directory is unlinked and its target left
  // untouched.
  if (lstat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    unlink(path.c_str());
    return;
  }
  // Listing and emptying a directory needs its owner's read, write and search bits.
  chmod(path.c_str(), 0700);
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      RemoveTree(path + "/" + e->d_name);
    }
    closedir(d);
  }
  rmdir(path.c_str());
}

#endif

}  // namespace kvrtest
