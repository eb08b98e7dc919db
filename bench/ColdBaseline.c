/* The least a cold run has to do with the big table, as a C program: read
 * every byte of the file into nothing, then, when a second path is given,
 * commit a small file there as durably as the tool commits the
 * identification file: write it under a temporary name beside it, flush it
 * to disk, rename it into place and flush the folder (on Windows, where a
 * folder cannot be flushed, the move is written through instead). Without
 * the second path it is a plain read, as cat does. bench/ColdRun_bench times
 * both beside KZTYPEGEN. */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#ifdef _WIN32
#include <windows.h>
#define O_CLOEXEC O_BINARY
#endif

/* About the size of an identification file. */
static const char kCommitted[512] = "<?xml version=\"1.0\"?><ROOT><TypeID>0</TypeID></ROOT>";

#ifdef _WIN32
static int Commit(const char* target) {
  char temporary[MAX_PATH];
  if (snprintf(temporary, sizeof temporary, "%s.new", target) >= (int)sizeof temporary) return 0;
  const HANDLE f = CreateFileA(temporary, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (f == INVALID_HANDLE_VALUE) return 0;
  DWORD written = 0;
  const BOOL ok = WriteFile(f, kCommitted, sizeof kCommitted, &written, NULL) && written == sizeof kCommitted &&
                  FlushFileBuffers(f);
  CloseHandle(f);
  return ok && MoveFileExA(temporary, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}
#else
static int Commit(const char* target) {
  char temporary[4096], folder[4096];
  if (snprintf(temporary, sizeof temporary, "%s.new", target) >= (int)sizeof temporary) return 0;
  const char* slash = strrchr(target, '/');
  if (snprintf(folder, sizeof folder, "%.*s", slash == NULL ? 1 : (int)(slash - target + 1),
               slash == NULL ? "." : target) >= (int)sizeof folder)
    return 0;
  const int f = open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (f < 0) return 0;
  const int ok = write(f, kCommitted, sizeof kCommitted) == (ssize_t)sizeof kCommitted && fsync(f) == 0;
  if (close(f) != 0 || !ok || rename(temporary, target) != 0) return 0;
  const int d = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) return 0;
  const int synced = fsync(d) == 0;
  return close(d) == 0 && synced;
}
#endif

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) return 2;
  const int in = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (in < 0) return 1;
  static char buffer[1 << 17];
  unsigned long long total = 0;
  for (ssize_t n; (n = read(in, buffer, sizeof buffer)) > 0;) total += (unsigned long long)n;
  close(in);
  if (total == 0) return 1;
  return argc == 2 || Commit(argv[2]) ? 0 : 1;
}
