/* The least a cold run has to do with the big table, as a C program: read
 * every byte of the file into nothing. bench/ColdRun_bench times it beside
 * KZTYPEGEN. */
#include <fcntl.h>
#include <unistd.h>

#ifdef _WIN32
#define O_CLOEXEC O_BINARY
#endif

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const int in = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (in < 0) return 1;
  static char buffer[1 << 17];
  unsigned long long total = 0;
  for (ssize_t n; (n = read(in, buffer, sizeof buffer)) > 0;) total += (unsigned long long)n;
  close(in);
  return total > 0 ? 0 : 1;
}
