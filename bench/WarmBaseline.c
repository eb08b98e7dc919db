/* The least a warm run has to do, as a C program linked with zlib alone:
 * create the marker file beside itself, stat the three tables, read and
 * inflate the identification file, find the TypeID, write it to the output
 * file, delete the marker. bench/Run_bench times it beside KZTYPEGEN, and its
 * Windows build beside KZTYPEGEN.exe under Wine. */
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#ifdef _WIN32
#include <windows.h>
#define O_NOFOLLOW 0
#define O_CLOEXEC O_BINARY
static ssize_t SelfPath(char* out, size_t size) {
  const DWORD n = GetModuleFileNameA(NULL, out, (DWORD)size);
  return n < size ? (ssize_t)n : -1;
}
#else
static ssize_t SelfPath(char* out, size_t size) { return readlink("/proc/self/exe", out, size); }
#endif

static int Join(char* out, size_t size, const char* a, const char* b) {
  const int n = snprintf(out, size, "%s%s", a, b);
  return n > 0 && (size_t)n < size;
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  char marker[PATH_MAX];
  const ssize_t self = SelfPath(marker, sizeof marker - 4);
  if (self <= 0) return 1;
  strcpy(marker + self, ".NG");
  const int m = open(marker, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (m < 0) return 1;
  close(m);

  const char* tables[] = {"/ADMINIMST.DB", "/TREEMST.DB", "/TANSUREFERMST.DB"};
  char path[PATH_MAX];
  for (int i = 0; i < 3; ++i) {
    struct stat st;
    if (!Join(path, sizeof path, argv[1], tables[i]) || stat(path, &st) != 0) return 1;
  }

  static unsigned char packed[1 << 16], text[1 << 16];
  if (!Join(path, sizeof path, argv[1], "/ADMINIMST.ID")) return 1;
  const int in = open(path, O_RDONLY | O_CLOEXEC);
  if (in < 0) return 1;
  const ssize_t n = read(in, packed, sizeof packed);
  close(in);
  if (n < 16) return 1;
  uLongf size = sizeof text - 1;
  if (uncompress(text, &size, packed + 16, (uLong)(n - 16)) != Z_OK) return 1;
  text[size] = 0;
  const char* at = strstr((const char*)text, "<TypeID>");
  if (at == NULL || strlen(at + 8) < 32) return 1;

  const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0 || write(out, at + 8, 32) != 32) return 1;
  close(out);
  return unlink(marker) == 0 ? 0 : 1;
}
