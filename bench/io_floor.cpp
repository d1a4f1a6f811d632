// The I/O floor of one filter run: the system calls the filter cannot avoid,
// and nothing else. In the current directory it renames "kvr_temp.txt" to
// "kvr_temp.$$$", reads the backup in 128-byte reads, creates a new
// "kvr_temp.txt" and writes OUTPUT_BYTES into it in 128-byte writes (the
// last one shorter), spread over the reading in the same proportion as the
// filter's output follows its input; then it closes the backup, makes the
// output durable and closes it, and deletes the backup. The existence probes
// of the rotation are made too, and so is the run's hold on its directory:
// the directory opened and locked first, and synchronised after the create
// and again before the backup's deletion.
//
//   io_floor OUTPUT_BYTES [--no-fsync] [--no-directory-fsync]
//
// --no-fsync leaves out every fsync, --no-directory-fsync those of the
// directory: what they cost is the difference.
//
// The bytes written are blanks with a CR LF at the end of each block; their
// value does not matter to the kernel.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

constexpr int BlockSize = 128;

[[noreturn]] void Fail(const char* what) {
  fprintf(stderr, "io_floor: %s: %s\n", what, strerror(errno));
  exit(1);
}

// Writes blocks of at most 128 bytes until `target` bytes are written (the
// last block of the file may be short); returns the new count.
unsigned long long WriteUpTo(int output, const unsigned char* block, unsigned long long written,
                             unsigned long long target, unsigned long long total) {
  while (written < target) {
    unsigned long long left = total - written;
    int count = left < BlockSize ? static_cast<int>(left) : BlockSize;
    if (write(output, block, static_cast<size_t>(count)) != count) Fail("write kvr_temp.txt");
    written += static_cast<unsigned long long>(count);
  }
  return written;
}

}  // namespace

int main(int argc, char** argv) {
  bool durable = true, directoryDurable = true;
  bool usage = argc < 2;
  for (int i = 2; i < argc; ++i) {
    if (strcmp(argv[i], "--no-fsync") == 0)
      durable = directoryDurable = false;
    else if (strcmp(argv[i], "--no-directory-fsync") == 0)
      directoryDurable = false;
    else
      usage = true;
  }
  if (usage) {
    fprintf(stderr, "usage: io_floor OUTPUT_BYTES [--no-fsync] [--no-directory-fsync]\n");
    return 2;
  }
  char* end = nullptr;
  errno = 0;
  unsigned long long outputBytes = strtoull(argv[1], &end, 10);
  if (errno != 0 || end == argv[1] || *end != 0 || argv[1][0] == '-') {
    fprintf(stderr, "io_floor: bad OUTPUT_BYTES %s\n", argv[1]);
    return 2;
  }

  // The directory, locked for the run and held to its end.
  int directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) Fail("open .");
  if (flock(directory, LOCK_EX | LOCK_NB) != 0) Fail("flock .");

  // The rotation: the existence probes (open for reading and writing, then
  // close), the rename to the backup, the opening of both files.
  int probe = open("kvr_temp.txt", O_RDWR);
  if (probe < 0) Fail("open kvr_temp.txt");
  close(probe);
  probe = open("kvr_temp.$$$", O_RDWR);
  if (probe >= 0) {
    close(probe);
    errno = EEXIST;
    Fail("kvr_temp.$$$");
  }
  if (rename("kvr_temp.txt", "kvr_temp.$$$") != 0) Fail("rename kvr_temp.txt");
  int input = open("kvr_temp.$$$", O_RDONLY);
  if (input < 0) Fail("open kvr_temp.$$$");
  int output = open("kvr_temp.txt", O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (output < 0) Fail("create kvr_temp.txt");
  if (directoryDurable && fsync(directory) != 0) Fail("fsync .");
  off_t inputBytes = lseek(input, 0, SEEK_END);
  if (inputBytes < 0 || lseek(input, 0, SEEK_SET) != 0) Fail("seek kvr_temp.$$$");

  unsigned char readBuffer[BlockSize];
  unsigned char writeBuffer[BlockSize];
  memset(writeBuffer, ' ', sizeof writeBuffer);
  writeBuffer[BlockSize - 2] = '\r';
  writeBuffer[BlockSize - 1] = '\n';

  unsigned long long bytesRead = 0, written = 0;
  for (;;) {
    ssize_t got = read(input, readBuffer, BlockSize);
    if (got < 0) Fail("read kvr_temp.$$$");
    if (got == 0) break;
    bytesRead += static_cast<unsigned long long>(got);
    // Whole blocks only while reading; the short last block comes at the end.
    if (inputBytes > 0) {
      unsigned long long due = outputBytes * bytesRead / static_cast<unsigned long long>(inputBytes);
      written = WriteUpTo(output, writeBuffer, written, due / BlockSize * BlockSize, outputBytes);
    }
  }
  WriteUpTo(output, writeBuffer, written, outputBytes, outputBytes);
  // The closing, in the filter's order: the backup, then the output.
  if (close(input) != 0) Fail("close kvr_temp.$$$");
  if (durable && fsync(output) != 0) Fail("fsync kvr_temp.txt");
  if (close(output) != 0) Fail("close kvr_temp.txt");
  if (directoryDurable && fsync(directory) != 0) Fail("fsync .");
  if (unlink("kvr_temp.$$$") != 0) Fail("delete kvr_temp.$$$");
  return 0;
}
